/*
 * The tests fix the ownership rules of CSecretBytes: a new buffer is zeroed, a copy is made by an
 * explicit call and has its own storage, and a move hands the storage over and leaves the source
 * empty.
 */
#include "container/Cipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes into a vector so that they can be compared and printed by the test macros.
Bytes contents(const korarc::CSecretBytes& buffer)
{
    return {buffer.bytes().begin(), buffer.bytes().end()};
}

TEST(KeyBuffer, StartsZeroedAndCopiesOnlyOnRequest)
{
    korarc::CSecretBytes key(32);
    EXPECT_EQ(contents(key), Bytes(32, 0));
    // Without a nonzero byte, a fresh zeroed buffer of the same size would pass for a copy.
    key.data()[0] = 0xAB;

    const korarc::CSecretBytes copy = key.copy();
    EXPECT_NE(copy.data(), key.data());
    EXPECT_EQ(contents(copy), contents(key));

    const Bytes source{1, 2, 3};
    EXPECT_EQ(contents(korarc::CSecretBytes(source)), source);
    EXPECT_TRUE(korarc::CSecretBytes().empty());
    EXPECT_TRUE(korarc::CSecretBytes(0).empty());
}

TEST(KeyBuffer, MovingHandsOverTheBytesAndEmptiesTheSource)
{
    korarc::CSecretBytes key(Bytes{9, 8, 7});
    // Taken before the move, so that the equal address afterwards proves the storage was handed
    // over and not copied.
    const std::uint8_t* bytes = key.data();
    korarc::CSecretBytes moved(std::move(key));
    EXPECT_EQ(moved.data(), bytes);
    // The moved-from state is part of the contract.
    // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_TRUE(key.empty());
    EXPECT_EQ(key.data(), nullptr); // NOLINT(clang-analyzer-cplusplus.Move)

    // The target already holds a byte, so the assignment has to replace existing contents.
    korarc::CSecretBytes target(Bytes{1});
    target = std::move(moved);
    EXPECT_EQ(contents(target), (Bytes{9, 8, 7}));
    target.clear();
    EXPECT_TRUE(target.empty());
    target.clear(); // twice is harmless
}

} // namespace
