#pragma once

// In-memory stand-ins for the archive layer's neighbours: an item whose data
// lies in memory (and whose stream may lie about its length), and a
// multi-part source over archive bytes (what the decrypting stream delivers).
// Header-only and free of GoogleTest, so that benchmarks and fuzz targets can
// use it too.

#include "container/ArchiveItem.h"
#include "container/Error.h"
#include "container/InputStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

namespace zelt::test {

// A CSourceStream over bytes the caller keeps alive. reportedLength is what
// length() claims (normally data.size()).
class CMemorySourceStream final : public korarc::CSourceStream
{
public:
    CMemorySourceStream(std::span<const std::uint8_t> data, std::int64_t reportedLength)
        : m_data(data), m_reportedLength(reportedLength)
    {}

    std::int64_t length() override { return m_reportedLength; }
    std::int32_t read(void* buffer, std::int32_t n) override
    {
        const auto count = static_cast<std::size_t>(
            std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(m_data.size() - m_position)));
        if (buffer != nullptr && count > 0) {
            std::memcpy(buffer, m_data.data() + m_position, count);
        }
        m_position += count;
        return static_cast<std::int32_t>(count);
    }
    std::int32_t skip(std::int32_t n) override { return read(nullptr, n); }
    std::int64_t position() override { return static_cast<std::int64_t>(m_position); }
    bool isEnd() override { return m_position == m_data.size(); }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_position = 0;
    std::int64_t m_reportedLength;
};

// An archive item over bytes the caller keeps alive. By default it reports
// their size; setReportedSize() makes it lie about it, setStreamLength() makes
// its stream lie as well.
class CMemoryArchiveItem final : public korarc::CArchiveItemBase
{
public:
    CMemoryArchiveItem(std::int32_t type, std::string name, std::span<const std::uint8_t> data = {})
        : CArchiveItemBase(type, std::move(name)), m_data(data),
          m_streamLength(static_cast<std::int64_t>(data.size()))
    {
        setSize(static_cast<std::int64_t>(data.size()));
    }

    void setReportedSize(std::int64_t size) { setSize(size); }
    void setStreamLength(std::int64_t length) { m_streamLength = length; }
    int streamsCreated() const { return m_streamsCreated; }

    korarc::SourceStreamPtr createStream() override
    {
        ++m_streamsCreated;
        return korarc::SourceStreamPtr(new CMemorySourceStream(m_data, m_streamLength));
    }

private:
    std::span<const std::uint8_t> m_data;
    std::int64_t m_streamLength;
    int m_streamsCreated = 0;
};

// A multi-part input stream over archive bytes held in memory, one vector per
// part. The first part has already begun, as a decrypting stream's has when a
// reader is put on it; waitForFirstPart() makes the first beginPart() open it
// instead, as a file stream under a decrypting stream expects.
class CMemoryMultiPartSource final : public korarc::CMultiPartInputStream
{
public:
    explicit CMemoryMultiPartSource(std::vector<std::uint8_t> bytes)
    {
        m_parts.push_back(std::move(bytes));
    }
    explicit CMemoryMultiPartSource(std::vector<std::vector<std::uint8_t>> parts)
        : m_parts(std::move(parts))
    {}

    CMemoryMultiPartSource& setSeekable(bool seekable)
    {
        m_seekable = seekable;
        return *this;
    }
    CMemoryMultiPartSource& setLengthKnown(bool known)
    {
        m_lengthKnown = known;
        return *this;
    }
    CMemoryMultiPartSource& waitForFirstPart()
    {
        m_waiting = true;
        return *this;
    }

    std::int32_t read(void* buffer, std::int32_t n) override
    {
        const std::vector<std::uint8_t>& part = m_parts[m_part];
        const auto count = static_cast<std::size_t>(
            std::clamp<std::int64_t>(n, 0, static_cast<std::int64_t>(part.size() - m_position)));
        if (buffer != nullptr && count > 0) {
            std::memcpy(buffer, part.data() + m_position, count);
        }
        m_position += count;
        m_total += static_cast<std::int64_t>(count);
        return static_cast<std::int32_t>(count);
    }
    bool isEndOfPart() override { return m_position == m_parts[m_part].size(); }
    std::int64_t length() override
    {
        return m_lengthKnown ? static_cast<std::int64_t>(m_parts[m_part].size()) : -1;
    }
    std::int64_t position() override { return static_cast<std::int64_t>(m_position); }
    bool isSeekable() override { return m_seekable; }
    void seek(std::int64_t position) override
    {
        if (!m_seekable) {
            throw korarc::CError(korarc::ErrorCode::NotSupported,
                                 "CMemoryMultiPartSource: Seek is not supported");
        }
        if (position < 0 || position > static_cast<std::int64_t>(m_parts[m_part].size())) {
            throw korarc::CError(korarc::ErrorCode::InvalidArgument, "");
        }
        m_total += position - static_cast<std::int64_t>(m_position);
        m_position = static_cast<std::size_t>(position);
    }

    std::int64_t minPartLength() override { return -1; }
    void beginPart(std::int64_t maxPartLength) override
    {
        if (m_waiting) {
            m_waiting = false;
            m_maxPartLength = maxPartLength;
            return;
        }
        if (m_part + 1 >= m_parts.size()) {
            throw korarc::CError(korarc::ErrorCode::NoMoreParts,
                                 "CMemoryMultiPartSource: no more parts");
        }
        ++m_part;
        m_position = 0;
        m_maxPartLength = maxPartLength;
    }
    std::int32_t partIndex() override { return static_cast<std::int32_t>(m_part); }
    std::int64_t maxPartLength() override { return m_maxPartLength; }
    bool isEndOfStream() override { return isEndOfPart() && m_part + 1 == m_parts.size(); }
    std::int64_t remainingFit(std::int64_t, std::int32_t* count) override
    {
        if (count != nullptr) {
            *count = -1;
        }
        return -1;
    }
    std::int64_t totalPosition() override { return m_total; }
    std::int64_t partLengthFor(std::int64_t) override { return -1; }

private:
    std::vector<std::vector<std::uint8_t>> m_parts;
    std::size_t m_part = 0;
    std::size_t m_position = 0;
    std::int64_t m_total = 0;
    std::int64_t m_maxPartLength = -1;
    bool m_seekable = true;
    bool m_lengthKnown = true;
    bool m_waiting = false;
};

} // namespace zelt::test
