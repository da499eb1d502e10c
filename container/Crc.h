#pragma once

#include <cstddef>
#include <cstdint>

namespace korarc {

// The CRC of every chunk, package and frame: zlib's CRC-32 (reflected
// polynomial 0xEDB88320), started from 0 and continued across calls:
//   crc = crc32Update(0, a, n); crc = crc32Update(crc, b, m);
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) noexcept;

// The CRC of A followed by B from crc(A), crc(B) and B's length, without
// another pass over the bytes (zlib's crc32_combine). A negative length is
// taken as 0.
std::uint32_t crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::int64_t lengthB) noexcept;

// The same in two steps, for many combinations with one length: the operator
// depends only on the length (zlib's crc32_combine_gen64 / crc32_combine_op).
std::uint32_t crc32CombineOperator(std::int64_t lengthB) noexcept;
std::uint32_t crc32CombineWith(std::uint32_t crcA, std::uint32_t crcB,
                               std::uint32_t combineOperator) noexcept;

} // namespace korarc
