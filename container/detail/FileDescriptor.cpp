#include "container/detail/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace korarc::detail {

CFileDescriptor openRegularFileForReading(const char* path, std::int64_t& size) noexcept
{
    struct stat info = {};
    CFileDescriptor file = openRegularFileForReading(path, info);
    size = file.isOpen() ? static_cast<std::int64_t>(info.st_size) : -1;
    return file;
}

CFileDescriptor openRegularFileForReading(const char* path, struct stat& info,
                                          bool blocking) noexcept
{
    info = {};
    int fd = -1;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    CFileDescriptor file(fd);
    if (!file.isOpen()) {
        return file;
    }
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        file.reset();
        return file;
    }
    // O_NONBLOCK was only there to keep open() from waiting on a FIFO. The
    // file was opened with no other status flag, so 0 clears just that one.
    if (blocking) {
        ::fcntl(file.get(), F_SETFL, 0);
    }
    return file;
}

std::int64_t preadFully(int fd, void* buffer, std::int64_t n, std::int64_t offset) noexcept
{
    auto* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    bool cleared = false;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, static_cast<size_t>(n - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A descriptor left non-blocking on a file system that heeds it.
            const int flags = errno == EAGAIN && !cleared ? ::fcntl(fd, F_GETFL) : -1;
            if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
                cleared = true;
                ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                continue;
            }
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

} // namespace korarc::detail
