/*
 * Finds out why overwriting a file in place may leave old copies of its data behind, and words the
 * warning about it. wipeLimitationsOf opens the path once and works from that one descriptor: it
 * looks up the file system's type, looks for shared extents and asks sysfs about the device below.
 * The helpers in detail give an empty name for an unlisted type and an empty optional when they
 * cannot tell, and both end up as no finding. wipeWarningText then turns the findings into one
 * paragraph each.
 */
#include "operations/WipeLimitations.h"

#include "container/FileDescriptor.h"
#include "operations/detail/StorageProbe.h"
#include "platform/LocalText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace detail {

// Gives an empty view for a type not in the table, which the caller takes as no copy-on-write. The
// names are string literals, so the view stays valid after the call.
std::string_view copyOnWriteFileSystemName(unsigned long type)
{
    // statfs type numbers as the kernel reports them; ZFS and bcachefs are
    // outside the kernel's own header.
    struct Known
    {
        unsigned long type;
        std::string_view name;
    };
    static constexpr std::array<Known, 7> kKnown{{
        {0x9123683EUL, "btrfs"},
        {0x2FC12FC1UL, "ZFS"},
        {0xF2F52010UL, "F2FS"},
        {0xCA451A4EUL, "bcachefs"},
        {0x3434UL, "NILFS"},
        {0x72B6UL, "JFFS2"},
        {0x24051905UL, "UBIFS"},
    }};
    for (const Known& known : kKnown) {
        if (known.type == type) {
            return known.name;
        }
    }
    return {};
}

namespace {

std::optional<bool> readRotationalFlag(const std::filesystem::path& deviceFolder)
{
    std::ifstream in(deviceFolder / "queue" / "rotational");
    int flag = -1;
    // The stream has to be tested before the value: text that is not a number makes the extraction
    // store 0, which would otherwise pass for a non-rotational device.
    if (!(in >> flag) || (flag != 0 && flag != 1)) {
        return std::nullopt;
    }
    return flag == 1;
}

} // namespace

std::optional<bool> isRotationalDevice(dev_t device, const std::string& sysfsRoot)
{
    namespace fs = std::filesystem;
    const fs::path link = fs::path(sysfsRoot) / "dev" / "block" /
                          (std::to_string(major(device)) + ':' + std::to_string(minor(device)));
    std::error_code error;
    // The link is resolved first because the partition step below needs the real parent folder.
    // Device 8:1, for example, is looked up as dev/block/8:1 and may resolve to a folder
    // .../sda/sda1, whose parent sda holds the queue; the parent of the unresolved link would just
    // be dev/block.
    const fs::path deviceFolder = fs::canonical(link, error);
    if (error) {
        return std::nullopt;
    }
    if (const auto flag = readRotationalFlag(deviceFolder)) {
        return flag;
    }
    // A partition has no queue of its own; its folder sits inside the disk's.
    if (fs::exists(deviceFolder / "partition", error)) {
        return readRotationalFlag(deviceFolder.parent_path());
    }
    return std::nullopt;
}

std::optional<bool> hasSharedExtents(int fd)
{
    // Extents are asked for in batches; each answer says where to go on.
    constexpr std::uint32_t kBatch = 64;
    // The header and its extents share one block: 32 + 64 * 56 = 3616 bytes, which is 452 words of
    // 8 bytes.
    const std::size_t bytes = sizeof(fiemap) + kBatch * sizeof(fiemap_extent);
    // 64-bit words keep the record aligned for its 64-bit fields.
    std::vector<std::uint64_t> storage((bytes + 7) / 8);
    auto* map = reinterpret_cast<fiemap*>(storage.data());
    std::uint64_t start = 0;
    for (;;) {
        // The kernel writes its answer into the same record, so the last batch's counts and flags
        // are cleared before each request.
        std::memset(map, 0, bytes);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        // Data not yet written out has no extents to inspect.
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kBatch;
        if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
            return std::nullopt;
        }
        if (map->fm_mapped_extents == 0) {
            // Nothing is mapped from `start` on, as in an empty file or one that ends in a hole,
            // and the earlier batches held no shared extent.
            return false;
        }
        for (std::uint32_t i = 0; i < map->fm_mapped_extents && i < kBatch; ++i) {
            const fiemap_extent& extent = map->fm_extents[i];
            if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
                return true;
            }
            if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0) {
                return false;
            }
        }
        const fiemap_extent& last = map->fm_extents[std::min(map->fm_mapped_extents, kBatch) - 1];
        // The next batch starts behind the last extent: one at 1048576 with length 131072
        // continues at 1179648. An end that does not lie beyond `start` would repeat the same
        // request forever, so it ends the search.
        const std::uint64_t next = last.fe_logical + last.fe_length;
        if (next <= start || next >= FIEMAP_MAX_OFFSET) {
            return false;
        }
        start = next;
    }
}

} // namespace detail

WipeLimitations wipeLimitationsOf(const std::string& path)
{
    WipeLimitations found;
    // Non-blocking, so that a FIFO given by mistake cannot hang the probe.
    const korarc::CFileDescriptor file(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    const int fd = file.get();
    if (fd < 0) {
        return found;
    }

    struct statfs fileSystem
    {};
    if (fstatfs(fd, &fileSystem) == 0) {
        const std::string_view name =
            detail::copyOnWriteFileSystemName(static_cast<unsigned long>(fileSystem.f_type));
        found.copyOnWrite = !name.empty();
        found.fileSystem = name;
    }
    struct stat info
    {};
    if (fstat(fd, &info) != 0) {
        // What fstatfs found is kept; only the two checks that need `info` are given up.
        return found;
    }
    if (S_ISREG(info.st_mode)) {
        found.sharedExtents = detail::hasSharedExtents(fd).value_or(false);
    }
    // An unknown device counts as rotational, so the flash warning appears only when the flag was
    // read as 0.
    found.flashStorage = !detail::isRotationalDevice(info.st_dev).value_or(true);
    return found;
}

std::string wipeWarningText(const std::string& path, const WipeLimitations& limitations)
{
    if (!limitations.any()) {
        return {};
    }
    std::string text = ReplaceAll(
        LocalText(kWipeWarningKey,
                  "The file '%FILE%' will be overwritten with zeros and deleted, but copies of its "
                  "former contents may remain on the disk:"),
        "%FILE%", path);
    if (limitations.copyOnWrite) {
        // The placeholder is filled in this paragraph alone, before it is appended, so a path that
        // happens to contain "%FS%" stays as it is.
        text += "\n\n" + ReplaceAll(LocalText("zelt.wipeWarning.copyOnWrite",
                                              "The file system (%FS%) writes changed data to new "
                                              "places instead of overwriting the old data."),
                                    "%FS%", limitations.fileSystem);
    }
    if (limitations.sharedExtents) {
        text += "\n\n" + LocalText("zelt.wipeWarning.sharedExtents",
                                   "Parts of the file are shared with copies or snapshots of it; "
                                   "these parts are not overwritten.");
    }
    if (limitations.flashStorage) {
        text +=
            "\n\n" + LocalText("zelt.wipeWarning.flashStorage",
                               "The file lies on flash storage (such as an SSD or a USB stick), "
                               "which may keep old data in blocks it has set aside.");
    }
    return text;
}

std::string wipeWarningCaption()
{
    return LocalText("zelt.wipeWarning.caption", "Wipe Warning");
}

} // namespace zelt
