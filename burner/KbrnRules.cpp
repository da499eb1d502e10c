/*
 * Turns raw settings from the caller into the forms that are stored or passed on: absolute
 * locations, an options hive with its subkey, an ordered list of language tags with the file found
 * for it, and the numeric word of a list entry. The functions keep no state between calls.
 * absoluteLocation is the base: engineFolderOf sends a given folder through it, and
 * findLanguageFile uses localPathOf to bring a location in that form back to a plain path. Input
 * that cannot be used gives an empty or default result, not an error.
 */
#include "burner/KbrnRules.h"

#include "burner/Kbrn.h"

#include <cctype>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace kbrn {

namespace {

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which a plain char holding a UTF-8 byte can have.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string currentFolder()
{
    // The buffer is filled with NULs up to PATH_MAX and then cut at the first one, so the result
    // carries no padding. A failing getcwd gives an empty text, which absoluteLocation turns into
    // its own empty result.
    std::string buffer(PATH_MAX, '\0');
    if (getcwd(buffer.data(), buffer.size()) == nullptr) {
        return {};
    }
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// "." and ".." resolved and repeated "/" collapsed, as the system's full-path
// function does without looking at the disk; a leading "//" (a network path)
// and a trailing "/" are kept.
std::string normalised(std::string_view absolute)
{
    // Exactly two leading slashes count as a network path: "//server/x" does, "///x" does not and
    // ends up as "/x".
    const bool network = absolute.size() > 2 && absolute.substr(0, 2) == "//" && absolute[2] != '/';
    const bool trailing = absolute.size() > 1 && absolute.back() == '/';
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= absolute.size()) {
        std::size_t end = absolute.find('/', start);
        if (end == std::string_view::npos) {
            end = absolute.size();
        }
        const std::string_view part = absolute.substr(start, end - start);
        if (part == "..") {
            // A ".." with nothing left to remove is dropped, so "/../a" becomes "/a".
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // Every part brings its own "/" in front, so this one extra slash is what makes "//server" out
    // of the part "server".
    std::string result = network ? "/" : "";
    for (const std::string_view part : parts) {
        result += '/';
        result += part;
    }
    // Returning here keeps the trailing slash from being added to a bare root, which would turn
    // "/" into "//", the mark of a network path.
    if (result.empty() || result == "/") {
        return network ? "//" : "/";
    }
    if (trailing) {
        result += '/';
    }
    return result;
}

} // namespace

std::string absoluteLocation(std::string_view text, std::string_view workingFolder)
{
    const std::size_t colon = text.find(':');
    const std::size_t separator = text.find_first_of("/\\");
    // "C:/x" has its colon at index 1 and "./abc:d" has a separator before it, so both are treated
    // as paths, not URLs.
    const bool url = colon != std::string_view::npos && colon >= 3 &&
                     (separator == std::string_view::npos || colon < separator);
    bool fileUrl = false;
    std::string_view path = text;
    if (url) {
        if (!equalsIgnoringCase(text.substr(0, 5), "file:")) {
            return std::string(text);
        }
        fileUrl = true;
        path = text.substr(5);
        // "file:///home/x" names "/home/x": only the authority's two slashes go.
        if (path.substr(0, 3) == "///") {
            path.remove_prefix(2);
        }
    }
    if (path.empty()) {
        return {};
    }
    std::string absolute;
    if (path.front() == '/') {
        absolute = std::string(path);
    } else {
        std::string base = workingFolder.empty() ? currentFolder() : std::string(workingFolder);
        // A relative base is refused as well, since the joined path would not be absolute.
        if (base.empty() || base.front() != '/') {
            return {};
        }
        absolute = base + "/" + std::string(path);
    }
    // With the working folder "/work", the text "../a/./b" arrives here as "/work/../a/./b" and
    // leaves as "/a/b".
    absolute = normalised(absolute);
    if (!fileUrl) {
        return absolute;
    }
    // "file:" followed by the absolute path's own slashes: "file:" + "//server"
    // for a network path, "file://" + "/home" otherwise; never a fourth slash.
    return absolute.substr(0, 2) == "//" ? "file:" + absolute : "file://" + absolute;
}

// Uses the same URL test as absoluteLocation; the two must change together, or a stored location
// would be read back differently. Percent escapes in a "file:" URL are left as they are.
std::string localPathOf(std::string_view location)
{
    const std::size_t colon = location.find(':');
    const std::size_t separator = location.find_first_of("/\\");
    const bool url = colon != std::string_view::npos && colon >= 3 &&
                     (separator == std::string_view::npos || colon < separator);
    if (!url) {
        return std::string(location);
    }
    if (!equalsIgnoringCase(location.substr(0, 5), "file:")) {
        return {};
    }
    std::string_view path = location.substr(5);
    if (path.substr(0, 3) == "///") {
        path.remove_prefix(2);
    }
    return std::string(path);
}

std::string engineFolderOf(std::string_view given, std::string_view ownFolder)
{
    // ownFolder is used as it stands, without being made absolute. A given folder that cannot be
    // made absolute comes back empty and ends as "./".
    std::string folder = given.empty() ? std::string(ownFolder) : absoluteLocation(given);
    if (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    if (folder.empty()) {
        folder = ".";
    }
    return folder + "/";
}

OptionsLocation optionsLocationOf(const void* root, std::string_view key)
{
    OptionsLocation location;
    // The two predefined roots are plain numbers, not addresses, so they must be ruled out before
    // root is dereferenced below. A record with the wrong magic or a null path leaves the default,
    // the user's hive.
    if (root == KBRN_OPTIONS_MACHINE) {
        location.hive = OptionsHive::Machine;
    } else if (root != nullptr && root != KBRN_OPTIONS_USER) {
        const auto* file = static_cast<const KBRN_OptionsFile*>(root);
        if (file->magic == KBRN_OPTIONS_FILE_MAGIC && file->path != nullptr) {
            location.hive = OptionsHive::File;
            location.file = file->path;
        }
    }

    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t end = key.find_first_of("\\/", start);
        if (end == std::string_view::npos) {
            end = key.size();
        }
        if (end > start) {
            parts.push_back(key.substr(start, end - start));
        }
        start = end + 1;
    }
    std::size_t first = 0;
    // Each prefix is tried once against the current first part, so any of them may be absent:
    // "Tarvelin\KBRN" also gives "kbrn".
    for (const std::string_view prefix : {"Software", "Tarvelin", "Tarvelin Lockmere 2"}) {
        if (first < parts.size() && equalsIgnoringCase(parts[first], prefix)) {
            ++first;
        }
    }
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (!location.subkey.empty()) {
            location.subkey += '.';
        }
        for (const char c : parts[i]) {
            const auto u = static_cast<unsigned char>(c);
            // The limit of 0x80 keeps the result independent of the locale: each byte of a
            // multi-byte UTF-8 character becomes its own "_".
            const bool allowed = std::isalnum(u) != 0 && u < 0x80;
            location.subkey += allowed || c == '_' || c == '-' || c == '.'
                                   ? static_cast<char>(std::tolower(u))
                                   : '_';
        }
    }
    return location;
}

std::vector<std::string> languageCandidates(std::string_view language, std::string_view localeTag,
                                            std::string_view defaultLanguage)
{
    std::vector<std::string> candidates;
    // Tags are compared exactly, letter case included. With language "de", locale tag "de" and no
    // default, the list is "de", "en-us".
    const auto add = [&candidates](std::string_view tag) {
        for (const std::string& known : candidates) {
            if (known == tag) {
                return;
            }
        }
        candidates.emplace_back(tag);
    };
    if (!language.empty()) {
        add(language);
    }
    if (!localeTag.empty()) {
        add(localeTag);
    }
    add(defaultLanguage.empty() ? std::string_view("en-us") : defaultLanguage);
    add("en-us");
    return candidates;
}

std::string findLanguageFile(std::string_view languageFolder,
                             const std::vector<std::string>& candidates)
{
    std::string folder = localPathOf(languageFolder);
    if (folder.empty()) {
        return {};
    }
    if (folder.back() != '/') {
        folder += '/';
    }
    for (const std::string& tag : candidates) {
        const std::string path = folder + "kbrn-" + tag + ".qelLang";
        struct stat info
        {};
        // stat follows symbolic links, so a link to a regular file counts, while a folder of that
        // name is passed over.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            return path;
        }
    }
    return {};
}

