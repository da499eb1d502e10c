#pragma once

#include "container/InputStream.h"

#include <cstdint>

namespace korarc {

class CChunkReader;

// The contents of the chunk a CChunkReader stands in, as an input stream: the
// readers of archive data and indexes read packaged streams through it. Reads
// stop at the end of a chunk of known length; with an unknown length (-1) they
// go on until the caller stops, and the caller ends the chunk itself
// (CChunkReader::endChunk()).
//
// The reader is not owned and must outlive the stream. The stream follows the
// reader: after the reader moved on to the next chunk, this presents that
// chunk's contents. Errors are the reader's.
class CChunkContentStream final : public CInputStream
{
public:
    explicit CChunkContentStream(CChunkReader& reader) noexcept : m_reader(&reader) {}
    CChunkContentStream(const CChunkContentStream&) = delete;
    CChunkContentStream& operator=(const CChunkContentStream&) = delete;

    // Clamped to the bytes left of a known length. A null buffer skips the
    // bytes without CRC check; skip() keeps the chunk's CRC verifiable.
    std::int32_t read(void* buffer, std::int32_t n) override;
    std::int32_t skip(std::int32_t n) override;
    // The chunk's length is known and every content byte was consumed.
    bool isEndOfPart() override;
    std::int64_t length() override;
    std::int64_t position() override;
    // The reader's stream can seek and the chunk's length is known.
    bool isSeekable() override;
    void seek(std::int64_t position) override;

private:
    std::int32_t clamp(std::int32_t n) const noexcept;

    CChunkReader* m_reader;
};

} // namespace korarc
