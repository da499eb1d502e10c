#include "container/ParallelZLibCompressor.h"

#include "container/Error.h"
#include "container/ZLibCompressor.h"
#include "container/detail/SegmentTask.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <libdeflate.h>
#include <limits>
#include <memory>
#include <optional>

namespace korarc {

namespace {

constexpr std::int64_t kFlushMarkerSize = 5; // an empty stored block
constexpr int kLevel = 6;                    // zlib's default level
// zlib's header for deflate with a 32 KiB window at the default level.
constexpr std::uint8_t kHeader[2] = {0x78, 0x9C};

[[noreturn]] void throwCompressFailed()
{
    throw CError(ErrorCode::CompressFailed, "CZLibCompressor: Error compressing data.");
}

// zlib's bound for a raw deflate stream of n bytes at the default settings:
// its one-call bound less the 2-byte header and the 4-byte Adler-32.
std::size_t rawDeflateBound(std::size_t n)
{
    return compressBound(static_cast<uLong>(n)) - 6;
}

// One segment as raw deflate with no history, ended by a sync flush or, for
// the last segment, by the final block: zlib's way, for when libdeflate's
// output would not do.
std::vector<std::uint8_t> zlibSegment(const std::vector<std::uint8_t>& input, bool last,
                                      std::vector<std::uint8_t> output)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw CError(ErrorCode::CompressorInit,
                     "CZLibCompressor: Could not initialize compressor.");
    }
    struct Ender
    {
        z_stream& stream;
        ~Ender() { deflateEnd(&stream); }
    } ender{stream};
    output.resize(deflateBound(&stream, static_cast<uLong>(input.size())) + 2 * kFlushMarkerSize +
                  16);
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        stream.next_out = output.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(output.size() - stream.total_out);
        const int result = deflate(&stream, flush);
        if (result == Z_STREAM_END || (result == Z_OK && !last && stream.avail_out > 0)) {
            break;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) {
            throwCompressFailed();
        }
        output.resize(output.size() * 2);
    }
    output.resize(stream.total_out);
    return output;
}

struct FinalBlock
{
    std::size_t startBit; // where its header starts: its first bit says "final"
    unsigned freeBits;    // bits of the stream's last byte after its end
};

// Walks a whole raw deflate stream block by block with zlib's inflate, which
// stops at every block boundary (Z_BLOCK) and says how many bits of the last
// byte it took are left over. None when the data is not exactly one stream.
std::optional<FinalBlock> findFinalBlock(const std::uint8_t* data, std::size_t size)
{
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) {
        return std::nullopt; // zlib's deflate takes over, and says what fails
    }
    struct Ender
    {
        z_stream& stream;
        ~Ender() { inflateEnd(&stream); }
    } ender{stream};
    std::array<std::uint8_t, 65536> scratch; // the output, not needed
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    std::size_t blockStart = 0;
    for (;;) {
        stream.next_out = scratch.data();
        stream.avail_out = static_cast<uInt>(scratch.size());
        const int result = inflate(&stream, Z_BLOCK);
        if (result != Z_OK) {
            return std::nullopt; // an error, or no progress: the data ended early
        }
        if ((stream.data_type & 128) == 0) {
            continue; // the output space ran out within a block
        }
        const auto taken = static_cast<std::size_t>(stream.next_in - data);
        const auto unused = static_cast<unsigned>(stream.data_type & 7);
        if ((stream.data_type & 64) != 0) {
            // Just after the final block's end.
            if (taken != size) {
                return std::nullopt;
            }
            return FinalBlock{blockStart, unused};
        }
        blockStart = taken * 8 - unused;
    }
}

// One segment as raw deflate with no history, ended by a sync flush or, for
// the last segment, by the final block. libdeflate deflates it at the default
// level, about twice as fast as zlib and as small. Its output is always one
// whole stream: for any segment but the last, the final block's flag is
// cleared and the empty stored block of a sync flush follows. Output longer
// than zlib's bound, or that does not walk as one stream, is replaced by
// zlib's, so the stream's size and shape are zlib's at worst.
std::vector<std::uint8_t> deflateSegment(const std::vector<std::uint8_t>& input, bool last,
                                         std::vector<std::uint8_t> output)
{
    struct Freer
    {
        void operator()(libdeflate_compressor* compressor) const
        {
            libdeflate_free_compressor(compressor);
        }
    };
    const std::unique_ptr<libdeflate_compressor, Freer> compressor(
        libdeflate_alloc_compressor(kLevel));
    if (!compressor) {
        throw CError(ErrorCode::CompressorInit,
                     "CZLibCompressor: Could not initialize compressor.");
    }
    // libdeflate wants room up to its own bound, a little above zlib's,
    // even for output that ends up within zlib's.
    const std::size_t bound = rawDeflateBound(input.size());
    output.resize(std::max(libdeflate_deflate_compress_bound(compressor.get(), input.size()),
                           bound + kFlushMarkerSize + 1));
    const std::size_t size = libdeflate_deflate_compress(
        compressor.get(), input.data(), input.size(), output.data(), output.size());
    if (size == 0 || size > bound) {
        return zlibSegment(input, last, std::move(output));
    }
    output.resize(size);
    if (last) {
        return output;
    }
    const std::optional<FinalBlock> final = findFinalBlock(output.data(), size);
    if (!final) {
        return zlibSegment(input, last, std::move(output));
    }
    output[final->startBit / 8] &= static_cast<std::uint8_t>(~(1U << (final->startBit % 8)));
    // The stored block's 3-bit header (all zero) goes in the free bits of
    // the last byte where it fits, else in a byte of its own; its empty
    // length and the length's complement follow on the next byte boundary.
    if (final->freeBits < 3) {
        output.push_back(0x00);
    }
    output.insert(output.end(), {0x00, 0x00, 0xFF, 0xFF});
    return output;
}

} // namespace

