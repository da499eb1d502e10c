/*
 * Presents regions of files as consecutive parts. setFile() only stores the next region and
 * beginPart() makes it current, so preparing a part does not disturb the one being read. read()
 * tries the read-ahead window first, then the direct descriptor if there is one, and last the
 * ordinary descriptor, refilling the window for short reads. Positions count from the start of the
 * part, and m_offset is added to reach the file.
 */
#include "container/Win32MultiPartFileStream.h"

#include "container/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unistd.h>

namespace korarc {

void CWin32MultiPartFileStream::setFile(const std::string& path, bool isLast, std::int64_t offset,
                                        std::int64_t length)
{
    m_path = path;
    // Everything pending from an earlier call is dropped, the direct descriptor included, which is
    // why setUncachedFile() has to come afterwards.
    m_nextFile.reset();
    m_nextDirect.reset();
    m_nextFirstBytes.clear();
    m_nextIsLast = isLast;
    m_nextOffset = offset;
    m_nextLength = length;
}

void CWin32MultiPartFileStream::setFile(detail::CFileDescriptor file, std::int64_t fileSize,
                                        bool isLast, std::int64_t offset, std::int64_t length,
                                        std::span<const std::uint8_t> firstBytes)
{
    // Has to run first, since it clears the descriptor and first bytes that are stored next.
    setFile(std::string(), isLast, offset, length);
    m_nextFile = std::move(file);
    m_nextFileSize = fileSize;
    m_nextFirstBytes.assign(firstBytes.begin(), firstBytes.end());
}

void CWin32MultiPartFileStream::setUncachedFile(detail::CFileDescriptor direct)
{
    m_nextDirect = std::move(direct);
}

void CWin32MultiPartFileStream::beginPart(std::int64_t maxPartLength)
{
    if (m_partIsLast) {
        throw CError(ErrorCode::NoMoreParts, "CWin32MultiPartFileStream: no more parts");
    }
    // The old part is dropped before the new one is checked, so after a failure the part is empty
    // and clamp() returns 0. The window goes too, because its positions count from the old part's
    // start.
    m_file.reset();
    m_partLength = 0;
    m_position = 0;
    m_windowLength = 0;
    std::int64_t fileSize = m_nextFileSize;
    detail::CFileDescriptor file =
        m_nextFile.isOpen() ? std::move(m_nextFile)
                            : detail::openRegularFileForReading(m_path.c_str(), fileSize);
    // The region comes from the container's own framing (an embedded container
    // states its length), so it is checked like any outside input.
    const bool regionValid =
        m_nextOffset >= 0 && m_nextLength >= -1 &&
        m_nextLength <= std::numeric_limits<std::int64_t>::max() - m_nextOffset;
    // With offset plus length known to fit in 64 bits, m_offset plus a position in the part cannot
    // overflow later.
    if (!file.isOpen() || !regionValid) {
        throw CError(ErrorCode::OpenFailed, "CWin32MultiPartFileStream: error opening file");
    }
    m_file = std::move(file);
    m_direct = std::move(m_nextDirect);
    // The direct window is keyed by file offset alone, so bytes kept from the previous file would
    // otherwise match offsets in this one.
    m_directLength = 0;
    m_partIsLast = m_nextIsLast;
    m_maxPartLength = maxPartLength;
    m_offset = m_nextOffset;
    // An offset past the end gives an empty part, not a negative length: file size 100 and offset
    // 150 give 0.
    m_partLength =
        m_nextLength >= 0 ? m_nextLength : std::max<std::int64_t>(0, fileSize - m_nextOffset);
    ++m_partIndex;
    if (!m_nextFirstBytes.empty()) {
        // They start the window, as if read ahead from the part's start.
        if (m_window.empty()) {
            m_window = CByteBuffer(static_cast<std::size_t>(kWindowSize));
        }
        // Capped by the part length as well, so the window holds no bytes from beyond the region.
        const auto count = std::min<std::int64_t>(
            {static_cast<std::int64_t>(m_nextFirstBytes.size()), kWindowSize, m_partLength});
        std::memcpy(m_window.data(), m_nextFirstBytes.data(), static_cast<std::size_t>(count));
        m_windowStart = 0;
        m_windowLength = count;
        m_nextFirstBytes.clear();
    }
}

std::int32_t CWin32MultiPartFileStream::clamp(std::int32_t n) const noexcept
{
    if (n <= 0 || !m_file.isOpen()) {
        return 0;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, m_partLength - m_position));
}

