/*
 * Checks a user interface that takes its answers from a queue filled beforehand. Message boxes and
 * dialogs draw on the same queue, so answers must be queued in the order the calls will come. What
 * was asked is recorded and read back through messageBoxes, shown and statusTexts. A missing,
 * unfitting or unused answer raises a non-fatal test failure, which the tests here expect and
 * catch with EXPECT_NONFATAL_FAILURE.
 */
#include "tests/support/ScriptedUi.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using zelt::DestinationOk;
using zelt::MessageAnswer;
using zelt::MessageButtons;
using zelt::MessageIcon;
using zelt::OwnerWindow;
using zelt::WrongPasswordChoice;
using zelt::WrongPasswordResult;
using zelt::test::CScriptedUi;
using zelt::test::Shown;
using zelt::test::ShownKind;

// Makes a non-null owner handle from the address of a local int. The tests compare the handle and
// never read through it.
OwnerWindow fakeWindow(int& storage)
{
    return reinterpret_cast<OwnerWindow>(&storage);
}

TEST(ScriptedUi, RecordsEveryBoxWithItsTextsButtonsIconOwnerAndAnswer)
{
    int window = 0;
    CScriptedUi ui;
    // Answers come back first in, first out: the first box gets Retry and the second Ignore.
    ui.answer(MessageAnswer::Retry).answer(MessageAnswer::Ignore);
    EXPECT_EQ(ui.messageBox(fakeWindow(window), "zelt.readError.text",
                            "Error reading from file /x.", "Read Error",
                            MessageButtons::RetryCancel, MessageIcon::Error),
              MessageAnswer::Retry);
    EXPECT_EQ(ui.messageBox(nullptr, {}, "text", "caption", MessageButtons::AbortRetryIgnore,
                            MessageIcon::Error),
              MessageAnswer::Ignore);

    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2U);
    EXPECT_EQ(boxes[0].owner, fakeWindow(window));
    EXPECT_EQ(boxes[0].key, "zelt.readError.text");
    EXPECT_EQ(boxes[0].caption, "Read Error");
    EXPECT_EQ(boxes[0].text, "Error reading from file /x.");
    EXPECT_EQ(boxes[0].buttons, MessageButtons::RetryCancel);
    EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(boxes[0].answer, MessageAnswer::Retry);
    EXPECT_EQ(boxes[1].owner, nullptr);
    EXPECT_EQ(boxes[1].answer, MessageAnswer::Ignore);
}

// A test that runs out of answers must fail, and the code under test must
// get an answer that ends a retry loop.
TEST(ScriptedUi, BoxWithoutQueuedAnswerFailsTheTestAndGetsTheStoppingAnswer)
{
    // Pairs a button set with the answer expected when nothing is queued. None of the expected
    // answers is Retry, so a loop that repeats on Retry comes to an end.
    struct Case
    {
        MessageButtons buttons;
        MessageAnswer given;
    };
    const std::array cases{
        Case{MessageButtons::Ok, MessageAnswer::Ok},
        Case{MessageButtons::OkCancel, MessageAnswer::Cancel},
        Case{MessageButtons::YesNo, MessageAnswer::No},
        Case{MessageButtons::YesNoCancel, MessageAnswer::Cancel},
        Case{MessageButtons::AbortRetryIgnore, MessageAnswer::Abort},
        Case{MessageButtons::RetryCancel, MessageAnswer::Cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.buttons));
        CScriptedUi ui;
        // Starts as a value that no row expects, so the comparison below fails if the call never
        // assigns it.
        MessageAnswer given = MessageAnswer::Retry;
        EXPECT_NONFATAL_FAILURE(
            given = ui.messageBox(nullptr, {}, "text", "Unexpected", c.buttons, MessageIcon::Error),
            "no answer queued for the message box \"Unexpected\"");
        EXPECT_EQ(given, c.given);
    }
}

