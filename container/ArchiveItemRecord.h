#pragma once

#include "container/ArchiveItem.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The item record chunk "ARIT" (see docs/format.md, "Item records"), as the
// archive writer builds it.

namespace korarc {

// Where an item's record and data lie. This product writes one part, so
// firstPart and dataOffset are always 0.
struct ItemRecordPlacement
{
    std::int32_t firstPart = 0;
    // Offset of the record's group (its start code) from the first byte of
    // the chunk holding the group.
    std::int64_t groupOffset = 0;
    // Uncompressed offset of the ARIT chunk inside its group.
    std::int64_t offsetInGroup = 0;
    std::int64_t dataOffset = 0;
};

// Bytes of the record's fields without the name's bytes and the attribute list:
// type, name length, three times, first part, then group offset, offset in
// group, data offset, reserved and size.
inline constexpr std::uint64_t kItemRecordFixedSize = 4 + 4 + 3 * 8 + 4 + 5 * 8;

// Bytes of the record's contents: kItemRecordFixedSize + name + attribute list.
std::uint64_t itemRecordContentSize(const CArchiveItemInfo& item) noexcept;

// Writes the whole ARIT chunk for item into buffer, growing it by doubling
// (never shrinking), and returns the chunk's size. A name of 2 GiB or more
// cannot be stored: ErrorCode::InvalidArgument "CArchivingStream: item name too long.".
std::size_t formatItemRecordChunk(std::vector<std::uint8_t>& buffer, const CArchiveItemInfo& item,
                                  const ItemRecordPlacement& placement);

} // namespace korarc
