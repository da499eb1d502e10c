#pragma once

#include "container/InputStream.h"
#include "container/Secret.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace korarc {

// Reads its source on a thread of its own, a few blocks ahead of its
// consumer, once a part has passed kDirectBytes (before that, and so for every
// small part, reads go straight to the source and no thread is started), so that the layers below
// (file reads, CRCs, decryption, the archive writer's item reads) run on one core while the
// consumer's own work runs on another. The bytes, their order and the end of each part are the
// source's; only the thread they are produced on differs.
//
// The source is not owned and must outlive the stream. While reading ahead the
// thread is the only user of the source: every other call (seek, beginPart,
// the planning queries, isEndOfStream) first stops it and discards what it read
// ahead, so such calls cost a restart and belong before or between long reads.
// length() and isSeekable() are the source's values when reading (re)started.
//
// An error of the source reaches the consumer where it arose: the bytes read
// before it are delivered first, then the same exception is raised; the stream
// is then abandoned like the source. Memory is fixed: `blocks` buffers of
// `blockSize` bytes, allocated as the thread first needs them and wiped when
// freed (they may hold plaintext). The thread
// ends before any call that stops it returns and in the destructor. Not
// thread-safe itself.
class CReadAheadStream final : public CMultiPartInputStream
{
public:
    static constexpr std::size_t kDefaultBlockSize = 262144;
    static constexpr std::size_t kDefaultBlocks = 8;
    static constexpr std::int64_t kDirectBytes = 1048576;

    // blockSize and blocks must be at least 1 (ErrorCode::InvalidArgument).
    explicit CReadAheadStream(CMultiPartInputStream& source,
                              std::size_t blockSize = kDefaultBlockSize,
                              std::size_t blocks = kDefaultBlocks);
    // Over a stream of one part: beginPart() raises ErrorCode::NotSupported,
    // the part's end is the end of the stream and the planning queries answer
    // -1.
    explicit CReadAheadStream(CInputStream& source, std::size_t blockSize = kDefaultBlockSize,
                              std::size_t blocks = kDefaultBlocks);
    ~CReadAheadStream() override;
    CReadAheadStream(const CReadAheadStream&) = delete;
    CReadAheadStream& operator=(const CReadAheadStream&) = delete;

    // Called on the reading thread after each block it read, while the source
    // is at rest: the place to copy progress counters the source keeps. Set it
    // before the first read.
    void setBlockHook(std::function<void()> hook) { m_hook = std::move(hook); }

    // For a source that the caller is about to start over (a decompressor on
    // the next compressed stream): stops the thread, which must have met the
    // end of what it read (ErrorCode::WrongState otherwise), and reads the
    // next bytes straight from the source again.
    void restart();

    std::int32_t read(void* buffer, std::int32_t n) override;
    bool isEndOfPart() override;
    std::int64_t length() override;
    std::int64_t position() override;
    bool isSeekable() override;
    void seek(std::int64_t position) override;

    std::int64_t minPartLength() override;
    void beginPart(std::int64_t maxPartLength) override;
    std::int32_t partIndex() override;
    std::int64_t maxPartLength() override;
    bool isEndOfStream() override;
    std::int64_t remainingFit(std::int64_t maxPartLength, std::int32_t* count) override;
    std::int64_t totalPosition() override;
    std::int64_t partLengthFor(std::int64_t maxPartLength) override;

private:
    struct Block
    {
        CSecretBytes bytes;
        std::size_t size = 0;
    };

    void start();
    void stop();
    // Stops the thread and puts the source back where the consumer is.
    void quiesce();
    void run();
    // Makes the next ready block the current one; false at the end of the
    // part. Raises the source's error once the blocks before it are taken.
    bool nextBlock();
    void recycleCurrent();

    CInputStream& m_source;
    CMultiPartInputStream* m_parts; // null for a stream of one part
    std::size_t m_blockSize;
    std::size_t m_blocks;
    std::function<void()> m_hook;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Block> m_free; // buffers the thread may fill
    std::deque<Block> m_ready; // filled, in source order
    bool m_stopRequested = false;
    bool m_finished = false;    // the thread met the end of the part or an error
    std::exception_ptr m_error; // raised once m_ready is empty
    std::size_t m_allocated = 0;
    std::int64_t m_produced = 0; // bytes the thread read since start()
    std::thread m_thread;

    // The consumer's side: the block being handed out.
    Block m_current;
    std::size_t m_currentOffset = 0;
    bool m_running = false;
    std::int64_t m_length = -1;
    bool m_seekable = false;
    std::int32_t m_partIndex = -1;
    std::int64_t m_maxPartLength = -1;
    // While running: the consumer's position in the part, where the thread
    // started, and the source's total position minus the part position.
    std::int64_t m_position = 0;
    std::int64_t m_startPosition = 0;
    std::int64_t m_totalBase = 0;
    // Bytes read straight from the source in the current part.
    std::int64_t m_directBytes = 0;
};

} // namespace korarc
