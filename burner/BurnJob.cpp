/*
 * Turns the engine's parameter record into a burn job, carries that job as text between two
 * processes, and derives from it what is needed to build and check a disc image. jobOfRecord
 * expands each data-list entry through graftsOfEntry into pairs of local source and disc path;
 * encodeJob and decodeJob move the result across. The grafts then become xorriso arguments, with
 * isoVolumeId supplying a volume id for them. The Joliet id is patched separately into the
 * descriptor of an image that has already been written. The functions share no mutable state, and
 * most failures show up as an empty or default result rather than an error.
 */
#include "burner/BurnJob.h"

#include "platform/Settings.h"
#include "platform/Unicode.h"

#include <glib.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kbrn {

namespace {

// decodeJob compares the whole first field with this, so changing it makes the two sides refuse
// each other's jobs unless both are rebuilt.
constexpr std::string_view kJobHeader = "kbrn-job 1";

// Takes zero-terminated text, with null read as empty. The result is sized before the conversion,
// which writes into the existing buffer.
std::string utf8Of(const char16_t* text)
{
    if (text == nullptr) {
        return {};
    }
    const std::u16string_view view(text);
    std::string result(zelt::utf8LengthOf(view), '\0');
    zelt::convertUtf16ToUtf8(view, result);
    return result;
}

// Normalises a target to an absolute disc path without empty components or a trailing slash:
// "a\b//c" gives "/a/b/c", while "" and "\" give "/". Components such as ".." are kept as they
// are.
std::string discFolderOf(std::string_view target)
{
    std::string folder;
    std::size_t start = 0;
    // `start` may equal the size after a trailing separator; that last round finds an empty
    // component, adds nothing and moves `start` past the end.
    while (start <= target.size()) {
        std::size_t end = target.find_first_of("/\\", start);
        if (end == std::string_view::npos) {
            end = target.size();
        }
        if (end > start) {
            folder += '/';
            folder += target.substr(start, end - start);
        }
        start = end + 1;
    }
    return folder.empty() ? "/" : folder;
}

// The root already ends in a slash, so joining it the general way would give "//name".
std::string discJoin(const std::string& folder, std::string_view name)
{
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

// A folder that cannot be opened counts as empty. Sorting by bytes makes the graft order
// independent of the order the file system lists names in.
std::vector<std::string> sortedNames(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Walks one folder and calls itself for sub-folders. With "*.txt", no flags and disc folder "/d",
// a folder holding a.txt and sub/b.txt gives "/d/a.txt" and "/d/sub/b.txt"; with kEntryFlat only
// the first.
void addMatches(std::vector<Graft>& grafts, const std::string& folder, const std::string& pattern,
                const std::string& discFolder, Word entryWord)
{
    const bool folders = (entryWord & kEntryFolders) != 0;
    const bool flat = (entryWord & kEntryFlat) != 0;
    for (const std::string& name : sortedNames(folder)) {
        const std::string path = (folder == "/" ? std::string() : folder) + "/" + name;
        struct stat info
        {};
        // lstat describes a link itself, so links pass neither type test below and the recursion
        // cannot loop through one. An entry that has vanished since the listing is skipped.
        if (::lstat(path.c_str(), &info) != 0) {
            continue;
        }
        // Without flags, "*" also matches names that start with a dot.
        const bool matches = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
        if (S_ISREG(info.st_mode)) {
            if (matches) {
                grafts.push_back({path, discJoin(discFolder, name)});
            }
        } else if (S_ISDIR(info.st_mode)) {
            if (folders) {
                if (matches) {
                    // A non-flat folder is one graft for its whole tree, so there is no recursion
                    // here; the empty source makes a flat one an empty folder.
                    grafts.push_back({flat ? std::string() : path, discJoin(discFolder, name)});
                }
            } else if (!flat) {
                // The sub-folder's own name need not match the pattern. One without matching files
                // adds no graft, so it does not appear on the disc.
                addMatches(grafts, path, pattern, discJoin(discFolder, name), entryWord);
            }
        }
    }
}

} // namespace

// Writes the header and then key/value pairs, each field ended by NUL, so the number of fields is
// odd. Values must not contain NUL themselves, since that would split them into extra fields.
std::string encodeJob(const BurnJob& job)
{
    std::string text(kJobHeader);
    text += '\0';
    const auto put = [&text](std::string_view key, std::string_view value) {
        text += key;
        text += '\0';
        text += value;
        text += '\0';
    };
    // Left out when unset, so that decodeJob can tell a missing title from an empty one.
    if (job.title) {
        put("title", *job.title);
    }
    put("verify", std::to_string(job.verify));
    put("cdOnly", job.cdOnly ? "1" : "0");
    put("interactive", job.interactive ? "1" : "0");
    put("languageFile", job.languageFile);
    put("optionsHive", job.options.hive == OptionsHive::Machine ? "machine"
                       : job.options.hive == OptionsHive::File  ? "file"
                                                                : "user");
    put("optionsFile", job.options.file);
    put("optionsSubkey", job.options.subkey);
    for (const Graft& graft : job.grafts) {
        // The source must come directly before its discPath; decodeJob refuses any other key
        // between them.
        put("source", graft.source);
        put("discPath", graft.discPath);
    }
    return text;
}

// Splits the text into fields first, then reads them as pairs. For a repeated single-value key the
// last one wins, while each source/discPath pair adds a graft.
std::optional<BurnJob> decodeJob(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string_view::npos) {
            return std::nullopt; // every field ends in NUL
        }
        fields.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // One header plus pairs makes an odd count, which also guarantees that fields[i + 1] exists in
    // the loop below.
    if (fields.empty() || fields.front() != kJobHeader || fields.size() % 2 != 1) {
        return std::nullopt;
    }
    BurnJob job;
    std::optional<std::string> pendingSource;
    for (std::size_t i = 1; i < fields.size(); i += 2) {
        const std::string_view key = fields[i];
        const std::string value(fields[i + 1]);
        if (pendingSource && key != "discPath") {
            return std::nullopt;
        }
        if (key == "title") {
            job.title = value;
        } else if (key == "verify") {
            // Any value other than "1" or "2" reads as 0, so "7" is accepted but not preserved.
            job.verify = value == "1" ? 1 : value == "2" ? 2 : 0;
        } else if (key == "cdOnly") {
            job.cdOnly = value == "1";
        } else if (key == "interactive") {
            job.interactive = value == "1";
        } else if (key == "languageFile") {
            job.languageFile = value;
        } else if (key == "optionsHive") {
            job.options.hive = value == "machine" ? OptionsHive::Machine
                               : value == "file"  ? OptionsHive::File
                                                  : OptionsHive::User;
        } else if (key == "optionsFile") {
            job.options.file = value;
        } else if (key == "optionsSubkey") {
            job.options.subkey = value;
        } else if (key == "source") {
            pendingSource = value;
        } else if (key == "discPath") {
            // Tests whether a source was given, not whether it has text: an empty source is valid
            // and stands for an empty folder.
            if (!pendingSource || value.empty() || value.front() != '/') {
                return std::nullopt;
            }
            job.grafts.push_back({*pendingSource, value});
            pendingSource.reset();
        } else {
            return std::nullopt;
        }
    }
    // A source at the very end has no discPath to complete it.
    if (pendingSource) {
        return std::nullopt;
    }
    return job;
}

std::vector<Graft> graftsOfEntry(Word entryWord, std::string_view source,
                                 std::string_view targetFolder)
{
    const std::string discFolder = discFolderOf(targetFolder);
    std::vector<Graft> grafts;
    // Checked first, as a folder entry uses only its target and its source is ignored.
    if ((entryWord & kEntryCreateFolder) != 0) {
        grafts.push_back({std::string(), discFolder});
        return grafts;
    }
    const std::string path = localPathOf(source);
    const std::size_t slash = path.rfind('/');
    // Without a slash, or with nothing after the last one, there is no name or pattern to use, and
    // the entry yields no grafts.
    if (path.empty() || slash == std::string::npos || slash + 1 == path.size()) {
        return grafts;
    }
    if ((entryWord & kEntrySingle) != 0) {
        // For the local path "/home/x/a.txt" and target "docs" this gives "/docs/a.txt". Whether
        // the file exists is not checked here.
        grafts.push_back({path, discJoin(discFolder, path.substr(slash + 1))});
        return grafts;
    }
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    addMatches(grafts, folder, path.substr(slash + 1), discFolder, entryWord);
    return grafts;
}

// Reads words of the record as pointers, so the record and everything it points to must stay valid
// during the call; the job keeps its own copies. `interactive` keeps its default, as nothing here
// sets it.
BurnJob jobOfRecord(const Word* record)
{
    BurnJob job;
    job.cdOnly = record[kWordProjectMode] == 2;
    job.languageFile = utf8Of(reinterpret_cast<const char16_t*>(record[kWordLanguageFile]));
    job.options =
        optionsLocationOf(reinterpret_cast<const void*>(record[kWordOptionsRoot]),
                          utf8Of(reinterpret_cast<const char16_t*>(record[kWordOptionsKey])));
    const auto* slots = reinterpret_cast<const Word*>(record[kWordSubRecords]);
    // The MP3 project for a fixed MP3 disc, the data project otherwise.
    const bool mp3 = record[kWordProjectMode] != 0 && record[kWordProjectKind] == 2;
    const auto* disc =
        slots == nullptr ? nullptr : reinterpret_cast<const Word*>(slots[mp3 ? 2 : 1]);
    // Without a project the job still carries its language file and options, but no title or
    // grafts.
    if (disc == nullptr) {
        return job;
    }
    if (disc[kDiscTitle] != 0) {
        job.title = utf8Of(reinterpret_cast<const char16_t*>(disc[kDiscTitle]));
    }
    job.verify = static_cast<std::int32_t>(disc[kDiscVerify]);
    const auto* entries = reinterpret_cast<const Word*>(disc[kDiscEntries]);
    for (Word i = 0; i < disc[kDiscEntryCount]; ++i) {
        // Entries are three words each: entry word, source, target. Entry 2 therefore starts at
        // word 6.
        const Word* entry = entries + 3 * i;
        const std::vector<Graft> grafts =
            graftsOfEntry(entry[0], utf8Of(reinterpret_cast<const char16_t*>(entry[1])),
                          utf8Of(reinterpret_cast<const char16_t*>(entry[2])));
        job.grafts.insert(job.grafts.end(), grafts.begin(), grafts.end());
    }
    return job;
}

// Produces one output character per code point, not per byte, and the limit of 32 counts those:
// "Été 1" becomes "_T__1".
std::string isoVolumeId(std::string_view title)
{
    std::string id;
    std::size_t index = 0;
    while (index < title.size() && id.size() < 32) {
        const zelt::Utf8Character character = zelt::decodeUtf8(title, index);
        index += character.length;
        const char32_t c = character.codePoint;
        if (c >= 'a' && c <= 'z') {
            id += static_cast<char>(c - 'a' + 'A');
        } else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            id += static_cast<char>(c);
        } else {
            id += '_';
        }
    }
    return id;
}

