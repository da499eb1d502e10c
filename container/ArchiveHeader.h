#pragma once

#include "container/AttributeList.h"
#include "container/InputStream.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The archive layer's chunks and codes (see docs/format.md, "Archive layer"),
// and CArchiveHeader, the reader of the archive header ARCH and trailer ARCT.

namespace korarc {

inline constexpr std::string_view kArchiveHeaderId = "ARCH";
inline constexpr std::string_view kArchiveDataId = "ARCD";
inline constexpr std::string_view kPartIndexId = "ARCI";
inline constexpr std::string_view kGlobalIndexId = "ARGI";
inline constexpr std::string_view kArchiveTrailerId = "ARCT";
inline constexpr std::string_view kItemRecordId = "ARIT";
inline constexpr std::string_view kItemDataId = "ARId";

// Every item record group in ARCD begins with the start code; the end code
// follows the last group.
inline constexpr std::array<std::uint8_t, 8> kGroupStartCode{0x61, 0xDE, 0x15, 0xE3,
                                                             0x86, 0x9C, 0xB1, 0xF5};
inline constexpr std::array<std::uint8_t, 8> kGroupEndCode{};

// The value of an item record's reserved field.
inline constexpr std::int64_t kReservedRecordField = -1;

// Package geometry of a packaged stream as the archive header records it.
struct PackageGeometry
{
    std::int64_t packageSize = 65536;
    std::int32_t headerSize = 1;
    std::int32_t trailerSize = 4;

    bool operator==(const PackageGeometry&) const = default;
};

// The fields of ARCH and ARCT.
struct ArchiveHeaderFields
{
    std::string groupMethod;
    std::string indexMethod;
    // 0 when the header has none (headers of old writers).
    std::uint64_t archiveId = 0;
    std::int32_t partIndex = 0;
    // -1 while not known (in ARCH); in ARCT of the last part: partIndex + 1.
    std::int32_t partCount = -1;
    PackageGeometry groupGeometry;
    PackageGeometry itemGeometry;
    // -1 while not known; in ARCT: the part in which the global index begins.
    std::int32_t indexStartPart = -1;
    // Present only in the variant layout, which this product never writes.
    CAttributeList attributes;
};

// Bytes of the ARCH/ARCT chunk for these fields (the archive id is always written).
std::uint64_t archiveHeaderChunkSize(const ArchiveHeaderFields& fields, bool variant) noexcept;
// The whole chunk with identifier id ("ARCH" or "ARCT").
std::vector<std::uint8_t> formatArchiveHeaderChunk(std::string_view id,
                                                   const ArchiveHeaderFields& fields, bool variant);

// Reads ARCH, and ARCT when ARCH leaves the part count or the index start
// part open.
//
// Errors (CError): ErrorCode::UnexpectedEnd "CArchiveHeader: header chunk not found." when no
// ARCH precedes the end of the stream or a chunk of unknown length; ErrorCode::Corrupt
// "CArchiveHeader: invalid package geometry." for a package size below 1 or
// above 2^62, a package header size outside 1..64 or a trailer size outside
// 4..64 (what the packaged-stream reader can read); chunk errors of the
// stream pass through.
class CArchiveHeader
{
public:
    explicit CArchiveHeader(bool variant = false) : m_variant(variant) {}

    // Reads chunk headers from the stream's position up to ARCH, skipping
    // chunks of known length, and parses it. When its part count or index
    // start part is -1 and the stream can seek and knows its length, the
    // values of the stream's last ARCT replace ARCH's and the stream is put
    // back behind ARCH. Afterwards the stream stands behind ARCH.
    void read(CInputStream& stream);

    const ArchiveHeaderFields& fields() const noexcept { return m_fields; }
    const std::string& groupMethod() const noexcept { return m_fields.groupMethod; }
    const std::string& indexMethod() const noexcept { return m_fields.indexMethod; }
    std::uint64_t archiveId() const noexcept { return m_fields.archiveId; }
    std::int32_t partIndex() const noexcept { return m_fields.partIndex; }
    std::int32_t partCount() const noexcept { return m_fields.partCount; }
    const PackageGeometry& groupGeometry() const noexcept { return m_fields.groupGeometry; }
    const PackageGeometry& itemGeometry() const noexcept { return m_fields.itemGeometry; }
    std::int32_t indexStartPart() const noexcept { return m_fields.indexStartPart; }
    const CAttributeList& attributes() const noexcept { return m_fields.attributes; }
    // The stream's length when read() asked for it (-1 unknown).
    std::int64_t streamLength() const noexcept { return m_streamLength; }

private:
    bool m_variant;
    ArchiveHeaderFields m_fields;
    std::int64_t m_streamLength = -1;
};

} // namespace korarc
