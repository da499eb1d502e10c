/*
 * Turns an item's stored attribute entries into permissions and timestamps on an open descriptor.
 * The entries are first condensed into a RestoredMetadata; creationMode() takes from it the mode a
 * new item starts with, and restorePermissions() the final one, which it computes through
 * restoredMode(). Functions that touch the file report failure by their result and never throw.
 * Times belong after the last write of data, since a later write would move the modification time
 * again.
 */
#include "container/FileMetadata.h"

#include "container/ArchiveItem.h"
#include "container/Error.h"

#include <array>
#include <sys/stat.h>
#include <unistd.h>

namespace korarc {

namespace {

timespec timespecOf(std::int64_t archiveTime) noexcept
{
    const UnixTime time = unixTimeFromArchiveTime(archiveTime);
    timespec out{};
    out.tv_sec = static_cast<time_t>(time.seconds);
    out.tv_nsec = static_cast<long>(time.nanoseconds);
    return out;
}

} // namespace

RestoredMetadata restoredMetadataOf(const CAttributeList& attributes, bool folder) noexcept
{
    RestoredMetadata metadata;
    metadata.standardBits = folder ? kAttributeDirectory : kAttributeNormal;
    // An exception leaving this noexcept function would end the program, so unreadable entries and
    // failed allocations become the defaults here.
    try {
        if (const auto standard = findStandardAttributes(attributes)) {
            metadata.standardBits = standard->bits;
        }
        metadata.posix = findPosixAttributes(attributes);
    } catch (const CError&) {
        metadata = RestoredMetadata{folder ? kAttributeDirectory : kAttributeNormal, std::nullopt};
    } catch (const std::bad_alloc&) {
        metadata = RestoredMetadata{folder ? kAttributeDirectory : kAttributeNormal, std::nullopt};
    }
    return metadata;
}

std::uint32_t restoredMode(const RestoredMetadata& metadata, std::uint32_t currentMode,
                           bool asRoot) noexcept
{
    // A POSIX entry wins over the read-only bit. A stored 04755 gives 04755 as root and 0755
    // otherwise.
    if (metadata.posix) {
        return metadata.posix->mode & (asRoot ? 07777U : 0777U);
    }
    // Drops the file type bits that st_mode carries: 0100644 becomes 0644, and 0444 if read-only.
    currentMode &= 07777U;
    if ((metadata.standardBits & kAttributeReadOnly) != 0) {
        return currentMode & ~0222U;
    }
    return currentMode;
}

std::uint32_t creationMode(const RestoredMetadata& metadata, bool folder) noexcept
{
    if (folder) {
        return 0777U;
    }
    return metadata.posix ? 0600U : 0666U;
}

bool restorePermissions(int fd, const RestoredMetadata& metadata) noexcept
{
    // The effective user does not change while this system runs.
    static const bool asRoot = ::geteuid() == 0;
    struct stat info
    {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    bool chowned = false;
    // When owner and group already match, the call is skipped and no set-id bit is cleared.
    if (metadata.posix && asRoot &&
        (info.st_uid != metadata.posix->uid || info.st_gid != metadata.posix->gid)) {
        // Ownership is best effort; the data and permissions matter.
        chowned = ::fchown(fd, metadata.posix->uid, metadata.posix->gid) == 0;
    }
    const auto wanted = static_cast<mode_t>(restoredMode(metadata, info.st_mode, asRoot));
    // A change of owner may have cleared set-id bits: the mode is set again.
    return (!chowned && wanted == (info.st_mode & 07777)) || ::fchmod(fd, wanted) == 0;
}

bool restoreTimes(int fd, std::int64_t lastAccessTime, std::int64_t lastWriteTime) noexcept
{
    // futimens() expects the access time first, then the modification time.
    const std::array<timespec, 2> times = {timespecOf(lastAccessTime), timespecOf(lastWriteTime)};
    return ::futimens(fd, times.data()) == 0;
}

} // namespace korarc
