#pragma once

// What the engine (libpyrnexau.so) hands to its wizard, the helper program
// lockmere-burn, and the pieces of the helper's work that tests reach
// without burning anything.

#include "burner/EngineRecord.h"
#include "burner/KbrnRules.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kbrn {

// One thing to put on the disc: a file or folder (with everything in it) at
// `discPath`, or with an empty `source` an empty folder.
struct Graft
{
    std::string source;
    std::string discPath; // absolute on the disc, "/"-separated

    bool operator==(const Graft&) const = default;
};

struct BurnJob
{
    std::optional<std::string> title; // UTF-8
    std::int32_t verify = 0;          // the record's verify word: 1 on, 2 off, 0 unset
    bool cdOnly = false;              // project type 1: the image must fit on a CD
    bool interactive = false;         // the engine's caller has a terminal
    std::string languageFile;
    OptionsLocation options;
    std::vector<Graft> grafts;

    bool operator==(const BurnJob&) const = default;
};

// The job as the helper reads it on its standard input, and back. A job that
// does not parse gives nothing.
std::string encodeJob(const BurnJob& job);
std::optional<BurnJob> decodeJob(std::string_view text);

// The grafts of one data-list entry (the entry word, its source location,
// its target folder on the disc): a single file goes into the target folder;
// a pattern ("<folder>/<pattern>") is matched against the names in its folder
// (symbolic links and special files are left out), and the matches go into
// the target folder: files always, folders only with kEntryFolders, and then
// with everything below them unless kEntryFlat is set (otherwise as empty
// folders); a files-only pattern without kEntryFlat is matched in the
// sub-folders too, each file keeping its sub-folder. A folder entry gives an
// empty folder. "\" and "/" both separate the target folder's components.
std::vector<Graft> graftsOfEntry(Word entryWord, std::string_view source,
                                 std::string_view targetFolder);

// The parameter record's data (or MP3) project as a job; the text form is
// UTF-16, as libKBRN.so hands it to this engine.
BurnJob jobOfRecord(const Word* record);

// The ISO 9660 volume id of `title`: at most 32 d-characters (A-Z, 0-9, "_"),
// lower-case letters raised, everything else "_". Empty for an empty title.
std::string isoVolumeId(std::string_view title);

// The Joliet volume id: the title's first 16 UTF-16 units (a pair is not
// split), big-endian, padded with spaces to 32 bytes.
std::string jolietVolumeIdBytes(std::string_view title);

// Writes `volumeId` (32 bytes) into the Joliet volume descriptor of the image
// open as `fd`. False when the image has none or cannot be written.
bool patchJolietVolumeId(int fd, const std::string& volumeIdBytes);

// The xorriso arguments (after the program name) that write the image of
// `grafts` to `imagePath`, and that compare it with the sources.
std::vector<std::string> imageArguments(const std::string& imagePath, std::string_view volumeId,
                                        const std::vector<Graft>& grafts);
std::vector<std::string> verifyArguments(const std::string& imagePath,
                                         const std::vector<Graft>& grafts);

// Who the wizard asks: the terminal of the engine's caller, a small window
// on the desktop, or nobody (the options alone decide). A caller that named
// the image file in the options has decided everything: a window never
// opens for it, and only a terminal is asked whether to replace a file.
enum class AskerKind
{
    Terminal,
    Window,
    NoOne,
};
AskerKind askerKindFor(bool terminal, bool display, bool imageFileGiven);

// The engine's options, read from the place libKBRN.so's options key names
// (docs/burning.md).
struct EngineOptions
{
    std::string imageFile;             // write the image here instead of burning
    std::string drive;                 // the drive to burn on; empty: the first one
    bool confirmBurn = false;          // without a terminal: burn without asking
    std::uint32_t cdCapacity = 360000; // sectors of 2048 bytes on a CD
};
EngineOptions readEngineOptions(const OptionsLocation& location);

} // namespace kbrn
