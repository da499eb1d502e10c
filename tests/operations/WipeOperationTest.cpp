/*
 * Runs the wipe command against real files in a temporary folder, with a scripted user interface
 * in place of a person. A test plants files, queues the answers in the order the boxes will ask
 * for them, runs the command once, and then compares the outcome, the tree left on disk and the
 * recorded boxes. The queue has to fit the machine: some storage brings up an extra warning before
 * the confirmation, so the tests ask wipeLimitationsOf about the same folder first. Failures are
 * provoked with immutable files, links, a fifo and a second hard link.
 */
#include "operations/Commands.h"
#include "operations/QuestionKeys.h"
#include "operations/WipeLimitations.h"
#include "tests/operations/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CHookedUi;
using test::CTempDir;
using test::readFile;
using test::writeFile;

// Fixed head of the confirmation text. The command appends one path per line after it, each ended
// by a newline, including the last.
constexpr const char* kConfirmation =
    "Really wipe these files?\n\nCAUTION: If you proceed then these files will be lost "
    "forever!!!\n\n";

class WipeCommand : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Answers the warning about the storage, where this machine's gives one,
    // then the confirmation.
    void confirm(MessageAnswer answer = MessageAnswer::Yes)
    {
        // The question is put to the same folder that wipe() passes to the command, so the queued
        // answers match the boxes that appear. A missing or surplus Ok would shift each later
        // answer onto the wrong box.
        if (wipeLimitationsOf(m_dir.path().string()).any()) {
            m_ui.answer(MessageAnswer::Ok);
            // Remembered for confirmation() and for tests that count boxes, since the warning
            // moves the confirmation from index 0 to index 1.
            m_warned = true;
        }
        m_ui.answer(answer);
    }

    // The confirmation box, after the warning if there was one.
    test::Shown confirmation() const
    {
        const auto boxes = m_ui.messageBoxes();
        const std::size_t index = m_warned ? 1 : 0;
        // A fatal assertion cannot be used in a function that returns a value, so this records a
        // failure and hands back an empty box instead of reading past the end.
        if (boxes.size() <= index) {
            ADD_FAILURE() << "no confirmation was shown";
            return {};
        }
        return boxes[index];
    }

    // Runs the command without an owner window. Answers must already be queued through confirm()
    // or m_ui when this is called.
    CommandOutcome wipe(const std::vector<std::string>& items)
    {
        return RunWipeCommand(m_ui, nullptr, m_protected, m_dir.path().string(), items);
    }

    CTempDir m_dir;
    CHookedUi m_ui;
    // Stays empty in these tests, so no item is held back for being on it.
    CProtectedItemList m_protected;
    bool m_warned = false;
};

// Covers the plain success case: a selection of one file and one nested folder, with a neighbour
// that was not selected.
TEST_F(WipeCommand, RemovesTheFilesAndThenTheFoldersOfTheSelection)
{
    fs::create_directories(m_dir / "top/mid/inner");
    writeFile(m_dir / "top/a.txt", "alpha");
    writeFile(m_dir / "top/mid/b.txt", "beta");
    // An empty file has no bytes to overwrite but still goes through the same steps, and gets its
    // own status line below.
    writeFile(m_dir / "top/mid/inner/c.txt", "");
    writeFile(m_dir / "single.txt", "single");
    writeFile(m_dir / "untouched.txt", "stays");
    confirm();

    EXPECT_EQ(wipe({path("single.txt"), path("top")}), CommandOutcome::Completed);

    // One remaining entry proves two things at once: the selected folder went with its contents,
    // and the unselected file was not touched.
    EXPECT_EQ(test::treeOf(m_dir.path()), std::vector<std::string>{"untouched.txt"});
    const test::Shown box = confirmation();
    EXPECT_EQ(box.key, kWipeConfirmationKey);
    EXPECT_EQ(box.caption, "Really wipe?");
    EXPECT_EQ(box.buttons, MessageButtons::YesNo);
    EXPECT_EQ(box.icon, MessageIcon::Warning);
    // Enter alone must not wipe.
    EXPECT_EQ(box.defaultAnswer, MessageAnswer::No);
    // The folder is expanded into its contents, with each folder listed ahead of what it holds.
    // That makes seven lines, below the limit of twenty, so no "..." follows.
    EXPECT_EQ(box.text, std::string(kConfirmation) + path("single.txt") + "\n" + path("top") +
                            "\n" + path("top/a.txt") + "\n" + path("top/mid") + "\n" +
                            path("top/mid/b.txt") + "\n" + path("top/mid/inner") + "\n" +
                            path("top/mid/inner/c.txt") + "\n");
    // Files in list order, then the folders from the inside out.
    EXPECT_EQ(m_ui.statusTexts(),
              (std::vector<std::string>{"Wiping file '" + path("single.txt") + "'...",
                                        "Wiping file '" + path("top/a.txt") + "'...",
                                        "Wiping file '" + path("top/mid/b.txt") + "'...",
                                        "Wiping file '" + path("top/mid/inner/c.txt") + "'...",
                                        "Deleting folder '" + path("top/mid/inner") + "'...",
                                        "Deleting folder '" + path("top/mid") + "'...",
                                        "Deleting folder '" + path("top") + "'..."}));
}

