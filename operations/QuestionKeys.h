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
// The boxes that say which items will be left out ("Items ignored", "File not
// encrypted"; OK goes on without them, Cancel stops). Going on touches only
// what the user selected, so a front end that answers for the user may say OK.
inline constexpr std::string_view kItemsIgnoredKeys[] = {
    "zelt.osItemsSelected.text",   "zelt.linksSelected.text",   "zelt.alreadyEncrypted.text",
    "zelt.notEncrypted.text",      "zelt.nonRelativePaths.text", "zelt.FileNotEncrypted.text",
    "zelt.unreachableItems.text",
};

} // namespace zelt