std::int32_t CWin32MultiPartFileStream::read(void* buffer, std::int32_t n)
{
    const std::int32_t count = clamp(n);
    if (count == 0) {
        return 0;
    }
    if (buffer == nullptr) {
        return skip(count);
    }
    // Through the direct descriptor, where there is one, small reads too: a
    // window filled the ordinary way would bring the file into the cache.
    const bool direct = !inWindow(count) && m_direct.isOpen() &&
                        readUncached(static_cast<std::uint8_t*>(buffer), count);
    // readUncached() may have copied some bytes before returning false. The position has not moved
    // yet, so the ordinary path writes all count bytes again from the start.
    if (!direct) {
        // Only reads under 4096 bytes refill the window; a longer one that misses it goes straight
        // into the caller's buffer.
        if (count < kSmallRead && !inWindow(count) && !fillWindow(count)) {
            throw CError(ErrorCode::UnexpectedEnd, "CWin32MultiPartFileStream: read failed");
        }
        if (inWindow(count)) {
            std::memcpy(buffer, m_window.data() + (m_position - m_windowStart),
                        static_cast<std::size_t>(count));
        } else if (detail::preadFully(m_file.get(), buffer, count, m_offset + m_position) !=
                   count) {
            throw CError(ErrorCode::UnexpectedEnd, "CWin32MultiPartFileStream: read failed");
        }
    }
    m_position += count;
    m_totalPosition += count;
    return count;
}

bool CWin32MultiPartFileStream::inWindow(std::int32_t count) const noexcept
{
    // The whole range must fit: with a window of 65536 bytes from 0, position 65530 and count 10
    // end at 65540 and miss. An empty window matches no positive count.
    return m_position >= m_windowStart && m_position + count <= m_windowStart + m_windowLength;
}

bool CWin32MultiPartFileStream::fillWindow(std::int32_t count)
{
    if (m_window.empty()) {
        m_window = CByteBuffer(static_cast<std::size_t>(kWindowSize));
    }
    // Emptied before the read, which may overwrite the buffer and still fall short.
    m_windowLength = 0;
    const std::int64_t wanted = std::min(kWindowSize, m_partLength - m_position);
    // A file shorter than its part fails only for the bytes that are missing.
    const std::int64_t got =
        detail::preadFully(m_file.get(), m_window.data(), wanted, m_offset + m_position);
    if (got < count) {
        return false;
    }
    m_windowStart = m_position;
    m_windowLength = got;
    return true;
}

bool CWin32MultiPartFileStream::readUncached(std::uint8_t* out, std::int32_t count)
{
    // The buffer is one alignment unit larger than the window, so an aligned start always leaves
    // room for all of it. An address 16 past a boundary moves on by 4080; the outer remainder
    // keeps an aligned address at 0 instead of 4096.
    if (m_directWindow == nullptr) {
        m_directMemory =
            CByteBuffer(static_cast<std::size_t>(kDirectWindowSize + kDirectAlignment));
        const auto address = reinterpret_cast<std::uintptr_t>(m_directMemory.data());
        const auto alignment = static_cast<std::uintptr_t>(kDirectAlignment);
        m_directWindow = m_directMemory.data() + ((alignment - address % alignment) % alignment);
    }
    std::int64_t at = m_offset + m_position; // in the file
    std::int64_t left = count;
    while (left > 0) {
        if (at < m_directStart || at >= m_directStart + m_directLength) {
            // Direct reads start on an aligned file offset, so it is rounded down: 5000 becomes
            // 4096, and the wanted bytes begin 904 into the window.
            const std::int64_t start = at / kDirectAlignment * kDirectAlignment;
            ssize_t got = 0;
            do {
                got =
                    ::pread(m_direct.get(), m_directWindow,
                            static_cast<std::size_t>(kDirectWindowSize), static_cast<off_t>(start));
            } while (got < 0 && errno == EINTR);
            m_directLength = 0;
            // Other errors leave got negative and end in the exception below.
            if (got < 0 && errno == EINVAL) {
                m_direct.reset(); // no direct reads here: the caller reads the ordinary way
                return false;
            }
            // A file shorter than its part fails only for the bytes that are missing.
            if (got <= at - start) {
                throw CError(ErrorCode::UnexpectedEnd, "CWin32MultiPartFileStream: read failed");
            }
            m_directStart = start;
            m_directLength = got;
        }
        // A request crossing the window's end is served in pieces: with 1048576 bytes from 0, 10
        // bytes at 1048570 come as 6, then 4 after a refill.
        const std::int64_t piece = std::min(left, m_directStart + m_directLength - at);
        std::memcpy(out, m_directWindow + (at - m_directStart), static_cast<std::size_t>(piece));
        out += piece;
        at += piece;
        left -= piece;
    }
    return true;
}

std::int32_t CWin32MultiPartFileStream::skip(std::int32_t n)
{
    const std::int32_t count = clamp(n);
    // The clamped target lies inside the part, so seek() accepts it, and it updates both positions
    // without touching the file.
    seek(m_position + count);
    return count;
}

void CWin32MultiPartFileStream::seek(std::int64_t position)
{
    if (position < 0 || position > m_partLength) {
        throw CError(ErrorCode::InvalidArgument, "");
    }
    // Taken before m_position changes, and signed: going back from 100 to 40 lowers the total by
    // 60.
    m_totalPosition += position - m_position;
    m_position = position;
}

std::int64_t CWin32MultiPartFileStream::remainingFit(std::int64_t /*maxPartLength*/,
                                                     std::int32_t* count)
{
    // The count is optional for the caller; the answer is -1 whatever the arguments.
    if (count != nullptr) {
        *count = -1;
    }
    return -1;
}

std::int64_t CWin32MultiPartFileStream::partLengthFor(std::int64_t /*maxPartLength*/)
{
    return -1;
}

} // namespace korarc
