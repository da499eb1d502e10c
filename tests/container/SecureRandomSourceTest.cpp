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

// Numbers its bytes, so that a byte handed out twice shows.
class CCountingRandomSource : public korarc::CSecureRandomSource
{
public:
    int calls = 0;

protected:
    int generate(unsigned char* buffer, int n) override
    {
        ++calls;
        for (int i = 0; i < n; ++i) {
            buffer[i] = static_cast<unsigned char>(m_next++);
        }
        return 1;
    }

private:
    unsigned m_next = 0;
};

// Short draws share one call of the generator, and no byte is handed out
// twice, whatever the sizes of the draws.
TEST(SecureRandomSource, ShortDrawsShareAGeneratorCallAndNeverRepeatAByte)
{
    CCountingRandomSource random;
    Bytes all;
    for (const std::size_t size : {32U, 16U, 16U, 5U, 11U, 16U, 16U, 16U, 40U, 1U, 64U}) {
        Bytes draw(size);
        random.fill(draw.data(), draw.size());
        all.insert(all.end(), draw.begin(), draw.end());
    }
    // 128 bytes of reserve hold the first eight draws; the next refills it.
    EXPECT_EQ(random.calls, 2);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end())
        << "a byte was handed out twice";

    // A long draw goes to the generator itself.
    Bytes large(100);
    random.fill(large.data(), large.size());
    EXPECT_EQ(random.calls, 3);
}

TEST(SecureRandomSource, RaisesWhenTheGeneratorFails)
{
    CFailingRandomSource random;
    Bytes key(32);
    zelt::test::expectCError([&] { random.fill(key.data(), key.size()); },
                             korarc::ErrorCode::NotSupported,
                             "CSecureRandomSource: no secure random bytes available.");
}

} // namespace
