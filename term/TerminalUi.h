#pragma once

#include "ui/Ui.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zelt {

namespace detail {
class CConsole;
}

struct TerminalUiOptions
{
    // Where prompts are shown and answers read: the controlling terminal.
    std::string ttyPath = "/dev/tty";
    // Where progress is shown (standard error); not owned. A terminal gets a
    // one-line bar, anything else one line per status text.
    int progressFd = 2;
    // The strength shown under a new password ("Good"); none without it. The
    // rating classifies characters with ICU, which the self-decrypting
    // program does not carry, so the front end that has it passes it in.
    std::function<std::string(std::string_view password)> describeStrength{};
};

// The user-interface port on a text terminal.
//
// Message boxes print their caption and text and, when they have more than an
// OK button, ask for a letter ("[A]bort / [R]etry / [I]gnore? "). Dialogs ask
// for their fields one after the other and follow the same rules as every
// other front end; passwords are read without echo. Ctrl-C (or Ctrl-D) at a
// prompt cancels it; Ctrl-C while an operation runs makes its status dialog
// report Cancel. Status dialogs draw a one-line progress bar with the status
// text on the progress stream.
//
// Without a terminal (no controlling terminal, or ttyPath is not one) nothing
// is guessed: message boxes are written to the progress stream and answered
// with the answer that stops things (Cancel, Abort or No; OK for a box that
// has nothing else), and every dialog is cancelled.
//
// While a CTerminalUi exists it handles SIGINT (unless the process ignores
// it); the previous handling comes back when the last one is destroyed. Calls
// from several threads are served one at a time.
class CTerminalUi : public CUi
{
public:
    explicit CTerminalUi(const TerminalUiOptions& options = {});
    ~CTerminalUi() override;

    bool hasTerminal() const;

    MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon icon) override;
    std::optional<CSecretString> newPassword(OwnerWindow owner, bool forEncryption,
                                             const PreviousPasswordCheck& matchesPrevious) override;
    std::optional<CSecretString> decryptPassword(OwnerWindow owner) override;
    WrongPasswordResult wrongPassword(OwnerWindow owner, std::string_view fileName,
                                      bool offerSkip) override;
    std::optional<std::string> outputFolder(OwnerWindow owner, const FolderCheck& check) override;
    std::optional<std::string> selfDecryptName(OwnerWindow owner,
                                               std::string_view initialName) override;
    std::optional<std::string> emailName(OwnerWindow owner, std::string_view initialName) override;
    std::optional<std::string> discTitle(OwnerWindow owner, std::string_view discTypes) override;
    std::optional<CSecretString> initialPassword(OwnerWindow owner) override;
    std::optional<std::string> destinationFolder(OwnerWindow owner, std::string_view initialFolder,
                                                 const DestinationCheck& check) override;
    std::optional<PatternChoice> selectPattern(OwnerWindow owner) override;
    std::optional<std::size_t> chooseLanguage(OwnerWindow owner,
                                              std::span<const LanguageRow> languages,
                                              std::optional<std::size_t> current) override;
    void about(OwnerWindow owner) override;
    std::unique_ptr<CStatusDialog> createStatusDialog(OwnerWindow owner) override;

private:
    // Shows a dialog's caption and text; false (and a note) without a terminal.
    bool openDialog(std::string_view caption, std::string_view text);
    std::optional<std::string> readText(std::string_view prompt);
    std::optional<CSecretString> readSecret(std::string_view prompt);
    // Asks until one of `keys` is typed; nothing when the prompt was cancelled.
    std::optional<char> askChoice(std::string_view prompt, std::string_view keys);
    // A dialog with one text field, asked until `onOk` accepts it; an empty
    // line takes `initial` (what the field starts with).
    std::optional<std::string> askName(std::string_view caption, std::string_view text,
                                       std::string_view label, std::string_view suffix,
                                       std::string_view initial,
                                       const std::function<bool(std::string_view)>& onOk);

    std::shared_ptr<detail::CConsole> m_console;
    std::function<std::string(std::string_view)> m_describeStrength;
    std::recursive_mutex m_mutex;
};

} // namespace zelt
