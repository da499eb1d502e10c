/*
 * Checks which questions CCliUi settles from the command-line options and which it hands to the
 * port it wraps. Each test puts a CScriptedUi behind a CCliUi and calls the outer object. It then
 * compares the returned answer with what the inner port recorded in messageBoxes() or shown().
 * Where the inner port is expected to be asked, its reply is queued before the call, since the
 * call consumes it at once. An empty record therefore shows that the options alone settled the
 * question.
 */
#include "cli/CliUi.h"

#include "operations/QuestionKeys.h"
#include "tests/support/ScriptedUi.h"

#include <gtest/gtest.h>

namespace zelt {
namespace {

using test::CScriptedUi;
using test::ShownKind;

TEST(CliUi, AnswersTheWipeAndOverwriteQuestionsItWasGivenByTheirKey)
{
    // One row is one question put to the wrapper: the options it holds, the box it is asked to
    // show and the answer expected without the user deciding.
    struct Case
    {
        const char* name;
        CliAnswers answers;
        MessageButtons buttons;
        std::string_view key;
        const char* caption;
        std::optional<MessageAnswer> given; // nothing: the inner port is asked
    };
    // Key and buttons must both fit before an option answers: zelt.alreadyEncrypted.text is
    // settled by --yes with OkCancel but asked with AbortRetryIgnore. Captions vary between rows
    // to show that they play no part. The literal for the capital U umlaut is cut in two because
    // the b and e that follow are hex digits and would extend the escape.
    const Case cases[] = {
        {"--yes confirms the wipe",
         {.yes = true},
         MessageButtons::YesNo,
         kWipeConfirmationKey,
         "Really wipe?",
         MessageAnswer::Yes},
        {"whatever the caption says in the current language",
         {.yes = true},
         MessageButtons::YesNo,
         kWipeConfirmationKey,
         "Wirklich l\xC3\xB6schen?",
         MessageAnswer::Yes},
        {"no --yes: the wipe is asked",
         {},
         MessageButtons::YesNo,
         kWipeConfirmationKey,
         "Really wipe?",
         std::nullopt},
        {"--yes answers no other question, even under the same caption",
         {.yes = true},
         MessageButtons::YesNo,
         "zelt.somethingElse.text",
         "Really wipe?",
         std::nullopt},
        {"--yes does not answer the overwrite question",
         {.yes = true},
         MessageButtons::YesNoCancel,
         kOverwriteQuestionKey,
         "Overwrite?",
         std::nullopt},
        {"--yes goes on without the items selection validation ignores",
         {.yes = true},
         MessageButtons::OkCancel,
         "zelt.alreadyEncrypted.text",
         "Items ignored",
         MessageAnswer::Ok},
        {"--yes goes on without a file that is not encrypted",
         {.yes = true},
         MessageButtons::OkCancel,
         "zelt.FileNotEncrypted.text",
         "File not encrypted",
         MessageAnswer::Ok},
        {"--yes goes on without protected items",
         {.yes = true},
         MessageButtons::OkCancel,
         "zelt.osItemsSelected.text",
         "Items ignored",
         MessageAnswer::Ok},
        {"no --yes: ignored items are asked",
         {},
         MessageButtons::OkCancel,
         "zelt.linksSelected.text",
         "Items ignored",
         std::nullopt},
        {"--yes answers no error box",
         {.yes = true},
         MessageButtons::AbortRetryIgnore,
         "zelt.alreadyEncrypted.text",
         "Items ignored",
         std::nullopt},
        {"--overwrite",
         {.overwrite = true},
         MessageButtons::YesNoCancel,
         kOverwriteQuestionKey,
         "Overwrite?",
         MessageAnswer::Yes},
        {"--no-overwrite",
         {.overwrite = false},
         MessageButtons::YesNoCancel,
         kOverwriteQuestionKey,
         "\xC3\x9C"
         "berschreiben?",
         MessageAnswer::No},
        {"--overwrite answers no other question",
         {.overwrite = true},
         MessageButtons::YesNoCancel,
         "zelt.somethingElse.text",
         "Overwrite?",
         std::nullopt},
        {"other buttons under the same key",
         {.overwrite = true},
         MessageButtons::OkCancel,
         kOverwriteQuestionKey,
         "Overwrite?",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi inner;
        CCliUi ui(inner, c.answers);
        // Two kinds of settled question still show a box: those with OkCancel, and those answered
        // No. The first wipe row has given = Yes with YesNo, so this is false and no box may
        // appear. The --no-overwrite row has given = No, so it is true and one box is expected.
        const bool shownAnyway = c.given && (c.buttons == MessageButtons::OkCancel ||
                                             c.given == MessageAnswer::No);
        if (!c.given || shownAnyway) {
            // A reply is queued only for rows that reach the inner port. A notice can only be
            // closed with Ok; a question that is really asked gets safeAnswerOf its buttons, the
            // same value expected below, so the wrapper must hand it back unchanged.
            inner.answer(shownAnyway ? MessageAnswer::Ok : safeAnswerOf(c.buttons));
        }
        const MessageAnswer answer =
            ui.messageBox(nullptr, c.key, "text", c.caption, c.buttons, MessageIcon::Question);
        // For --no-overwrite the inner port replies Ok but the result must still be No: the reply
        // to a notice does not replace the answer from the options.
        EXPECT_EQ(answer, c.given.value_or(safeAnswerOf(c.buttons)));
        const auto boxes = inner.messageBoxes();
        // A box that says what is ignored is still shown, with only its OK.
        ASSERT_EQ(boxes.size(), c.given && !shownAnyway ? 0U : 1U);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes[0].key, c.key); // passed on with the box
            // A settled question must lose its Cancel button on the way, so the user cannot undo
            // what the command line decided; an unsettled one keeps the buttons it came with.
            EXPECT_EQ(boxes[0].buttons, shownAnyway ? MessageButtons::Ok : c.buttons);
        }
    }
}

TEST(CliUi, TakesAPasswordFromTheCommandLineAsTypedAndConfirmed)
{
    CScriptedUi inner;
    CCliUi ui(inner, {.password = CSecretString("from a file")});
    // Even with a previous password that differs, nothing is asked.
    const auto entered = ui.newPassword(nullptr, false, [](const CSecretString&) { return false; });
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->view(), "from a file");
    // The same object is asked a second time, through another method: the first call must not use
    // the password up.
    const auto forFile = ui.decryptPassword(nullptr);
    ASSERT_TRUE(forFile);
    EXPECT_EQ(forFile->view(), "from a file");
    // shown() records message boxes as well as dialogs, so this one check rules out both.
    EXPECT_TRUE(inner.shown().empty());
}

