#pragma once

#include "ui/OwnerWindow.h"
#include "ui/SecretString.h"
#include "ui/Ui.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zelt {

// The rules of the three password dialogs, for every front end to drive: the
// texts they show, what OK checks, which message a refusal shows and which
// field gets the focus afterwards. A front end shows the texts, collects the
// fields into CSecretString holders, calls onOk and does what the result says.
// Refusal messages go through the CUi given, owned by the dialog window the
// front end passes to onOk. The strength rating is in app/PasswordStrength.h.
//
// Lengths count UTF-16 code units of the text: that is how the product
// measures passwords.

// Passwords shorter than this (in UTF-16 code units) are refused.
inline constexpr std::size_t kMinimumPasswordLength = 6;

// The number of UTF-16 code units of a UTF-8 text; each ill-formed sequence
// counts as one unit (it would be shown as one replacement character).
std::size_t utf16Length(std::string_view utf8);

std::string okButtonText();
std::string cancelButtonText();
std::string skipFileButtonText();

// The edit fields of a password dialog, by what the user types there.
enum class PasswordField
{
    First,  // the password
    Second, // its confirmation (new-password dialog only)
};

// What happens after OK.
struct OkResult
{
    bool accepted = false; // end the dialog with OK; the result is the first field
    PasswordField focus = PasswordField::First; // where the focus goes when not accepted
    bool confirmationRevealed = false;          // the confirmation field has just been shown
};

// CNewPasswordDialog's rules. Constructed with a PreviousPasswordCheck it
// starts in single entry (only the first field shown): a password that the
// check recognises is taken without confirmation; any other one shows the
// "Different password" message and reveals the confirmation field for good.
// Without a check both fields are shown from the start.
class CNewPasswordRules
{
public:
    // `ui` must outlive the rules.
    CNewPasswordRules(CUi& ui, bool forEncryption, PreviousPasswordCheck matchesPrevious);

    std::string caption() const;
    std::string introduction() const;
    std::string warning() const;
    std::string passwordLabel() const;
    std::string confirmLabel() const;

    // Whether only the first field is shown now.
    bool singleEntry() const { return m_singleEntry; }

    // The OK checks, in order: first field empty; second field empty (two
    // fields); first field too short; in single entry, the previous-password
    // check; with two fields, both equal. `second` is ignored in single entry.
    OkResult onOk(OwnerWindow dialog, const CSecretString& first, const CSecretString& second);

private:
    CUi& m_ui;
    bool m_forEncryption;
    PreviousPasswordCheck m_matchesPrevious;
    bool m_singleEntry;
};

// CDecryptPasswordDialog's rules: one field that must not be empty.
class CDecryptPasswordRules
{
public:
    explicit CDecryptPasswordRules(CUi& ui) : m_ui(ui) {}

    std::string caption() const;
    std::string text() const;
    OkResult onOk(OwnerWindow dialog, const CSecretString& password);

private:
    CUi& m_ui;
};

// CWrongPasswordDialog's rules: OK as in the decrypt-password dialog; Skip
// File ends the dialog whatever the field holds.
class CWrongPasswordRules
{
public:
    CWrongPasswordRules(CUi& ui, std::string fileName) : m_ui(ui), m_fileName(std::move(fileName))
    {}

    std::string caption() const;
    // The text with the file name put in.
    std::string text() const;
    OkResult onOk(OwnerWindow dialog, const CSecretString& password);

private:
    CUi& m_ui;
    std::string m_fileName;
};

} // namespace zelt
