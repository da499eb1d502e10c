#pragma once

#include "container/Compressor.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <vector>

namespace korarc {

// Inflates one zlib-format stream like CZLibDecompressor, with the inflating
// spread over a few threads where the stream allows it; any valid stream is
// read, whatever wrote it, and gives the same output and the same errors.
//
// A sync flush ends in an empty stored block, the bytes 00 00 FF FF, after
// which the next block starts on a byte of its own. The input is cut after
// such bytes into segments (at least kMinSegment bytes each), and each
// segment is inflated on its own thread as raw deflate with no history.
// That gives exactly what a single inflate would when the segment refers to
// nothing before it (CParallelZLibCompressor writes such segments) and the
// inflate before it stopped exactly at its start, between two blocks; both
// are checked. Where either fails (bytes that only look like a flush, a
// segment that reaches back into the one before it, as a single deflate
// writes them, or a damaged stream), the rest of the stream is inflated in
// order on the calling thread, primed with the last 32 KiB of output, as
// CZLibDecompressor would.
//
// At most `threads` + kQueuedSegments segments are in flight, a segment
// gives at most kSegmentOutputLimit bytes on its thread (a larger one is
// inflated in order), and input that offers no cut within kMaxSegment bytes
// is inflated in order, so memory stays at a few segments whatever the input.
// Unlike CZLibDecompressor, setInput() copies its input at once.
class CParallelZLibDecompressor final : public CDecompressor
{
public:
    static constexpr std::size_t kMinSegment = 1024;
    static constexpr std::size_t kMaxSegment = 2 * 1024 * 1024;
    static constexpr std::size_t kSegmentOutputLimit = 4 * 1024 * 1024;
    static constexpr unsigned kQueuedSegments = 2;

    // threads: segments inflated at once; 0 takes the processor count, at
    // most 4.
    explicit CParallelZLibDecompressor(unsigned threads = 0);
    ~CParallelZLibDecompressor() override;

    const char* name() const override { return "zlib"; }
    void begin() override;
    void end() override;
    bool needsInput() const override;
    void setInput(const void* data, std::int32_t n) override;
    std::int32_t decompress(void* out, std::int32_t n) override;
    void requestFinish() override;
    bool isFinished() const override { return m_finished; }
    void release() override { end(); }

    // Segments inflated on a thread of their own since begin(), and whether
    // the stream is now inflated in order (for tests and benchmarks).
    std::size_t parallelSegments() const noexcept { return m_parallelSegments; }
    bool isInOrder() const noexcept { return m_inOrder; }

    struct Segment; // one segment's input, and its output once inflated

private:
    void cutSegments();
    void submit(std::vector<std::uint8_t> input, bool last);
    void beginSerial(std::vector<std::uint8_t> input);
    void accept(std::vector<std::uint8_t> output);
    void endStream(const std::uint8_t* rest, std::size_t n);
    std::int32_t serialDecompress(void* out, std::int32_t n);
    void finishIfComplete();

    struct Serial; // the in-order inflate, kept out of this header

    unsigned m_threads;
    bool m_started = false;
    bool m_finishRequested = false;
    bool m_finished = false;
    bool m_streamEnded = false; // the final block is decoded; the trailer is next
    bool m_inOrder = false;     // no more segments: the rest is inflated in order
    std::uint8_t m_header[2] = {};
    std::size_t m_headerSize = 0;
    std::vector<std::uint8_t> m_pending; // input not yet cut, or not yet inflated in order
    std::size_t m_pendingFrom = 0;       // in order: m_pending before this is used
    std::size_t m_scanFrom = 0;          // m_pending before this holds no cut
    std::deque<std::future<std::unique_ptr<Segment>>> m_inFlight;
    std::vector<std::uint8_t> m_ready; // output being handed out
    std::size_t m_readyFrom = 0;
    std::vector<std::uint8_t> m_window; // the last 32 KiB of output
    std::vector<std::uint8_t> m_trailer;
    std::unique_ptr<Serial> m_serial;
    std::uint32_t m_adler = 1;
    std::size_t m_parallelSegments = 0;
};

} // namespace korarc