TEST(CliUi, RefusesAPasswordFromTheCommandLineByTheDialogsRules)
{
    struct Case
    {
        const char* password;
        const char* caption;
        const char* key;
    };
    // Each refusal has its own caption and key, so a script or translation can tell them apart.
    const Case cases[] = {
        {"short", "Password too short", "zelt.passwordTooShort.text"},
        {"", "No password", "zelt.enterPassword.text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        CScriptedUi inner;
        CCliUi ui(inner, {.password = CSecretString(c.password)});
        // Closes the refusal box; without a queued reply the inner port would have nothing to
        // answer it with.
        inner.answer(MessageAnswer::Ok);
        // A refused password yields an empty result, not a second try: the size check on shown()
        // below finds the refusal box and no password dialog after it.
        EXPECT_FALSE(ui.newPassword(nullptr, false, {}));
        const auto boxes = inner.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(boxes[0].key, c.key);
        EXPECT_EQ(inner.shown().size(), 1u); // no dialog of the inner port
    }
}

// A password for decrypting opens files made earlier, perhaps under other
// rules: its length is never held against it.
TEST(CliUi, AsksThePasswordOfADecryptCommandAsForDecrypting)
{
    CScriptedUi inner;
    // Three characters are fewer than the five of "short", which the previous test sees refused,
    // so only the decrypting flag can let this one through.
    CCliUi fromFile(inner, {.password = CSecretString("abc"), .decrypting = true});
    const auto given = fromFile.newPassword(nullptr, false, {});
    ASSERT_TRUE(given);
    EXPECT_EQ(given->view(), "abc");
    EXPECT_TRUE(inner.shown().empty());

    // With no password in the options the call goes to the inner port, but as its decrypt dialog,
    // although newPassword was called. The same inner port can be reused because its record was
    // still empty just above.
    CCliUi typed(inner, {.decrypting = true});
    inner.answerPassword("abc");
    const auto entered = typed.newPassword(nullptr, false, {});
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->view(), "abc");
    const auto shown = inner.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, ShownKind::DecryptPassword);
}

