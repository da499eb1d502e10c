/*
 * Checks how passwords are rated and what the password dialogs decide when OK is pressed, without
 * a real window. The rating half feeds UTF-8 text to free functions and compares strength, length
 * in UTF-16 units, label and colour. The dialog half builds a rules object on a scripted UI,
 * queues the answers to the boxes it should raise, calls onOk with the typed passwords, and
 * compares the result with the recorded boxes. The new-password rules carry state from one onOk to
 * the next, since a wrong single entry turns them into a two-field dialog, so the order of calls
 * matters there.
 */
#include "app/PasswordRules.h"

#include "app/PasswordStrength.h"
#include "tests/support/ScriptedUi.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using zelt::CDecryptPasswordRules;
using zelt::CNewPasswordRules;
using zelt::CSecretString;
using zelt::CWrongPasswordRules;
using zelt::MessageAnswer;
using zelt::MessageButtons;
using zelt::MessageIcon;
using zelt::OkResult;
using zelt::OwnerWindow;
using zelt::PasswordField;
using zelt::PasswordStrength;
using zelt::test::CScriptedUi;
using zelt::test::Shown;

// Strength rating: the dialog's published edge cases first, then one case per
// general-category class and the way UTF-16 units are counted.
TEST(PasswordStrength, RatesByLengthInUtf16UnitsAndCharacterClasses)
{
    struct Case
    {
        const char* name;
        std::string_view password;
        PasswordStrength strength;
    };
    // The rows sit on both sides of each boundary. Seven mixed units are Weak, eight units of
    // lower case and a digit are Medium, and a capital among eight makes them Good. With a
    // capital, digits and punctuation, thirteen units are Good and fourteen are Best. Length alone
    // does not help: forty units of lower case and digits are still Medium.
    const Case cases[] = {
        {"empty", "", PasswordStrength::Weak},
        {"six lower-case letters", "abcdef", PasswordStrength::Weak},
        {"eight lower-case letters: one class", "abcdefgh", PasswordStrength::Weak},
        {"seven lower-case letters and a digit", "abcdefg1", PasswordStrength::Medium},
        {"the same with a capital", "Abcdefg1", PasswordStrength::Good},
        {"sixteen of lower, upper and digits", "Abcdefgh12345678", PasswordStrength::Best},
        {"sixteen of only lower and digits", "abcdefgh12345678", PasswordStrength::Medium},
        {"forty of only lower and digits", "abcdefghijklmnopqrst12345678901234567890",
         PasswordStrength::Medium},
        {"seven units of three classes", "Ab1!xyz", PasswordStrength::Weak},
        {"thirteen units of three classes", "Abcdefghij12!", PasswordStrength::Good},
        {"fourteen units of three classes", "Abcdefghij123!", PasswordStrength::Best},
        {"four classes but short", "aB1!", PasswordStrength::Weak},
        {"space and punctuation are others", "abcd efg", PasswordStrength::Medium},
        // Number categories other than Nd count as digits: Roman numeral (Nl), one half (No).
        {"letter number", "abcdefg\u216B", PasswordStrength::Medium},
        {"other number", "abcdefg\u00BD", PasswordStrength::Medium},
        // Letters other than lower case: title case (Lt), modifier (Lm), other (Lo).
        {"title-case letter", "abcdefg\u01C5", PasswordStrength::Medium},
        {"modifier letter", "abcdefg\u02B0", PasswordStrength::Medium},
        {"CJK ideographs are other letters", "\u5BC6\u7801\u5BC6\u7801\u5BC6\u7801\u5BC6\u7801",
         PasswordStrength::Weak},
        {"lower-case beyond ASCII", "\u00E9\u00E8\u00EA\u00EB\u00E0\u00E2\u00E4\u00E71",
         PasswordStrength::Medium},
        // A code point beyond the BMP is two units, each a surrogate half,
        // which rates as "others" even when the code point is a digit.
        {"bold digit one is two surrogate units", "abcdef\U0001D7CF", PasswordStrength::Medium},
        {"two emoji are four units", "abcd\U0001F600\U0001F600", PasswordStrength::Medium},
        {"three letters and two emoji are seven units", "abc\U0001F600\U0001F600",
         PasswordStrength::Weak},
        {"ill-formed UTF-8 is one replacement unit", "abcdefg\xFF", PasswordStrength::Medium},
    };
    // The surrogate rows show why units are counted and not code points: six letters and one bold
    // digit are 6 + 2 = 8 units and reach Medium, while as seven characters they would be too
    // short. Three letters and two emoji take eleven bytes but only 3 + 4 = 7 units, so they stay
    // Weak.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zelt::ratePasswordStrength(c.password), c.strength);
    }
}

