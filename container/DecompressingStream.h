#pragma once

#include "container/ByteBuffer.h"
#include "container/Compressor.h"
#include "container/InputStream.h"

#include <array>
#include <cstdint>

namespace korarc {

// An input stream of the decompressed bytes of one compressed stream read from
// source. The readers put it over an item record group's unpackaging stream
// with byteLimit -1 and an input buffer of 65536 bytes.
//
// Neither source nor decompressor is owned; both must outlive this stream. The
// stream drives the decompressor from reset() on (begin(), input, finish) and
// leaves it begun when destroyed.
//
// The stream ends when the decompressor has produced its last byte. The end of
// the source (end of its part, a read returning nothing, or byteLimit bytes
// consumed) tells the decompressor that no more input follows; a compressed
// stream that is incomplete at that point raises the decompressor's error
// rather than ending early. Errors of the source and of the decompressor pass
// through unchanged; a decompressor that stops taking input and giving output
// raises "CDecompressingStream: decompressor made no progress." (13) instead
// of hanging. Memory is fixed: one input buffer and one skip buffer.
class CDecompressingStream final : public CInputStream
{
public:
    // byteLimit: most bytes to read from source, -1 for no limit.
    // inputBufferSize: most bytes read from source at a time; must be > 0
    // (otherwise CError ErrorCode::InvalidArgument).
    CDecompressingStream(CInputStream& source, std::int64_t byteLimit, CDecompressor& decompressor,
                         std::int32_t inputBufferSize);
    CDecompressingStream(const CDecompressingStream&) = delete;
    CDecompressingStream& operator=(const CDecompressingStream&) = delete;

    // Starts over on a new compressed stream at the source's current position:
    // clears the counters and the end flag and begins the decompressor.
    void reset(std::int64_t byteLimit);

    // Reads until n bytes were produced or the stream ended. A null buffer
    // drops the bytes.
    std::int32_t read(void* buffer, std::int32_t n) override;
    std::int32_t skip(std::int32_t n) override;
    bool isEndOfPart() override { return m_ended; }
    std::int64_t length() override { return -1; }
    std::int64_t position() override { return m_position; }
    bool isSeekable() override { return false; }
    // Raises "CDecompressingStream: Seek is not supported" (3).
    void seek(std::int64_t position) override;

private:
    void fillInput();

    static constexpr std::size_t kSkipBufferSize = 8192;

    CInputStream& m_source;
    CDecompressor& m_decompressor;
    CByteBuffer m_input;
    // Only ever written before it is read: no zeroing per stream.
    std::array<std::uint8_t, kSkipBufferSize> m_skipBuffer;
    std::int64_t m_limitLeft = -1; // source bytes that may still be read, -1: no limit
    std::int64_t m_position = 0;
    bool m_sourceDone = false;
    bool m_ended = false;
};

} // namespace korarc
