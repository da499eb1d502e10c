/*
 * Pulls compressed bytes from a source in buffer-sized pieces, feeds them to a decompressor and
 * hands out what comes back. A read alternates between the two: it fetches input when the
 * decompressor asks for it, announces the end of the input once, then drains the remaining output.
 * reset() begins the decompressor, so the constructor ends with it and one object can go on to
 * another compressed stream.
 */
#include "container/DecompressingStream.h"

#include "container/Error.h"

#include <algorithm>

namespace korarc {

CDecompressingStream::CDecompressingStream(CInputStream& source, std::int64_t byteLimit,
                                           CDecompressor& decompressor,
                                           std::int32_t inputBufferSize)
    : m_source(source), m_decompressor(decompressor)
{
    if (inputBufferSize <= 0) {
        throw CError(ErrorCode::InvalidArgument,
                     "CDecompressingStream: input buffer size must be positive.");
    }
    m_input = CByteBuffer(static_cast<std::size_t>(inputBufferSize));
    reset(byteLimit);
}

void CDecompressingStream::reset(std::int64_t byteLimit)
{
    m_limitLeft = byteLimit < 0 ? -1 : byteLimit;
    m_position = 0;
    m_sourceDone = false;
    m_ended = false;
    m_decompressor.begin();
}

void CDecompressingStream::fillInput()
{
    auto wanted = static_cast<std::int64_t>(m_input.size());
    if (m_limitLeft >= 0) {
        // With byteLimit 100000 and a 65536-byte buffer, a source that delivers in full is asked
        // for 65536 bytes and then for 34464, so bytes after the compressed stream stay unread.
        wanted = std::min(wanted, m_limitLeft);
    }
    std::int32_t got = 0;
    if (wanted > 0) {
        got = m_source.read(m_input.data(), static_cast<std::int32_t>(wanted));
    }
    if (got > 0) {
        if (m_limitLeft >= 0) {
            m_limitLeft -= got;
        }
        // The decompressor keeps pointing into m_input, so refilling the buffer is allowed only
        // once needsInput() is true, which read() checks before each fill.
        m_decompressor.setInput(m_input.data(), got);
    }
    // A read that returns nothing ends the input too: waiting for more bytes
    // from such a source would never end.
    if (got <= 0 || m_limitLeft == 0 || m_source.isEndOfPart()) {
        m_sourceDone = true;
        m_decompressor.requestFinish();
    }
}

std::int32_t CDecompressingStream::read(void* buffer, std::int32_t n)
{
    if (buffer == nullptr) {
        return skip(n);
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t produced = 0;
    int idleRounds = 0;
    while (produced < n && !m_ended) {
        bool fed = false;
        if (m_decompressor.needsInput() && !m_sourceDone) {
            fillInput();
            fed = true;
        }
        const std::int32_t got = m_decompressor.decompress(out + produced, n - produced);
        produced += got;
        if (m_decompressor.isFinished()) {
            m_ended = true;
        }
        // A decompressor that neither takes input nor gives output twice in a
        // row would keep this loop spinning forever; the methods here always
        // progress, end or raise, so this only guards against a faulty one.
        idleRounds = (got == 0 && !fed) ? idleRounds + 1 : 0;
        if (idleRounds >= 2) {
            throw CError(ErrorCode::DecompressFailed,
                         "CDecompressingStream: decompressor made no progress.");
        }
    }
    // The position moves only when the loop ends normally; an exception leaves it unchanged even
    // though source bytes may be consumed.
    m_position += produced;
    return produced;
}

std::int32_t CDecompressingStream::skip(std::int32_t n)
{
    std::int32_t skipped = 0;
    while (skipped < n && !m_ended) {
        const auto step = static_cast<std::int32_t>(
            std::min<std::size_t>(kSkipBufferSize, static_cast<std::size_t>(n - skipped)));
        const std::int32_t got = read(m_skipBuffer.data(), step);
        // The step is at least 1 here, so a result of 0 means the stream has ended.
        if (got == 0) {
            break;
        }
        skipped += got;
    }
    return skipped;
}

void CDecompressingStream::seek(std::int64_t /*position*/)
{
    throw CError(ErrorCode::NotSupported, "CDecompressingStream: Seek is not supported");
}

} // namespace korarc
