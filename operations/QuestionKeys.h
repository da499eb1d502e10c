#pragma once

#include <string_view>

namespace zelt {

// The text keys of the questions the operations ask that a front end may
// answer without showing them (the command line's --yes and --overwrite).
// A message box carries the key of its text, so such a front end tells the
// question by its key rather than by words that change with the language.

// The wipe command's confirmation ("Really wipe?", Yes / No).
inline constexpr std::string_view kWipeConfirmationKey = "zelt.reallyWipe.text";
// Whether an existing file may be replaced ("Overwrite?", Yes / No / Cancel).
inline constexpr std::string_view kOverwriteQuestionKey = "zelt.askOverwrite.text";

} // namespace zelt
