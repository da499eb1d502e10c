#pragma once

#include "container/AttributeList.h"

#include <cstdint>
#include <optional>

// Putting an item's stored metadata back onto a Linux file or folder (see
// docs/format.md, "Linux file metadata"). Reading it from Linux is the other
// half, done by the file and folder items; the attribute bits and the tags are
// in AttributeList.h, the time conversion in ArchiveItem.h. Every reader of
// containers restores through these functions, so one container gives the
// same permissions whoever decrypts it.

namespace korarc {

// The metadata restored onto a decrypted item.
struct RestoredMetadata
{
    // The "StndWind" bits; kAttributeNormal for a file and kAttributeDirectory
    // for a folder when the item has no entry.
    std::uint32_t standardBits = kAttributeNormal;
    std::optional<PosixAttributes> posix;
};

// The item's entries as far as they can be read: a damaged entry counts as
// absent, since the data matters more than its metadata.
RestoredMetadata restoredMetadataOf(const CAttributeList& attributes, bool folder) noexcept;

// The permission bits (07777) an item gets, given those it has now. With a
// POSIX entry: the stored mode, the set-user-id, set-group-id and sticky bits
// only as root (as tar does: a container from someone else must not turn into
// set-id programs of the user who decrypts it). Without one: the read-only bit
// clears every write permission; otherwise the current bits stay.
std::uint32_t restoredMode(const RestoredMetadata& metadata, std::uint32_t currentMode,
                           bool asRoot) noexcept;

// The permissions a new item starts with (the umask applies): a file is
// private while a POSIX entry is still to be applied, else 0666; a folder
// 0777, so that a folder whose stored permissions are never applied (no
// entry, or a run that stops early) has those of any new folder. Files
// inside it are private until complete, so the folder need not be.
std::uint32_t creationMode(const RestoredMetadata& metadata, bool folder) noexcept;

// Applies the ownership of the POSIX entry (only as root, best effort, first:
// changing ownership clears the set-id bits; an item that has that owner and
// group already is left as it is) and then restoredMode() to the item open at
// `fd`. False when the mode could not be read or set.
bool restorePermissions(int fd, const RestoredMetadata& metadata) noexcept;

// Sets last access and last write of the item open at `fd` from archive
// times; a creation time cannot be set on Linux. False when that fails.
bool restoreTimes(int fd, std::int64_t lastAccessTime, std::int64_t lastWriteTime) noexcept;

} // namespace korarc
