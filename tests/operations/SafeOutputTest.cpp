#include "operations/SafeOutput.h"

#include "tests/operations/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CTempDir;
using test::readFile;
using test::writeFile;

class SafeOutput : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    static void put(CSafeOutput& output, const std::string& text)
    {
        std::error_code error;
        ASSERT_TRUE(output.file().write(
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), error));
    }

    CTempDir m_dir;
};

TEST_F(SafeOutput, LeavesTheFinalNameAsItWasUntilTheCommit)
{
    writeFile(path("out"), "old");
    {
        CSafeOutput output;
        std::error_code error;
        ASSERT_TRUE(output.create(path("out"), error));
        put(output, "new");
        EXPECT_EQ(readFile(path("out")), "old");
        EXPECT_TRUE(fs::path(output.temporaryPath())
                        .filename()
                        .string()
                        .starts_with(kTemporaryOutputPrefix));
        struct stat info
        {};
        ASSERT_EQ(::stat(output.temporaryPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U);
    }
    // Never committed: the temporary file goes, the old one stays.
    EXPECT_EQ(test::treeOf(m_dir.path()), std::vector<std::string>{"out"});
    EXPECT_EQ(readFile(path("out")), "old");

    CSafeOutput output;
    std::error_code error;
    ASSERT_TRUE(output.create(path("out"), error));
    put(output, "new");
    ASSERT_TRUE(output.commit(0640, error)) << error.message();
    EXPECT_EQ(readFile(path("out")), "new");
    EXPECT_EQ(fs::status(path("out")).permissions(), fs::perms(0640));
    EXPECT_EQ(test::treeOf(m_dir.path()), std::vector<std::string>{"out"});
}

TEST_F(SafeOutput, ReplacesALinkAtTheFinalNameOrRefusesAnExistingNameWhenAsked)
{
    writeFile(path("target"), "target");
    fs::create_symlink(path("target"), path("link"));
    CSafeOutput output;
    std::error_code error;
    ASSERT_TRUE(output.create(path("link"), error));
    put(output, "new");
    EXPECT_FALSE(output.commit(0600, error, false));
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_TRUE(fs::is_symlink(path("link")));
    ASSERT_TRUE(output.commit(0600, error));
    EXPECT_FALSE(fs::is_symlink(path("link")));
    EXPECT_EQ(readFile(path("link")), "new");
    EXPECT_EQ(readFile(path("target")), "target");
}

TEST_F(SafeOutput, CleanUpRemovesOnlyLeftoversNoOutputHolds)
{
    CSafeOutput live;
    std::error_code error;
    ASSERT_TRUE(live.create(path("out"), error));
    const std::string prefix(kTemporaryOutputPrefix);
    writeFile(path(prefix + "1"), "left by a kill");
    fs::create_directory(path(prefix + "folder"));
    writeFile(path("other"), "not ours");

    EXPECT_EQ(cleanUpLeftoverOutputs(m_dir.path().string()), 1U);

    EXPECT_TRUE(fs::exists(live.temporaryPath()));
    EXPECT_FALSE(fs::exists(path(prefix + "1")));
    EXPECT_TRUE(fs::is_directory(path(prefix + "folder")));
    EXPECT_EQ(readFile(path("other")), "not ours");
    EXPECT_EQ(cleanUpLeftoverOutputs(path("missing")), 0U);
}

} // namespace
} // namespace zelt
