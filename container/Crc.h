#pragma once

#include <cstddef>
#include <cstdint>

namespace korarc {

// The CRC of every chunk, package and frame: zlib's CRC-32 (reflected
// polynomial 0xEDB88320), started from 0 and continued across calls:
//   crc = crc32Update(0, a, n); crc = crc32Update(crc, b, m);
std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) noexcept;

} // namespace korarc
