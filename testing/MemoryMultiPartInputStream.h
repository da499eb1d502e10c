/*
 * Serves byte ranges held in memory as a stream made of parts. No part is open at first, so
 * beginPart() has to come before seek() and before a read() that is to deliver bytes; each further
 * call moves on to the next range, even if the current one was not read to its end. One counter
 * holds the position in the part and starts again at zero with a new part, while the other runs on
 * across the parts.
 */
#pragma once

#include "container/Error.h"
#include "container/InputStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace zelt::test {

// A CMultiPartInputStream over byte ranges the caller keeps alive, one range
// per part, for benchmarks, fuzz targets and tests. Options make it unseekable,
// hide its length, or hand out at most a few bytes per read, as file regions,
// pipes and decompressed streams do.
//
// beginPart() past the last range raises ErrorCode::NoMoreParts; reading before the first
// beginPart() produces nothing. Not thread-safe.
class CMemoryMultiPartInputStream : public korarc::CMultiPartInputStream
{
public:
    explicit CMemoryMultiPartInputStream(std::vector<std::span<const std::uint8_t>> parts)
        : m_parts(std::move(parts))
    {}
    explicit CMemoryMultiPartInputStream(std::span<const std::uint8_t> data)
        : CMemoryMultiPartInputStream(std::vector<std::span<const std::uint8_t>>{data})
    {}
    CMemoryMultiPartInputStream(const CMemoryMultiPartInputStream&) = delete;
    CMemoryMultiPartInputStream& operator=(const CMemoryMultiPartInputStream&) = delete;

    void setSeekable(bool seekable) noexcept { m_seekable = seekable; }
    void setLengthKnown(bool known) noexcept { m_lengthKnown = known; }
    // Each read produces at most this many bytes (0: no limit).
    void setMaxReadSize(std::int32_t size) noexcept { m_maxRead = size; }

    std::int32_t read(void* buffer, std::int32_t n) override
    {
        // Before the first part partSize() is 0, so nothing is read, and a negative n stays
        // negative and ends in the return of 0 below. With 10 bytes in the part, position 8 and n
        // = 5, count becomes 2.
        std::int64_t count = std::min<std::int64_t>(n, partSize() - m_position);
        if (m_maxRead > 0) {
            count = std::min<std::int64_t>(count, m_maxRead);
        }
        if (count <= 0) {
            return 0;
        }
        // A null buffer skips: the positions advance as if the bytes had been copied.
        if (buffer != nullptr) {
            std::memcpy(buffer, m_parts[static_cast<std::size_t>(m_partIndex)].data() + m_position,
                        static_cast<std::size_t>(count));
        }
        m_position += count;
        m_totalPosition += count;
        return static_cast<std::int32_t>(count);
    }
    // False before the first beginPart(), although position and size are both 0 then. An empty
    // range is at its end as soon as it begins.
    bool isEndOfPart() override { return m_partIndex >= 0 && m_position >= partSize(); }
    std::int64_t length() override { return m_lengthKnown && m_partIndex >= 0 ? partSize() : -1; }
    std::int64_t position() override { return m_position; }
    bool isSeekable() override { return m_seekable; }
    void seek(std::int64_t position) override
    {
        if (!m_seekable) {
            throw korarc::CError(korarc::ErrorCode::NotSupported,
                         "CMemoryMultiPartInputStream: Seek is not supported");
        }
        if (m_partIndex < 0 || position < 0 || position > partSize()) {
            throw korarc::CError(korarc::ErrorCode::InvalidArgument, "");
        }
        // The total moves by the same signed distance and must be updated while m_position still
        // holds the old value. From position 10 with a total of 110, seek(4) leaves a total of
        // 104.
        m_totalPosition += position - m_position;
        m_position = position;
    }

    std::int64_t minPartLength() override { return -1; }
    void beginPart(std::int64_t maxPartLength) override
    {
        // The cast turns the initial -1 into the largest size_t, and adding 1 wraps it to 0. The
        // first call therefore passes if there is at least one part. The check precedes every
        // change, so a failed call leaves the current part readable.
        if (static_cast<std::size_t>(m_partIndex) + 1 >= m_parts.size()) {
            throw korarc::CError(korarc::ErrorCode::NoMoreParts, "CMemoryMultiPartInputStream: no more parts");
        }
        ++m_partIndex;
        m_maxPartLength = maxPartLength;
        m_position = 0;
    }
    std::int32_t partIndex() override { return m_partIndex; }
    std::int64_t maxPartLength() override { return m_maxPartLength; }
    bool isEndOfStream() override
    {
        return isEndOfPart() && static_cast<std::size_t>(m_partIndex) + 1 == m_parts.size();
    }
    std::int64_t remainingFit(std::int64_t /*maxPartLength*/, std::int32_t* count) override
    {
        if (count != nullptr) {
            *count = -1;
        }
        return -1;
    }
    std::int64_t totalPosition() override { return m_totalPosition; }
    std::int64_t partLengthFor(std::int64_t /*maxPartLength*/) override { return -1; }

private:
    std::int64_t partSize() const noexcept
    {
        return m_partIndex < 0 ? 0
                               : static_cast<std::int64_t>(
                                     m_parts[static_cast<std::size_t>(m_partIndex)].size());
    }

    std::vector<std::span<const std::uint8_t>> m_parts;
    std::int32_t m_partIndex = -1;
    std::int64_t m_maxPartLength = -1;
    std::int64_t m_position = 0;
    std::int64_t m_totalPosition = 0;
    bool m_seekable = true;
    bool m_lengthKnown = true;
    std::int32_t m_maxRead = 0;
};

} // namespace zelt::test