TEST(PasswordStrength, CountsUtf16CodeUnits)
{
    struct Case
    {
        std::string_view utf8;
        std::size_t units;
    };
    // A truncated three-byte sequence counts as one unit, not one per byte, and a combining accent
    // is not merged with its letter, so "e" plus the accent gives 2. The literal with the invalid
    // byte is split because a hex escape takes in all hex digits that follow, and the "b" would
    // become part of it.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\u00E9t\u00E9", 3},
        {"\u5BC6\u7801", 2},
        {"\U0001F600", 2},
        {"a\xFF"
         "b",
         3},
        {"\xE2\x82", 1},
        {"e\xCC\x81", 2},
    };
    for (const Case& c : cases) {
        // PrintToString quotes the value and escapes unprintable bytes, which keeps the ill-formed
        // rows readable in a failure message.
        SCOPED_TRACE(testing::PrintToString(std::string(c.utf8)));
        EXPECT_EQ(zelt::utf16Length(c.utf8), c.units);
    }
}

TEST(PasswordStrength, HasALabelAndColourPerRating)
{
    struct Case
    {
        PasswordStrength strength;
        const char* text;
        zelt::RgbColour colour;
    };
    // Good and Best share one colour, so the label is what tells these two ratings apart.
    const Case cases[] = {
        {PasswordStrength::Weak, "Weak", {205, 31, 28}},
        {PasswordStrength::Medium, "Medium", {255, 217, 84}},
        {PasswordStrength::Good, "Good", {76, 178, 76}},
        {PasswordStrength::Best, "Best", {76, 178, 76}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zelt::strengthText(c.strength), c.text);
        EXPECT_EQ(zelt::strengthColour(c.strength), c.colour);
    }
}

// The messages the password dialogs show; all are warnings with an OK
// button except "Different password".
struct Message
{
    const char* caption;
    const char* text;
    MessageIcon icon;
};

const Message kNoPassword{"No password", "Please enter a password.", MessageIcon::Warning};
// The six "characters" of this text are counted as UTF-16 units: in the cases below, three
// ideographs are refused and three emoji, at two units each, are accepted.
const Message kTooShort{"Password too short",
                        "The password must be at least 6 characters long for security reasons.",
                        MessageIcon::Warning};
const Message kDifferent{"Different password",
                         "The password you have entered is different than the one you used the "
                         "last time.\n\nPlease enter the password again for confirmation.",
                         MessageIcon::Information};
const Message kNoMatch{"Passwords different",
                       "You entered two different passwords. Please make sure that you enter the "
                       "same password twice in exactly the same way.",
                       MessageIcon::Warning};

// Compares a recorded box with the expected message and also requires that it belongs to the given
// dialog window. The owner may be null when the rules were called without a window. The checks do
// not stop at the first mismatch, so one run reports each field that differs.
void expectBox(const Shown& box, const Message& message, OwnerWindow dialog)
{
    EXPECT_EQ(box.caption, message.caption);
    EXPECT_EQ(box.text, message.text);
    EXPECT_EQ(box.icon, message.icon);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(box.owner, dialog);
}

// The new-password dialog's window, as its front end hands it to the rules.
class NewPasswordRulesTest : public ::testing::Test
{
protected:
    // The address of a member serves as a window handle that is not null and is unique to this
    // fixture; the tests just compare it with the owner of the boxes.
    OwnerWindow dialog() { return reinterpret_cast<OwnerWindow>(&m_window); }

