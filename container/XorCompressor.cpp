#include "container/XorCompressor.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace korarc {

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;

std::uint64_t loadWord(const std::uint8_t* p)
{
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

void storeWord(std::uint8_t* p, std::uint64_t word)
{
    std::memcpy(p, &word, sizeof word);
}

// out[i] = in[i] ^ out[i-1]: a running XOR over the bytes. Byte by byte that is
// one dependent step per byte; eight bytes at a time the prefix XOR inside a
// word is three shift-and-xor steps that do not depend on the previous word,
// and only the XOR with the carried byte links one word to the next.
// Returns the last output byte. in and out may be the same buffer.
std::uint8_t encodeChain(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                         std::uint8_t previous)
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t carry = previous * kEveryByte;
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word = loadWord(in + i);
            word ^= word << 8;
            word ^= word << 16;
            word ^= word << 32;
            const std::uint64_t result = word ^ carry;
            storeWord(out + i, result);
            carry ^= (word >> 56) * kEveryByte;
        }
        previous = static_cast<std::uint8_t>(carry);
    }
    for (; i < n; ++i) {
        previous = static_cast<std::uint8_t>(in[i] ^ previous);
        out[i] = previous;
    }
    return previous;
}

// out[i] = in[i] ^ in[i-1]: no chain at all, so a word is decoded from itself
// and the last byte of the word before. Each word is loaded before it is
// stored, so in and out may be the same buffer. Returns the last input byte.
std::uint8_t decodeChain(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                         std::uint8_t previous)
{
    std::size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::uint64_t last = previous;
        for (; i + 8 <= n; i += 8) {
            const std::uint64_t word = loadWord(in + i);
            storeWord(out + i, word ^ ((word << 8) | last));
            last = word >> 56;
        }
        previous = static_cast<std::uint8_t>(last);
    }
    for (; i < n; ++i) {
        const std::uint8_t y = in[i];
        out[i] = static_cast<std::uint8_t>(y ^ previous);
        previous = y;
    }
    return previous;
}

} // namespace

std::int32_t detail::CXorChain::run(void* out, std::int32_t n, Transform transform) noexcept
{
    if (!m_started || m_finished) {
        return 0;
    }
    const std::int32_t count = std::clamp(n, 0, m_inputLeft);
    if (count > 0) {
        m_previous = transform(m_input, static_cast<std::uint8_t*>(out),
                               static_cast<std::size_t>(count), m_previous);
        m_input += count;
        m_inputLeft -= count;
    }
    if (m_finishRequested && m_inputLeft == 0) {
        m_finished = true;
    }
    return count;
}

std::int32_t CXorCompressor::compress(void* out, std::int32_t n)
{
    return m_chain.run(out, n, encodeChain);
}

std::int32_t CXorDecompressor::decompress(void* out, std::int32_t n)
{
    return m_chain.run(out, n, decodeChain);
}

} // namespace korarc
