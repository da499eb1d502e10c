/*
 * Serves one file's bytes by positional reads through a descriptor the stream either owns or
 * borrows. Both ways of opening fix the length once, and clamp() holds reads and skips to it, so
 * the position stays within 0..length while the stream is open.
 */
#include "container/Win32FileStream.h"

#include "container/Error.h"

#include <algorithm>
#include <sys/stat.h>

namespace korarc {

void CWin32FileStream::open(const std::string& path, std::uint32_t /*flags*/)
{
    // Closing first means a failed open leaves the stream closed, not on the earlier file.
    close();
    std::int64_t size = -1;
    detail::CFileDescriptor file = detail::openRegularFileForReading(path.c_str(), size);
    if (!file.isOpen()) {
        throw CError(ErrorCode::OpenFailed, "CWin32FileStream: error opening file");
    }
    m_file = std::move(file);
    m_length = size;
    m_position = 0;
}

void CWin32FileStream::openBorrowed(int descriptor, std::int64_t size)
{
    close();
    // Filled in only when size is negative; a given size is taken without looking at the file.
    struct stat info = {};
    if (descriptor < 0 ||
        (size < 0 && (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)))) {
        throw CError(ErrorCode::OpenFailed, "CWin32FileStream: error opening file");
    }
    m_borrowed = descriptor;
    m_length = size >= 0 ? size : static_cast<std::int64_t>(info.st_size);
    m_position = 0;
}

void CWin32FileStream::close() noexcept
{
    m_file.reset();
    m_borrowed = -1;
    m_length = -1;
    m_position = -1;
}

std::int32_t CWin32FileStream::clamp(std::int32_t n) const noexcept
{
    if (n <= 0 || !isOpen()) {
        return 0;
    }
    // The result never exceeds n, so the narrowing is lossless: length 100, position 90 and n 32
    // give 10.
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, m_length - m_position));
}

std::int32_t CWin32FileStream::read(void* buffer, std::int32_t n)
{
    const std::int32_t count = clamp(n);
    if (count == 0) {
        return 0;
    }
    if (buffer == nullptr) {
        return skip(count);
    }
    // pread keeps no file pointer, so seek() cannot fail halfway.
    if (detail::preadFully(descriptor(), buffer, count, m_position) != count) {
        throw CError(ErrorCode::UnexpectedEnd, "CWin32FileStream: read failed");
    }
    // Reached only after a full read, so a failed one leaves the position alone.
    m_position += count;
    return count;
}

std::int32_t CWin32FileStream::skip(std::int32_t n)
{
    const std::int32_t count = clamp(n);
    m_position += count;
    return count;
}

void CWin32FileStream::seek(std::int64_t position)
{
    if (!isOpen() || position < 0 || position > m_length) {
        throw CError(ErrorCode::InvalidArgument, "");
    }
    m_position = position;
}

} // namespace korarc