// Tries both sides of the limit: 19 and 20 files are listed in full, while 21 and 25 show the
// first twenty and then a single "..." line.
TEST_F(WipeCommand, ListsTwentyEntriesInTheConfirmationAndSumsUpTheRest)
{
    for (const std::size_t count : {19UL, 20UL, 21UL, 25UL}) {
        SCOPED_TRACE(count);
        // A fresh port for each count keeps answers and boxes of one round out of the next. The
        // fixture's confirm() writes to m_ui, so the answers are queued by hand here.
        CHookedUi ui;
        std::vector<std::string> items;
        std::string expected = kConfirmation;
        for (std::size_t index = 0; index < count; ++index) {
            // Two digits, so that the names sort in the order they are made.
            const std::string name = (index < 10 ? "f0" : "f") + std::to_string(index) + ".txt";
            writeFile(m_dir / name, "x");
            items.push_back(path(name));
            // With 21 files, f00.txt to f19.txt are named, and f20.txt is covered by the "..."
            // added after the loop.
            if (index < 20) {
                expected += path(name) + "\n";
            }
        }
        if (count > 20) {
            expected += "...\n";
        }
        if (wipeLimitationsOf(m_dir.path().string()).any()) {
            ui.answer(MessageAnswer::Ok);
        }
        ui.answer(MessageAnswer::No);

        EXPECT_EQ(RunWipeCommand(ui, nullptr, m_protected, m_dir.path().string(), items),
                  CommandOutcome::Aborted);

        // The last box is the confirmation whether or not a storage warning came before it,
        // because answering No ends the command there.
        EXPECT_EQ(ui.messageBoxes().back().text, expected);
        EXPECT_EQ(test::treeOf(m_dir.path()).size(), count); // No touches nothing
        // Empties the folder again, so that the tree size checked above counts the files of one
        // round.
        for (const std::string& item : items) {
            fs::remove(item);
        }
    }
}

