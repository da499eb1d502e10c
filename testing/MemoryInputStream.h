#pragma once

#include "container/Error.h"
#include "container/InputStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace zelt::test {

// A CInputStream over bytes the caller keeps alive, for benchmarks and fuzz
// targets (which link the library only). Options make it unseekable or hide its
// length, as pipes and decompressed streams are.
class CMemoryInputStream final : public korarc::CInputStream
{
public:
    explicit CMemoryInputStream(std::span<const std::uint8_t> data) noexcept : m_data(data) {}
    CMemoryInputStream(const CMemoryInputStream&) = delete;
    CMemoryInputStream& operator=(const CMemoryInputStream&) = delete;

    void setSeekable(bool seekable) noexcept { m_seekable = seekable; }
    void setLengthKnown(bool known) noexcept { m_lengthKnown = known; }
    // Each read produces at most this many bytes (0: no limit).
    void setMaxReadSize(std::int32_t size) noexcept { m_maxRead = size; }

    std::int32_t read(void* buffer, std::int32_t n) override
    {
        std::int64_t count = std::min<std::int64_t>(n, size() - m_position);
        if (m_maxRead > 0) {
            count = std::min<std::int64_t>(count, m_maxRead);
        }
        if (count <= 0) {
            return 0;
        }
        if (buffer != nullptr) {
            std::memcpy(buffer, m_data.data() + m_position, static_cast<std::size_t>(count));
        }
        m_position += count;
        return static_cast<std::int32_t>(count);
    }
    bool isEndOfPart() override { return m_position >= size(); }
    std::int64_t length() override { return m_lengthKnown ? size() : -1; }
    std::int64_t position() override { return m_position; }
    bool isSeekable() override { return m_seekable; }
    void seek(std::int64_t position) override
    {
        if (!m_seekable) {
            throw korarc::CError(korarc::ErrorCode::NotSupported, "CMemoryInputStream: Seek is not supported");
        }
        if (position < 0 || position > size()) {
            throw korarc::CError(korarc::ErrorCode::InvalidArgument, "");
        }
        m_position = position;
    }

private:
    std::int64_t size() const noexcept { return static_cast<std::int64_t>(m_data.size()); }

    std::span<const std::uint8_t> m_data;
    std::int64_t m_position = 0;
    bool m_seekable = true;
    bool m_lengthKnown = true;
    std::int32_t m_maxRead = 0;
};

} // namespace zelt::test
