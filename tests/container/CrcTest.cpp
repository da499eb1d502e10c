#include "container/Crc.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace {

// Check value of CRC-32 (ISO-HDLC), the catalogue's standard test string.
TEST(Crc, StandardCheckValue)
{
    constexpr std::string_view kCheck = "123456789";
    EXPECT_EQ(korarc::crc32Update(0, kCheck.data(), kCheck.size()), 0xCBF43926U);
}

TEST(Crc, ContinuesAcrossCalls)
{
    constexpr std::string_view kCheck = "123456789";
    std::uint32_t crc = korarc::crc32Update(0, kCheck.data(), 4);
    crc = korarc::crc32Update(crc, kCheck.data() + 4, kCheck.size() - 4);
    EXPECT_EQ(crc, 0xCBF43926U);
    EXPECT_EQ(korarc::crc32Update(0, nullptr, 0), 0U);
}

// The CRC must stay equal to zlib's crc32 for every length and split point,
// because containers written elsewhere were checked with zlib.
TEST(Crc, EqualsZlibForManyLengthsAndSplits)
{
    std::vector<std::uint8_t> data(70000);
    std::uint32_t state = 12345;
    for (auto& byte : data) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    for (const std::size_t length : {0UL, 1UL, 15UL, 16UL, 63UL, 64UL, 255UL, 4097UL, 70000UL}) {
        SCOPED_TRACE(length);
        const auto expected = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(length)));
        EXPECT_EQ(korarc::crc32Update(0, data.data(), length), expected);
        const std::size_t split = length / 3;
        const std::uint32_t first = korarc::crc32Update(0, data.data(), split);
        EXPECT_EQ(korarc::crc32Update(first, data.data() + split, length - split), expected);
    }
}

} // namespace
