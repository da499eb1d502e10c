#pragma once

#include <string>
#include <string_view>

namespace zelt {

// Every text the user sees is fetched at the moment of use by a dotted key that
// begins with "zelt." together with its English default, so that a missing
// translation, a missing language file or no language manager at all still
// shows a sensible text.

// The current language's text for `key`, or `englishDefault` when the current
// language has none, no language is current or the language manager has not
// been started. Never throws; safe to call from any thread once the language
// manager is started (the start and stop calls must not race with it).
std::string LocalText(std::string_view key, std::string_view englishDefault);

// `text` with every occurrence of `placeholder` replaced by `value`. The
// comparison is exact and case-sensitive; the search resumes behind each
// inserted value, so a value that itself contains the placeholder is not
// replaced again. An empty placeholder leaves the text unchanged.
std::string ReplaceAll(std::string text, std::string_view placeholder, std::string_view value);

} // namespace zelt
