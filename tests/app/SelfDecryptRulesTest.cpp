/*
 * Checks the rules behind the dialogs of a self-decrypting file: the password prompt and the
 * choice of a destination folder. Each test calls onOk with what a user would have typed and
 * compares the outcome with the boxes a scripted UI recorded. The folder tests work on real
 * folders below a temporary one, because onOk creates missing folders and notices those it cannot
 * write to.
 */
#include "app/SelfDecryptRules.h"

#include "tests/operations/OperationsTestSupport.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CScriptedUi;

// The variable is static so that each call returns the same address; the owner checks compare the
// result of one call with that of another.
OwnerWindow dialogWindow()
{
    static int window = 0;
    return reinterpret_cast<OwnerWindow>(&window);
}

TEST(InitialPasswordRules, RefusesOnlyAnEmptyPassword)
{
    CScriptedUi ui;
    CInitialPasswordRules rules(ui);
    EXPECT_TRUE(rules.onOk(dialogWindow(), CSecretString("x")));
    // No answer has been queued up to here, as the accepted password must not raise a box.
    EXPECT_TRUE(ui.shown().empty());

    ui.answer(MessageAnswer::Ok);
    EXPECT_FALSE(rules.onOk(dialogWindow(), CSecretString()));
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].key, "zelt.enterPassword.text");
    EXPECT_EQ(boxes[0].text, "Please enter a password.");
    EXPECT_EQ(boxes[0].caption, "No password");
    EXPECT_EQ(boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(boxes[0].owner, dialogWindow());
}

TEST(InitialPasswordRules, NamesTheProductThatMadeTheFile)
{
    CScriptedUi ui;
    const CInitialPasswordRules rules(ui);
    EXPECT_EQ(rules.caption(), "Enter Password");
    EXPECT_EQ(rules.description(), "This self-decrypting file was made with Tarvelin Lockmere "
                                   "2.\n\nhttps://lockmere.example/");
    EXPECT_EQ(rules.passwordLabel(), "Please enter the password:");
}

class DestDirRules : public ::testing::Test
{
protected:
    std::string path(const std::string& relative) const { return (m_dir / relative).string(); }

    test::CTempDir m_dir;
    CScriptedUi m_ui;
};

TEST_F(DestDirRules, AcceptsAWritableFolderAndCreatesAMissingOneLevelByLevel)
{
    fs::create_directory(m_dir / "there");
    CDestDirRules rules(m_ui, path("there"));
    EXPECT_EQ(rules.initialFolder(), path("there"));
    EXPECT_EQ(rules.onOk(dialogWindow(), path("there")), DestinationOk::Accept);
    // Three levels are missing and the path ends in a slash; pressing OK creates the whole chain
    // and still accepts.
    EXPECT_EQ(rules.onOk(dialogWindow(), path("new/deeper/deepest/")), DestinationOk::Accept);
    EXPECT_TRUE(fs::is_directory(m_dir / "new/deeper/deepest"));
    EXPECT_TRUE(m_ui.shown().empty());
}

TEST_F(DestDirRules, RefusesWithTheDialogsMessagesOrCancelsAsTheUserSays)
{
    {
        // The inner block closes the file at once. As "file" is a regular file, "file/sub" cannot
        // be created below it, whatever rights the test runs with.
        std::ofstream file(m_dir / "file");
    }
    fs::create_directory(m_dir / "locked");
    // Being a local, this object is destroyed before the fixture's m_dir, which has to remove the
    // folder afterwards.
    const test::CImmutableFile locked(m_dir / "locked");
    struct Case
    {
        const char* name;
        std::string folder;
        std::optional<MessageAnswer> answer; // to the create-folder box
        DestinationOk outcome;
        const char* key; // of the last box
        const char* caption;
    };
    // The two rows on "file/sub" differ just in the answer: Ignore keeps the dialog open, Abort
    // closes it as cancelled. An empty path and a folder that cannot be written to leave it open.
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt, DestinationOk::Stay, "zelt.CDestDirDialog.noDir", "No path"},
        {"cannot be created, Ignore", path("file/sub"), MessageAnswer::Ignore, DestinationOk::Stay,
         "zelt.createFolderError.text", "Error Creating Folder"},
        {"cannot be created, Abort", path("file/sub"), MessageAnswer::Abort, DestinationOk::Cancel,
         "zelt.createFolderError.text", "Error Creating Folder"},
        {"cannot be written", path("locked"), std::nullopt, DestinationOk::Stay,
         "zelt.CDestDirDialog.readOnlyDir", "Cannot write to folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.folder == path("locked") && !locked.isSet()) {
            continue; // the file system does not take the immutable flag
        }
        CScriptedUi ui;
        // Rows without an answer of their own raise a plain message, which is answered with OK.
        ui.answer(c.answer.value_or(MessageAnswer::Ok));
        CDestDirRules rules(ui, path(""));
        EXPECT_EQ(rules.onOk(dialogWindow(), c.folder), c.outcome);
        const auto boxes = ui.messageBoxes();
        // Exactly one box: a folder that could not be created must not also be reported as one
        // that cannot be written to.
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].key, c.key);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].owner, dialogWindow());
    }
}

TEST_F(DestDirRules, ShowsTheDestinationTexts)
{
    const CDestDirRules rules(m_ui, "/data");
    EXPECT_EQ(rules.caption(), "Choose destination");
    EXPECT_EQ(rules.text(), "Where do you want the decrypted files be stored?");
    EXPECT_EQ(rules.browseTitle(), "Please choose a destination folder.");
}

} // namespace
} // namespace zelt
