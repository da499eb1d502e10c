/*
 * Turns the result of one statx() call into an ItemMetadata, then derives archive attributes from
 * it. readItemMetadata() has to succeed first, because the attribute functions use the mode, uid
 * and gid it fills in. The path given to them serves only to find a leading dot in the last
 * component.
 */
#include "container/ArchiveItemMetadata.h"

#include "container/ArchiveItem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace korarc::detail {

namespace {

std::int64_t toArchiveTime(const struct statx_timestamp& time) noexcept
{
    return archiveTimeFromUnixTime(time.tv_sec, time.tv_nsec);
}

// The final component of a path, ignoring trailing "/".
std::string_view finalComponent(std::string_view path) noexcept
{
    // Stopping at one character keeps "/" itself, whose final component then comes out empty;
    // "a/.git//" gives ".git".
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

bool readItemMetadata(int fd, const char* path, ItemMetadata& out) noexcept
{
    struct statx info = {};
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    int result = 0;
    do {
        // AT_EMPTY_PATH with an empty string makes statx() describe the descriptor itself;
        // otherwise a relative path is resolved against the working directory.
        result = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, mask, &info)
                         : ::statx(AT_FDCWD, path, 0, mask, &info);
    } while (result != 0 && errno == EINTR);
    // Nothing has been written to out yet, so a failure leaves the caller's values as they were.
    if (result != 0) {
        return false;
    }
    out.size = static_cast<std::int64_t>(info.stx_size);
    out.lastWriteTime = toArchiveTime(info.stx_mtime);
    out.lastAccessTime = toArchiveTime(info.stx_atime);
    // stx_mask tells which fields were really filled in. The fallback reads out.lastWriteTime,
    // which therefore has to be set first.
    out.creationTime =
        (info.stx_mask & STATX_BTIME) != 0 ? toArchiveTime(info.stx_btime) : out.lastWriteTime;
    out.mode = info.stx_mode;
    out.uid = info.stx_uid;
    out.gid = info.stx_gid;
    return true;
}

std::uint32_t standardAttributeBits(const ItemMetadata& metadata, std::string_view path,
                                    bool folder) noexcept
{
    std::uint32_t bits = folder ? kAttributeDirectory : 0;
    // Only the owner's bit counts: mode 0464 is read-only although the group may write.
    if ((metadata.mode & S_IWUSR) == 0) {
        bits |= kAttributeReadOnly;
    }
    const std::string_view name = finalComponent(path);
    if (!name.empty() && name.front() == '.' && name != "." && name != "..") {
        bits |= kAttributeHidden;
    }
    // Windows defines "normal" only for a file that has no other attribute.
    if (bits == 0) {
        bits = kAttributeNormal;
    }
    // A writable folder "a/.git" ends up as 16 + 2 = 18.
    return bits;
}

void addItemAttributes(CAttributeList& list, const ItemMetadata& metadata, std::string_view path,
                       bool folder)
{
    addStandardAttributes(
        list, StandardAttributes{standardAttributeBits(metadata, path, folder), std::nullopt});
    // The mask drops the file type but keeps setuid, setgid and sticky: 0100644 becomes 0644.
    addPosixAttributes(list, PosixAttributes{metadata.mode & 07777U, metadata.uid, metadata.gid});
}

} // namespace korarc::detail
