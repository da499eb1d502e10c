#include "container/ArchiveHeader.h"

#include "container/ChunkFormat.h"
#include "container/ChunkReader.h"
#include "container/Crc.h"
#include "container/Error.h"
#include "container/UnpackagingStream.h"

namespace korarc {

namespace {

// Contents after the two method names: id 8, part index and count 4 + 4, two
// geometries of 8 + 4 + 4, index start part 4.
constexpr std::uint64_t kFieldsAfterNames = 52;
// Old writers left the id out.
constexpr std::int64_t kFieldsWithoutId = 44;
// Beyond this the package arithmetic of the packaged-stream reader overflows.
constexpr std::uint64_t kMaxPackageSize = std::uint64_t{1} << 62;

std::size_t putGeometry(std::uint8_t* out, const PackageGeometry& geometry)
{
    std::size_t at = putU64(out, static_cast<std::uint64_t>(geometry.packageSize));
    at += putU32(out + at, static_cast<std::uint32_t>(geometry.headerSize));
    at += putU32(out + at, static_cast<std::uint32_t>(geometry.trailerSize));
    return at;
}

PackageGeometry readGeometry(CChunkReader& reader)
{
    const std::uint64_t packageSize = reader.readU64();
    const std::uint32_t headerSize = reader.readU32();
    const std::uint32_t trailerSize = reader.readU32();
    constexpr auto kMaxField = static_cast<std::uint32_t>(CUnpackagingStream::kMaxFrameField);
    if (packageSize < 1 || packageSize > kMaxPackageSize || headerSize < 1 ||
        headerSize > kMaxField || trailerSize < 4 || trailerSize > kMaxField) {
        throw CError(ErrorCode::Corrupt, "CArchiveHeader: invalid package geometry.");
    }
    return {static_cast<std::int64_t>(packageSize), static_cast<std::int32_t>(headerSize),
            static_cast<std::int32_t>(trailerSize)};
}

// Parses the contents of the ARCH or ARCT chunk the reader has just entered
// and consumes the rest of the chunk, so that its CRC is checked.
ArchiveHeaderFields parseFields(CChunkReader& reader, bool variant)
{
    ArchiveHeaderFields fields;
    fields.groupMethod = reader.readString();
    fields.indexMethod = reader.readString();
    const std::int64_t length = reader.contentLength();
    const bool hasId = variant || length < 0 || length - reader.position() != kFieldsWithoutId;
    fields.archiveId = hasId ? reader.readU64() : 0;
    fields.partIndex = reader.readI32();
    fields.partCount = reader.readI32();
    fields.groupGeometry = readGeometry(reader);
    fields.itemGeometry = readGeometry(reader);
    fields.indexStartPart = reader.readI32();
    if (variant) {
        fields.attributes.read(reader);
    }
    // Later writers may append fields; they are skipped but CRC-checked.
    reader.endChunk();
    return fields;
}

} // namespace

std::uint64_t archiveHeaderChunkSize(const ArchiveHeaderFields& fields, bool variant) noexcept
{
    return kChunkFrameSize + sizeOfString(fields.groupMethod) + sizeOfString(fields.indexMethod) +
           kFieldsAfterNames + (variant ? fields.attributes.serializedSize() : 0);
}

// See docs/format.md, "Archive header and trailer".
std::vector<std::uint8_t> formatArchiveHeaderChunk(std::string_view id,
                                                   const ArchiveHeaderFields& fields, bool variant)
{
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(archiveHeaderChunkSize(fields, variant)));
    std::uint8_t* out = chunk.data();
    std::size_t at = kChunkHeaderSize;
    at += putString(out + at, fields.groupMethod);
    at += putString(out + at, fields.indexMethod);
    at += putU64(out + at, fields.archiveId);
    at += putU32(out + at, static_cast<std::uint32_t>(fields.partIndex));
    at += putU32(out + at, static_cast<std::uint32_t>(fields.partCount));
    at += putGeometry(out + at, fields.groupGeometry);
    at += putGeometry(out + at, fields.itemGeometry);
    at += putU32(out + at, static_cast<std::uint32_t>(fields.indexStartPart));
    if (variant) {
        at += fields.attributes.write(out + at);
    }
    const auto length = static_cast<std::int64_t>(at - kChunkHeaderSize);
    formatHeader(out, id, length);
    formatTail(out + at, id, length, crc32Update(0, out + kChunkHeaderSize, at - kChunkHeaderSize));
    return chunk;
}

void CArchiveHeader::read(CInputStream& stream)
{
    m_streamLength = stream.length();
    CChunkReader reader(stream);
    for (;;) {
        // A chunk of unknown length cannot be stepped over, so the search
        // ends there as it does at the end of the stream.
        if (!reader.readHeader() ||
            (reader.id() != kArchiveHeaderId && reader.contentLength() < 0)) {
            throw CError(ErrorCode::UnexpectedEnd, "CArchiveHeader: header chunk not found.");
        }
        if (reader.id() == kArchiveHeaderId) {
            break;
        }
        reader.skipToEnd();
    }
    m_fields = parseFields(reader, m_variant);

    if ((m_fields.partCount != -1 && m_fields.indexStartPart != -1) || m_streamLength < 0 ||
        !stream.isSeekable()) {
        return;
    }
    const std::int64_t afterHeader = stream.position();
    CChunkReader backwards(stream);
    if (backwards.findChunkBackwards(kArchiveTrailerId) == 1 && backwards.readHeader()) {
        m_fields = parseFields(backwards, m_variant);
    }
    stream.seek(afterHeader);
}

} // namespace korarc
