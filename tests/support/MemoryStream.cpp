/*
 * Serves bytes from a vector as an input stream with injectable limits, and drains a stream into a
 * vector.
 */
#include "tests/support/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace zelt::test {

std::int32_t CMemoryStream::read(void* buffer, std::int32_t n)
{
    const auto size = static_cast<std::int64_t>(m_data.size());
    std::int64_t count = std::min<std::int64_t>(n, size - m_position);
    if (m_maxRead > 0) {
        count = std::min<std::int64_t>(count, m_maxRead);
    }
    if (count <= 0) {
        return 0;
    }
    // Unlike the multi-part stream, this one delivers nothing of a read that crosses the limit: at
    // position 8 with a limit of 10, a read of 5 throws and the position stays 8.
    if (m_failAfter >= 0 && m_position + count > m_failAfter) {
        throw korarc::CError(korarc::ErrorCode::UnexpectedEnd, "CMemoryStream: injected read failure");
    }
    // A null buffer skips bytes: the position advances without a copy.
    if (buffer != nullptr) {
        std::memcpy(buffer, m_data.data() + m_position, static_cast<std::size_t>(count));
    }
    m_position += count;
    return static_cast<std::int32_t>(count);
}

void CMemoryStream::seek(std::int64_t position)
{
    if (!m_seekable) {
        throw korarc::CError(korarc::ErrorCode::NotSupported, "CMemoryStream: Seek is not supported");
    }
    // The position just past the last byte is allowed; reads there return 0.
    if (position < 0 || position > static_cast<std::int64_t>(m_data.size())) {
        throw korarc::CError(korarc::ErrorCode::InvalidArgument, "");
    }
    m_position = position;
}

std::vector<std::uint8_t> readAll(korarc::CInputStream& stream, std::int32_t blockSize)
{
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(blockSize));
    for (;;) {
        const std::int32_t got = stream.read(block.data(), blockSize);
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
    return out;
}

} // namespace zelt::test
