#include "container/ZLibCompressor.h"

#include "container/Error.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace korarc {

namespace {

constexpr int kWindowBits = 15; // zlib header and Adler-32 trailer, 32 KiB window
constexpr int kMemLevel = 8;

// The bound was defined for 32-bit lengths; longer inputs are counted in
// slices of this size, each paying the fixed overhead once.
constexpr std::int64_t kSliceSize = 0x7FFFFFFF;

std::int64_t sliceBound(std::int64_t n)
{
    return n + n / 4096 + n / 16384 + 11;
}

[[noreturn]] void throwCompressFailed()
{
    throw CError(ErrorCode::CompressFailed, "CZLibCompressor: Error compressing data.");
}

[[noreturn]] void throwDecompressFailed()
{
    throw CError(ErrorCode::DecompressFailed, "CZLibDecompressor: Error decompressing data.");
}

} // namespace

// A sync flush is complete once deflate returns with output space left. When
// the flush ends exactly at the end of the buffer, zlib wants another call,
// and that call starts another empty block; given the same tiny buffer again
// (a few bytes left in a package, say), that block ends exactly at the end
// of the buffer again, and the flush would never be seen to end. So a flush
// into less than this many bytes goes through a small staging area, which
// always leaves room after the next empty block.
constexpr std::size_t kStagingSize = 64;

struct CZLibCompressor::State
{
    z_stream stream{};
    bool initialized = false;
    std::array<Bytef, kStagingSize> staging{};
    std::size_t stagedStart = 0; // output in staging not yet handed out
    std::size_t stagedEnd = 0;
};

struct CZLibDecompressor::State
{
    z_stream stream{};
    bool initialized = false;
};

CZLibCompressor::CZLibCompressor() : m_state(std::make_unique<State>()) {}

CZLibCompressor::~CZLibCompressor()
{
    end();
}

std::int64_t CZLibCompressor::maxCompressedSize(std::int64_t n) const
{
    if (n < 0) {
        return -1;
    }
    // Beyond this the sum would overflow; no caller plans with such sizes.
    constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / 2;
    if (n > kLargest) {
        return std::numeric_limits<std::int64_t>::max();
    }
    const std::int64_t fullSlices = n / kSliceSize;
    const std::int64_t rest = n % kSliceSize;
    std::int64_t bound = fullSlices * sliceBound(kSliceSize);
    if (rest > 0 || fullSlices == 0) {
        bound += sliceBound(rest);
    }
    return bound;
}

