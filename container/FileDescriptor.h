#pragma once

#include <unistd.h>
#include <utility>

namespace korarc {

// Owns one POSIX file descriptor and closes it on destruction. Move-only.
// The one owner of raw descriptors in every layer: code that opens with
// open(), openat() or mkostemp() hands the result to it at once, so that no
// path through the code can leak the descriptor.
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
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the descriptor and reports the result of close(), for a written
    // file whose last data may fail only there; the owner is empty afterwards.
    bool close() noexcept { return m_fd < 0 || ::close(std::exchange(m_fd, -1)) == 0; }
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

} // namespace korarc