    // A check as the password store builds it from the stored verifier hash;
    // it counts how often it was asked.
    zelt::PreviousPasswordCheck previousIs(std::string previous)
    {
        // The closure keeps a pointer to the fixture, so the rules object holding it must not
        // outlive the test; here each one is a local of the test body. The count goes up before
        // the comparison, so refused passwords are counted too.
        return [this, previous = std::move(previous)](const CSecretString& password) {
            ++m_checks;
            return password.view() == previous;
        };
    }

    CScriptedUi m_ui;
    int m_checks = 0;

private:
    int m_window = 0;
};

// Walks through the order in which onOk looks at the input: first field empty, second field empty,
// first field too short, then the comparison. So "abc" with an empty second field is reported as
// missing and not as too short, and "abcde" against "xyz" is too short and not a mismatch. With a
// single entry the second field is left out, and the previous-password check takes the place of
// the comparison.
TEST_F(NewPasswordRulesTest, OkChecksRunInOrderAndSayWhereTheFocusGoes)
{
    struct Case
    {
        const char* name;
        bool singleEntry; // started with a previous-password check ("previous-1")
        std::string_view first;
        std::string_view second;
        const Message* message; // null: accepted without a message
        // Compared for refused rows only; in the accepted rows the value is just filler.
        PasswordField focus;
    };
    const Case cases[] = {
        {"two fields, first empty", false, "", "secret-1", &kNoPassword, PasswordField::First},
        {"two fields, both empty", false, "", "", &kNoPassword, PasswordField::First},
        {"two fields, second empty", false, "secret-1", "", &kNoPassword, PasswordField::Second},
        {"second empty beats too short", false, "abc", "", &kNoPassword, PasswordField::Second},
        {"five characters even when both match", false, "abcde", "abcde", &kTooShort,
         PasswordField::First},
        {"five UTF-16 units of multi-byte text", false, "\u00E9\u00E9\u00E9\u00E9\u00E9",
         "\u00E9\u00E9\u00E9\u00E9\u00E9", &kTooShort, PasswordField::First},
        {"too short beats a mismatch", false, "abcde", "xyz", &kTooShort, PasswordField::First},
        {"six characters matching", false, "abcdef", "abcdef", nullptr, PasswordField::First},
        {"three units in six bytes are too short", false, "\u5BC6\u7801\u5BC6",
         "\u5BC6\u7801\u5BC6", &kTooShort, PasswordField::First},
        {"three emoji are six units", false, "\U0001F600\U0001F600\U0001F600",
         "\U0001F600\U0001F600\U0001F600", nullptr, PasswordField::First},
        {"mismatch", false, "secret-1", "secret-2", &kNoMatch, PasswordField::Second},
        {"mismatch in case only", false, "Secret-1", "secret-1", &kNoMatch, PasswordField::Second},
        {"single entry, empty", true, "", "", &kNoPassword, PasswordField::First},
        {"single entry, too short", true, "abc", "", &kTooShort, PasswordField::First},
        {"single entry, previous password", true, "previous-1", "", nullptr, PasswordField::First},
        {"single entry, second field ignored", true, "previous-1", "junk", nullptr,
         PasswordField::First},
        {"single entry, another password", true, "another-1", "", &kDifferent,
         PasswordField::Second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A UI of its own for each row, so that the box count of one row does not include the
        // boxes of those before it.
        CScriptedUi ui;
        // A null check means two fields from the start, while a callable one starts the dialog
        // with a single entry.
        CNewPasswordRules rules(ui, false, c.singleEntry ? previousIs("previous-1") : nullptr);
        if (c.message != nullptr) {
            ui.answer(MessageAnswer::Ok);
        }
        const OkResult result =
            rules.onOk(dialog(), CSecretString(c.first), CSecretString(c.second));
        EXPECT_EQ(result.accepted, c.message == nullptr);
        const auto boxes = ui.messageBoxes();
        // An accepted password must not raise a box, and its focus has no meaning, so the row ends
        // here.
        if (c.message == nullptr) {
            EXPECT_TRUE(boxes.empty());
            continue;
        }
        EXPECT_EQ(result.focus, c.focus);
        ASSERT_EQ(boxes.size(), 1U);
        expectBox(boxes[0], *c.message, dialog());
    }
}

TEST_F(NewPasswordRulesTest, PreviousPasswordIsAcceptedAtOnceWithoutConfirmation)
{
    CNewPasswordRules rules(m_ui, false, previousIs("previous-1"));
    EXPECT_TRUE(rules.singleEntry());
    EXPECT_TRUE(rules.onOk(dialog(), CSecretString("previous-1"), {}).accepted);
    // One press of OK asks the check exactly once. It may be costly or have side effects for a
    // caller, so a repeated call would show up here.
    EXPECT_EQ(m_checks, 1);
    EXPECT_TRUE(m_ui.shown().empty());
}

// Follows one rules object through three presses of OK. The first, a password unlike the previous
// one, switches it to two fields; the second fails because the fields differ; the third is
// accepted because they match, although the password is still not the previous one.
TEST_F(NewPasswordRulesTest, DifferentPasswordRevealsTheConfirmationForGood)
{
    CNewPasswordRules rules(m_ui, false, previousIs("previous-1"));
    // Two answers for the two refusals; the accepted third call shows nothing.
    m_ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);

    const OkResult different = rules.onOk(dialog(), CSecretString("another-1"), {});
    EXPECT_FALSE(different.accepted);
    EXPECT_TRUE(different.confirmationRevealed);
    EXPECT_EQ(different.focus, PasswordField::Second);
    EXPECT_FALSE(rules.singleEntry());

    // Now both fields count, and the previous password is not asked about again.
    const OkResult mismatch =
        rules.onOk(dialog(), CSecretString("another-1"), CSecretString("another-2"));
    EXPECT_FALSE(mismatch.accepted);
    // The flag reports the switch and not the state: it is true for the call that reveals the
    // second field and false for the next one, while singleEntry() stays false from then on.
    EXPECT_FALSE(mismatch.confirmationRevealed);
    EXPECT_EQ(mismatch.focus, PasswordField::Second);
    EXPECT_TRUE(
        rules.onOk(dialog(), CSecretString("another-1"), CSecretString("another-1")).accepted);
    EXPECT_FALSE(rules.singleEntry());
    // Still 1 after three calls, because the comparison of the two fields has replaced the check.
    EXPECT_EQ(m_checks, 1);

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2U);
    expectBox(boxes[0], kDifferent, dialog());
    expectBox(boxes[1], kNoMatch, dialog());
}

