#pragma once

#include "lang/qel_lang.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelt {

// Every text the user sees is fetched at the moment of use by a dotted key that
// begins with "zelt." together with its English default, so that a missing
// translation, a missing language file or no language manager at all still
// shows a sensible text.

// The current language's text for `key`, or `englishDefault` when the current
// language has none, no language is current or the language manager has not
// been started. Never throws; safe to call from any thread, but not while
// startLanguageManager or stopLanguageManager runs.
std::string LocalText(std::string_view key, std::string_view englishDefault);

// `text` with every occurrence of `placeholder` replaced by `value`. The
// comparison is exact and case-sensitive; the search resumes behind each
// inserted value, so a value that itself contains the placeholder is not
// replaced again. An empty placeholder leaves the text unchanged.
std::string ReplaceAll(std::string text, std::string_view placeholder, std::string_view value);

// Language id of a POSIX locale name: the lower-case language code, and when
// the territory is exactly two letters a hyphen and the lower-case territory
// ("de_AT.UTF-8" gives "de-at", "es_419" gives "es"). Codeset and modifier are
// ignored. "C", "POSIX", "" and names whose language is not two or three
// letters give "".
std::string LanguageTagFromLocale(std::string_view localeName);

// Language id of the user's locale for messages: the first non-empty of the
// environment variables LC_ALL, LC_MESSAGES and LANG, as above.
std::string LanguageTagFromLocale();

// Names under which the program's language files and help pages are found.
inline constexpr const char* kLanguageFilePrefix = "lockmere-";
inline constexpr const char* kLanguageFileExtension = ".qellang";
inline constexpr const char* kLanguageProduct = "zeltvane";
inline constexpr std::string_view kFallbackLanguageId = "en-us";

// The language folder of an installed program: share/lockmere/lang of the
// installation that holds the running library or program.
std::string installedLanguageFolder();

// What the start-up language follows besides the locale. The full
// applications read both from their settings (readLanguageChoices in
// platform/Settings.h); a program without settings, such as the
// self-decrypting one, passes the defaults.
struct LanguageChoices
{
    // The user's chosen language (per-user setting "lang"); none when unset.
    std::optional<std::string> userLanguage;
    // The machine-wide "defaultLangID".
    std::string machineDefault{kFallbackLanguageId};
};

// Creates the process-wide language manager over `languageFolder` and makes
// the start-up language current (chooseStartLanguage). A manager started
// earlier is replaced. Call once at start-up, before any other thread uses
// LocalText.
void startLanguageManager(const std::string& languageFolder, const LanguageChoices& choices = {});

// Destroys the process-wide language manager; LocalText then gives the English
// defaults again. Call at the very end, when no other thread uses LocalText.
void stopLanguageManager();

// The process-wide manager, or null when none is started. It stays owned by
// this module; the language dialog reads its languages through it.
qelLangMan* languageManager();

// The start-up language of `manager`: the user's chosen language, or when
// there is none the language of the user's locale; if the manager has no such
// language, the machine-wide default; then "en-us". Gives the index, or -1
// when none of these exists.
std::int32_t chooseStartLanguage(const qelLangMan* manager, const LanguageChoices& choices);

// Id of the current language ("de-de"), or "" when none is current.
std::string currentLanguageId();

// Full path of the current language's file in the folder the manager reads
// (a self-decrypting program carries it), or "" when no language is current.
std::string currentLanguageFile();

// Full path of <folder>/<prefix><id><extension> (letter case aside), for
// example the current language's own file or help page; "" when there is no
// such file or no manager.
std::string findLocalFile(const std::string& folder, const std::string& prefix,
                          const std::string& extension, const std::string& id);

} // namespace zelt