TEST(ScriptedUi, AnswerThatDoesNotFitFailsTheTest)
{
    {
        CScriptedUi ui;
        // A RetryCancel box has no Yes, so it falls back to Cancel. The unfitting answer must also
        // leave the queue: a leftover one would raise another failure when the port is destroyed
        // at the end of this block.
        ui.answer(MessageAnswer::Yes);
        MessageAnswer given = MessageAnswer::Retry;
        EXPECT_NONFATAL_FAILURE(given =
                                    ui.messageBox(nullptr, {}, "t", "c",
                                                  MessageButtons::RetryCancel, MessageIcon::Error),
                                "the queued button is not one of the message box");
        EXPECT_EQ(given, MessageAnswer::Cancel);
    }
    {
        CScriptedUi ui;
        // Here the kind of answer is wrong, not the button. The password stays queued until
        // decryptPassword takes it below, which also leaves nothing unused at the end of the
        // block.
        ui.answerPassword("secret");
        EXPECT_NONFATAL_FAILURE(
            ui.messageBox(nullptr, {}, "t", "c", MessageButtons::Ok, MessageIcon::None),
            "does not fit the message box");
        // The misplaced answer stays for the dialog it was meant for.
        EXPECT_EQ(ui.decryptPassword(nullptr)->view(), "secret");
    }
}

TEST(ScriptedUi, UnusedAnswersFailTheTestWhenThePortGoes)
{
    // The failure comes from the destructor, so the port has to be created and destroyed inside
    // the statement that the macro watches. One answer and no box give the count of 1.
    EXPECT_NONFATAL_FAILURE(
        {
            CScriptedUi ui;
            ui.answer(MessageAnswer::Ok);
        },
        "1 queued answer(s) were never used");
}

TEST(ScriptedUi, DialogsReturnTheirQueuedResultsOrCancel)
{
    CScriptedUi ui;
    // Eight answers for the eight dialogs below, in the same order. answerCancel fits dialogs of
    // different kinds: it gives both newPassword and discTitle an empty result.
    ui.answerPassword("first-pw")
        .answerCancel()
        .answerWrongPassword(WrongPasswordChoice::Ok, "second-pw")
        .answerWrongPassword(WrongPasswordChoice::SkipFile)
        .answerText("Backup")
        .answerPattern("*.txt", true)
        .answerLanguage(1)
        .answerCancel();

    const auto password = ui.decryptPassword(nullptr);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->view(), "first-pw");
    EXPECT_FALSE(ui.newPassword(nullptr, true, {}));
    const auto retried = ui.wrongPassword(nullptr, "/a/b.zlenc", true);
    EXPECT_EQ(retried.choice, WrongPasswordChoice::Ok);
    EXPECT_EQ(retried.password.view(), "second-pw");
    const auto skipped = ui.wrongPassword(nullptr, "/a/c.zlenc", true);
    EXPECT_EQ(skipped.choice, WrongPasswordChoice::SkipFile);
    EXPECT_TRUE(skipped.password.empty());
    EXPECT_EQ(ui.emailName(nullptr, "My Encrypted Files"), "Backup");
    const auto pattern = ui.selectPattern(nullptr);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(pattern->pattern, "*.txt");
    EXPECT_TRUE(pattern->includeFolders);
    const std::vector<zelt::LanguageRow> rows(2);
    EXPECT_EQ(ui.chooseLanguage(nullptr, rows, 0), 1U);
    EXPECT_FALSE(ui.discTitle(nullptr, "CD/DVD"));

    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 8U);
    EXPECT_EQ(shown[0].kind, ShownKind::DecryptPassword);
    EXPECT_EQ(shown[1].kind, ShownKind::NewPassword);
    EXPECT_TRUE(shown[1].forEncryption);
    EXPECT_FALSE(shown[1].singleEntry);
    EXPECT_EQ(shown[2].kind, ShownKind::WrongPassword);
    EXPECT_EQ(shown[2].text, "/a/b.zlenc");
    EXPECT_EQ(shown[4].kind, ShownKind::EmailName);
    EXPECT_EQ(shown[4].text, "My Encrypted Files");
    EXPECT_EQ(shown[7].kind, ShownKind::DiscTitle);
    EXPECT_EQ(shown[7].text, "CD/DVD");
}

