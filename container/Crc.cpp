#include "container/Crc.h"

#include <zlib.h>

namespace korarc {

std::uint32_t crc32Update(std::uint32_t crc, const void* data, std::size_t size) noexcept
{
    if (size == 0) {
        return crc;
    }
    // crc32_z takes a size_t length, so no slicing at 4 GiB is needed.
    return static_cast<std::uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

} // namespace korarc
