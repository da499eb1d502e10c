/*
 * Decides what OK does in the password dialogs and supplies their texts. Each onOk returns an
 * OkResult that either accepts or names the field to focus, after the user has been shown a
 * message. The decrypt and wrong-password rules only refuse an empty field. The new-password rules
 * keep state between calls: they may start with one field and switch once to two, so the same
 * object must serve the dialog until it closes.
 */
#include "app/PasswordRules.h"

#include "platform/LocalText.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdint>

namespace zelt {

namespace {

// Every refusal of the password dialogs is a warning box with an OK button.
OkResult refuse(CUi& ui, OwnerWindow dialog, std::string_view textKey, std::string_view text,
                std::string_view captionKey, std::string_view caption, PasswordField focus)
{
    ui.messageBox(dialog, textKey, LocalText(textKey, text), LocalText(captionKey, caption),
                  MessageButtons::Ok, MessageIcon::Warning);
    // confirmationRevealed keeps its default of false, so a refusal never asks the front end to
    // show another field.
    return OkResult{.accepted = false, .focus = focus};
}

OkResult refuseEmpty(CUi& ui, OwnerWindow dialog, PasswordField focus)
{
    return refuse(ui, dialog, "zelt.enterPassword.text", "Please enter a password.",
                  "zelt.enterPassword.caption", "No password", focus);
}

OkResult accept()
{
    return OkResult{.accepted = true};
}

} // namespace

// Bytes would overstate the length: "é" is two bytes in UTF-8 but one unit, while an emoji beyond
// U+FFFF is four bytes and two units.
std::size_t utf16Length(std::string_view utf8)
{
    return utf16LengthOf(utf8);
}

std::string okButtonText()
{
    return LocalText("zelt.button.ok", "OK");
}

std::string cancelButtonText()
{
    return LocalText("zelt.button.cancel", "Cancel");
}

std::string skipFileButtonText()
{
    return LocalText("zelt.button.skipFile", "Skip File");
}

// m_singleEntry is computed from the member, not from the parameter, which has been moved from by
// then. This relies on m_matchesPrevious being declared before m_singleEntry, because members are
// initialized in declaration order.
CNewPasswordRules::CNewPasswordRules(CUi& ui, bool forEncryption,
                                     PreviousPasswordCheck matchesPrevious)
    : m_ui(ui), m_forEncryption(forEncryption), m_matchesPrevious(std::move(matchesPrevious)),
      m_singleEntry(static_cast<bool>(m_matchesPrevious))
{}

std::string CNewPasswordRules::caption() const
{
    return LocalText("zelt.CNewPasswordDialog.title", "Enter password");
}

std::string CNewPasswordRules::introduction() const
{
    if (m_forEncryption) {
        return LocalText("zelt.CNewPasswordDialog.introEncrypt",
                         "Please enter a password that will be used for encryption.");
    }
    return LocalText(
        "zelt.CNewPasswordDialog.introDefault",
        "Please enter a password that will be used for encryption and decryption by default.");
}

std::string CNewPasswordRules::warning() const
{
    return LocalText("zelt.CNewPasswordDialog.warning",
                     "WARNING:\nDo not lose this password! If you lose it then the data you "
                     "encrypt with it will be gone forever!!!");
}

std::string CNewPasswordRules::passwordLabel() const
{
    return LocalText("zelt.CNewPasswordDialog.passwordLabel", "Please enter the password here:");
}

std::string CNewPasswordRules::confirmLabel() const
{
    return LocalText("zelt.CNewPasswordDialog.confirmLabel",
                     "Enter the same password again for confirmation:");
}

OkResult CNewPasswordRules::onOk(OwnerWindow dialog, const CSecretString& first,
                                 const CSecretString& second)
{
    if (first.empty()) {
        return refuseEmpty(m_ui, dialog, PasswordField::First);
    }
    // Skipped in single entry, where the user has no second field to fill.
    if (!m_singleEntry && second.empty()) {
        return refuseEmpty(m_ui, dialog, PasswordField::Second);
    }
    // Runs before the previous-password check, so even a matching previous password is refused
    // when it is too short. "abcde" has 5 units and fails; three emoji of two units each make 6
    // and pass.
    if (utf16Length(first.view()) < kMinimumPasswordLength) {
        return refuse(m_ui, dialog, "zelt.passwordTooShort.text",
                      "The password must be at least 6 characters long for security reasons.",
                      "zelt.passwordTooShort.caption", "Password too short", PasswordField::First);
    }
    if (m_singleEntry) {
        if (m_matchesPrevious(first)) {
            return accept();
        }
        // Not a refusal but a notice, hence the information icon: the new password may be right
        // and only needs confirming.
        m_ui.messageBox(
            dialog, "zelt.CNewPasswordDialog.differentPassword.text",
            LocalText("zelt.CNewPasswordDialog.differentPassword.text",
                      "The password you have entered is different than the one you "
                      "used the last time.\n\nPlease enter the password again for "
                      "confirmation."),
            LocalText("zelt.CNewPasswordDialog.differentPassword.caption", "Different password"),
            MessageButtons::Ok, MessageIcon::Information);
        // From here on this object asks for both fields, and the previous password is no longer
        // consulted. If "abcdef" is not recognised, this call reveals the second field; the next
        // OK accepts only when both fields hold the same text, even if the user goes back to the
        // previous password.
        m_singleEntry = false;
        return OkResult{
            .accepted = false, .focus = PasswordField::Second, .confirmationRevealed = true};
    }
    // Reached only with two non-empty fields and a long enough first one. The second field's
    // length is not tested by itself: "abcdef" against "abc" is reported as different, not as too
    // short.
    if (first != second) {
        return refuse(m_ui, dialog, "zelt.CNewPasswordDialog.confirmNoMatch.text",
                      "You entered two different passwords. Please make sure that you enter the "
                      "same password twice in exactly the same way.",
                      "zelt.CNewPasswordDialog.confirmNoMatch.caption", "Passwords different",
                      PasswordField::Second);
    }
    return accept();
}

std::string CDecryptPasswordRules::caption() const
{
    return "Tarvelin Lockmere 2 - " +
           LocalText("zelt.CDecryptPasswordDialog.caption", "Decryption Password");
}

std::string CDecryptPasswordRules::text() const
{
    return LocalText("zelt.CDecryptPasswordDialog.text",
                     "Please enter the password that should be used to decrypt the file.");
}

OkResult CDecryptPasswordRules::onOk(OwnerWindow dialog, const CSecretString& password)
{
    // No minimum length applies here: a password for existing data is taken as typed, and whether
    // it fits the file is not decided here.
    return password.empty() ? refuseEmpty(m_ui, dialog, PasswordField::First) : accept();
}

std::string CWrongPasswordRules::caption() const
{
    return LocalText("zelt.CWrongPasswordDialog.caption", "Wrong Password");
}

std::string CWrongPasswordRules::text() const
{
    // The file name goes in after the lookup, so the key and its translations stay the same for
    // every file.
    return ReplaceAll(LocalText("zelt.CWrongPasswordDialog.text",
                                "Your password is not correct for the file '%FILE%'.\n\nPlease "
                                "enter a different password."),
                      "%FILE%", m_fileName);
}

OkResult CWrongPasswordRules::onOk(OwnerWindow dialog, const CSecretString& password)
{
    return password.empty() ? refuseEmpty(m_ui, dialog, PasswordField::First) : accept();
}

} // namespace zelt
