#pragma once

// The component's rules that need no engine: how locations are stored, how
// the options key maps onto the settings files, which language file the
// engine gets. libKBRN.so and the engine share them; tests reach them here.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kbrn {

// A location (a folder or file given to the component) as it is stored:
// absolute, lexically normal. A text whose first colon stands at index 3 or
// later, before any "/" or "\", is a URL: a "file:" URL (any letter case) is
// reduced to its path ("file:///home/x" -> "/home/x", "file://server/x" ->
// "//server/x", "file:/x" -> "/x"), made absolute and put back as
// "file://" + path, so that "file:///home/x" stays as it is; any other URL is
// stored as given. A backslash is an ordinary character of a name here and is
// never converted. Relative paths are taken against `workingFolder` (empty:
// the process's own). Empty when the path cannot be made absolute (an empty
// text, no working folder).
std::string absoluteLocation(std::string_view text, std::string_view workingFolder = {});

// The local path of a stored location: a "file:" URL's path, a plain path as
// it is, empty for any other URL.
std::string localPathOf(std::string_view location);

// The engine folder: `given` made absolute (or, when empty, `ownFolder`), one
// trailing "/" removed, "." when nothing is left, then "/" appended.
std::string engineFolderOf(std::string_view given, std::string_view ownFolder);

enum class OptionsHive
{
    User,
    Machine,
    File,
};

// Where the engine's options are kept: a hive (or a settings file of the same
// format) and the subkey of the product's key, which is a section of that
// file ("kbrn" for [Tarvelin Lockmere 2/kbrn]).
struct OptionsLocation
{
    OptionsHive hive = OptionsHive::User;
    std::string file; // for OptionsHive::File
    std::string subkey;

    bool operator==(const OptionsLocation&) const = default;
};

// The options root (KBRN_OPTIONS_USER, KBRN_OPTIONS_MACHINE, null for the
// user's, or a KBRN_OptionsFile) and registry key, mapped: the leading
// "Software", "Tarvelin" and "Tarvelin Lockmere 2" components (any letter
// case, each only in that place) are dropped, and the rest, joined by ".",
// lower-cased, with every character a subkey cannot hold replaced by "_",
// is the subkey. Both "Software\Tarvelin\KBRN" and
// "Software\Tarvelin\Tarvelin Lockmere 2\kbrn" give "kbrn".
OptionsLocation optionsLocationOf(const void* root, std::string_view key);

// Language tags to try for the engine's language file, in order: `language`
// (when set), `localeTag` (when set and not yet listed), `defaultLanguage` or
// "en-us" when that is empty, and "en-us"; without repeats.
std::vector<std::string> languageCandidates(std::string_view language, std::string_view localeTag,
                                            std::string_view defaultLanguage);

// The language file for `candidates` in `languageFolder` (a stored
// location): "kbrn-<tag>.qelLang" for the first tag whose file exists, else
// empty.
std::string findLanguageFile(std::string_view languageFolder,
                             const std::vector<std::string>& candidates);

// The entry kinds of the data and MP3 lists and the entry word each gets for
// the caller's flags.
enum class EntryKind
{
    SingleFile,
    Files,
    FilesAndFolders,
    CreateFolder,
};
std::uintptr_t entryWordOf(EntryKind kind, std::int32_t flags);

} // namespace kbrn
