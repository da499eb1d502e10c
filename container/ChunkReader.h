#pragma once

#include "container/ChunkFormat.h"
#include "container/InputStream.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korarc {

// Reads the chunks of one input stream (see docs/format.md, "Chunks"): the
// header, the contents with a running CRC, and the tail, which is checked
// automatically by the read, skip or seek that reaches the end of the contents.
//
// The input stream is not owned and must outlive the reader. Every failure
// raises CError; afterwards the reader's state is undefined and the caller
// abandons the stream. Not thread-safe.
class CChunkReader
{
public:
    explicit CChunkReader(CInputStream& input);
    CChunkReader(const CChunkReader&) = delete;
    CChunkReader& operator=(const CChunkReader&) = delete;

    // Forgets the current chunk: identifier cleared, length unknown, contents
    // start -1, position 0, CRC verifiable, not ended.
    void reset() noexcept;

    // Reads the next 16-byte header at the stream's position. Returns false when
    // the stream has no byte left (the clean end). Raises ErrorCode::UnexpectedEnd "Unexpected end
    // of chunk header." for 1..15 bytes, ErrorCode::Corrupt for a length below -1 or a header
    // CRC mismatch. A chunk of length 0 is ended at once.
    bool readHeader();

    // Reads n content bytes into buffer, adding them to the contents CRC. A null
    // buffer skips them through the stream's skip(), which leaves the contents
    // CRC unverifiable. Raises ErrorCode::UnexpectedEnd "unexpected end of chunk." when n exceeds
    // what is left of a known length, and "unexpected end of part." when the
    // stream runs dry.
    void read(void* buffer, std::int64_t n);
    // Consumes n content bytes through a scratch buffer so that the contents
    // CRC stays verifiable. Errors as read().
    void skip(std::int64_t n);

    std::uint32_t readU32();
    std::int32_t readI32();
    std::uint64_t readU64();
    std::int64_t readI64();
    // Reads a string field. A length with the top bit set raises ErrorCode::Corrupt
    // "Invalid string length."; memory grows only with bytes actually read, so
    // a forged length cannot force a huge allocation.
    std::string readString();

    // Consumes the rest of a chunk of known length (ErrorCode::NotSupported when it is unknown).
    void skipToEnd();
    // Processes the tail at the current position. For a chunk whose header
    // carried length -1 this is how its end is found; the caller knows where
    // the contents stop. For a known length it is skipToEnd(). Afterwards
    // contentLength() is the length the trailer holds.
    void endChunk();

    // Moves to a position inside the contents of a chunk of known length
    // (0..length, else ErrorCode::InvalidArgument "invalid seek position."). The contents CRC
    // becomes unverifiable; seeking to the length processes the tail.
    void seek(std::int64_t position);

    // Reads a 16-byte trailer at the stream's position and takes its id and
    // length as the current chunk's. ErrorCode::UnexpectedEnd when short, ErrorCode::Corrupt for a
    // trailer CRC mismatch or a negative length.
    void readTrailer();

    // Looks for the last chunk with identifier `id`, walking backwards chunk by
    // chunk from the end of the stream. Returns 1 with the stream positioned at
    // that chunk's header (read it next), 0 when the stream holds no such chunk
    // (or is shorter than one chunk), -1 when the stream's length is unknown or
    // it cannot seek. A trailer whose length reaches before the start of the
    // stream raises ErrorCode::Corrupt "Invalid chunk content length.".
    int findChunkBackwards(std::string_view id);

    // The current chunk's identifier (empty after reset()).
    std::string_view id() const noexcept;
    // -1 when not known.
    std::int64_t contentLength() const noexcept { return m_length; }
    std::int64_t position() const noexcept { return m_position; }
    // Stream position of the first content byte, -1 before a header was read.
    std::int64_t contentsStart() const noexcept { return m_contentsStart; }
    bool isEnded() const noexcept { return m_ended; }
    CInputStream& input() const noexcept { return *m_input; }

private:
    struct Trailer
    {
        std::array<char, kChunkIdSize> id{};
        std::int64_t length = 0;
    };

    std::int64_t readFully(void* buffer, std::int64_t n);
    std::int64_t skipFully(std::int64_t n);
    Trailer readTrailerFields();
    void processEnd();

    // The bytes consumed and the CRC do not depend on its size; a few KiB keep
    // skipping a large chunk cheap without making the reader heavy.
    static constexpr std::size_t kScratchSize = 16384;

    CInputStream* m_input;
    std::array<char, kChunkIdSize + 1> m_id{};
    std::int64_t m_length = kUnknownLength;
    std::int64_t m_contentsStart = -1;
    std::int64_t m_position = 0;
    std::uint32_t m_crc = 0;
    bool m_crcVerifiable = true;
    bool m_ended = false;
    // Only ever written before it is read: no zeroing per reader.
    std::array<std::uint8_t, kScratchSize> m_scratch;
};

} // namespace korarc