// Neither an empty entry nor the three units of "pre" reach the check, and both leave the dialog
// with its single field. Only a password that is long enough and fails the check reveals the
// second one.
TEST_F(NewPasswordRulesTest, PreviousPasswordIsNotCheckedBeforeTheLengthIsFine)
{
    CNewPasswordRules rules(m_ui, false, previousIs("previous-1"));
    m_ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);
    EXPECT_FALSE(rules.onOk(dialog(), {}, {}).accepted);
    EXPECT_FALSE(rules.onOk(dialog(), CSecretString("pre"), {}).accepted);
    EXPECT_EQ(m_checks, 0);
    EXPECT_TRUE(rules.singleEntry());
}

TEST_F(NewPasswordRulesTest, ForEncryptionShowsBothFieldsAndItsOwnIntroduction)
{
    // The second argument picks the introduction, and the null check gives two fields in either
    // case.
    const CNewPasswordRules forOutput(m_ui, true, nullptr);
    EXPECT_FALSE(forOutput.singleEntry());
    EXPECT_EQ(forOutput.introduction(),
              "Please enter a password that will be used for encryption.");

    const CNewPasswordRules asDefault(m_ui, false, nullptr);
    EXPECT_FALSE(asDefault.singleEntry());
    EXPECT_EQ(
        asDefault.introduction(),
        "Please enter a password that will be used for encryption and decryption by default.");
}

