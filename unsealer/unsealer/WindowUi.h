#pragma once

#include "ui/Ui.h"
#include "unsealer/window/WindowPlugin.h"

namespace zelt {

// The user-interface port of the self-decrypting program in windows: each call
// it makes goes to the window plug-in (unsealer/window/WindowPlugin.h), with
// the texts looked up and the dialog rules of app/ run here, so that the
// windows say and check exactly what the terminal does. The wrong-password
// dialog never offers Skip File (the program holds one file only). Dialogs
// the program never opens are cancelled, and a box closed without a button
// gets the answer that stops things (safeAnswerOf).
class CWindowUi final : public CUi
{
public:
    // `api` must stay usable while the port exists.
    explicit CWindowUi(const zelt_window_api& api) : m_api(api) {}

    MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon icon) override;
    MessageAnswer messageBoxWithDefault(OwnerWindow owner, std::string_view textKey,
                                        std::string_view text, std::string_view caption,
                                        MessageButtons buttons, MessageIcon icon,
                                        MessageAnswer defaultAnswer) override;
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
    // A password dialog whose OK runs `accept` on the field's text.
    std::optional<CSecretString>
    askPassword(const std::string& caption, const std::string& text, const std::string& label,
                const std::function<bool(OwnerWindow, const CSecretString&)>& accept);

    const zelt_window_api& m_api;
};

} // namespace zelt
