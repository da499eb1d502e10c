/*
 * Gives the file operations their flushing, their process-wide tuning and their localized boxes.
 * Written data is flushed either entry by entry, through paths opened anew, or by file system,
 * through descriptors the caller still holds; both ways carry on after a failure and report it at
 * the end. The descriptor limit of the process decides how large a batch may be and how far the
 * descriptor table can be grown ahead of time.
 */
#include "operations/detail/OperationSupport.h"

#include "container/FileDescriptor.h"
#include "operations/OperationContext.h"
#include "platform/LocalText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelt::detail {

namespace {

// One fsync of the entry at `path`, opened without following a final link:
// a link was not written by the operation.
bool syncEntry(const std::string& path, bool folder)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0);
    korarc::CFileDescriptor fd;
    // Only an open interrupted by a signal is tried again. A final symbolic link makes the open
    // fail under O_NOFOLLOW and so counts as a failed flush.
    do {
        fd.reset(::open(path.c_str(), flags));
    } while (!fd.isOpen() && errno == EINTR);
    return fd.isOpen() && ::fsync(fd.get()) == 0;
}

} // namespace

bool isSymbolicLink(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool syncToDevice(const std::vector<std::string>& files, const std::vector<std::string>& folders)
{
    bool synced = true;
    for (const std::string& file : files) {
        // syncEntry stands left of the && so that it runs even after an earlier failure; the other
        // way round, the remaining entries would be skipped.
        synced = syncEntry(file, false) && synced;
    }
    for (const std::string& folder : folders) {
        synced = syncEntry(folder, true) && synced;
    }
    return synced;
}

void keepFreedMemoryForReuse()
{
    // mallopt changes the whole process, so concurrent first calls are reduced to one, and the
    // others wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] {
        // The buffers of one file (packages, blocks) stay below the mmap
        // threshold, and the heap top is kept up to the trim threshold.
        ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    });
}

std::size_t batchFileLimit(std::size_t descriptorsPerFile)
{
    constexpr std::size_t kMost = 128;
    struct rlimit limit
    {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kMost;
    }
    // With a limit of 1024, 768 descriptors are spare: at 8 per file that gives 96 files, while at
    // 4 per file the 192 are cut to 128. A `descriptorsPerFile` of 0 is taken as 1 to avoid
    // dividing by zero.
    const rlim_t spare = limit.rlim_cur - limit.rlim_cur / 4;
    return std::clamp<std::size_t>(
        static_cast<std::size_t>(spare / std::max<std::size_t>(descriptorsPerFile, 1)), 1, kMost);
}

void reserveDescriptors(std::size_t count) noexcept
{
    const korarc::CFileDescriptor first(::open("/", O_PATH | O_CLOEXEC));
    struct rlimit limit
    {};
    if (!first.isOpen() || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return;
    }
    // The highest number wanted, short of the limit.
    rlim_t highest = static_cast<rlim_t>(first.get()) + count;
    if (limit.rlim_cur != RLIM_INFINITY) {
        // Descriptor numbers start at 0, so the highest usable one is the limit less 1: from 5,
        // with a count of 2000 and a limit of 1024, the target is 1023.
        highest = std::min<rlim_t>(highest, limit.rlim_cur - 1);
    }
    if (highest <= static_cast<rlim_t>(first.get())) {
        return;
    }
    // The duplicate gets the lowest free number from `highest` up, which makes the kernel enlarge
    // the table. Both descriptors close on return, but the table keeps its size. A failure here is
    // ignored, since the table then simply grows later.
    const korarc::CFileDescriptor far(
        ::fcntl(first.get(), F_DUPFD_CLOEXEC, static_cast<int>(highest)));
}

bool syncFileSystems(const std::vector<int>& descriptors)
{
    std::set<dev_t> done;
    bool synced = true;
    for (const int descriptor : descriptors) {
        struct stat entry
        {};
        if (::fstat(descriptor, &entry) != 0) {
            synced = false;
            continue;
        }
        // The device is noted before the flush, so a file system whose flush failed is not tried
        // again through another descriptor.
        if (done.insert(entry.st_dev).second && ::syncfs(descriptor) != 0) {
            synced = false;
        }
    }
    return synced;
}

MessageAnswer showBox(const OperationContext& context, std::string_view textKey,
                      std::string_view textDefault, std::string_view captionKey,
                      std::string_view captionDefault,
                      std::initializer_list<Placeholder> placeholders, MessageButtons buttons,
                      MessageIcon icon)
{
    std::string text = LocalText(textKey, textDefault);
    for (const auto& [placeholder, value] : placeholders) {
        text = ReplaceAll(std::move(text), placeholder, value);
    }
    return context.ui.messageBox(context.owner, textKey, text,
                                 LocalText(captionKey, captionDefault), buttons, icon);
}

std::string localTextWith(std::string_view key, std::string_view englishDefault,
                          std::string_view placeholder, std::string_view value)
{
    return ReplaceAll(LocalText(key, englishDefault), placeholder, value);
}

} // namespace zelt::detail