std::int64_t CZLibCompressor::maxInputFor(std::int64_t outputSize) const
{
    if (outputSize < 0) {
        return -1;
    }
    // maxCompressedSize() grows strictly with n and exceeds n, so the answer
    // lies in [0, outputSize).
    std::int64_t low = 0;
    std::int64_t high = outputSize;
    if (maxCompressedSize(0) > outputSize) {
        return 0;
    }
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        const std::int64_t bound = maxCompressedSize(middle);
        // A saturated bound is no bound: treat it as not fitting.
        if (bound != std::numeric_limits<std::int64_t>::max() && bound <= outputSize) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

void CZLibCompressor::begin()
{
    end();
    m_state->stream = z_stream{};
    if (deflateInit2(&m_state->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK) {
        throw CError(ErrorCode::CompressorInit,
                     "CZLibCompressor: Could not initialize compressor.");
    }
    m_state->initialized = true;
    m_started = true;
}

bool CZLibCompressor::needsInput() const
{
    return !m_finishRequested && !m_finished && m_state->stream.avail_in == 0;
}

void CZLibCompressor::setInput(const void* data, std::int32_t n)
{
    m_state->stream.next_in = static_cast<const Bytef*>(data);
    m_state->stream.avail_in = static_cast<uInt>(std::max<std::int32_t>(n, 0));
}

std::int32_t CZLibCompressor::compress(void* out, std::int32_t n)
{
    State& state = *m_state;
    z_stream& stream = state.stream;
    if (!m_started || n <= 0) {
        return 0;
    }
    if (state.stagedStart < state.stagedEnd) {
        const std::size_t count =
            std::min(static_cast<std::size_t>(n), state.stagedEnd - state.stagedStart);
        std::memcpy(out, state.staging.data() + state.stagedStart, count);
        state.stagedStart += count;
        return static_cast<std::int32_t>(count);
    }
    if (m_finished || (stream.avail_in == 0 && !m_flushRequested && !m_finishRequested)) {
        return 0;
    }
    // A flush goes first, so that a flush requested together with the finish
    // still ends on a boundary before the final block.
    const int flush = m_flushRequested ? Z_SYNC_FLUSH : (m_finishRequested ? Z_FINISH : Z_NO_FLUSH);
    const bool staged = flush == Z_SYNC_FLUSH && static_cast<std::size_t>(n) < kStagingSize;
    const auto space = staged ? static_cast<uInt>(kStagingSize) : static_cast<uInt>(n);
    stream.next_out = staged ? state.staging.data() : static_cast<Bytef*>(out);
    stream.avail_out = space;
    const int result = deflate(&stream, flush);
    const std::size_t written = space - stream.avail_out;
    switch (result) {
    case Z_OK:
    case Z_BUF_ERROR: // no progress possible: nothing was left to write
        if (flush == Z_SYNC_FLUSH && stream.avail_out > 0) {
            m_flushRequested = false;
        }
        break;
    case Z_STREAM_END:
        if (flush != Z_FINISH) {
            throwCompressFailed();
        }
        m_finished = true;
        break;
    default:
        throwCompressFailed();
    }
    if (staged) {
        const std::size_t count = std::min(static_cast<std::size_t>(n), written);
        std::memcpy(out, state.staging.data(), count);
        state.stagedStart = count;
        state.stagedEnd = written;
        return static_cast<std::int32_t>(count);
    }
    return static_cast<std::int32_t>(written);
}

bool CZLibCompressor::hasEnded() const
{
    return m_finished && m_state->stagedStart == m_state->stagedEnd;
}

void CZLibCompressor::end()
{
    if (m_state->initialized) {
        deflateEnd(&m_state->stream);
        m_state->initialized = false;
    }
    m_state->stream = z_stream{};
    m_state->stagedStart = 0;
    m_state->stagedEnd = 0;
    m_started = false;
    m_flushRequested = false;
    m_finishRequested = false;
    m_finished = false;
}

CZLibDecompressor::CZLibDecompressor() : m_state(std::make_unique<State>()) {}

CZLibDecompressor::~CZLibDecompressor()
{
    end();
}

void CZLibDecompressor::begin()
{
    end();
    m_state->stream = z_stream{};
    if (inflateInit2(&m_state->stream, kWindowBits) != Z_OK) {
        throw CError(ErrorCode::CompressorInit,
                     "CZLibDecompressor: Could not initialize decompressor.");
    }
    m_state->initialized = true;
    m_started = true;
}

void CZLibDecompressor::end()
{
    if (m_state->initialized) {
        inflateEnd(&m_state->stream);
        m_state->initialized = false;
    }
    m_state->stream = z_stream{};
    m_started = false;
    m_finishRequested = false;
    m_finished = false;
}

bool CZLibDecompressor::needsInput() const
{
    return !m_finishRequested && !m_finished && m_state->stream.avail_in == 0;
}

void CZLibDecompressor::setInput(const void* data, std::int32_t n)
{
    m_state->stream.next_in = static_cast<const Bytef*>(data);
    m_state->stream.avail_in = static_cast<uInt>(std::max<std::int32_t>(n, 0));
}

std::int32_t CZLibDecompressor::decompress(void* out, std::int32_t n)
{
    z_stream& stream = m_state->stream;
    if (!m_started || m_finished || n <= 0) {
        return 0;
    }
    stream.next_out = static_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(n);
    const int result = inflate(&stream, m_finishRequested ? Z_FINISH : Z_NO_FLUSH);
    const auto produced = static_cast<std::int32_t>(static_cast<uInt>(n) - stream.avail_out);
    switch (result) {
    case Z_STREAM_END:
        m_finished = true;
        break;
    case Z_OK:
    case Z_BUF_ERROR:
        // inflate stops only when it runs out of input or of output space.
        // With space left, no input left and no more to come, the stream was
        // cut short: ending here would pass truncated data off as complete.
        if (m_finishRequested && stream.avail_in == 0 && stream.avail_out > 0) {
            throwDecompressFailed();
        }
        break;
    default:
        throwDecompressFailed();
    }
    return produced;
}

} // namespace korarc
