#include "container/Secret.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

namespace {

using korarc::CSecretString;

// The key derivation takes the password as a C string: the terminated form
// must follow every change, and an embedded NUL must not shorten the view.
TEST(Secret, SecretStringKeepsItsCStringInStep)
{
    CSecretString text;
    EXPECT_STREQ(text.c_str(), "");
    EXPECT_EQ(text.size(), 0U);
    text.append('a');
    text.append('b');
    EXPECT_STREQ(text.c_str(), "ab");
    EXPECT_EQ(text.view(), "ab");
    text.assign("longer text");
    EXPECT_STREQ(text.c_str(), "longer text");
    EXPECT_EQ(text.size(), 11U);
    text.assign("");
    EXPECT_TRUE(text.empty());
    EXPECT_STREQ(text.c_str(), "");
    text.assign(std::string_view("a\0b", 3));
    EXPECT_EQ(text.view(), std::string_view("a\0b", 3));
    text.clear();
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(std::strlen(text.c_str()), 0U);
}

TEST(Secret, SecretBytesZeroFilledAndMovable)
{
    korarc::CSecretBytes bytes(4);
    ASSERT_EQ(bytes.size(), 4U);
    EXPECT_EQ(bytes.bytes()[0], 0U);
    bytes.data()[0] = 7;
    korarc::CSecretBytes moved(std::move(bytes));
    EXPECT_TRUE(
        bytes.empty()); // NOLINT(bugprone-use-after-move): the state after a move is the point
    EXPECT_EQ(moved.bytes()[0], 7U);
    const korarc::CSecretBytes copy = moved.copy();
    EXPECT_EQ(copy.bytes()[0], 7U);
    moved.clear();
    EXPECT_TRUE(moved.empty());
}

} // namespace
