/*
 * Checks that copying a CError preserves its numeric code (14 for ErrorCode::WrongPart), its extra
 * value and its text, read both through message() and through what().
 */
#include "container/Error.h"

#include <gtest/gtest.h>

namespace {

TEST(Error, CopyKeepsCodeMessageAndExtra)
{
    const korarc::CError original(korarc::ErrorCode::WrongPart, "CArchiveReader: wrong archive part.", 3);
    const korarc::CError copy = original; // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_EQ(copy.code(), 14U);
    EXPECT_EQ(copy.message(), "CArchiveReader: wrong archive part.");
    EXPECT_STREQ(copy.what(), "CArchiveReader: wrong archive part.");
    EXPECT_EQ(copy.extra(), 3U);
}

} // namespace
