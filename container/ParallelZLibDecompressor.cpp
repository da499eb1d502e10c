#include "container/ParallelZLibDecompressor.h"

#include "container/Error.h"
#include "container/detail/SegmentTask.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <libdeflate.h>

namespace korarc {

namespace {

constexpr std::size_t kWindowSize = 32768;
constexpr std::size_t kTrailerSize = 4;
// The empty stored block a sync flush ends with: its length and the length's
// complement, after the block header's bits and the padding to a whole byte.
constexpr std::array<std::uint8_t, 4> kFlushMarker = {0x00, 0x00, 0xFF, 0xFF};
// In-order input already used is dropped once this much has gathered.
constexpr std::size_t kCompactAt = 1024 * 1024;
static_assert(CParallelZLibDecompressor::kMinSegment >= kFlushMarker.size());

[[noreturn]] void throwDecompressFailed()
{
    throw CError(ErrorCode::DecompressFailed, "CZLibDecompressor: Error decompressing data.");
}

// zlib's own checks of the two header bytes: the check bits, deflate, a
// window of at most 32 KiB and no preset dictionary (which no reader here
// could supply).
bool isValidHeader(const std::uint8_t header[2])
{
    const unsigned value = (static_cast<unsigned>(header[0]) << 8) | header[1];
    return value % 31 == 0 && (header[0] & 0x0F) == Z_DEFLATED && (header[0] >> 4) <= 7 &&
           (header[1] & 0x20) == 0;
}

} // namespace

struct CParallelZLibDecompressor::Segment
{
    enum class Result
    {
        Boundary, // every byte used, stopped between two blocks on a byte boundary
        End,      // the final block ended after `consumed` bytes
        InOrder,  // needs what came before it, is damaged, or too large
    };
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    Result result = Result::InOrder;
    std::size_t consumed = 0;
};

struct CParallelZLibDecompressor::Serial
{
    z_stream stream{};
    bool initialized = false;

    ~Serial()
    {
        if (initialized) {
            inflateEnd(&stream);
        }
    }
};

namespace {

using Segment = CParallelZLibDecompressor::Segment;

// Inflates one segment as raw deflate with no history. zlib refuses any
// distance that reaches before the segment's first output byte, so a segment
// that inflates here gives what it gives in the whole stream.
std::unique_ptr<Segment> inflateSegment(std::unique_ptr<Segment> segment)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
        return segment; // in order, where the failure is reported
    }
    struct Ender
    {
        z_stream& stream;
        ~Ender() { inflateEnd(&stream); }
    } ender{stream};
    const std::vector<std::uint8_t>& input = segment->input;
    std::vector<std::uint8_t>& output = segment->output;
    output.resize(output.capacity());
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    Segment::Result result = Segment::Result::InOrder;
    for (;;) {
        stream.next_out = output.data() + stream.total_out;
        stream.avail_out = static_cast<uInt>(output.size() - stream.total_out);
        const int inflated = inflate(&stream, Z_NO_FLUSH);
        if (inflated == Z_STREAM_END) {
            result = Segment::Result::End;
            break;
        }
        if (inflated != Z_OK && inflated != Z_BUF_ERROR) {
            break;
        }
        if (stream.avail_out == 0) {
            if (output.size() >= CParallelZLibDecompressor::kSegmentOutputLimit) {
                break;
            }
            output.resize(
                std::min(CParallelZLibDecompressor::kSegmentOutputLimit, 2 * output.size()));
            continue;
        }
        // Stopped with room left: the input is used up. zlib reports where it
        // stopped in data_type: the unused bits of the last byte (0-7), 64 in
        // the final block, 128 between two blocks.
        constexpr int kWhere = 7 | 64 | 128 | 256;
        if (stream.avail_in == 0 && (stream.data_type & kWhere) == 128) {
            result = Segment::Result::Boundary;
        }
        break;
    }
    segment->result = result;
    segment->consumed = stream.total_in;
    if (result == Segment::Result::InOrder) {
        output = {};
    } else {
        output.resize(stream.total_out);
    }
    return segment;
}

} // namespace

