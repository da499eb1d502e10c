#include "container/Crc.h"

#include <gtest/gtest.h>

#include <string_view>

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

} // namespace
