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
        const auto expected =
            static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(length)));
        EXPECT_EQ(korarc::crc32Update(0, data.data(), length), expected);
        const std::size_t split = length / 3;
        const std::uint32_t first = korarc::crc32Update(0, data.data(), split);
        EXPECT_EQ(korarc::crc32Update(first, data.data() + split, length - split), expected);
    }
}

// Combining must give the CRC of the joined bytes, in one step and through a
// precomputed operator, at the split points the streams use (empty second
// part, one byte, a package) and for a negative length, which counts as 0.
TEST(Crc, CombinesPartsIntoTheCrcOfTheWhole)
{
    std::vector<std::uint8_t> data(70000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 131U + 7U);
    }
    for (const std::size_t split : {0UL, 1UL, 16UL, 65536UL, 69999UL, 70000UL}) {
        SCOPED_TRACE(split);
        const std::uint32_t whole = korarc::crc32Update(0, data.data(), data.size());
        const std::uint32_t first = korarc::crc32Update(0, data.data(), split);
        const std::uint32_t second =
            korarc::crc32Update(0, data.data() + split, data.size() - split);
        const auto secondLength = static_cast<std::int64_t>(data.size() - split);
        EXPECT_EQ(korarc::crc32Combine(first, second, secondLength), whole);
        EXPECT_EQ(
            korarc::crc32CombineWith(first, second, korarc::crc32CombineOperator(secondLength)),
            whole);
    }
    EXPECT_EQ(korarc::crc32Combine(0x12345678U, 0, -5), 0x12345678U);
}

} // namespace