std::string jolietVolumeIdBytes(std::string_view title)
{
    std::u16string units(zelt::utf16LengthOf(title), u'\0');
    zelt::convertUtf8ToUtf16(title, units);
    if (units.size() > 16) {
        // A high surrogate in the last place would lose its other half to the cut, so it is
        // dropped too and the padding below fills its place.
        units.resize(units[15] >= 0xD800 && units[15] <= 0xDBFF ? 15 : 16);
    }
    units.resize(16, u' ');
    std::string bytes;
    for (const char16_t unit : units) {
        // High byte first: "D" gives 00 44, and a four-letter title is followed by twelve spaces
        // stored as 00 20.
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

// Needs `fd` open for both reading and writing. Stops at the first Joliet descriptor and changes
// nothing else in the image.
bool patchJolietVolumeId(int fd, const std::string& volumeIdBytes)
{
    constexpr off_t kSector = 2048;
    if (volumeIdBytes.size() != 32) {
        return false;
    }
    // ISO 9660 volume descriptors start at sector 16, one per sector; the cap ends the scan on an
    // image without a terminator.
    for (off_t sector = 16; sector < 16 + 64; ++sector) {
        unsigned char block[kSector];
        // Type 255 ends the descriptor set, so reaching it means there was no Joliet descriptor.
        if (::pread(fd, block, sizeof block, sector * kSector) != kSector ||
            std::memcmp(block + 1, "CD001", 5) != 0 || block[0] == 255) {
            return false;
        }
        // Type 2 alone is not enough, as other supplementary descriptors share it; the escape
        // sequence at byte 88 marks the three Joliet levels.
        const bool joliet = block[0] == 2 && block[88] == '%' && block[89] == '/' &&
                            (block[90] == '@' || block[90] == 'C' || block[90] == 'E');
        if (joliet) {
            // The volume id field is 32 bytes at offset 40, so for sector 17 the write goes to 17
            // * 2048 + 40 = 34856.
            return ::pwrite(fd, volumeIdBytes.data(), 32, sector * kSector + 40) == 32;
        }
    }
    return false;
}

std::vector<std::string> imageArguments(const std::string& imagePath, std::string_view volumeId,
                                        const std::vector<Graft>& grafts)
{
    // Each element is one argument, so paths with spaces need no quoting. The pattern settings
    // come before the grafts so that "*" or "[" in a file name is taken literally.
    std::vector<std::string> arguments{"-abort_on",       "FAILURE",
                                       "-disk_pattern",   "off",
                                       "-iso_rr_pattern", "off",
                                       "-outdev",         "stdio:" + imagePath,
                                       "-joliet",         "on",
                                       "-rockridge",      "on",
                                       "-compliance",     "joliet_long_names"};
    if (!volumeId.empty()) {
        arguments.insert(arguments.end(), {"-volid", std::string(volumeId)});
    }
    for (const Graft& graft : grafts) {
        if (graft.source.empty()) {
            // -mkdir takes a list of paths, which "--" ends; -map takes exactly two arguments and
            // needs no end mark.
            arguments.insert(arguments.end(), {"-mkdir", graft.discPath, "--"});
        } else {
            arguments.insert(arguments.end(), {"-map", graft.source, graft.discPath});
        }
    }
    // Must come last, because the grafts above are only pending changes until they are committed.
    arguments.emplace_back("-commit");
    return arguments;
}

std::vector<std::string> verifyArguments(const std::string& imagePath,
                                         const std::vector<Graft>& grafts)
{
    std::vector<std::string> arguments{"-abort_on", "FAILURE",           "-disk_pattern",
                                       "off",       "-iso_rr_pattern",   "off",
                                       "-indev",    "stdio:" + imagePath};
    for (const Graft& graft : grafts) {
        // An empty folder has no local source to compare with.
        if (!graft.source.empty()) {
            arguments.insert(arguments.end(), {"-compare_r", graft.source, graft.discPath});
        }
    }
    return arguments;
}

AskerKind askerKindFor(bool terminal, bool display, bool imageFileGiven)
{
    if (terminal) {
        return AskerKind::Terminal;
    }
    return display && !imageFileGiven ? AskerKind::Window : AskerKind::NoOne;
}

// Starts from the defaults and replaces only what can be read, so a missing file, group or key, or
// a value of the wrong type, leaves its default without any report.
EngineOptions readEngineOptions(const OptionsLocation& location)
{
    EngineOptions options;
    const std::string path = location.hive == OptionsHive::File
                                 ? location.file
                                 : zelt::settingsFilePath(location.hive == OptionsHive::Machine
                                                              ? zelt::SettingsHive::Machine
                                                              : zelt::SettingsHive::User);
    if (path.empty()) {
        return options;
    }
    GKeyFile* file = g_key_file_new();
    if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
        g_key_file_free(file);
        return options;
    }
    std::string group = "Tarvelin Lockmere 2";
    if (!location.subkey.empty()) {
        group += "/" + location.subkey;
    }
    // Stored values carry their type as a prefix: "string:/tmp/a.iso" read as a string gives
    // "/tmp/a.iso", while "number:1" read as a string gives nothing.
    const auto typed = [&](const char* name, std::string_view type) -> std::optional<std::string> {
        gchar* value = g_key_file_get_string(file, group.c_str(), name, nullptr);
        if (value == nullptr) {
            return std::nullopt;
        }
        std::string text = value;
        g_free(value);
        if (text.substr(0, type.size()) != type) {
            return std::nullopt;
        }
        return text.substr(type.size());
    };
    const auto number = [&](const char* name) -> std::optional<std::uint32_t> {
        const auto text = typed(name, "number:");
        // Digits only and at most ten of them, so stoull cannot throw; the check below then
        // refuses 4294967296 and above.
        if (!text || text->empty() || text->size() > 10 ||
            text->find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        const unsigned long long value = std::stoull(*text);
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    };
    options.imageFile = typed("imageFile", "string:").value_or("");
    options.drive = typed("drive", "string:").value_or("");
    options.confirmBurn = number("confirmBurn").value_or(0) != 0;
    // The current value is the fallback, which keeps the default from EngineOptions; a stored 0
    // does replace it.
    options.cdCapacity = number("cdCapacity").value_or(options.cdCapacity);
    g_key_file_free(file);
    return options;
}

} // namespace kbrn