CParallelZLibDecompressor::CParallelZLibDecompressor(unsigned threads)
    : m_threads(detail::segmentThreads(threads))
{}

CParallelZLibDecompressor::~CParallelZLibDecompressor()
{
    end();
}

void CParallelZLibDecompressor::begin()
{
    end();
    m_started = true;
}

void CParallelZLibDecompressor::end()
{
    detail::waitForRunningSegments(m_inFlight);
    m_serial.reset();
    m_started = false;
    m_finishRequested = false;
    m_finished = false;
    m_streamEnded = false;
    m_inOrder = false;
    m_headerSize = 0;
    m_pending.clear();
    m_pendingFrom = 0;
    m_scanFrom = 0;
    m_ready.clear();
    m_readyFrom = 0;
    m_window.clear();
    m_trailer.clear();
    m_adler = 1;
    m_parallelSegments = 0;
}

bool CParallelZLibDecompressor::needsInput() const
{
    if (!m_started || m_finishRequested || m_finished) {
        return false;
    }
    if (m_streamEnded) {
        return m_trailer.size() < kTrailerSize;
    }
    if (m_inOrder) {
        return m_inFlight.empty() && m_pendingFrom == m_pending.size();
    }
    return m_inFlight.size() < m_threads + kQueuedSegments;
}

void CParallelZLibDecompressor::setInput(const void* data, std::int32_t n)
{
    if (!m_started || m_finished || n <= 0) {
        return;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    auto count = static_cast<std::size_t>(n);
    while (m_headerSize < 2 && count > 0) {
        m_header[m_headerSize++] = *bytes++;
        --count;
    }
    if (m_streamEnded) {
        const std::size_t take = std::min(count, kTrailerSize - m_trailer.size());
        m_trailer.insert(m_trailer.end(), bytes, bytes + take);
        return;
    }
    if (m_headerSize == 2 && !isValidHeader(m_header)) {
        return; // decompress() reports it
    }
    if (m_inOrder && m_pendingFrom >= kCompactAt) {
        m_pending.erase(m_pending.begin(),
                        m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingFrom));
        m_pendingFrom = 0;
    }
    m_pending.insert(m_pending.end(), bytes, bytes + count);
    if (!m_inOrder) {
        cutSegments();
    }
}

void CParallelZLibDecompressor::cutSegments()
{
    for (;;) {
        const std::size_t from = std::max(m_scanFrom, kMinSegment - kFlushMarker.size());
        const auto found =
            from >= m_pending.size()
                ? m_pending.end()
                : std::search(m_pending.begin() + static_cast<std::ptrdiff_t>(from),
                              m_pending.end(), kFlushMarker.begin(), kFlushMarker.end());
        if (found == m_pending.end()) {
            m_scanFrom = m_pending.size() - std::min<std::size_t>(m_pending.size(), 3);
            // No cut within reach: the stream is inflated in order from here.
            if (m_pending.size() > kMaxSegment) {
                m_inOrder = true;
            }
            return;
        }
        const auto cut = found + static_cast<std::ptrdiff_t>(kFlushMarker.size());
        submit(std::vector<std::uint8_t>(m_pending.begin(), cut), false);
        m_pending.erase(m_pending.begin(), cut);
        m_scanFrom = 0;
    }
}

