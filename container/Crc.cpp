#include "container/Crc.h"

#include <zlib.h>

#include <algorithm>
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

std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::int64_t lengthB) noexcept
{
    return static_cast<std::uint32_t>(
        crc32_combine64(crcA, crcB, static_cast<z_off64_t>(std::max<std::int64_t>(lengthB, 0))));
}

std::uint32_t crc32CombineOperator(std::int64_t lengthB) noexcept
{
    return static_cast<std::uint32_t>(
        crc32_combine_gen64(static_cast<z_off64_t>(std::max<std::int64_t>(lengthB, 0))));
}

std::uint32_t crc32CombineWith(std::uint32_t crcA, std::uint32_t crcB,
                               std::uint32_t combineOperator) noexcept
{
    return static_cast<std::uint32_t>(crc32_combine_op(crcA, crcB, combineOperator));
}

} // namespace korarc
