#pragma once

#include "container/Compressor.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <vector>

namespace korarc {

// The "zlib" method with the deflating spread over a few threads. Its output
// is one zlib stream like CZLibCompressor's: the same header, deflate data
// and Adler-32, with a sync flush wherever one is requested, so that a reader
// cannot tell them apart.
//
// The input is cut into segments at every requested flush (and, where no
// flush comes, every kSegmentLimit bytes, with a sync flush there too). Each
// segment is deflated on its own thread as raw deflate with no history,
// ending in a sync flush (the last one in the final block), so the segments
// put one after the other form a single valid stream. libdeflate does the
// deflating, at zlib's default level (about twice as fast as zlib there, and
// its output about as small), and each segment but the last is turned into
// one that ends in a sync flush; zlib deflates a segment where libdeflate's
// output would not do. No segment refers to
// the bytes before it: a reader can inflate them apart, each on a core of its
// own (CParallelZLibDecompressor does), for the price of a few matches lost
// in the first 32 KiB of each segment. At most `threads` +
// kQueuedSegments segments are in flight, so that a core that finishes one
// finds the next waiting while the calling thread is busy elsewhere: memory
// stays at a few segments whatever the input.
//
// Unlike CZLibCompressor, setInput() copies its input at once. compress()
// waits for a segment only when no more input can be taken. Errors are
// CZLibCompressor's. Not thread-safe itself; the threads it starts are its own
// and end before end() returns.
class CParallelZLibCompressor final : public CCompressor
{
public:
    static constexpr std::size_t kSegmentLimit = 524288;
    static constexpr unsigned kQueuedSegments = 2;

    // threads: segments deflated at once; 0 takes the processor count, at
    // most 4.
    explicit CParallelZLibCompressor(unsigned threads = 0);
    ~CParallelZLibCompressor() override;

    const char* name() const override { return "zlib"; }
    // CZLibCompressor's bound and 5 bytes more for each segment's flush.
    std::int64_t maxCompressedSize(std::int64_t n) const override;
    std::int64_t maxInputFor(std::int64_t outputSize) const override;
    bool isRestartable() const override { return false; }
    std::int64_t exactCompressedSize(std::int64_t) const override { return -1; }

    void begin() override;
    bool needsInput() const override;
    void setInput(const void* data, std::int32_t n) override;
    std::int32_t compress(void* out, std::int32_t n) override;
    void requestFlush() override;
    void requestFinish() override;
    bool isFinished() const override { return m_finishRequested; }
    bool hasEnded() const override;
    void end() override;

    unsigned threads() const noexcept { return m_threads; }

private:
    // Starts the deflate of the open segment; `last` ends the stream there.
    void submit(bool last);

    unsigned m_threads;
    bool m_started = false;
    bool m_finishRequested = false;
    bool m_trailerQueued = false;
    std::vector<std::uint8_t> m_segment; // input of the open segment
    std::deque<std::future<std::vector<std::uint8_t>>> m_inFlight;
    std::vector<std::uint8_t> m_ready; // output being handed out
    std::size_t m_readyFrom = 0;
    unsigned long m_adler = 1;
};

} // namespace korarc
