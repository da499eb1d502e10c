/*
 * Compares the texts for a file's size and creation time with fixed strings, passing the locale in
 * so that the machine's own settings do not matter.
 */
#include "qt/mainwindow/FileListFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zelt {
namespace {

TEST(FileListFormat, RoundsSizesToKilobytesButShowsNoNonEmptyFileAsEmpty)
{
    struct Case
    {
        std::uint64_t bytes;
        const char* shown;
    };
    // Sizes round to the nearest kilobyte, halves upwards: 1535 bytes stay at 1 KB and 1536, which
    // is 1.5 * 1024, become 2 KB. Sizes from 1 to 511 would round to 0 and are raised to 1.
    const Case cases[] = {
        {0, "0 KB"},
        {1, "1 KB"},
        {511, "1 KB"},
        {512, "1 KB"},
        {1535, "1 KB"},
        {1536, "2 KB"},
        {2047, "2 KB"},
        {1024 * 1024, "1024 KB"},
        // No overflow where adding half a kilobyte first would wrap.
        {std::numeric_limits<std::uint64_t>::max(), "18014398509481984 KB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(fileSizeText(c.bytes).toStdString(), c.shown);
    }
}

TEST(FileListFormat, ShowsTheCreationTimeInShortFormatsWithoutSeconds)
{
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    EXPECT_EQ(createdText(when, QLocale(QLocale::German, QLocale::Germany)).toStdString(),
              "04.03.26 05:06");
    const QString english = createdText(when, QLocale(QLocale::English, QLocale::UnitedStates));
    // Only the beginning is compared, which leaves open how the locale writes what follows the
    // minutes.
    EXPECT_TRUE(english.startsWith(QStringLiteral("3/4/26 5:06"))) << english.toStdString();
    EXPECT_FALSE(english.contains(QStringLiteral(":07"))) << english.toStdString();
}

} // namespace
} // namespace zelt
