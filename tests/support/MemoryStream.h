#pragma once

#include "container/Error.h"
#include "container/InputStream.h"

#include <cstdint>
#include <vector>

namespace zelt::test {

// A CInputStream over bytes held in memory. Options let a test make it
// unseekable, hide its length, hand out at most a few bytes per read, or fail
// once a given number of bytes has been produced.
class CMemoryStream : public korarc::CInputStream
{
public:
    explicit CMemoryStream(std::vector<std::uint8_t> data) : m_data(std::move(data)) {}

    CMemoryStream& setSeekable(bool seekable) { m_seekable = seekable; return *this; }
    CMemoryStream& setLengthKnown(bool known) { m_lengthKnown = known; return *this; }
    // Each read produces at most this many bytes (short reads, as pipes give).
    CMemoryStream& setMaxReadSize(std::int32_t size) { m_maxRead = size; return *this; }
    // Reading past this position raises CError code 4.
    CMemoryStream& failAfter(std::int64_t bytes) { m_failAfter = bytes; return *this; }

    std::int32_t read(void* buffer, std::int32_t n) override;
    bool isEndOfPart() override { return m_position >= static_cast<std::int64_t>(m_data.size()); }
    std::int64_t length() override { return m_lengthKnown ? static_cast<std::int64_t>(m_data.size()) : -1; }
    std::int64_t position() override { return m_position; }
    bool isSeekable() override { return m_seekable; }
    void seek(std::int64_t position) override;

    const std::vector<std::uint8_t>& data() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
    std::int64_t m_position = 0;
    bool m_seekable = true;
    bool m_lengthKnown = true;
    std::int32_t m_maxRead = 0;
    std::int64_t m_failAfter = -1;
};

// Reads a stream to its end (of part) in blocks of blockSize bytes.
std::vector<std::uint8_t> readAll(korarc::CInputStream& stream, std::int32_t blockSize = 4096);

} // namespace zelt::test
