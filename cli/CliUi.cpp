#include "cli/CliUi.h"

#include "app/PasswordRules.h"
#include "platform/LocalText.h"

namespace zelt {

MessageAnswer CCliUi::messageBox(OwnerWindow owner, std::string_view text, std::string_view caption,
                                 MessageButtons buttons, MessageIcon icon)
{
    if (m_answers.confirmWipe && buttons == MessageButtons::YesNo &&
        caption == LocalText("zelt.reallyWipe.caption", "Really wipe?")) {
        return MessageAnswer::Yes;
    }
    if (m_answers.overwrite && buttons == MessageButtons::YesNoCancel &&
        caption == LocalText("zelt.askOverwrite.caption", "Overwrite?")) {
        return *m_answers.overwrite ? MessageAnswer::Yes : MessageAnswer::No;
    }
    return inner().messageBox(owner, text, caption, buttons, icon);
}

std::optional<CSecretString> CCliUi::newPassword(OwnerWindow owner, bool forEncryption,
                                                 const PreviousPasswordCheck& matchesPrevious)
{
    if (!m_answers.password) {
        return inner().newPassword(owner, forEncryption, matchesPrevious);
    }
    // Both fields filled with the same text: the rules check it as typed and
    // confirmed, so only what is wrong with the password itself can refuse it.
    CNewPasswordRules rules(*this, forEncryption, PreviousPasswordCheck());
    if (!rules.onOk(owner, *m_answers.password, *m_answers.password).accepted) {
        return std::nullopt;
    }
    return *m_answers.password;
}

std::optional<CSecretString> CCliUi::decryptPassword(OwnerWindow owner)
{
    if (!m_answers.password) {
        return inner().decryptPassword(owner);
    }
    CDecryptPasswordRules rules(*this);
    if (!rules.onOk(owner, *m_answers.password).accepted) {
        return std::nullopt;
    }
    return *m_answers.password;
}

} // namespace zelt
