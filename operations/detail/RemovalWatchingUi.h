#pragma once

#include "operations/SelectionValidation.h"
#include "ui/Ui.h"

#include <string>
#include <vector>

namespace zelt::detail {

// Passes every call on to another port and notes whether a message box was
// answered with anything but Retry. The selection validation shows boxes only
// to report items it drops (or to let the user drop an unreadable one), so a
// validation that succeeded after such a box ran on a reduced selection.
class CRemovalWatchingUi final : public CUi
{
public:
    explicit CRemovalWatchingUi(CUi& inner) : m_inner(inner) {}

    bool sawRemoval() const { return m_sawRemoval; }

    MessageAnswer messageBox(OwnerWindow owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons, MessageIcon icon) override
    {
        const MessageAnswer answer = m_inner.messageBox(owner, text, caption, buttons, icon);
        m_sawRemoval = m_sawRemoval || answer != MessageAnswer::Retry;
        return answer;
    }
    std::optional<CSecretString> newPassword(OwnerWindow owner, bool forEncryption,
                                             const PreviousPasswordCheck& matchesPrevious) override
    {
        return m_inner.newPassword(owner, forEncryption, matchesPrevious);
    }
    std::optional<CSecretString> decryptPassword(OwnerWindow owner) override
    {
        return m_inner.decryptPassword(owner);
    }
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
    bool m_sawRemoval = false;
};

// The selection a command works on after validation.
struct ValidatedSelection
{
    bool valid = false;       // the command may run
    bool someDropped = false; // the user went on after items were dropped
    std::vector<std::string> items;
};

// ValidateSelection on a copy of `items`, its boxes shown through `context`.
ValidatedSelection validateForCommand(const OperationContext& context,
                                      const CProtectedItemList& protectedItems,
                                      StateCheck stateCheck, const std::string& folder,
                                      const std::vector<std::string>& items, bool includeFolders);

} // namespace zelt::detail
