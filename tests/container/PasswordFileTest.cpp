/*
 * Writes small files into a temporary directory and checks what readPasswordFile() makes of them:
 * the status it returns, the password it leaves and the system error it reports. The password is
 * filled with "stale" beforehand, so that a call that left the old value in place would show.
 */
#include "container/PasswordFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace {

using korarc::PasswordFileStatus;

// The rules lockmere-cli and zlenc share.
TEST(PasswordFile, ReadsTheFirstLineWithoutItsBreak)
{
    struct Case
    {
        const char* name;
        std::string contents;
        std::string expected;
    };
    // The limit counts the password alone: this many characters followed by a line feed are still
    // read.
    const std::string longest(korarc::kMaxPasswordFileLine, 'p');
    const Case cases[] = {
        {"line feed", "secret\nnext line\n", "secret"},
        {"carriage return and line feed", "secret\r\nnext", "secret"},
        {"no break at all", "secret", "secret"},
        {"only one carriage return trimmed", "secret\r\r\n", "secret\r"},
        {"inner carriage return kept", "se\rcret\n", "se\rcret"},
        {"empty file", "", ""},
        {"empty first line", "\nsecret\n", ""},
        {"spaces kept", "  pass word  \n", "  pass word  "},
        {"longest line allowed", longest + "\n", longest},
        {"byte-order mark dropped", "\xEF\xBB\xBFsecret\r\n", "secret"},
        {"byte-order mark alone", "\xEF\xBB\xBF\n", ""},
        {"byte-order mark kept inside", "se\xEF\xBB\xBF" "cret\n", "se\xEF\xBB\xBF" "cret"},
        {"NUL after the first line ignored", std::string("secret\n\0", 8), "secret"},
    };
    zelt::test::CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "pw").string();
        // The temporary stream closes at the end of the statement, so the contents are in the file
        // before it is read; binary mode keeps the line breaks as given.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
        korarc::CSecretString password("stale");
        int error = -1;
        ASSERT_EQ(korarc::readPasswordFile(path, password, error), PasswordFileStatus::Read);
        EXPECT_EQ(password.view(), c.expected);
        EXPECT_EQ(error, 0);
    }
}

TEST(PasswordFile, RefusesWhatItCannotReadOrWhatIsTooLong)
{
    zelt::test::CTempDir dir;
    korarc::CSecretString password("stale");
    int error = 0;
    EXPECT_EQ(korarc::readPasswordFile((dir / "absent").string(), password, error),
              PasswordFileStatus::CannotOpen);
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(password.empty());

    // The directory itself is given as the file: it exists, so this failure has another status
    // than the absent file.
    EXPECT_EQ(korarc::readPasswordFile(dir.path().string(), password, error),
              PasswordFileStatus::CannotRead);
    EXPECT_EQ(error, EISDIR);

    const std::string path = (dir / "long").string();
    std::ofstream(path, std::ios::binary)
        << std::string(korarc::kMaxPasswordFileLine + 1, 'p') << "\n";
    // Filled again because the first refusal emptied it; the check below would otherwise pass even
    // if TooLong cleared nothing.
    password.assign("stale");
    EXPECT_EQ(korarc::readPasswordFile(path, password, error), PasswordFileStatus::TooLong);
    EXPECT_TRUE(password.empty());
}

// A NUL would end the password wherever it passes as a C string: "secret1\0zzzz"
// would open what "secret1" opens, a leading NUL what the empty key opens.
TEST(PasswordFile, RefusesAFirstLineHoldingNul)
{
    // The lengths are given because a string built from a literal alone would stop at the first
    // NUL: 7 characters, the NUL, 4 more and the line feed make 13. The last case has the NUL
    // right behind a byte-order mark.
    const std::string cases[] = {
        std::string("secret1\0zzzz\n", 13),
        std::string("\0secret\n", 8),
        std::string("\0", 1),
        std::string("\xEF\xBB\xBF\0x", 5),
    };
    zelt::test::CTempDir dir;
    const std::string path = (dir / "pw").string();
    for (const std::string& contents : cases) {
        SCOPED_TRACE(contents.size());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
        korarc::CSecretString password("stale");
        int error = -1;
        EXPECT_EQ(korarc::readPasswordFile(path, password, error), PasswordFileStatus::ContainsNul);
        EXPECT_TRUE(password.empty());
        EXPECT_EQ(error, 0);
    }
}

} // namespace