TEST_F(NewPasswordRulesTest, ShowsTheDialogTexts)
{
    const CNewPasswordRules rules(m_ui, false, nullptr);
    EXPECT_EQ(rules.caption(), "Enter password");
    EXPECT_EQ(rules.warning(), "WARNING:\nDo not lose this password! If you lose it then the data "
                               "you encrypt with it will be gone forever!!!");
    EXPECT_EQ(rules.passwordLabel(), "Please enter the password here:");
    EXPECT_EQ(rules.confirmLabel(), "Enter the same password again for confirmation:");
    EXPECT_EQ(zelt::okButtonText(), "OK");
    EXPECT_EQ(zelt::cancelButtonText(), "Cancel");
    EXPECT_EQ(zelt::skipFileButtonText(), "Skip File");
}

TEST_F(NewPasswordRulesTest, NoMessageEverContainsThePassword)
{
    constexpr std::string_view kTyped = "typed-Secret-77";
    CNewPasswordRules rules(m_ui, false, previousIs("previous-1"));
    m_ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);
    // The two calls go through different messages: the first fails the previous-password check,
    // the second ends in a mismatch, as -77 and -78 differ.
    rules.onOk(dialog(), CSecretString(kTyped), {});
    rules.onOk(dialog(), CSecretString(kTyped), CSecretString("typed-Secret-78"));
    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 2U);
    for (const Shown& box : shown) {
        // Both typed passwords begin with "typed-Secret", so searching for this shared beginning
        // finds either of them, even if it were cut off after that point.
        EXPECT_EQ(box.text.find("typed-Secret"), std::string::npos) << box.text;
        EXPECT_EQ(box.caption.find("typed-Secret"), std::string::npos) << box.caption;
    }
}

// One character is enough to be accepted here, unlike for a new password. The address of a local
// variable is the window handle, and the recorded box must carry it as its owner.
TEST(DecryptPasswordRules, RefusesOnlyAnEmptyPassword)
{
    int window = 0;
    const auto dialog = reinterpret_cast<OwnerWindow>(&window);
    CScriptedUi ui;
    CDecryptPasswordRules rules(ui);
    EXPECT_EQ(rules.caption(), "Tarvelin Lockmere 2 - Decryption Password");
    EXPECT_EQ(rules.text(), "Please enter the password that should be used to decrypt the file.");

    ui.answer(MessageAnswer::Ok);
    const OkResult empty = rules.onOk(dialog, {});
    EXPECT_FALSE(empty.accepted);
    EXPECT_EQ(empty.focus, PasswordField::First);
    // No length rule here: the file decides whether a password fits.
    EXPECT_TRUE(rules.onOk(dialog, CSecretString("x")).accepted);
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    expectBox(boxes[0], kNoPassword, dialog);
}

TEST(WrongPasswordRules, NamesTheFileAndRefusesOnlyAnEmptyPassword)
{
    CScriptedUi ui;
    // The file name contains the text %FILE% itself, so a replacement that ran again over its own
    // result would insert the name a second time and change the expected text.
    CWrongPasswordRules rules(ui, "/home/u/a '%FILE%'.zlenc");
    EXPECT_EQ(rules.caption(), "Wrong Password");
    // The name goes in once; a placeholder inside the name stays as it is.
    EXPECT_EQ(rules.text(), "Your password is not correct for the file '/home/u/a '%FILE%'.zlenc'."
                            "\n\nPlease enter a different password.");

    ui.answer(MessageAnswer::Ok);
    // Called without a dialog window; expectBox below then requires that the box has no owner
    // either.
    EXPECT_FALSE(rules.onOk(nullptr, {}).accepted);
    EXPECT_TRUE(rules.onOk(nullptr, CSecretString("y")).accepted);
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    expectBox(boxes[0], kNoPassword, nullptr);
}

} // namespace
