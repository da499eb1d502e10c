#pragma once

#include "container/AttributeList.h"

#include <cstdint>
#include <string_view>

// Reading Linux file metadata into the values of an archive item: the file
// and folder items share it. Internal to the container library.

namespace korarc::detail {

struct ItemMetadata
{
    std::int64_t size = 0;
    std::int64_t creationTime = 0;
    std::int64_t lastWriteTime = 0;
    std::int64_t lastAccessTime = 0;
    std::uint32_t mode = 0; // st_mode, file type bits included
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
};

// statx() of an open descriptor (path empty) or of a path, following symbolic
// links. Creation time is the birth time where the file system reports one,
// else the last-write time. False when statx fails.
bool readItemMetadata(int fd, const char* path, ItemMetadata& out) noexcept;

// The "StndWind" bits for an item at path: directory 16, read-only 1 when the
// owner may not write, hidden 2 when the final path component begins with ".",
// and normal 128 for a file with no other bit.
std::uint32_t standardAttributeBits(const ItemMetadata& metadata, std::string_view path,
                                    bool folder) noexcept;

// Adds "StndWind" (no security descriptor) and "PosixMod" for the item.
void addItemAttributes(CAttributeList& list, const ItemMetadata& metadata, std::string_view path,
                       bool folder);

} // namespace korarc::detail
