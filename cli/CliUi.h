#pragma once

#include "app/DialogRules.h"
#include "ui/ForwardingUi.h"

#include <optional>

namespace zelt {

// What the command line answers in advance.
struct CliAnswers
{
    // The password read from --password-file: it counts as typed (and, in
    // the new-password dialog, confirmed).
    std::optional<CSecretString> password{};
    // --yes: every confirmation gets its affirmative button: the wipe
    // confirmation ("Really wipe?") Yes, and each box saying that items will
    // be ignored OK (the run goes on without them).
    bool yes = false;
    // --overwrite / --no-overwrite: the "Overwrite?" question is answered Yes / No.
    std::optional<bool> overwrite{};
    // The command only decrypts: the password it asks for opens existing
    // files, so it is asked as for decrypting, never checked as a new one.
    bool decrypting = false;
    // --disc-title: the disc-title dialog's answer.
    std::optional<std::string> discTitle{};
    // --name: the name of the self-decrypting program or the e-mail archive,
    // given to the name dialog in place of typing (its rules still apply).
    std::optional<std::string> name{};
};

// The command line's port: the terminal port with the answers the command
// line gave in advance. A password from the command line still goes through
// the dialog's rules (a new password that is too short is refused, with the
// dialog's message, and the dialog counts as cancelled, since nobody can type
// another); no second entry is asked for it and no comparison with the last
// password is made. For a command that only decrypts, the password is asked
// and checked as for decrypting, whether it comes from the command line or
// the terminal. The two questions are recognised by the key of their
// text, whatever the language, and answered only when the box has the button
// the question has. Everything else goes to `inner`, which must outlive this
// object.
class CCliUi : public CForwardingUi
{
public:
    CCliUi(CUi& inner, CliAnswers answers) : CForwardingUi(inner), m_answers(std::move(answers)) {}

    MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon icon) override;
    std::optional<CSecretString> newPassword(OwnerWindow owner, bool forEncryption,
                                             const PreviousPasswordCheck& matchesPrevious) override;
    std::optional<CSecretString> decryptPassword(OwnerWindow owner) override;
    std::optional<std::string> discTitle(OwnerWindow owner, std::string_view discTypes) override;
    std::optional<std::string> selfDecryptName(OwnerWindow owner,
                                               std::string_view initialName) override;
    std::optional<std::string> emailName(OwnerWindow owner, std::string_view initialName) override;
    void commandFinished(std::size_t done, std::size_t skipped) override;

    // What the last command that ran to its end reported, if one did.
    struct Counts
    {
        std::size_t done = 0;
        std::size_t skipped = 0;
    };
    std::optional<Counts> counts() const { return m_counts; }

private:
    // The name given on the command line, through the name dialog's rules;
    // an empty one is refused there and counts as cancelled.
    std::optional<std::string> givenName(OwnerWindow owner, CNameRules rules) const;

    CliAnswers m_answers;
    std::optional<Counts> m_counts;
};

} // namespace zelt
