/*
 * Puts two injected faults in front of the library's in-memory multi-part stream: a read that
 * fails at a chosen position and a length that differs from the true one. With neither fault set,
 * both overrides pass straight to the base class.
 */
#include "tests/support/MemoryMultiPartStream.h"

#include "container/Error.h"

#include <algorithm>
#include <utility>

namespace zelt::test {

std::vector<std::span<const std::uint8_t>> MemoryParts::views() const
{
    std::vector<std::span<const std::uint8_t>> result;
    result.reserve(parts.size());
    for (const auto& bytes : parts) {
        result.emplace_back(bytes);
    }
    return result;
}

CMemoryMultiPartStream::CMemoryMultiPartStream(std::vector<std::uint8_t> data)
    : CMemoryMultiPartStream(std::vector<std::vector<std::uint8_t>>{std::move(data)})
{}

CMemoryMultiPartStream::CMemoryMultiPartStream(std::vector<std::vector<std::uint8_t>> data)
    : MemoryParts{std::move(data)}, CMemoryMultiPartInputStream(MemoryParts::views())
{}

std::int32_t CMemoryMultiPartStream::read(void* buffer, std::int32_t n)
{
    // With a limit of 10 and the position at 8, a read of 5 is cut to 2; the next one starts at 10
    // and throws.
    if (m_failAfter >= 0 && position() + std::max(n, 0) > m_failAfter) {
        // Deliver what lies before the fault first, as a failing disk would.
        const auto allowed =
            static_cast<std::int32_t>(std::max<std::int64_t>(m_failAfter - position(), 0));
        if (allowed == 0) {
            throw korarc::CError(korarc::ErrorCode::UnexpectedEnd,
                                 "CMemoryMultiPartStream: injected read failure");
        }
        return CMemoryMultiPartInputStream::read(buffer, allowed);
    }
    return CMemoryMultiPartInputStream::read(buffer, n);
}

std::int64_t CMemoryMultiPartStream::length()
{
    // The announced length applies only while a part is open.
    if (m_announcedLength != -2 && partIndex() >= 0) {
        return m_announcedLength;
    }
    return CMemoryMultiPartInputStream::length();
}

} // namespace zelt::test