CParallelZLibCompressor::CParallelZLibCompressor(unsigned threads)
    : m_threads(detail::segmentThreads(threads))
{}

CParallelZLibCompressor::~CParallelZLibCompressor()
{
    end();
}

std::int64_t CParallelZLibCompressor::maxCompressedSize(std::int64_t n) const
{
    if (n < 0) {
        return -1;
    }
    const std::int64_t bound = CZLibCompressor().maxCompressedSize(n);
    const std::int64_t segments = n / static_cast<std::int64_t>(kSegmentLimit) + 1;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (bound > kMax - segments * kFlushMarkerSize) {
        return kMax;
    }
    return bound + segments * kFlushMarkerSize;
}

std::int64_t CParallelZLibCompressor::maxInputFor(std::int64_t outputSize) const
{
    if (outputSize < 0) {
        return -1;
    }
    if (maxCompressedSize(0) > outputSize) {
        return 0;
    }
    std::int64_t low = 0;
    std::int64_t high = outputSize + 1;
    while (high - low > 1) {
        const std::int64_t middle = low + (high - low) / 2;
        if (maxCompressedSize(middle) <= outputSize) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

void CParallelZLibCompressor::begin()
{
    end();
    m_started = true;
    m_ready.assign(std::begin(kHeader), std::end(kHeader));
    m_readyFrom = 0;
    m_adler = adler32(0L, Z_NULL, 0);
}

bool CParallelZLibCompressor::needsInput() const
{
    return m_started && !m_finishRequested && m_inFlight.size() < m_threads + kQueuedSegments;
}

void CParallelZLibCompressor::setInput(const void* data, std::int32_t n)
{
    if (!m_started || n <= 0) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    m_adler =
        libdeflate_adler32(static_cast<std::uint32_t>(m_adler), bytes, static_cast<std::size_t>(n));
    auto left = static_cast<std::size_t>(n);
    while (left > 0) {
        const std::size_t take = std::min(left, kSegmentLimit - m_segment.size());
        m_segment.insert(m_segment.end(), bytes, bytes + take);
        bytes += take;
        left -= take;
        if (m_segment.size() == kSegmentLimit && left > 0) {
            submit(false);
        }
    }
}

void CParallelZLibCompressor::requestFlush()
{
    if (m_started && !m_finishRequested && !m_segment.empty()) {
        submit(false);
    }
}

void CParallelZLibCompressor::requestFinish()
{
    if (m_started && !m_finishRequested) {
        m_finishRequested = true;
        submit(true);
    }
}

void CParallelZLibCompressor::submit(bool last)
{
    // The pool is full: the oldest segment finishes first (its output waits
    // in its future until compress() takes it).
    if (m_inFlight.size() >= m_threads + kQueuedSegments) {
        m_inFlight.front().wait();
    }
    std::vector<std::uint8_t> input = std::move(m_segment);
    m_segment.clear();
    // A stream's last segment with none before it in flight has nothing to
    // overlap with: compress() deflates it on the calling thread.
    const auto policy = last && m_inFlight.empty() ? std::launch::deferred : std::launch::async;
    // The output's memory comes from this thread's heap, where it returns
    // once handed out: a pool thread's heap would keep it.
    std::vector<std::uint8_t> output;
    output.reserve(std::max<std::size_t>(libdeflate_deflate_compress_bound(nullptr, input.size()),
                                         compressBound(static_cast<uLong>(input.size()))) +
                   2 * kFlushMarkerSize + 16);
    m_inFlight.push_back(detail::startSegmentTask(
        policy, [input = std::move(input), last, output = std::move(output)]() mutable {
            return deflateSegment(input, last, std::move(output));
        }));
}

std::int32_t CParallelZLibCompressor::compress(void* out, std::int32_t n)
{
    if (!m_started || n <= 0) {
        return 0;
    }
    for (;;) {
        if (m_readyFrom < m_ready.size()) {
            const std::size_t count =
                std::min(static_cast<std::size_t>(n), m_ready.size() - m_readyFrom);
            std::memcpy(out, m_ready.data() + m_readyFrom, count);
            m_readyFrom += count;
            return static_cast<std::int32_t>(count);
        }
        if (!m_inFlight.empty()) {
            // Waiting is for when no input can be taken meanwhile.
            const bool done =
                m_inFlight.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            if (!done && needsInput()) {
                return 0;
            }
            std::future<std::vector<std::uint8_t>> next = std::move(m_inFlight.front());
            m_inFlight.pop_front();
            m_ready = next.get();
            m_readyFrom = 0;
            continue;
        }
        if (m_finishRequested && !m_trailerQueued) {
            m_trailerQueued = true;
            m_ready = {static_cast<std::uint8_t>(m_adler >> 24),
                       static_cast<std::uint8_t>(m_adler >> 16),
                       static_cast<std::uint8_t>(m_adler >> 8), static_cast<std::uint8_t>(m_adler)};
            m_readyFrom = 0;
            continue;
        }
        return 0;
    }
}

bool CParallelZLibCompressor::hasEnded() const
{
    return m_trailerQueued && m_readyFrom == m_ready.size() && m_inFlight.empty();
}

void CParallelZLibCompressor::end()
{
    detail::waitForRunningSegments(m_inFlight);
    m_started = false;
    m_finishRequested = false;
    m_trailerQueued = false;
    m_segment.clear();
    m_ready.clear();
    m_readyFrom = 0;
}

} // namespace korarc
