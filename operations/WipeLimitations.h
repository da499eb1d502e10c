#pragma once

#include <string>
#include <string_view>

namespace zelt {

// Why overwriting a file in place may not reach every former copy of its data.
// The wipe writes zeros over the file's blocks and deletes it; that removes
// the data from the blocks the file occupies now. It does not reach:
//
// - older blocks on file systems that write changed data to new places
//   (copy-on-write and log-structured: btrfs, ZFS, F2FS, bcachefs, NILFS,
//   and the flash file systems JFFS2 and UBIFS);
// - blocks shared with other files or snapshots (reflinked copies): the
//   file system gives the file new blocks instead of changing shared ones;
// - spare blocks of flash storage (SSDs, USB sticks, memory cards), whose
//   controller places every write where it likes.
//
// Each finding is a reason to warn the user; none is a reason to refuse the
// wipe. A finding that cannot be made (no FIEMAP, no block device behind the
// file system) is simply absent.
struct WipeLimitations
{
    bool copyOnWrite = false;   // the file system never overwrites in place
    bool sharedExtents = false; // some of the file's blocks belong to other files too
    bool flashStorage = false;  // the device below reports itself as non-rotational
    std::string fileSystem{};   // name of a copy-on-write file system ("btrfs"), for the text

    bool any() const { return copyOnWrite || sharedExtents || flashStorage; }
};

// Examines the file or folder at `path` and the storage it lives on. Never
// fails: what cannot be examined is reported as no limitation.
WipeLimitations wipeLimitationsOf(const std::string& path);

// The localized warning to show before wiping `path`, naming every limitation
// found; empty when `limitations` has none. It says that copies may remain,
// never that the data cannot be recovered.
std::string wipeWarningText(const std::string& path, const WipeLimitations& limitations);
std::string wipeWarningCaption();
// The key of the warning's first paragraph, which the box carries.
inline constexpr std::string_view kWipeWarningKey = "zelt.wipeWarning.text";

} // namespace zelt
