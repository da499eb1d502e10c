/*
 * Parses framed chunks from an input stream and verifies header, contents and trailer.
 * readHeader() starts a chunk, then read() and what is built on it advance m_position and the
 * running CRC. Reaching a known length triggers processEnd(), which consumes the tail, so the
 * input then stands behind the chunk; for an unknown length the caller has to call endChunk() once
 * the contents are consumed. findChunkBackwards() instead walks from the stream's end by trailers
 * and leaves the input at a matching header for readHeader().
 */
#include "container/ChunkReader.h"

#include "container/Crc.h"
#include "container/Error.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korarc {

namespace {

// Stream calls take 32-bit counts, so larger requests are split: 3000000000 bytes become slices of
// at most 2147483647.
constexpr std::int64_t kMaxSlice = std::numeric_limits<std::int32_t>::max();
// readString() grows its result by at most this much per read.
constexpr std::int64_t kStringBlock = 65536;

[[noreturn]] void fail(ErrorCode code, const char* message)
{
    throw CError(code, message);
}

} // namespace

CChunkReader::CChunkReader(CInputStream& input) : m_input(&input)
{
    reset();
}

// Forgets the current chunk without moving the input. The -1 in m_contentsStart makes seek()
// refuse until readHeader() has run.
void CChunkReader::reset() noexcept
{
    m_id.fill('\0');
    m_length = kUnknownLength;
    m_contentsStart = -1;
    m_position = 0;
    m_crc = 0;
    m_crcVerifiable = true;
    m_ended = false;
}

std::string_view CChunkReader::id() const noexcept
{
    return {m_id.data(), std::strlen(m_id.data())};
}

