#include "cli/CliUi.h"

#include "tests/support/ScriptedUi.h"

#include <gtest/gtest.h>

namespace zelt {
namespace {

using test::CScriptedUi;
using test::ShownKind;

TEST(CliUi, AnswersTheWipeAndOverwriteQuestionsItWasGiven)
{
    struct Case
    {
        const char* name;
        CliAnswers answers;
        MessageButtons buttons;
        const char* caption;
        std::optional<MessageAnswer> given; // nothing: the inner port is asked
    };
    const Case cases[] = {
        {"--yes confirms the wipe",
         {.confirmWipe = true},
         MessageButtons::YesNo,
         "Really wipe?",
         MessageAnswer::Yes},
        {"no --yes: the wipe is asked", {}, MessageButtons::YesNo, "Really wipe?", std::nullopt},
        {"--yes answers no other question",
         {.confirmWipe = true},
         MessageButtons::YesNo,
         "Something else?",
         std::nullopt},
        {"--overwrite",
         {.overwrite = true},
         MessageButtons::YesNoCancel,
         "Overwrite?",
         MessageAnswer::Yes},
        {"--no-overwrite",
         {.overwrite = false},
         MessageButtons::YesNoCancel,
         "Overwrite?",
         MessageAnswer::No},
        {"no overwrite option: asked",
         {.confirmWipe = true},
         MessageButtons::YesNoCancel,
         "Overwrite?",
         std::nullopt},
        {"other buttons under the same caption",
         {.overwrite = true},
         MessageButtons::OkCancel,
         "Overwrite?",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi inner;
        CCliUi ui(inner, c.answers);
        if (!c.given) {
            inner.answer(safeAnswerOf(c.buttons));
        }
        const MessageAnswer answer =
            ui.messageBox(nullptr, "text", c.caption, c.buttons, MessageIcon::Question);
        EXPECT_EQ(answer, c.given.value_or(safeAnswerOf(c.buttons)));
        EXPECT_EQ(inner.messageBoxes().size(), c.given ? 0u : 1u);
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
    const auto forFile = ui.decryptPassword(nullptr);
    ASSERT_TRUE(forFile);
    EXPECT_EQ(forFile->view(), "from a file");
    EXPECT_TRUE(inner.shown().empty());
}

TEST(CliUi, RefusesAPasswordFromTheCommandLineByTheDialogsRules)
{
    struct Case
    {
        const char* password;
        const char* caption;
    };
    const Case cases[] = {
        {"short", "Password too short"},
        {"", "No password"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        CScriptedUi inner;
        CCliUi ui(inner, {.password = CSecretString(c.password)});
        inner.answer(MessageAnswer::Ok);
        EXPECT_FALSE(ui.newPassword(nullptr, false, {}));
        const auto boxes = inner.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, c.caption);
        EXPECT_EQ(inner.shown().size(), 1u); // no dialog of the inner port
    }
}

TEST(CliUi, LeavesEveryOtherDialogToTheInnerPort)
{
    CScriptedUi inner;
    CCliUi ui(inner, {.password = CSecretString("from a file")});
    inner.answerWrongPassword(WrongPasswordChoice::SkipFile).answerCancel();
    EXPECT_EQ(ui.wrongPassword(nullptr, "a.zlenc").choice, WrongPasswordChoice::SkipFile);
    EXPECT_FALSE(ui.outputFolder(nullptr, {}));
    const auto shown = inner.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, ShownKind::WrongPassword);
    EXPECT_EQ(shown[1].kind, ShownKind::OutputFolder);

    CScriptedUi plain;
    CCliUi withoutPassword(plain, {});
    plain.answerPassword("typed");
    EXPECT_EQ(withoutPassword.newPassword(nullptr, false, {})->view(), "typed");
}

} // namespace
} // namespace zelt