// Flag 2 takes precedence over flag 1, and flag 4 is applied last, on top of either. A single file
// with flags 0 gives 0x10 | 0x04 = 0x14; with flags 4 it gives 0x14 + 0x18 = 0x2C.
std::uintptr_t entryWordOf(EntryKind kind, std::int32_t flags)
{
    const bool flag1 = (flags & 1) != 0;
    const bool flag2 = (flags & 2) != 0;
    const bool flag4 = (flags & 4) != 0;
    std::uintptr_t base = 0;
    std::uintptr_t folderAdded = 0x20;
    switch (kind) {
    case EntryKind::SingleFile:
        base = 0x10;
        folderAdded = 0x18;
        break;
    case EntryKind::Files:
        base = 0x00;
        break;
    case EntryKind::FilesAndFolders:
        base = 0x01;
        break;
    case EntryKind::CreateFolder:
        base = 0x40;
        folderAdded = 0x18;
        break;
    }
    std::uintptr_t word = base;
    if (flag2) {
        word = base | 0x84;
    } else if (!flag1) {
        word = base | 0x04;
    }
    if (flag4) {
        // This has to be an addition: for a single file, 0x10 + 0x18 carries into 0x28, whereas an
        // OR would leave 0x18.
        word += folderAdded;
    }
    return word;
}

} // namespace kbrn
