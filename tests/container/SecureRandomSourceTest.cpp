#include "container/SecureRandomSource.h"

#include "tests/support/ExpectCError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SecureRandomSource, GivesDifferentBytesEachTime)
{
    korarc::CSecureRandomSource random;
    Bytes a(64);
    Bytes b(64);
    random.fill(a.data(), a.size());
    random.fill(b.data(), b.size());
    // Equal or all-zero 64-byte draws happen with probability 2^-512.
    EXPECT_NE(a, b);
    EXPECT_NE(a, Bytes(64, 0));
    random.fill(nullptr, 0);
}

// Stands in for an OpenSSL generator that cannot deliver (unseeded, say).
class CFailingRandomSource : public korarc::CSecureRandomSource
{
protected:
    int generate(unsigned char* buffer, int n) override
    {
        std::fill(buffer, buffer + n, 0x55);
        return 0;
    }
};

TEST(SecureRandomSource, RaisesWhenTheGeneratorFails)
{
    CFailingRandomSource random;
    Bytes key(32);
    zelt::test::expectCError([&] { random.fill(key.data(), key.size()); },
                             korarc::ErrorCode::NotSupported,
                             "CSecureRandomSource: no secure random bytes available.");
}

} // namespace
