/*
 * Passes a source's bytes to the consumer through blocks that circulate between two queues: run()
 * takes a block from m_free, fills it and appends it to m_ready, while nextBlock() takes the front
 * one and recycleCurrent() gives it back. m_mutex guards the queues, the two flags and the error;
 * the current block and m_position belong to the consumer alone. m_running decides whether simple
 * queries answer from the values start() saved or from the source. Calls that need the source
 * itself stop the thread first, and a later read() starts it again once m_directBytes has reached
 * the limit.
 */
#include "container/ReadAheadStream.h"

#include "container/Error.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace korarc {

// The cast selects the one-part overload, which checks the geometry; without it the constructor
// would delegate to itself. m_parts is then set, which turns on the part queries.
CReadAheadStream::CReadAheadStream(CMultiPartInputStream& source, std::size_t blockSize,
                                   std::size_t blocks)
    : CReadAheadStream(static_cast<CInputStream&>(source), blockSize, blocks)
{
    m_parts = &source;
}

CReadAheadStream::CReadAheadStream(CInputStream& source, std::size_t blockSize, std::size_t blocks)
    : m_source(source), m_parts(nullptr), m_blockSize(blockSize), m_blocks(blocks)
{
    // The upper bound keeps a whole block within the std::int32_t count that run() passes to the
    // source's read().
    if (blockSize < 1 || blocks < 1 ||
        blockSize > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        throw CError(ErrorCode::InvalidArgument, "CReadAheadStream: invalid block geometry.");
    }
}

CReadAheadStream::~CReadAheadStream()
{
    stop();
}

