#pragma once

#include <cstdint>
#include <unistd.h>
#include <utility>

namespace korarc::detail {

// Owns one POSIX file descriptor and closes it on destruction. Move-only.
class CFileDescriptor
{
public:
    CFileDescriptor() noexcept = default;
    explicit CFileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~CFileDescriptor() { reset(); }

    CFileDescriptor(CFileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset(std::exchange(other.m_fd, -1));
        }
        return *this;
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    int get() const noexcept { return m_fd; }
    bool isOpen() const noexcept { return m_fd >= 0; }

    // Closes the current descriptor (errors of close() on a read-only file tell
    // nothing useful and are ignored) and takes over fd.
    void reset(int fd = -1) noexcept
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Opens path read-only for a file stream: close-on-exec, and without blocking
// on a FIFO or device, since only regular files are accepted (the descriptor is
// returned closed for anything else, as it is when open() fails). `size`
// receives the file's size.
CFileDescriptor openRegularFileForReading(const char* path, std::int64_t& size) noexcept;

// Reads exactly n bytes at offset unless the file ends or fails first; retries
// after EINTR and short reads. Returns the bytes read, -1 on an error.
std::int64_t preadFully(int fd, void* buffer, std::int64_t n, std::int64_t offset) noexcept;

} // namespace korarc::detail