TEST(CliUi, NamesTheProgramOrArchiveFromTheCommandLineOrAsksWithTheProposal)
{
    using NameCall = std::optional<std::string> (CCliUi::*)(zelt::OwnerWindow, std::string_view);
    // The pointer to member lets both naming methods run through the same three situations; they
    // differ only in the dialog they open, held in asked.
    struct Case
    {
        const char* name;
        NameCall call;
        ShownKind asked;
    };
    const Case cases[] = {
        {"self-decrypting program", &CCliUi::selfDecryptName, ShownKind::SelfDecryptName},
        {"e-mail archive", &CCliUi::emailName, ShownKind::EmailName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Every block builds its own port, so the record starts empty and the counts below
            // belong to one call.
            CScriptedUi inner;
            CCliUi ui(inner, {.name = "Holiday"});
            // The option wins over the proposal passed in. Comparing the optional directly also
            // fails if it is empty, so no separate check is needed.
            EXPECT_EQ((ui.*c.call)(nullptr, "report_v2_doc"), "Holiday");
            EXPECT_TRUE(inner.shown().empty());
        }
        {
            // An empty name gets the dialog's refusal; nobody can type another.
            CScriptedUi inner;
            CCliUi ui(inner, {.name = ""});
            inner.answer(MessageAnswer::Ok);
            EXPECT_FALSE((ui.*c.call)(nullptr, "report_v2_doc"));
            const auto boxes = inner.messageBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "No name");
        }
        {
            // Without --name the dialog is asked, starting with the proposal.
            CScriptedUi inner;
            CCliUi ui(inner, {});
            inner.answerText("typed");
            EXPECT_EQ((ui.*c.call)(nullptr, "report_v2_doc"), "typed");
            const auto shown = inner.shown();
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].kind, c.asked);
            // The inner dialog must receive the proposal unchanged, while the result is what was
            // typed, not the proposal.
            EXPECT_EQ(shown[0].text, "report_v2_doc");
        }
    }
}

TEST(CliUi, LeavesEveryOtherDialogToTheInnerPort)
{
    CScriptedUi inner;
    CCliUi ui(inner, {.password = CSecretString("from a file")});
    // Replies are queued in the order of the two calls below: the choice for wrongPassword first,
    // then the cancel for outputFolder.
    inner.answerWrongPassword(WrongPasswordChoice::SkipFile).answerCancel();
    // A password from the command line does not settle this question; the user still chooses what
    // happens to the file.
    EXPECT_EQ(ui.wrongPassword(nullptr, "a.zlenc", true).choice, WrongPasswordChoice::SkipFile);
    // A cancelled folder dialog comes back as an empty result.
    EXPECT_FALSE(ui.outputFolder(nullptr, {}));
    const auto shown = inner.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, ShownKind::WrongPassword);
    EXPECT_EQ(shown[1].kind, ShownKind::OutputFolder);

    // A second pair without options shows that newPassword, too, goes to the inner port when there
    // is no password to give.
    CScriptedUi plain;
    CCliUi withoutPassword(plain, {});
    plain.answerPassword("typed");
    EXPECT_EQ(withoutPassword.newPassword(nullptr, false, {})->view(), "typed");
}

} // namespace
} // namespace zelt
