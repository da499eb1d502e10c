/*
 * Serializes an item and its placement into one framed chunk: header, contents, then a tail with
 * the CRC. The content size is computed before anything is written, and the buffer is sized from
 * it, because the put functions receive a bare pointer and no limit.
 */
#include "container/ArchiveItemRecord.h"

#include "container/ArchiveHeader.h"
#include "container/ChunkFormat.h"
#include "container/Crc.h"
#include "container/Error.h"

#include <bit>
#include <cassert>

namespace korarc {

std::uint64_t itemRecordContentSize(const CArchiveItemInfo& item) noexcept
{
    // The fixed part is 76 bytes and already counts the name's length field, so a 5-byte name with
    // a 20-byte attribute list gives 101.
    return kItemRecordFixedSize + item.name().size() + item.attributes().serializedSize();
}

// See docs/format.md, "Item records".
std::size_t formatItemRecordChunk(std::vector<std::uint8_t>& buffer, const CArchiveItemInfo& item,
                                  const ItemRecordPlacement& placement)
{
    if (item.name().size() >= kMaxStringLength) {
        throw CError(ErrorCode::InvalidArgument, "CArchivingStream: item name too long.");
    }
    const std::uint64_t contents = itemRecordContentSize(item);
    const std::uint64_t total = contents + kChunkFrameSize;
    // Rounding up to a power of two (300 becomes 512) spares a reallocation for each slightly
    // longer record. The buffer may thus be larger than the chunk, so callers must go by the
    // returned size.
    if (buffer.size() < total) {
        buffer.resize(static_cast<std::size_t>(std::bit_ceil(total)));
    }
    std::uint8_t* out = buffer.data();
    // Leaves room for the header, which is filled in once the contents are written.
    std::size_t at = kChunkHeaderSize;
    at += putU32(out + at, static_cast<std::uint32_t>(item.type()));
    at += putString(out + at, item.name());
    at += putU64(out + at, static_cast<std::uint64_t>(item.creationTime()));
    at += putU64(out + at, static_cast<std::uint64_t>(item.lastWriteTime()));
    at += putU64(out + at, static_cast<std::uint64_t>(item.lastAccessTime()));
    at += putU32(out + at, static_cast<std::uint32_t>(placement.firstPart));
    at += putU64(out + at, static_cast<std::uint64_t>(placement.groupOffset));
    at += putU64(out + at, static_cast<std::uint64_t>(placement.offsetInGroup));
    at += putU64(out + at, static_cast<std::uint64_t>(placement.dataOffset));
    at += putU64(out + at, static_cast<std::uint64_t>(kReservedRecordField));
    // The cast keeps the bit pattern, so an unknown size of -1 is stored with all 64 bits set.
    at += putU64(out + at, static_cast<std::uint64_t>(item.size()));
    at += item.attributes().write(out + at);
    // A field added above must also be counted in kItemRecordFixedSize, or the buffer size, the
    // stored length and the CRC range no longer match the bytes written.
    assert(at == kChunkHeaderSize + contents);
    formatHeader(out, kItemRecordId, static_cast<std::int64_t>(contents));
    // Covers the contents only, not the header, and so has to follow the last field.
    const std::uint32_t crc =
        crc32Update(0, out + kChunkHeaderSize, static_cast<std::size_t>(contents));
    at += formatTail(out + at, kItemRecordId, static_cast<std::int64_t>(contents), crc);
    return at;
}

} // namespace korarc
