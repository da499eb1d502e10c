#pragma once

#include "testing/MemoryMultiPartInputStream.h"

#include <cstdint>
#include <span>
#include <vector>

namespace zelt::test {

// Holds the bytes of a CMemoryMultiPartStream; a base of its own so that the
// bytes exist before the stream that views them is built.
struct MemoryParts
{
    std::vector<std::vector<std::uint8_t>> parts;
    std::vector<std::span<const std::uint8_t>> views() const;
};

// A CMultiPartInputStream over bytes it owns, one vector per part, with the
// switches of the library's memory stream (unseekable, unknown length, short
// reads) and two faults of its own: announcing a length other than the part's
// true size, and failing once a given number of bytes of a part was read.
class CMemoryMultiPartStream final : private MemoryParts,
                                     public zelt::test::CMemoryMultiPartInputStream
{
public:
    explicit CMemoryMultiPartStream(std::vector<std::uint8_t> data);
    explicit CMemoryMultiPartStream(std::vector<std::vector<std::uint8_t>> parts);

    // length() reports this value instead of the part's size (-2: the size).
    CMemoryMultiPartStream& announceLength(std::int64_t length)
    {
        m_announcedLength = length;
        return *this;
    }
    // Reading past this position of a part raises CError code 4.
    CMemoryMultiPartStream& failAfter(std::int64_t bytes)
    {
        m_failAfter = bytes;
        return *this;
    }

    std::int32_t read(void* buffer, std::int32_t n) override;
    std::int64_t length() override;

    const std::vector<std::uint8_t>& part(std::size_t index) const { return parts.at(index); }

private:
    std::int64_t m_announcedLength = -2;
    std::int64_t m_failAfter = -1;
};

} // namespace zelt::test
