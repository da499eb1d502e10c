#pragma once

#include "container/InputStream.h"
#include "container/detail/FileDescriptor.h"

#include <cstdint>
#include <string>

namespace korarc {

// The data of one file to be archived, read through a POSIX descriptor. Only
// regular files open. The length is taken when the file is opened; a file that
// shrinks afterwards makes read() fail rather than return fewer bytes.
//
// Errors (CError): ErrorCode::OpenFailed "CWin32FileStream: error opening file",
// ErrorCode::UnexpectedEnd "CWin32FileStream: read failed", ErrorCode::InvalidArgument with an
// empty message for a seek position outside 0..length(). Not thread-safe.
class CWin32FileStream final : public CSourceStream
{
public:
    // The attribute items pass when opening; it has no meaning on Linux.
    static constexpr std::uint32_t kNormalFileAttribute = 128;

    // Closed, length and position -1.
    CWin32FileStream() = default;
    ~CWin32FileStream() override = default;
    CWin32FileStream(const CWin32FileStream&) = delete;
    CWin32FileStream& operator=(const CWin32FileStream&) = delete;

    // Closes any open file, then opens path (UTF-8) for reading. `flags` are
    // the item's file flags and are accepted for the interface's sake only.
    void open(const std::string& path, std::uint32_t flags = kNormalFileAttribute);
    // Closes any open file, then reads the regular file `descriptor` is open
    // on, which stays the caller's: it must outlive the stream and is not
    // closed by it. Saves opening a file the caller already holds. A `size`
    // of 0 or more is the file's length as the caller has just looked at it
    // (a regular file's), which saves looking again.
    void openBorrowed(int descriptor, std::int64_t size = -1);
    // Also done by the destructor.
    void close() noexcept;
    bool isOpen() const noexcept { return descriptor() >= 0; }

    std::int64_t length() override { return m_length; }
    // Reads min(n, length - position) bytes; a null buffer skips them.
    std::int32_t read(void* buffer, std::int32_t n) override;
    // Moves forward by min(n, length - position) bytes and returns that count.
    std::int32_t skip(std::int32_t n) override;
    std::int64_t position() override { return m_position; }
    bool isEnd() override { return m_position == m_length; }
    void seek(std::int64_t position);

private:
    std::int32_t clamp(std::int32_t n) const noexcept;
    int descriptor() const noexcept { return m_file.isOpen() ? m_file.get() : m_borrowed; }

    detail::CFileDescriptor m_file;
    int m_borrowed = -1;
    std::int64_t m_length = -1;
    std::int64_t m_position = -1;
};

} // namespace korarc