TEST(ScriptedUi, NewPasswordRecordsWhatThePreviousPasswordCheckSaid)
{
    CScriptedUi ui;
    ui.answerPassword("old-password").answerPassword("new-password");
    // The port runs this check on the queued password and records the verdict. A match does not
    // hold the password back: the first call still returns old-password, with matchedPrevious
    // true.
    const zelt::PreviousPasswordCheck check = [](const zelt::CSecretString& password) {
        return password.view() == "old-password";
    };
    EXPECT_EQ(ui.newPassword(nullptr, false, check)->view(), "old-password");
    EXPECT_EQ(ui.newPassword(nullptr, false, check)->view(), "new-password");
    const auto shown = ui.shown();
    ASSERT_EQ(shown.size(), 2U);
    EXPECT_TRUE(shown[0].singleEntry);
    EXPECT_EQ(shown[0].matchedPrevious, true);
    EXPECT_EQ(shown[1].matchedPrevious, false);
}

TEST(ScriptedUi, OutputFolderAsksAgainWhileTheCheckRefuses)
{
    CScriptedUi ui;
    ui.answerText("/read-only").answerText("/writable");
    std::vector<std::string> checked;
    // One call uses up both answers. The check refuses /read-only by returning false, so the
    // dialog takes the next queued text, and /writable ends the loop.
    const auto folder = ui.outputFolder(nullptr, [&](const std::string& path, OwnerWindow) {
        checked.push_back(path);
        return path == "/writable";
    });
    EXPECT_EQ(folder, "/writable");
    EXPECT_EQ(checked, (std::vector<std::string>{"/read-only", "/writable"}));
}

TEST(ScriptedUi, DestinationFollowsTheCheckUntilItAcceptsOrCancels)
{
    struct Case
    {
        const char* name;
        // What the check returns for each offered folder, in order. Stay asks for another folder,
        // Accept returns the current one, and Cancel ends the dialog with no result.
        std::vector<DestinationOk> verdicts;
        std::optional<std::string> result;
    };
    const Case cases[] = {
        {"accepted after a refusal", {DestinationOk::Stay, DestinationOk::Accept}, "/second"},
        {"cancelled by the folder creation", {DestinationOk::Cancel}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi ui;
        ui.answerText("/first");
        // Queued only where a second round follows, since an unused answer would fail the test
        // when the port is destroyed.
        if (c.verdicts.size() > 1) {
            ui.answerText("/second");
        }
        std::size_t asked = 0;
        const auto folder =
            ui.destinationFolder(nullptr, "/from", [&](const std::string&, OwnerWindow) {
                // at() throws if the check is asked more often than the row has verdicts; the
                // count below catches too few calls.
                return c.verdicts.at(asked++);
            });
        EXPECT_EQ(folder, c.result);
        EXPECT_EQ(asked, c.verdicts.size());
        for (const Shown& shown : ui.shown()) {
            EXPECT_EQ(shown.kind, ShownKind::DestinationFolder);
            EXPECT_EQ(shown.text, "/from");
        }
    }
}

TEST(ScriptedUi, SkipFileIsNoAnswerForAWrongPasswordDialogWithoutIt)
{
    CScriptedUi ui;
    ui.answerWrongPassword(WrongPasswordChoice::SkipFile);
    WrongPasswordResult result{.choice = WrongPasswordChoice::Ok, .password = {}};
    EXPECT_NONFATAL_FAILURE(result = ui.wrongPassword(nullptr, "/a.exe", false),
                            "has no such button");
    EXPECT_EQ(result.choice, WrongPasswordChoice::Cancel);
    ASSERT_EQ(ui.shown().size(), 1u);
    EXPECT_FALSE(ui.shown()[0].offerSkip);
}

TEST(ScriptedUi, StatusDialogsRecordTextsAndReportCancelWhenTold)
{
    CScriptedUi ui;
    // Counts the calls to isCancelled: the first two return false and the third true, which then
    // stays, as the fourth shows. The beginAction and setText calls do not count.
    ui.cancelStatusAt(3);
    auto status = ui.createStatusDialog(nullptr);
    status->beginAction("Encrypting 'a'...", 1, 2);
    status->setText("Verifying 'a'...");
    EXPECT_FALSE(status->isCancelled());
    EXPECT_FALSE(status->isCancelled());
    EXPECT_TRUE(status->isCancelled());
    EXPECT_TRUE(status->isCancelled());
    EXPECT_EQ(ui.statusTexts(),
              (std::vector<std::string>{"Encrypting 'a'...", "Verifying 'a'..."}));
    EXPECT_EQ(ui.statusDialogsCreated(), 1U);
}

} // namespace
