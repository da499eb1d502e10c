#pragma once

#include "ui/Ui.h"

#include <optional>

namespace zelt {

// What the command line answers in advance.
struct CliAnswers
{
    // The password read from --password-file: it counts as typed (and, in
    // the new-password dialog, confirmed).
    std::optional<CSecretString> password{};
    // --yes: the wipe confirmation ("Really wipe?") is answered Yes.
    bool confirmWipe = false;
    // --overwrite / --no-overwrite: the "Overwrite?" question is answered Yes / No.
    std::optional<bool> overwrite{};
};

// The command line's port: the terminal port with the answers the command
// line gave in advance. A password from the command line still goes through
// the dialog's rules (a new password that is too short is refused, with the
// dialog's message, and the dialog counts as cancelled, since nobody can type
// another); no second entry is asked for it and no comparison with the last
// password is made. The two questions are recognised by their caption (in
// the current language) and their buttons. Everything else goes to `inner`,
// which must outlive this object.
class CCliUi : public CUi
{
public:
    CCliUi(CUi& inner, CliAnswers answers) : m_inner(inner), m_answers(std::move(answers)) {}

    MessageAnswer messageBox(OwnerWindow owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons, MessageIcon icon) override;
    std::optional<CSecretString> newPassword(OwnerWindow owner, bool forEncryption,
                                             const PreviousPasswordCheck& matchesPrevious) override;
    std::optional<CSecretString> decryptPassword(OwnerWindow owner) override;

    WrongPasswordResult wrongPassword(OwnerWindow owner, std::string_view fileName) override
    {
        return m_inner.wrongPassword(owner, fileName);
    }
    std::optional<std::string> outputFolder(OwnerWindow owner, const FolderCheck& check) override
    {
        return m_inner.outputFolder(owner, check);
    }
    std::optional<std::string> selfDecryptName(OwnerWindow owner,
                                               std::string_view initialName) override
    {
        return m_inner.selfDecryptName(owner, initialName);
    }
    std::optional<std::string> emailName(OwnerWindow owner, std::string_view initialName) override
    {
        return m_inner.emailName(owner, initialName);
    }
    std::optional<std::string> discTitle(OwnerWindow owner, std::string_view discTypes) override
    {
        return m_inner.discTitle(owner, discTypes);
    }
    std::optional<PatternChoice> selectPattern(OwnerWindow owner) override
    {
        return m_inner.selectPattern(owner);
    }
    std::optional<std::size_t> chooseLanguage(OwnerWindow owner,
                                              std::span<const LanguageRow> languages,
                                              std::optional<std::size_t> current) override
    {
        return m_inner.chooseLanguage(owner, languages, current);
    }
    void about(OwnerWindow owner) override { m_inner.about(owner); }
    std::unique_ptr<CStatusDialog> createStatusDialog(OwnerWindow owner) override
    {
        return m_inner.createStatusDialog(owner);
    }

private:
    CUi& m_inner;
    CliAnswers m_answers;
};

} // namespace zelt
