#include "operations/SafeOutput.h"

#include "operations/Commands.h"
#include "tests/operations/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CHookedUi;
using test::CTempDir;
using test::passwordOf;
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

    // What a run killed while writing leaves: a temporary file nobody holds.
    std::string leaveAsAKillWould(const std::string& folder) const
    {
        const korarc::CFileDescriptor held(
            ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::string name;
        std::error_code error;
        korarc::CFileDescriptor created = createTemporaryAt(held.get(), name, error);
        EXPECT_TRUE(created.isOpen()) << error.message();
        return joinPath(folder, name);
    }

    static std::string joinPath(const std::string& folder, const std::string& name)
    {
        return (fs::path(folder) / name).string();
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

// An output created in a folder held open stays in that folder even when a
// link takes the folder's name meanwhile.
TEST_F(SafeOutput, StaysInTheFolderItWasCreatedInWhateverTakesItsName)
{
    fs::create_directories(m_dir / "out");
    fs::create_directories(m_dir / "elsewhere");
    std::error_code error;
    CSafeOutput output;
    ASSERT_TRUE(output.createAt(
        korarc::CFileDescriptor(::open(path("out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        path("out"), "a.txt", error));
    put(output, "alpha");
    fs::rename(m_dir / "out", m_dir / "moved");
    fs::create_directory_symlink(m_dir / "elsewhere", m_dir / "out");

    ASSERT_TRUE(output.commit(0600, error)) << error.message();

    EXPECT_EQ(readFile(path("moved/a.txt")), "alpha");
    EXPECT_TRUE(fs::is_empty(m_dir / "elsewhere"));
}

TEST_F(SafeOutput, OpensFoldersBeneathWithoutFollowingALink)
{
    fs::create_directories(m_dir / "real");
    fs::create_directory_symlink(m_dir / "real", m_dir / "link");
    const korarc::CFileDescriptor root(
        ::open(m_dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::error_code error;
    bool created = false;

    EXPECT_FALSE(openFolderAt(root.get(), "link", error).isOpen());
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(ensureFolderAt(root.get(), "link", 0755, created, error).isOpen());
    EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels);
    EXPECT_FALSE(created);

    EXPECT_TRUE(ensureFolderAt(root.get(), "new", 0755, created, error).isOpen());
    EXPECT_TRUE(created);
    EXPECT_TRUE(fs::is_directory(m_dir / "new"));
}

// Both ways of creating an output leave names the clean-up knows, and the
// clean-up passes over every output still held and everything that is not a
// regular file of ours.
TEST_F(SafeOutput, CleanUpRemovesOnlyLeftoversNoOutputHolds)
{
    const std::string folder = m_dir.path().string();
    CSafeOutput livePath;
    CSafeOutput liveBeneath;
    std::error_code error;
    ASSERT_TRUE(livePath.create(path("out"), error));
    ASSERT_TRUE(liveBeneath.createAt(
        korarc::CFileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), folder,
        "other-out", error));
    const std::string killed = leaveAsAKillWould(folder);
    const std::string prefix(kTemporaryOutputPrefix);
    writeFile(path(prefix + "1"), "left by a kill");
    fs::create_directory(path(prefix + "folder"));
    fs::create_symlink(path("other"), path(prefix + "link"));
    ASSERT_EQ(::mkfifo(path(prefix + "fifo").c_str(), 0600), 0);
    writeFile(path("other"), "not ours");

    EXPECT_EQ(cleanUpLeftoverOutputs(folder), 2U);

    EXPECT_TRUE(fs::exists(livePath.temporaryPath()));
    EXPECT_TRUE(fs::exists(liveBeneath.temporaryPath()));
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_FALSE(fs::exists(path(prefix + "1")));
    EXPECT_TRUE(fs::is_directory(path(prefix + "folder")));
    EXPECT_TRUE(fs::is_symlink(path(prefix + "link")));
    EXPECT_TRUE(fs::is_fifo(path(prefix + "fifo")));
    EXPECT_EQ(readFile(path("other")), "not ours");
    EXPECT_EQ(cleanUpLeftoverOutputs(path("missing")), 0U);
}

// The files made ahead: as many as the caller wants, in the folder of the key;
// what is not taken is deleted when the key changes or the maker goes, so no
// temporary file outlives the run.
TEST_F(SafeOutput, FilesMadeAheadAreTakenOrDeleted)
{
    fs::create_directory(m_dir / "a");
    fs::create_directory(m_dir / "b");
    const auto partials = [&](const std::string& folder) {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(m_dir / folder)) {
            count += entry.path().filename().string().starts_with(kTemporaryOutputPrefix) ? 1 : 0;
        }
        return count;
    };
    {
        CTemporaryAhead ahead(4);
        EXPECT_FALSE(ahead.take(path("a"))) << "nothing was asked for";
        ahead.prepare(path("a"), 3);
        for (int n = 0; n < 3; ++n) {
            std::optional<CTemporaryAhead::Made> made = ahead.take(path("a"));
            ASSERT_TRUE(made);
            EXPECT_TRUE(made->file.isOpen());
            EXPECT_TRUE(fs::exists(m_dir / "a" / made->name));
            // Held: a clean-up beside the run leaves it.
            EXPECT_EQ(cleanUpLeftoverOutputs(path("a")), 0U);
            EXPECT_EQ(::unlinkat(made->folder.get(), made->name.c_str(), 0), 0);
        }
        EXPECT_FALSE(ahead.take(path("a"))) << "more than were wanted";
        EXPECT_EQ(partials("a"), 0U);

        // Made for one folder and taken for another: deleted.
        ahead.prepare(path("a"), 4);
        EXPECT_FALSE(ahead.take(path("b")));
        ahead.prepare(path("b"), 2);
        ASSERT_TRUE(ahead.take(path("b")));
        // What is left when the maker goes is deleted with it.
    }
    EXPECT_EQ(partials("a"), 0U);
    EXPECT_EQ(partials("b"), 1U) << "only the file taken stays, for its taker to delete";

    // A folder nothing can be made in: the caller is told at once.
    CTemporaryAhead ahead;
    ahead.prepare(path("missing"), 2);
    EXPECT_FALSE(ahead.take(path("missing")));
}

// Whichever command runs next in a folder removes what a killed run of any
// command left there, and leaves what a live run is writing.
// The temporary files are no items of a selected folder either: a complete
// encrypted one is not reported as already encrypted, an empty one is not
// encrypted (the clean-up would take it from under the run), a live one of
// another run is not touched.
TEST_F(SafeOutput, EitherCommandRemovesTheLeftoversOfAKilledRunOfEither)
{
    struct Case
    {
        const char* command;
        std::function<CommandOutcome(CHookedUi&, const std::string& folder)> run;
    };
    const CProtectedItemList protectedItems;
    const std::vector<Case> cases = {
        {"encrypt",
         [&](CHookedUi& ui, const std::string& folder) {
             writeFile(joinPath(folder, "a.txt"), "alpha");
             return RunEncryptCommand(ui, nullptr, protectedItems, false, folder,
                                      {joinPath(folder, "a.txt")}, passwordOf("secret"));
         }},
        {"decrypt",
         [&](CHookedUi& ui, const std::string& folder) {
             test::writeRawContainer(joinPath(folder, "b.zlenc"), {{.name = "b.txt", .data = "b"}},
                                     "secret");
             return RunDecryptCommand(ui, nullptr, protectedItems, folder,
                                      {joinPath(folder, "b.zlenc")}, passwordOf("secret"));
         }},
        {"encrypt-folder",
         [&](CHookedUi& ui, const std::string& folder) {
             writeFile(joinPath(folder, "a.txt"), "alpha");
             writeFile(joinPath(folder, "c.txt"), "gamma");
             return RunEncryptCommand(ui, nullptr, protectedItems, false, folder, {folder},
                                      passwordOf("secret"));
         }},
        {"decrypt-folder",
         [&](CHookedUi& ui, const std::string& folder) {
             test::writeRawContainer(joinPath(folder, "b.zlenc"), {{.name = "b.txt", .data = "b"}},
                                     "secret");
             return RunDecryptCommand(ui, nullptr, protectedItems, folder, {folder},
                                      passwordOf("secret"));
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.command);
        const std::string folder = path(testCase.command);
        fs::create_directories(folder);
        const std::string killed = leaveAsAKillWould(folder);
        const std::string killedComplete = leaveAsAKillWould(folder);
        test::writeRawContainer(killedComplete, {{.name = "d.txt", .data = "delta"}}, "secret");
        CSafeOutput live;
        std::error_code error;
        ASSERT_TRUE(live.create(joinPath(folder, "live"), error));
        CHookedUi ui;

        EXPECT_EQ(testCase.run(ui, folder), CommandOutcome::Completed);

        EXPECT_FALSE(fs::exists(killed));
        EXPECT_FALSE(fs::exists(killedComplete));
        EXPECT_TRUE(fs::exists(live.temporaryPath()));
    }
}

} // namespace
} // namespace zelt