// c.txt cannot be wiped (it is immutable) and the user keeps it: its folder
// and every folder above it stay; its siblings and side folders go.
TEST_F(WipeCommand, KeepsAnIgnoredFileAndEveryFolderAboveIt)
{
    fs::create_directories(m_dir / "top/mid/inner");
    fs::create_directories(m_dir / "top/side");
    writeFile(m_dir / "top/a.txt", "alpha");
    writeFile(m_dir / "top/mid/b.txt", "beta");
    writeFile(m_dir / "top/mid/inner/c.txt", "kept");
    writeFile(m_dir / "top/mid/inner/d.txt", "delta");
    writeFile(m_dir / "top/side/e.txt", "epsilon");
    test::CImmutableFile immutable(m_dir / "top/mid/inner/c.txt");
    // Setting the flag takes both a file system that supports it and the privilege to do so.
    // Without it the file would simply be wiped and the test would prove nothing.
    if (!immutable.isSet()) {
        GTEST_SKIP() << "the file system does not take the immutable flag";
    }
    confirm();
    // Queued after the confirmation, for the single error box that the immutable file causes.
    m_ui.answer(MessageAnswer::Ignore);

    EXPECT_EQ(wipe({path("top")}), CommandOutcome::SomeSkipped);

    // The failure does not end the run: d.txt, which comes after c.txt, is gone as well, and so is
    // the emptied folder top/side.
    EXPECT_EQ(test::treeOf(m_dir.path()),
              (std::vector<std::string>{"top", "top/mid", "top/mid/inner", "top/mid/inner/c.txt"}));
    // The name surviving is not enough; the content must not have been overwritten either.
    EXPECT_EQ(readFile(m_dir / "top/mid/inner/c.txt"), "kept");
    const auto boxes = m_ui.messageBoxes();
    ASSERT_FALSE(boxes.empty());
    // Folders are handled after the files, so the file's error being the last box also shows that
    // the folders left behind raised none of their own.
    EXPECT_EQ(boxes.back().text, "Error deleting the file " + path("top/mid/inner/c.txt") +
                                     ".\n\nPlease make sure that the file is not used by another "
                                     "application.");
    EXPECT_EQ(boxes.back().caption, "Delete Error");
    EXPECT_EQ(boxes.back().buttons, MessageButtons::AbortRetryIgnore);
}

TEST_F(WipeCommand, StopsAtOnceWhenTheUserAborts)
{
    writeFile(m_dir / "a.txt", "alpha");
    writeFile(m_dir / "b.txt", "beta");
    // The flag is lifted when this object is destroyed. As a local it goes before the fixture's
    // temporary folder, which could not be removed while the flag is set.
    test::CImmutableFile immutable(m_dir / "a.txt");
    if (!immutable.isSet()) {
        GTEST_SKIP() << "the file system does not take the immutable flag";
    }
    confirm();
    m_ui.answer(MessageAnswer::Abort);

    EXPECT_EQ(wipe({path("a.txt"), path("b.txt")}), CommandOutcome::Aborted);

    // The file a.txt comes first in the list, so b.txt keeping its data shows that Abort ended the
    // run before the next file.
    EXPECT_EQ(readFile(m_dir / "b.txt"), "beta");
}

// The scripted port, running an action just before it shows a "Delete Error"
// box: the moment the user fixes the cause and says Retry.
class CFixingUi : public CHookedUi
{
public:
    // Left empty, the port behaves just like its base class.
    std::function<void()> beforeDeleteError;

    MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon icon) override
    {
        // Runs before the base class hands out the scripted answer, so the cause is already gone
        // when the command receives Retry and tries again.
        if (beforeDeleteError && caption == "Delete Error") {
            beforeDeleteError();
        }
        return CHookedUi::messageBox(owner, textKey, text, caption, buttons, icon);
    }
};

TEST_F(WipeCommand, WipesAFileOnRetryOnceTheCauseIsGone)
{
    writeFile(m_dir / "a.txt", "alpha");
    // Held by pointer so that the hook can end the flag in the middle of the command instead of at
    // the end of the test.
    auto immutable = std::make_unique<test::CImmutableFile>(m_dir / "a.txt");
    if (!immutable->isSet()) {
        GTEST_SKIP() << "the file system does not take the immutable flag";
    }
    CFixingUi ui;
    if (wipeLimitationsOf(m_dir.path().string()).any()) {
        ui.answer(MessageAnswer::Ok);
    }
    ui.answer(MessageAnswer::Yes).answer(MessageAnswer::Retry);
    // Captures by reference, which holds because the hook runs during the call below, while both
    // objects exist. A second error box would reset an empty pointer, which does nothing.
    ui.beforeDeleteError = [&] { immutable.reset(); };

    // A file that succeeds on a later try counts as done, so the outcome is Completed and not
    // SomeSkipped.
    EXPECT_EQ(RunWipeCommand(ui, nullptr, m_protected, m_dir.path().string(), {path("a.txt")}),
              CommandOutcome::Completed);

    EXPECT_FALSE(fs::exists(m_dir / "a.txt"));
}