void CParallelZLibDecompressor::submit(std::vector<std::uint8_t> input, bool last)
{
    // The pool is full: the oldest segment finishes first (its output waits
    // in its future until decompress() takes it).
    if (m_inFlight.size() >= m_threads + kQueuedSegments) {
        m_inFlight.front().wait();
    }
    auto segment = std::make_unique<Segment>();
    // The output's memory comes from this thread's heap, where it returns
    // once handed out: a pool thread's heap would keep it.
    segment->output.reserve(
        std::min(kSegmentOutputLimit, std::max<std::size_t>(65536, 4 * input.size())));
    segment->input = std::move(input);
    // A stream's last segment with none before it in flight has nothing to
    // overlap with: decompress() inflates it on the calling thread.
    const auto policy = last && m_inFlight.empty() ? std::launch::deferred : std::launch::async;
    m_inFlight.push_back(detail::startSegmentTask(policy, [segment = std::move(segment)]() mutable {
        return inflateSegment(std::move(segment));
    }));
}

void CParallelZLibDecompressor::requestFinish()
{
    if (!m_started || m_finishRequested) {
        return;
    }
    m_finishRequested = true;
    if (!m_inOrder && !m_streamEnded && !m_pending.empty()) {
        submit(std::move(m_pending), true);
        m_pending.clear();
    }
}

// Everything from `first` on goes back to the in-order inflate: the inputs
// of the segments still in flight, then the input not yet cut.
void CParallelZLibDecompressor::beginSerial(std::vector<std::uint8_t> input)
{
    m_inOrder = true;
    for (auto& later : m_inFlight) {
        const std::unique_ptr<Segment> segment = later.get();
        input.insert(input.end(), segment->input.begin(), segment->input.end());
    }
    m_inFlight.clear();
    input.insert(input.end(), m_pending.begin() + static_cast<std::ptrdiff_t>(m_pendingFrom),
                 m_pending.end());
    m_pending = std::move(input);
    m_pendingFrom = 0;
    m_serial = std::make_unique<Serial>();
    if (inflateInit2(&m_serial->stream, -MAX_WBITS) != Z_OK) {
        throw CError(ErrorCode::CompressorInit,
                     "CZLibDecompressor: Could not initialize decompressor.");
    }
    m_serial->initialized = true;
    if (!m_window.empty() && inflateSetDictionary(&m_serial->stream, m_window.data(),
                                                  static_cast<uInt>(m_window.size())) != Z_OK) {
        throwDecompressFailed();
    }
}

void CParallelZLibDecompressor::accept(std::vector<std::uint8_t> output)
{
    m_adler = static_cast<std::uint32_t>(libdeflate_adler32(m_adler, output.data(), output.size()));
    if (output.size() >= kWindowSize) {
        m_window.assign(output.end() - static_cast<std::ptrdiff_t>(kWindowSize), output.end());
    } else {
        m_window.insert(m_window.end(), output.begin(), output.end());
        if (m_window.size() > kWindowSize) {
            m_window.erase(m_window.begin(),
                           m_window.end() - static_cast<std::ptrdiff_t>(kWindowSize));
        }
    }
    m_ready = std::move(output);
    m_readyFrom = 0;
}

// The final block has ended; the Adler-32 trailer comes from what follows it:
// `rest`, then the inputs of any segments cut after it, then the input not
// yet cut. Whatever follows the trailer is not part of the stream.
void CParallelZLibDecompressor::endStream(const std::uint8_t* rest, std::size_t n)
{
    m_streamEnded = true;
    m_trailer.clear();
    auto take = [this](const std::uint8_t* bytes, std::size_t count) {
        const std::size_t wanted = std::min(count, kTrailerSize - m_trailer.size());
        m_trailer.insert(m_trailer.end(), bytes, bytes + wanted);
    };
    take(rest, n);
    for (auto& later : m_inFlight) {
        const std::unique_ptr<Segment> segment = later.get();
        take(segment->input.data(), segment->input.size());
    }
    m_inFlight.clear();
    take(m_pending.data() + m_pendingFrom, m_pending.size() - m_pendingFrom);
    m_pending.clear();
    m_pendingFrom = 0;
    m_serial.reset();
}

