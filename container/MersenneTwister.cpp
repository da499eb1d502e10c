/*
 * Spreads generator outputs over a buffer, lowest byte first: 0x11223344 is written as 44 33 22
 * 11.
 */
#include "container/MersenneTwister.h"

namespace korarc {

void CMersenneTwister::fill(void* buffer, std::size_t n)
{
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        std::uint32_t value = next();
        for (int i = 0; i < 4 && done < n; ++i) {
            out[done++] = static_cast<std::uint8_t>(value);
            value >>= 8;
        }
    }
}

} // namespace korarc
