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
    };
    zelt::test::CTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "pw").string();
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

    EXPECT_EQ(korarc::readPasswordFile(dir.path().string(), password, error),
              PasswordFileStatus::CannotRead);
    EXPECT_EQ(error, EISDIR);

    const std::string path = (dir / "long").string();
    std::ofstream(path, std::ios::binary)
        << std::string(korarc::kMaxPasswordFileLine + 1, 'p') << "\n";
    password.assign("stale");
    EXPECT_EQ(korarc::readPasswordFile(path, password, error), PasswordFileStatus::TooLong);
    EXPECT_TRUE(password.empty());
}

} // namespace
