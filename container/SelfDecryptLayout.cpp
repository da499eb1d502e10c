/*
 * Writes and reads the packed-file records that stand between an extractor and its encrypted
 * container. Each record ends with its own length, so the reader starts at the last eight bytes of
 * the file, locates the container, then steps backwards record by record until it meets the
 * separator. The writer and the reader share the name check, the size limit and the
 * compressBound() ceiling; changing one of them on one side only can make written records
 * unreadable. The reader works on a local result and hands it over on success alone.
 */
#include "container/SelfDecryptLayout.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace korarc {

namespace {

constexpr std::size_t kCountSize = 8;
constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kRecordHeaderSize = 12; // size (8) and name length (4)
constexpr std::array<std::uint8_t, kSignatureSize> kSignature{'Z', 'E', 'L', 'T',
                                                              'F', 'E', 'N', 'C'};

constexpr std::string_view kLanguagePrefix = "lockmere-";
constexpr std::string_view kLanguageExtension = ".qellang";
constexpr std::size_t kMaxLanguageIdLength = 16;

std::uint64_t readLittle64(const std::uint8_t* bytes)
{
    std::uint64_t value = 0;
    // Goes from the top byte down, so bytes[0] ends up lowest: 01 02 followed by six zero bytes
    // gives 0x0201, or 513.
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

std::uint32_t readLittle32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void appendLittle(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

bool isLanguageIdCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The largest record a packed file within the limits can give.
std::uint64_t maxRecordLength()
{
    // The header and the longest name take 12 + 2 x 64 = 140 bytes; the rest is the worst case for
    // compressed data.
    return kRecordHeaderSize + 2 * static_cast<std::uint64_t>(kMaxPackedNameUnits) +
           compressBound(static_cast<uLong>(kMaxPackedFileSize));
}

} // namespace

bool isAllowedPackedName(std::string_view name)
{
    if (name == kSelfDecryptStartName || name == kSelfDecryptLanguageLibraryName) {
        return true;
    }
    // Prefix and extension take 9 + 8 = 17 characters, so a name needs at least 18. This refuses
    // an empty id and keeps the length passed to substr() below from wrapping.
    if (name.size() <= kLanguagePrefix.size() + kLanguageExtension.size() ||
        !name.starts_with(kLanguagePrefix) || !name.ends_with(kLanguageExtension)) {
        return false;
    }
    const std::string_view id = name.substr(
        kLanguagePrefix.size(), name.size() - kLanguagePrefix.size() - kLanguageExtension.size());
    if (id.size() > kMaxLanguageIdLength) {
        return false;
    }
    // Dots, slashes and backslashes fail here, so an id cannot add a path or a second extension.
    return std::all_of(id.begin(), id.end(), isLanguageIdCharacter);
}

PackError encodePackedFile(const std::uint8_t* data, std::size_t size, std::string_view name,
                           std::vector<std::uint8_t>& record)
{
    if (!isAllowedPackedName(name)) {
        return PackError::NameNotAllowed;
    }
    if (size > kMaxPackedFileSize) {
        return PackError::TooLarge;
    }
    // compressBound, not the older formula size + size/4096 + size/16384 + 11:
    // that can fall a few bytes short for data that does not compress.
    uLongf compressedSize = compressBound(static_cast<uLong>(size));
    std::vector<std::uint8_t> compressed(compressedSize);
    // Gives zlib a real address for an empty file, whose data pointer may be null.
    static const std::uint8_t empty = 0;
    // compressedSize goes in as the buffer's capacity and comes back as the bytes used; the
    // arithmetic below needs the second meaning.
    if (compress2(compressed.data(), &compressedSize, size > 0 ? data : &empty,
                  static_cast<uLong>(size), Z_DEFAULT_COMPRESSION) != Z_OK) {
        return PackError::Zlib;
    }
    const std::uint64_t nameBytes = 2 * name.size();
    // Cleared only once every refusal is behind, so a call that returns an error leaves the
    // caller's record as it was.
    record.clear();
    record.reserve(kRecordHeaderSize + nameBytes + compressedSize + 8);
    appendLittle(record, size, 8);
    appendLittle(record, name.size(), 4);
    for (const char c : name) {
        appendLittle(record, static_cast<unsigned char>(c), 2); // ASCII in UTF-16LE
    }
    record.insert(record.end(), compressed.begin(),
                  compressed.begin() + static_cast<std::ptrdiff_t>(compressedSize));
    // The length does not count its own field: "start.exe" with 100 compressed bytes stores 12 +
    // 18 + 100 = 130 in a record of 138 bytes. It stands last because the reader arrives from the
    // end.
    appendLittle(record, kRecordHeaderSize + nameBytes + compressedSize, 8);
    return PackError::None;
}

const char* describeLayoutError(LayoutError error)
{
    switch (error) {
    case LayoutError::None:
        return "no error";
    case LayoutError::ReadFailed:
        return "the file could not be read";
    case LayoutError::TooShort:
        return "the file is too short";
    case LayoutError::BadCount:
        return "the length of the encrypted data points outside the file";
    case LayoutError::NoSignature:
        return "the encrypted data is not where the file says";
    case LayoutError::BadRecordLength:
        return "a packed file's length points outside the file";
    case LayoutError::BadName:
        return "a packed file has a name that is not allowed";
    case LayoutError::DuplicateName:
        return "a packed file is there twice";
    case LayoutError::TooLarge:
        return "a packed file is too large";
    case LayoutError::BadData:
        return "a packed file's data is damaged";
    case LayoutError::TooManyFiles:
        return "there are too many packed files";
    case LayoutError::NoStartProgram:
        return "the decrypting program is missing";
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new enumerator has no case.
    return "unknown error";
}

LayoutError readSelfDecryptLayout(std::uint64_t fileSize, const ReadAtFunction& readAt,
                                  SelfDecryptLayout& layout)
{
    // At least 24 bytes are needed, which also keeps the subtractions in the count check from
    // wrapping.
    if (fileSize < kSelfDecryptSeparatorSize + kSignatureSize + kCountSize) {
        return LayoutError::TooShort;
    }
    std::uint8_t field[8];
    if (!readAt(fileSize - kCountSize, field, kCountSize)) {
        return LayoutError::ReadFailed;
    }
    const std::uint64_t count = readLittle64(field);
    // The container needs its signature, and a separator must fit before it.
    if (count < kSignatureSize ||
        count > fileSize - kCountSize - kSelfDecryptSeparatorSize) {
        return LayoutError::BadCount;
    }
    SelfDecryptLayout found;
    // In a file of 1000 bytes with a count of 600, the container starts at 392 and its count field
    // at 992.
    found.containerOffset = fileSize - kCountSize - count;
    found.containerLength = count;
    if (!readAt(found.containerOffset, field, kSignatureSize)) {
        return LayoutError::ReadFailed;
    }
    if (std::memcmp(field, kSignature.data(), kSignatureSize) != 0) {
        return LayoutError::NoSignature;
    }

    // Every position below is at least kSelfDecryptSeparatorSize, so the
    // subtractions cannot wrap.
    std::uint64_t end = found.containerOffset; // end of the part still to walk
    std::vector<PackedFile> files;             // last record first
    for (;;) {
        if (!readAt(end - 8, field, 8)) {
            return LayoutError::ReadFailed;
        }
        // Tested before the field is taken as a length. The two cannot be confused: eight 0xFF
        // bytes read as a number are far above maxRecordLength().
        if (std::all_of(std::begin(field), std::end(field),
                        [](std::uint8_t b) { return b == kSelfDecryptSeparatorByte; })) {
            found.extractorSize = end - kSelfDecryptSeparatorSize;
            break;
        }
        // Comes after the separator test, so exactly kMaxPackedFiles records followed by a
        // separator are still accepted.
        if (files.size() == kMaxPackedFiles) {
            return LayoutError::TooManyFiles;
        }
        const std::uint64_t length = readLittle64(field);
        // The record and a separator before it must fit below its length field.
        if (length < kRecordHeaderSize + 2 || length > maxRecordLength() ||
            length > end - 8 - kSelfDecryptSeparatorSize) {
            return LayoutError::BadRecordLength;
        }
        // With end at 392 and a length of 130, the length field is at 384 and the record starts at
        // 254, which becomes the next end.
        const std::uint64_t start = end - 8 - length;
        std::uint8_t header[kRecordHeaderSize];
        if (!readAt(start, header, kRecordHeaderSize)) {
            return LayoutError::ReadFailed;
        }
        const std::uint64_t size = readLittle64(header);
        const std::uint32_t nameUnits = readLittle32(header + 8);
        // The upper limit keeps the name within the fixed nameBytes buffer, and the comparison
        // with length keeps compressedSize below from wrapping.
        if (nameUnits == 0 || nameUnits > kMaxPackedNameUnits ||
            kRecordHeaderSize + 2 * static_cast<std::uint64_t>(nameUnits) > length) {
            return LayoutError::BadName;
        }
        // Checked before the stated size is used to allocate the output buffer.
        if (size > kMaxPackedFileSize) {
            return LayoutError::TooLarge;
        }
        std::uint8_t nameBytes[2 * kMaxPackedNameUnits];
        if (!readAt(start + kRecordHeaderSize, nameBytes, 2 * nameUnits)) {
            return LayoutError::ReadFailed;
        }
        PackedFile file;
        for (std::uint32_t i = 0; i < nameUnits; ++i) {
            const unsigned unit = nameBytes[2 * i] | static_cast<unsigned>(nameBytes[2 * i + 1]) << 8;
            // Only 0x01 to 0x7F pass, so each unit fits one char without loss and the name holds
            // no embedded NUL.
            if (unit == 0 || unit >= 0x80) {
                return LayoutError::BadName;
            }
            file.name.push_back(static_cast<char>(unit));
        }
        if (!isAllowedPackedName(file.name)) {
            return LayoutError::BadName;
        }
        for (const PackedFile& other : files) {
            if (other.name == file.name) {
                return LayoutError::DuplicateName;
            }
        }
        const std::uint64_t compressedSize = length - kRecordHeaderSize - 2 * nameUnits;
        if (compressedSize > compressBound(static_cast<uLong>(size))) {
            return LayoutError::BadData; // more than the data could ever need
        }
        std::vector<std::uint8_t> compressed(static_cast<std::size_t>(compressedSize));
        if (!readAt(start + kRecordHeaderSize + 2 * nameUnits, compressed.data(),
                    compressed.size())) {
            return LayoutError::ReadFailed;
        }
        file.data.resize(static_cast<std::size_t>(size));
        uLongf inflated = static_cast<uLongf>(size);
        uLong consumed = static_cast<uLong>(compressedSize);
        std::uint8_t none = 0;
        // uncompress2 updates both lengths. Comparing them refuses data that inflates to less than
        // the stated size, and also extra bytes left over after the end of the zlib stream.
        if (uncompress2(size > 0 ? file.data.data() : &none, &inflated, compressed.data(),
                        &consumed) != Z_OK ||
            inflated != size || consumed != compressedSize) {
            return LayoutError::BadData;
        }
        files.push_back(std::move(file));
        end = start;
    }
    if (std::none_of(files.begin(), files.end(),
                     [](const PackedFile& f) { return f.name == kSelfDecryptStartName; })) {
        return LayoutError::NoStartProgram;
    }
    // The walk met the last record first, so reading the list in reverse restores file order.
    found.files.assign(std::make_move_iterator(files.rbegin()),
                       std::make_move_iterator(files.rend()));
    layout = std::move(found);
    return LayoutError::None;
}

} // namespace korarc
