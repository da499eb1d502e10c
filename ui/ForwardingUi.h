/*
 * Wraps one user-interface port in another: each override below hands its arguments unchanged to
 * the wrapped port and returns that port's result as it is. A decorator intercepts a call by
 * overriding it and reaches the wrapped behaviour through inner(). A virtual method of CUi that is
 * not overridden here stays with CUi and does not reach the wrapped port, so a new one needs a
 * forwarding method of its own.
 */
#pragma once

#include "ui/Ui.h"

namespace zelt {

// A port that passes every call on to another one. Decorators derive from it
// and override only the calls they change (answering some questions
// themselves, watching what is shown). `inner` must outlive this object.
class CForwardingUi : public CUi
{
public:
    // Keeps a reference only; nothing is owned or copied, so the wrapped port is shared with
    // whoever else uses it.
    explicit CForwardingUi(CUi& inner) : m_inner(inner) {}

    MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon icon) override
    {
        return m_inner.messageBox(owner, textKey, text, caption, buttons, icon);
    }
    // The check is passed on rather than run here, so it is up to the wrapped port whether and how
    // often it is called.
    std::optional<CSecretString> newPassword(OwnerWindow owner, bool forEncryption,
                                             const PreviousPasswordCheck& matchesPrevious) override
    {
        return m_inner.newPassword(owner, forEncryption, matchesPrevious);
    }
    std::optional<CSecretString> decryptPassword(OwnerWindow owner) override
    {
        return m_inner.decryptPassword(owner);
    }
    WrongPasswordResult wrongPassword(OwnerWindow owner, std::string_view fileName,
                                      bool offerSkip) override
    {
        return m_inner.wrongPassword(owner, fileName, offerSkip);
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
    std::optional<CSecretString> initialPassword(OwnerWindow owner) override
    {
        return m_inner.initialPassword(owner);
    }
    std::optional<std::string> destinationFolder(OwnerWindow owner, std::string_view initialFolder,
                                                 const DestinationCheck& check) override
    {
        return m_inner.destinationFolder(owner, initialFolder, check);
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
    // The dialog comes from the wrapped port and belongs to the caller. A decorator that wants to
    // watch status output has to override this method, as calls on the dialog itself do not pass
    // through here.
    std::unique_ptr<CStatusDialog> createStatusDialog(OwnerWindow owner) override
    {
        return m_inner.createStatusDialog(owner);
    }
    void commandFinished(std::size_t done, std::size_t skipped) override
    {
        m_inner.commandFinished(done, skipped);
    }

protected:
    // Calls made through this reference skip the overrides of this object, so a decorator can use
    // it without calling itself again.
    CUi& inner() const noexcept { return m_inner; }

private:
    CUi& m_inner;
};

} // namespace zelt
