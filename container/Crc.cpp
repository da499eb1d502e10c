#include "container/Crc.h"

#include <libdeflate.h>

namespace korarc {

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) noexcept
{
    if (size == 0) {
        return crc;
    }
    // Every byte of a container passes several CRCs on its way through the
    // layers, so the CRC dominates the cost of framing. libdeflate computes the
    // same CRC-32 as zlib's crc32 (same polynomial, same start and continuation
    // convention) with carry-less multiplication, several times faster.
    return libdeflate_crc32(crc, data, size);
}

} // namespace korarc
