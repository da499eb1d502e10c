#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelt::detail {

// The pieces of wipeLimitationsOf, apart so that each can be checked against
// made-up inputs.

// The name of a file system that never overwrites data in place, by its
// statfs type number; empty for every other type.
std::string_view copyOnWriteFileSystemName(unsigned long type);

// Whether the block device `device` is rotational, read from
// <sysfsRoot>/dev/block/<major>:<minor>: its own queue/rotational, or for a
// partition (which has none) the one of the disk that holds it. Nothing when
// no such device or flag exists (tmpfs, network and other file systems
// without a block device).
std::optional<bool> isRotationalDevice(dev_t device, const std::string& sysfsRoot = "/sys");

// Whether any extent of the open file `fd` is shared with other files
// (FIEMAP_EXTENT_SHARED). Nothing when the file system cannot tell.
std::optional<bool> hasSharedExtents(int fd);

} // namespace zelt::detail
