#include "container/SHA1Hash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>

namespace {

std::string sha1Hex(const std::string& message)
{
    const korarc::CSHA1Hash hash;
    std::array<std::uint8_t, 20> digest{};
    hash.hash(message.data(), message.size(), digest.data());
    std::ostringstream hex;
    for (const std::uint8_t b : digest) {
        hex << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(b);
    }
    return hex.str();
}

// FIPS 180-2, Appendix A: "abc", the 448-bit message and one million 'a'. The
// empty message's digest is the widely published value (for example in the
// examples of the SHA-1 article of Wikipedia).
TEST(SHA1Hash, MatchesThePublishedDigests)
{
    struct Case
    {
        std::string message;
        const char* digest;
    };
    const auto cases = std::to_array<Case>({
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 20));
        EXPECT_EQ(sha1Hex(c.message), c.digest);
    }
}

TEST(SHA1Hash, HashesExactlyTheGivenLength)
{
    const korarc::CSHA1Hash hash;
    EXPECT_STREQ(hash.name(), "SHA-1");
    EXPECT_EQ(hash.hashSize(), 20);
    std::array<std::uint8_t, 20> digest{};
    const std::string text = "abcdef";
    hash.hash(text.data(), 3, digest.data()); // only "abc"
    EXPECT_EQ(digest[0], 0xa9);
    EXPECT_EQ(digest[19], 0x9d);
}

} // namespace