// The stream is finished once its last output byte is handed out and its
// Adler-32 trailer, complete, matches the output.
void CParallelZLibDecompressor::finishIfComplete()
{
    if (!m_streamEnded || m_readyFrom < m_ready.size() || m_trailer.size() < kTrailerSize) {
        return;
    }
    const std::uint32_t stored = (static_cast<std::uint32_t>(m_trailer[0]) << 24) |
                                 (static_cast<std::uint32_t>(m_trailer[1]) << 16) |
                                 (static_cast<std::uint32_t>(m_trailer[2]) << 8) | m_trailer[3];
    if (stored != m_adler) {
        throwDecompressFailed();
    }
    m_finished = true;
}

std::int32_t CParallelZLibDecompressor::serialDecompress(void* out, std::int32_t n)
{
    z_stream& stream = m_serial->stream;
    stream.next_in = m_pending.data() + m_pendingFrom;
    stream.avail_in = static_cast<uInt>(m_pending.size() - m_pendingFrom);
    stream.next_out = static_cast<Bytef*>(out);
    stream.avail_out = static_cast<uInt>(n);
    const int result = inflate(&stream, Z_NO_FLUSH);
    m_pendingFrom = m_pending.size() - stream.avail_in;
    const auto produced = static_cast<std::int32_t>(static_cast<uInt>(n) - stream.avail_out);
    m_adler = static_cast<std::uint32_t>(
        libdeflate_adler32(m_adler, out, static_cast<std::size_t>(produced)));
    switch (result) {
    case Z_STREAM_END:
        endStream(m_pending.data() + m_pendingFrom, m_pending.size() - m_pendingFrom);
        break;
    case Z_OK:
    case Z_BUF_ERROR:
        // As in CZLibDecompressor: room left, no input left and no more to
        // come is a stream cut short.
        if (m_finishRequested && stream.avail_in == 0 && stream.avail_out > 0) {
            throwDecompressFailed();
        }
        break;
    default:
        throwDecompressFailed();
    }
    return produced;
}

std::int32_t CParallelZLibDecompressor::decompress(void* out, std::int32_t n)
{
    if (!m_started || m_finished || n <= 0) {
        return 0;
    }
    if (m_headerSize == 2 && !isValidHeader(m_header)) {
        throwDecompressFailed();
    }
    for (;;) {
        if (m_readyFrom < m_ready.size()) {
            const std::size_t count =
                std::min(static_cast<std::size_t>(n), m_ready.size() - m_readyFrom);
            std::memcpy(out, m_ready.data() + m_readyFrom, count);
            m_readyFrom += count;
            finishIfComplete();
            return static_cast<std::int32_t>(count);
        }
        if (m_streamEnded) {
            finishIfComplete();
            if (!m_finished && m_finishRequested) {
                throwDecompressFailed(); // cut inside the trailer
            }
            return 0;
        }
        if (!m_inFlight.empty()) {
            // Waiting is for when no input can be taken meanwhile.
            const bool done =
                m_inFlight.front().wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            if (!done && needsInput()) {
                return 0;
            }
            std::unique_ptr<Segment> segment = m_inFlight.front().get();
            m_inFlight.pop_front();
            switch (segment->result) {
            case Segment::Result::Boundary:
                ++m_parallelSegments;
                accept(std::move(segment->output));
                break;
            case Segment::Result::End:
                ++m_parallelSegments;
                accept(std::move(segment->output));
                endStream(segment->input.data() + segment->consumed,
                          segment->input.size() - segment->consumed);
                break;
            case Segment::Result::InOrder:
                beginSerial(std::move(segment->input));
                break;
            }
            continue;
        }
        if (m_inOrder) {
            if (!m_serial) {
                beginSerial({});
            }
            const std::int32_t produced = serialDecompress(out, n);
            if (produced > 0 || !m_streamEnded) {
                finishIfComplete();
                return produced;
            }
            continue;
        }
        // Every segment cut so far is handed out; the rest of the stream is
        // still to come, or, once the finish is requested, missing.
        if (m_finishRequested) {
            throwDecompressFailed();
        }
        return 0;
    }
}

} // namespace korarc