// Links are dropped from the selection, so the folders that hold them cannot
// be emptied; the user keeps them.
TEST_F(WipeCommand, NeverWipesThroughASymbolicLink)
{
    fs::create_directories(m_dir / "outside");
    writeFile(m_dir / "outside/target.txt", "target");
    fs::create_directories(m_dir / "sel/linked");
    // One link to a file and one to a folder, both leading out of the selection to target.txt.
    // Following either would change or remove that file.
    fs::create_symlink(m_dir / "outside/target.txt", m_dir / "sel/link.txt");
    fs::create_directory_symlink(m_dir / "outside", m_dir / "sel/linked/folder");
    writeFile(m_dir / "sel/own.txt", "own");
    m_ui.answer(MessageAnswer::Ok); // the validation's report of the links
    confirm();

    EXPECT_EQ(wipe({path("sel")}), CommandOutcome::SomeSkipped);

    EXPECT_EQ(readFile(m_dir / "outside/target.txt"), "target");
    // The folder link appears as a plain entry with nothing below it, and own.txt, the one regular
    // file in the selection, is gone.
    EXPECT_EQ(test::treeOf(m_dir / "sel"),
              (std::vector<std::string>{"link.txt", "linked", "linked/folder"}));
}

// Entries the validation dropped stay, and their folders with them, without a
// box: the user was told about them before confirming.
TEST_F(WipeCommand, KeepsFoldersHoldingDroppedEntriesWithoutAsking)
{
    struct Case
    {
        const char* name;
        std::function<void(const fs::path& where)> plant;
    };
    // The link's target does not exist, and the fifo is neither file nor folder. A failed mkfifo
    // assertion leaves just the lambda, so the case would still run on with its failure recorded.
    const std::vector<Case> cases = {
        {"dangling link", [](const fs::path& where) { fs::create_symlink("nowhere", where); }},
        {"fifo", [](const fs::path& where) { ASSERT_EQ(::mkfifo(where.c_str(), 0600), 0); }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case gets its own folder, because the one before is expected to stay on disk.
        const std::string selected = std::string("sel ") + testCase.name;
        fs::create_directories(m_dir / selected / "inner");
        writeFile(m_dir / selected / "inner/a.txt", "alpha");
        testCase.plant(m_dir / selected / "inner/dropped");
        // The fixture's port collects boxes across both cases, so each case is judged by the
        // difference.
        const std::size_t boxesBefore = m_ui.messageBoxes().size();
        m_ui.answer(MessageAnswer::Ok); // the validation's report of the dropped entry
        confirm();

        EXPECT_EQ(wipe({path(selected)}), CommandOutcome::SomeSkipped);

        EXPECT_EQ(test::treeOf(m_dir / selected),
                  (std::vector<std::string>{"inner", "inner/dropped"}));
        // The report of the dropped entry and the confirmation, nothing more.
        EXPECT_EQ(m_ui.messageBoxes().size() - boxesBefore, m_warned ? 3U : 2U);
    }
}

// Names joined by a hard link share one set of data, so overwriting through the selected name
// would destroy the content seen through the other.
TEST_F(WipeCommand, RefusesAFileWithOtherNamesAndLeavesItsDataWhole)
{
    fs::create_directories(m_dir / "sel");
    fs::create_directories(m_dir / "other");
    writeFile(m_dir / "sel/a.txt", "shared");
    writeFile(m_dir / "sel/b.txt", "beta");
    // The second name lies outside the selection.
    fs::create_hard_link(m_dir / "sel/a.txt", m_dir / "other/b");
    confirm();
    m_ui.answer(MessageAnswer::Ok);

    EXPECT_EQ(wipe({path("sel")}), CommandOutcome::SomeSkipped);

    // Read through the outside name, which would show an overwrite even if the selected name had
    // been deleted.
    EXPECT_EQ(readFile(m_dir / "other/b"), "shared");
    EXPECT_EQ(readFile(m_dir / "sel/a.txt"), "shared");
    // The refusal concerns one file; its sibling in the same folder is still wiped.
    EXPECT_FALSE(fs::exists(m_dir / "sel/b.txt"));
    const auto boxes = m_ui.messageBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().key, "zelt.hardLinked.wipeText");
    EXPECT_NE(boxes.back().text.find(path("sel/a.txt")), std::string::npos);
}

} // namespace
} // namespace zelt
