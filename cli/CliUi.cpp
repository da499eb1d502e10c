#include "cli/CliUi.h"

#include "app/DialogRules.h"
#include "app/PasswordRules.h"
#include "operations/QuestionKeys.h"
#include "platform/LocalText.h"

#include <algorithm>

namespace zelt {

MessageAnswer CCliUi::messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                                 std::string_view caption, MessageButtons buttons, MessageIcon icon)
{
    // The buttons are checked too, so that an answer is never one the box lacks.
    if (m_answers.yes && textKey == kWipeConfirmationKey && buttons == MessageButtons::YesNo) {
        return MessageAnswer::Yes;
    }
    if (m_answers.yes && buttons == MessageButtons::OkCancel &&
        std::ranges::find(kItemsIgnoredKeys, textKey) != std::ranges::end(kItemsIgnoredKeys)) {
        // Still shown (as a box that waits for nothing): a run that ends with
        // items skipped always says which and why.
        inner().messageBox(owner, textKey, text, caption, MessageButtons::Ok, icon);
        return MessageAnswer::Ok;
    }
    if (m_answers.overwrite && textKey == kOverwriteQuestionKey &&
        buttons == MessageButtons::YesNoCancel) {
        if (*m_answers.overwrite) {
            return MessageAnswer::Yes;
        }
        // A file kept this way makes the run end with exit 1: say which.
        inner().messageBox(owner, textKey,
                           std::string(text) + "\n" +
                               LocalText("zelt.cli.answeredNoOverwrite",
                                         "Answered No (--no-overwrite): the file is kept."),
                           caption, MessageButtons::Ok, icon);
        return MessageAnswer::No;
    }
    return inner().messageBox(owner, textKey, text, caption, buttons, icon);
}

std::optional<CSecretString> CCliUi::newPassword(OwnerWindow owner, bool forEncryption,
                                                 const PreviousPasswordCheck& matchesPrevious)
{
    if (m_answers.decrypting) {
        return decryptPassword(owner);
    }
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

std::optional<std::string> CCliUi::discTitle(OwnerWindow owner, std::string_view discTypes)
{
    if (!m_answers.discTitle) {
        return inner().discTitle(owner, discTypes);
    }
    CDiscTitleRules rules(*this, std::string(discTypes));
    if (!rules.onOk(owner, *m_answers.discTitle)) {
        return std::nullopt;
    }
    return m_answers.discTitle;
}

std::optional<std::string> CCliUi::givenName(OwnerWindow owner, CNameRules rules) const
{
    if (!rules.onOk(owner, *m_answers.name)) {
        return std::nullopt;
    }
    return *m_answers.name;
}

std::optional<std::string> CCliUi::selfDecryptName(OwnerWindow owner, std::string_view initialName)
{
    if (!m_answers.name) {
        return inner().selfDecryptName(owner, initialName);
    }
    return givenName(owner, CNameRules::selfDecrypt(*this, std::string(initialName)));
}

std::optional<std::string> CCliUi::emailName(OwnerWindow owner, std::string_view initialName)
{
    if (!m_answers.name) {
        return inner().emailName(owner, initialName);
    }
    return givenName(owner, CNameRules::email(*this, std::string(initialName)));
}

void CCliUi::commandFinished(std::size_t done, std::size_t skipped)
{
    m_counts = Counts{done, skipped};
    CForwardingUi::commandFinished(done, skipped);
}

} // namespace zelt
