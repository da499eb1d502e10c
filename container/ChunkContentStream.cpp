/*
 * Forwards stream calls to the chunk reader, keeping no position of its own; read() and skip()
 * first cut the request to what is left of the chunk, so hitting its end gives a short count
 * instead of the reader's exception.
 */
#include "container/ChunkContentStream.h"

#include "container/ChunkReader.h"

#include <algorithm>

namespace korarc {

std::int32_t CChunkContentStream::clamp(std::int32_t n) const noexcept
{
    if (n <= 0) {
        return 0;
    }
    const std::int64_t length = m_reader->contentLength();
    if (length < 0) {
        return n;
    }
    // With 100 bytes left, a request for 4096 becomes 100; with none left it becomes 0, which the
    // reader takes as a no-op.
    const std::int64_t left = std::max<std::int64_t>(0, length - m_reader->position());
    return static_cast<std::int32_t>(std::min<std::int64_t>(n, left));
}

std::int32_t CChunkContentStream::read(void* buffer, std::int32_t n)
{
    const std::int32_t count = clamp(n);
    m_reader->read(buffer, count);
    return count;
}

std::int32_t CChunkContentStream::skip(std::int32_t n)
{
    const std::int32_t count = clamp(n);
    m_reader->skip(count);
    return count;
}

bool CChunkContentStream::isEndOfPart()
{
    const std::int64_t length = m_reader->contentLength();
    return length >= 0 && m_reader->position() >= length;
}

std::int64_t CChunkContentStream::length()
{
    return m_reader->contentLength();
}

std::int64_t CChunkContentStream::position()
{
    return m_reader->position();
}

bool CChunkContentStream::isSeekable()
{
    return m_reader->contentLength() >= 0 && m_reader->input().isSeekable();
}

void CChunkContentStream::seek(std::int64_t position)
{
    m_reader->seek(position);
}

} // namespace korarc