void CReadAheadStream::start()
{
    // m_running is still false here, so partIndex(), maxPartLength() and totalPosition() ask the
    // source. It must become true only after these values are saved, and no thread uses the source
    // yet.
    m_length = m_source.length();
    m_seekable = m_source.isSeekable();
    m_partIndex = partIndex();
    m_maxPartLength = maxPartLength();
    m_position = m_source.position();
    m_startPosition = m_position;
    // With a total position of 6048576 and a part position of 1048576 the base is 5000000, and
    // totalPosition() then follows the consumer by adding m_position.
    m_totalBase = totalPosition() - m_position;
    m_stopRequested = false;
    m_finished = false;
    m_error = nullptr;
    m_produced = 0;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void CReadAheadStream::stop()
{
    if (m_thread.joinable()) {
        {
            // Set under the lock so that the thread cannot miss it between testing its condition
            // and going to sleep. A thread busy reading sees it only after its current block, so
            // the join can last that long.
            const std::lock_guard lock(m_mutex);
            m_stopRequested = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    m_running = false;
    // Unread blocks return to m_free instead of being dropped, because m_allocated keeps its count
    // over restarts; a lost buffer would shrink the allowance for good.
    while (!m_ready.empty()) {
        m_free.push_back(std::move(m_ready.front()));
        m_ready.pop_front();
    }
    if (m_current.size > 0) {
        m_current.size = 0;
        m_free.push_back(std::move(m_current));
    }
    m_current = {};
    m_currentOffset = 0;
}

void CReadAheadStream::quiesce()
{
    if (!m_running) {
        return;
    }
    // Once the thread has ended, what it produced and met can be read.
    stop();
    // True when the thread read more than the consumer took: started at 1048576 with the consumer
    // at 1148576, 100000 bytes were taken, so 262144 produced means the source must go back to
    // 1148576.
    const bool ahead = m_produced > m_position - m_startPosition;
    // Taken out of m_error so that it is raised once here and does not linger in the stopped
    // stream.
    const std::exception_ptr error = std::exchange(m_error, nullptr);
    const std::int64_t position = m_position;
    if (error) {
        std::rethrow_exception(error);
    }
    if (ahead) {
        if (!m_seekable) {
            throw CError(ErrorCode::WrongState,
                         "CReadAheadStream: bytes read ahead cannot be given back.");
        }
        m_source.seek(position);
    }
}

void CReadAheadStream::run()
{
    for (;;) {
        Block block;
        {
            std::unique_lock lock(m_mutex);
            // Sleeps while every permitted buffer is filled or in the consumer's hands, which is
            // what bounds the read-ahead. Buffers already made are preferred to new ones.
            m_changed.wait(
                lock, [&] { return m_stopRequested || !m_free.empty() || m_allocated < m_blocks; });
            if (m_stopRequested) {
                return;
            }
            if (!m_free.empty()) {
                block = std::move(m_free.back());
                m_free.pop_back();
            } else {
                ++m_allocated;
            }
        }
        // Only a block not used before has no bytes; it is allocated after the lock is released,
        // so the consumer is not held up.
        if (block.bytes.empty()) {
            block.bytes = CSecretBytes(m_blockSize);
        }
        std::size_t filled = 0;
        bool end = false;
        std::exception_ptr error;
        try {
            // Short reads are joined until the block is full, so only the last block before an end
            // or an error can be partly filled.
            while (filled < m_blockSize) {
                const std::int32_t got = m_source.read(
                    block.bytes.data() + filled, static_cast<std::int32_t>(m_blockSize - filled));
                if (got <= 0) {
                    end = true;
                    break;
                }
                filled += static_cast<std::size_t>(got);
            }
            if (m_hook) {
                m_hook();
            }
        } catch (...) {
            error = std::current_exception();
            // The counters then name where the source failed.
            try {
                if (m_hook) {
                    m_hook();
                }
            } catch (...) {
            }
        }
        {
            const std::lock_guard lock(m_mutex);
            block.size = filled;
            // Bytes read before an end or error are still queued. An empty block goes straight
            // back, since recycleCurrent() passes over blocks of size 0 and would never return it.
            if (filled > 0) {
                m_ready.push_back(std::move(block));
            } else {
                m_free.push_back(std::move(block));
            }
            m_produced += static_cast<std::int64_t>(filled);
            m_error = error;
            m_finished = end || error != nullptr;
        }
        m_changed.notify_all();
        if (end || error) {
            return;
        }
    }
}

void CReadAheadStream::recycleCurrent()
{
    // With the lock held: the thread may fill the block again.
    if (m_current.size > 0 && m_currentOffset == m_current.size) {
        // Moving a Block copies its size, so it is reset first to keep an old count out of m_free.
        m_current.size = 0;
        m_free.push_back(std::move(m_current));
        m_current = {};
        m_currentOffset = 0;
        m_changed.notify_all();
    }
}

bool CReadAheadStream::nextBlock()
{
    std::unique_lock lock(m_mutex);
    recycleCurrent();
    m_changed.wait(lock, [&] { return !m_ready.empty() || m_finished; });
    // Ready blocks come before the error, which keeps the source's order. m_error is left in
    // place, so a further call raises it again.
    if (!m_ready.empty()) {
        m_current = std::move(m_ready.front());
        m_ready.pop_front();
        m_currentOffset = 0;
        return true;
    }
    if (m_error) {
        std::rethrow_exception(m_error);
    }
    return false;
}

std::int32_t CReadAheadStream::read(void* buffer, std::int32_t n)
{
    if (n <= 0) {
        return 0;
    }
    if (!m_running) {
        // Small parts never pay for a thread.
        if (m_directBytes < kDirectBytes) {
            std::int32_t got = 0;
            try {
                got = m_source.read(buffer, n);
            } catch (...) {
                if (m_hook) {
                    m_hook();
                }
                throw;
            }
            // An end reported as a negative count must not lower the total. The limit is tested
            // before each read, so the read that crosses it is still direct and the next one
            // starts the thread.
            m_directBytes += std::max(got, 0);
            if (m_hook) {
                m_hook();
            }
            return got;
        }
        start();
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < n) {
        if (m_currentOffset == m_current.size) {
            bool more = false;
            try {
                more = nextBlock();
            } catch (...) {
                // The bytes already taken go out first; the error stays for
                // the next call.
                if (done > 0) {
                    break;
                }
                throw;
            }
            if (!more) {
                break;
            }
        }
        // With 144 bytes left in the block and 1000 wanted, this round takes 144 and the next
        // takes 856 from the following block.
        const std::size_t take =
            std::min(m_current.size - m_currentOffset, static_cast<std::size_t>(n - done));
        // A null buffer skips the bytes: they are counted and the position advances, but nothing
        // is copied.
        if (out != nullptr) {
            std::memcpy(out + done, m_current.bytes.data() + m_currentOffset, take);
        }
        m_currentOffset += take;
        done += static_cast<std::int32_t>(take);
        m_position += static_cast<std::int64_t>(take);
    }
    return done;
}

bool CReadAheadStream::isEndOfPart()
{
    if (!m_running) {
        return m_source.isEndOfPart();
    }
    if (m_currentOffset < m_current.size) {
        return false;
    }
    {
        // With the current block used up, only the thread can tell whether more follows, so this
        // may wait for its next block or its end.
        std::unique_lock lock(m_mutex);
        recycleCurrent();
        m_changed.wait(lock, [&] { return !m_ready.empty() || m_finished; });
        // A pending error is the consumer's to meet in read().
        return m_ready.empty() && !m_error;
    }
}

std::int64_t CReadAheadStream::length()
{
    return m_running ? m_length : m_source.length();
}

std::int64_t CReadAheadStream::position()
{
    return m_running ? m_position : m_source.position();
}

bool CReadAheadStream::isSeekable()
{
    return m_running ? m_seekable : m_source.isSeekable();
}

void CReadAheadStream::seek(std::int64_t position)
{
    if (!isSeekable()) {
        throw CError(ErrorCode::NotSupported, "CReadAheadStream: Seek is not supported");
    }
    // Uses stop() and not quiesce(), as going back to the consumer's position would be wasted
    // before a move elsewhere. m_directBytes is kept, so the next read after a long run starts the
    // thread at once.
    if (m_running) {
        stop();
        const std::exception_ptr error = std::exchange(m_error, nullptr);
        if (error) {
            std::rethrow_exception(error);
        }
    }
    m_source.seek(position);
}

std::int64_t CReadAheadStream::minPartLength()
{
    quiesce();
    return m_parts != nullptr ? m_parts->minPartLength() : -1;
}

void CReadAheadStream::beginPart(std::int64_t maxPartLength)
{
    if (m_parts == nullptr) {
        throw CError(ErrorCode::NotSupported, "CReadAheadStream: the source has one part.");
    }
    quiesce();
    m_parts->beginPart(maxPartLength);
    m_directBytes = 0;
}

void CReadAheadStream::restart()
{
    quiesce();
    m_directBytes = 0;
}

std::int32_t CReadAheadStream::partIndex()
{
    if (m_running) {
        return m_partIndex;
    }
    return m_parts != nullptr ? m_parts->partIndex() : 0;
}

std::int64_t CReadAheadStream::maxPartLength()
{
    if (m_running) {
        return m_maxPartLength;
    }
    return m_parts != nullptr ? m_parts->maxPartLength() : -1;
}

bool CReadAheadStream::isEndOfStream()
{
    // At the end of the part the consumer has taken all that was produced, so quiesce() has
    // nothing to give back and this works on a source that cannot seek.
    if (!isEndOfPart()) {
        return false;
    }
    quiesce();
    return m_parts == nullptr || m_parts->isEndOfStream();
}

std::int64_t CReadAheadStream::remainingFit(std::int64_t maxPartLength, std::int32_t* count)
{
    quiesce();
    if (m_parts == nullptr) {
        if (count != nullptr) {
            *count = -1;
        }
        return -1;
    }
    return m_parts->remainingFit(maxPartLength, count);
}

std::int64_t CReadAheadStream::totalPosition()
{
    if (m_running) {
        return m_totalBase + m_position;
    }
    return m_parts != nullptr ? m_parts->totalPosition() : m_source.position();
}

std::int64_t CReadAheadStream::partLengthFor(std::int64_t maxPartLength)
{
    // m_parts is the same object as m_source, so the thread must have stopped before it is asked.
    quiesce();
    return m_parts != nullptr ? m_parts->partLengthFor(maxPartLength) : -1;
}

} // namespace korarc
