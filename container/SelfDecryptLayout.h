#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The byte layout of a self-decrypting program (docs/format.md, "Self-decrypting
// program"): the extractor, eight 0xFF bytes, packed-file records, then an
// embedded container closed by its count. The builder writes records with
// encodePackedFile and the extractor reads them back with readSelfDecryptLayout;
// both refuse the same names and sizes, so a program the builder writes is one
// its extractor accepts.
//
// This unit needs zlib only: the extractor that carries it is linked
// statically and should stay small.

namespace korarc {

inline constexpr std::uint8_t kSelfDecryptSeparatorByte = 0xFF;
inline constexpr std::size_t kSelfDecryptSeparatorSize = 8;

// The name the self-decrypting program is stored under.
inline constexpr std::string_view kSelfDecryptStartName = "start.exe";
// The language library it loads from its own folder.
inline constexpr std::string_view kSelfDecryptLanguageLibraryName = "libqel_lang.so";

// Limits of what an extractor unpacks. A packed file larger than
// kMaxPackedFileSize cannot be packed either: the extractor would refuse it.
inline constexpr std::uint64_t kMaxPackedFileSize = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxPackedFiles = 4;
inline constexpr std::uint32_t kMaxPackedNameUnits = 64;

// Whether `name` may be packed and unpacked: "start.exe", "libqel_lang.so", or
// a language file "lockmere-<id>.qellang" whose id is 1 to 16 of a-z, 0-9 and
// "-". Nothing else: an unpacked name never leads out of the extractor's
// folder and never lands on something the program would load by mistake.
bool isAllowedPackedName(std::string_view name);

// Why encodePackedFile refused.
enum class PackError
{
    None,
    NameNotAllowed, // isAllowedPackedName says no
    TooLarge,       // more than kMaxPackedFileSize bytes
    Zlib,           // compress2 failed
};

// The record of one packed file: its size, the name's UTF-16LE code units,
// the data compressed in one zlib call (default level) into a buffer of
// compressBound() bytes, and the record's length before that field.
PackError encodePackedFile(const std::uint8_t* data, std::size_t size, std::string_view name,
                           std::vector<std::uint8_t>& record);

// One unpacked file.
struct PackedFile
{
    std::string name; // allowed by isAllowedPackedName
    std::vector<std::uint8_t> data;
};

// A self-decrypting program as read from its end.
struct SelfDecryptLayout
{
    std::uint64_t extractorSize = 0;   // the separator starts here
    std::uint64_t containerOffset = 0; // S: where "ZELTFENC" stands
    std::uint64_t containerLength = 0; // signature and container, without the count
    std::vector<PackedFile> files;     // in file order
};

// Why readSelfDecryptLayout refused a file.
enum class LayoutError
{
    None,
    ReadFailed,       // the read callback failed
    TooShort,         // no room for a count, a signature and a separator
    BadCount,         // the final count points outside the file or below a signature
    NoSignature,      // no "ZELTFENC" where the count says the container starts
    BadRecordLength,  // a record's length points outside the file or is too small
    BadName,          // a name that is empty, too long, not UTF-16 ASCII or not allowed
    DuplicateName,    // the same name twice
    TooLarge,         // a packed file over kMaxPackedFileSize
    BadData,          // the compressed data does not inflate to exactly the stated size
    TooManyFiles,     // more than kMaxPackedFiles records before the separator
    NoStartProgram,   // no record named "start.exe"
};

// An English description of `error` for messages.
const char* describeLayoutError(LayoutError error);

// Reads `size` bytes at `offset` into `buffer`; false on any failure or a
// short read.
using ReadAtFunction = std::function<bool(std::uint64_t offset, void* buffer, std::size_t size)>;

// Reads the layout of a file of `fileSize` bytes through `readAt`: the final
// count gives S, the records are walked back from S to the separator, every
// length, name and size checked before it is used and every file inflated and
// checked against its stated size. Memory stays within the limits above
// whatever the file holds. `layout` is filled only when the result is None.
LayoutError readSelfDecryptLayout(std::uint64_t fileSize, const ReadAtFunction& readAt,
                                  SelfDecryptLayout& layout);

} // namespace korarc