// Streams may hand out fewer bytes than asked (pipes, decompressors); only a
// zero result means there is nothing more.
std::int64_t CChunkReader::readFully(void* buffer, std::int64_t n)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < n) {
        const auto slice = static_cast<std::int32_t>(std::min(n - done, kMaxSlice));
        const std::int32_t got = m_input->read(out + done, slice);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

std::int64_t CChunkReader::skipFully(std::int64_t n)
{
    std::int64_t done = 0;
    while (done < n) {
        const auto slice = static_cast<std::int32_t>(std::min(n - done, kMaxSlice));
        const std::int32_t got = m_input->skip(slice);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

// See docs/format.md, "Chunks".
bool CChunkReader::readHeader()
{
    std::array<std::uint8_t, kChunkHeaderSize> header{};
    const std::int64_t got = readFully(header.data(), kChunkHeaderSize);
    // No bytes at all is the regular end of the stream between chunks; 1 to 15 bytes are a
    // truncated header.
    if (got == 0) {
        return false;
    }
    if (got < static_cast<std::int64_t>(kChunkHeaderSize)) {
        fail(ErrorCode::UnexpectedEnd, "CChunkReader: Unexpected end of chunk header.");
    }
    std::memcpy(m_id.data(), header.data(), kChunkIdSize);
    m_id[kChunkIdSize] = '\0';
    m_length = getI64(header.data() + 4);
    if (m_length < kUnknownLength) {
        fail(ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length.");
    }
    if (crc32Update(0, header.data(), 12) != getU32(header.data() + 12)) {
        fail(ErrorCode::Corrupt, "CChunkReader: Chunk header CRC check failed.");
    }
    m_crc = 0;
    m_crcVerifiable = true;
    m_contentsStart = m_input->position();
    m_position = 0;
    m_ended = false;
    // An empty chunk gets no read() that could reach its end, so its tail is consumed here.
    if (m_length == 0) {
        processEnd();
    }
    return true;
}

void CChunkReader::read(void* buffer, std::int64_t n)
{
    if (n <= 0) {
        return;
    }
    // Subtracting avoids the overflow that m_position + n could have for a huge n.
    if (m_length >= 0 && n > m_length - m_position) {
        fail(ErrorCode::UnexpectedEnd, "CChunkReader: unexpected end of chunk.");
    }
    std::int64_t got = 0;
    if (buffer != nullptr) {
        got = readFully(buffer, n);
        if (m_crcVerifiable) {
            m_crc = crc32Update(m_crc, buffer, static_cast<std::size_t>(got));
        }
    } else {
        // Skipped bytes never reach the CRC, so the contents check is given up for the rest of
        // this chunk.
        got = skipFully(n);
        m_crcVerifiable = false;
    }
    if (got < n) {
        fail(ErrorCode::UnexpectedEnd, "CChunkReader: unexpected end of part.");
    }
    m_position += n;
    // The read that takes the last byte also checks the tail, so it can throw with the buffer
    // already filled. An unknown length of -1 never equals the position.
    if (m_position == m_length) {
        processEnd();
    }
}

void CChunkReader::skip(std::int64_t n)
{
    while (n > 0) {
        // Reading into scratch instead of passing null keeps the CRC running over the skipped
        // bytes.
        const std::int64_t slice = std::min<std::int64_t>(n, kScratchSize);
        read(m_scratch.data(), slice);
        n -= slice;
    }
}

std::uint32_t CChunkReader::readU32()
{
    std::array<std::uint8_t, 4> bytes{};
    read(bytes.data(), bytes.size());
    return getU32(bytes.data());
}

std::int32_t CChunkReader::readI32()
{
    return static_cast<std::int32_t>(readU32());
}

std::uint64_t CChunkReader::readU64()
{
    std::array<std::uint8_t, 8> bytes{};
    read(bytes.data(), bytes.size());
    return getU64(bytes.data());
}

std::int64_t CChunkReader::readI64()
{
    return static_cast<std::int64_t>(readU64());
}

std::string CChunkReader::readString()
{
    const std::int32_t length = readI32();
    if (length < 0) {
        fail(ErrorCode::Corrupt, "CChunkReader: Invalid string length.");
    }
    std::string text;
    std::int64_t done = 0;
    while (done < length) {
        const std::int64_t block = std::min<std::int64_t>(length - done, kStringBlock);
        // Growing block by block ties memory to bytes that arrived: a claimed length of 2000000000
        // in a 100-byte chunk fails after a 65536-byte resize.
        text.resize(static_cast<std::size_t>(done + block));
        read(text.data() + done, block);
        done += block;
    }
    return text;
}

void CChunkReader::skipToEnd()
{
    if (m_length < 0) {
        fail(ErrorCode::NotSupported,
             "CChunkReader: can't skip to end of chunk because chunk length is unknown.");
    }
    skip(m_length - m_position);
}

void CChunkReader::endChunk()
{
    if (m_ended) {
        return;
    }
    if (m_length >= 0) {
        skipToEnd();
        return;
    }
    // The input must stand right behind the contents here, since the next four bytes are taken as
    // their CRC.
    processEnd();
}

void CChunkReader::seek(std::int64_t position)
{
    if (m_length < 0 || m_contentsStart < 0 || position < 0 || position > m_length ||
        position > std::numeric_limits<std::int64_t>::max() - m_contentsStart) {
        fail(ErrorCode::InvalidArgument, "CChunkReader: invalid seek position.");
    }
    m_input->seek(m_contentsStart + position);
    m_position = position;
    // The running CRC covers contents read in order from the start, so a jump makes it useless,
    // even a jump back to 0.
    m_crcVerifiable = false;
    m_ended = false;
    if (m_position == m_length) {
        processEnd();
    }
}

CChunkReader::Trailer CChunkReader::readTrailerFields()
{
    std::array<std::uint8_t, kChunkTrailerSize> bytes{};
    if (readFully(bytes.data(), kChunkTrailerSize) < static_cast<std::int64_t>(kChunkTrailerSize)) {
        fail(ErrorCode::UnexpectedEnd, "CChunkReader: Unexpected end of chunk trailer.");
    }
    // The CRC comes first and covers the 12 bytes of length and id behind it.
    if (crc32Update(0, bytes.data() + 4, 12) != getU32(bytes.data())) {
        fail(ErrorCode::Corrupt, "CChunkReader: Chunk trailer CRC check failed.");
    }
    Trailer trailer;
    trailer.length = getI64(bytes.data() + 4);
    std::memcpy(trailer.id.data(), bytes.data() + 12, kChunkIdSize);
    if (trailer.length < 0) {
        fail(ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length.");
    }
    return trailer;
}

// Expects the input at the trailer itself, behind the contents CRC; position and CRC state stay as
// they were.
void CChunkReader::readTrailer()
{
    const Trailer trailer = readTrailerFields();
    std::memcpy(m_id.data(), trailer.id.data(), kChunkIdSize);
    m_id[kChunkIdSize] = '\0';
    m_length = trailer.length;
}

void CChunkReader::processEnd()
{
    std::array<std::uint8_t, 4> crcBytes{};
    if (readFully(crcBytes.data(), crcBytes.size()) < 4) {
        fail(ErrorCode::UnexpectedEnd, "CFilterStream: Unexpected end of part");
    }
    if (m_crcVerifiable && getU32(crcBytes.data()) != m_crc) {
        fail(ErrorCode::Corrupt, "CFilterStream: Chunk contents CRC check failed.");
    }
    const Trailer trailer = readTrailerFields();
    if (std::memcmp(trailer.id.data(), m_id.data(), kChunkIdSize) != 0) {
        fail(ErrorCode::Corrupt, "CChunkReader: chunk trailer id does not match chunk header id.");
    }
    // A header written before the length was known (-1) accepts the trailer's.
    if (m_length >= 0 && trailer.length != m_length) {
        fail(ErrorCode::Corrupt, "CChunkReader: invalid chunk content length in chunk trailer.");
    }
    m_length = trailer.length;
    // Set only once the checks above have passed; it stops endChunk() from reading a second tail.
    m_ended = true;
}

int CChunkReader::findChunkBackwards(std::string_view id)
{
    const std::int64_t length = m_input->length();
    if (length < 0 || !m_input->isSeekable()) {
        return -1;
    }
    constexpr auto kFrame = static_cast<std::int64_t>(kChunkFrameSize);
    std::int64_t end = length;
    while (end >= kFrame) {
        m_input->seek(end - static_cast<std::int64_t>(kChunkTrailerSize));
        reset();
        const Trailer trailer = readTrailerFields();
        // A forged length must not move the walk before the stream's start (nor
        // loop forever): every step ends strictly before the previous one.
        if (trailer.length > end - kFrame) {
            fail(ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length.");
        }
        // With end at 1000 and 100 content bytes, start is 1000 - 100 - 36 = 864, which is also
        // where the preceding chunk ends.
        const std::int64_t start = end - trailer.length - kFrame;
        m_input->seek(start);
        reset();
        if (id.size() == kChunkIdSize &&
            std::memcmp(trailer.id.data(), id.data(), kChunkIdSize) == 0) {
            return 1;
        }
        end = start;
    }
    // Fewer than 36 leftover bytes at the front cannot hold a chunk and are passed over.
    return 0;
}

} // namespace korarc
