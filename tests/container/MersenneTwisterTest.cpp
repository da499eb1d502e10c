/*
 * Checks the random generator against published output values, then checks that filling a byte
 * buffer consumes the same sequence of 32-bit outputs in a fixed byte order, using a second
 * generator with the same seed as the reference.
 */
#include "container/MersenneTwister.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The lowest byte comes first: 0x01020304 becomes 04 03 02 01.
Bytes littleEndian(std::uint32_t value, std::size_t count = 4)
{
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return bytes;
}

// The generator's reference output (Matsumoto and Nishimura's mt19937ar
// init_genrand): seed 5489 gives 3499211612 first and 4123659995 as the
// 10000th output, the check value C++ requires of std::mt19937.
TEST(MersenneTwister, MatchesTheReferenceOutputs)
{
    korarc::CMersenneTwister generator;
    EXPECT_EQ(generator.next(), 3499211612U) << "an unseeded generator uses 5489";
    // Discards outputs 2 to 9999, so the call after the loop returns the 10000th.
    for (int i = 2; i < 10000; ++i) {
        generator.next();
    }
    EXPECT_EQ(generator.next(), 4123659995U);

    generator.seed(5489);
    EXPECT_EQ(generator.next(), 3499211612U) << "seed() starts over";
    EXPECT_EQ(korarc::CMersenneTwister(5489).next(), 3499211612U);
    EXPECT_NE(korarc::CMersenneTwister(0).next(), 3499211612U);
}

TEST(MersenneTwister, FillsFourBytesPerOutputLeastSignificantFirstAndDropsTheRest)
{
    korarc::CMersenneTwister reference(1234);
    const std::uint32_t first = reference.next();
    const std::uint32_t second = reference.next();
    const std::uint32_t third = reference.next();
    const std::uint32_t fourth = reference.next();

    korarc::CMersenneTwister generator(1234);
    Bytes five(5);
    generator.fill(five.data(), 5);
    Bytes expected = littleEndian(first);
    // Five bytes take the whole first output and the lowest byte of the second.
    expected.push_back(static_cast<std::uint8_t>(second));
    EXPECT_EQ(five, expected);

    Bytes four(4);
    generator.fill(four.data(), 4);
    EXPECT_EQ(four, littleEndian(third))
        << "the three unused bytes of the second output are dropped";

    generator.fill(nullptr, 0);
    EXPECT_EQ(generator.next(), fourth) << "filling nothing uses no output";
}

} // namespace
