// The smallest front end of the decrypt path, linked with -static: if this
// program builds and opens a container, so can the self-decrypting program
// on a machine that has none of this product. It asks nothing: the password
// comes from the command line through the decrypt-password dialog's rules,
// and any message box or second password question counts as a failure.
//
//   StaticDecrypt CONTAINER OUTPUT-FOLDER PASSWORD
//
// Exit status: 0 when every item was written, 1 when the decryption did not
// complete, 2 for a usage error.

#include "app/PasswordRules.h"
#include "operations/DecryptOperation.h"
#include "platform/LocalText.h"
#include "platform/Platform.h"
#include "ui/Ui.h"

#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace zelt;

class CQuietStatusView : public CStatusView
{
public:
    void show() override {}
    void setText(std::string_view) override {}
    void setBars(int, int) override {}
    void processPendingEvents() override {}
    bool cancelRequested() override { return false; }
};

// Answers the decrypt-password dialog with one fixed password; every other
// question is a failure, reported on stderr and answered with its safest
// button or Cancel.
class CProofUi : public CUi
{
public:
    explicit CProofUi(std::string password) : m_password(std::move(password)) {}

    bool askedAnythingElse() const { return m_askedAnythingElse; }

    MessageAnswer messageBox(OwnerWindow, std::string_view /*textKey*/, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon) override
    {
        refuse(std::string(caption) + ": " + std::string(text));
        return safeAnswerOf(buttons);
    }
    std::optional<CSecretString> newPassword(OwnerWindow, bool,
                                             const PreviousPasswordCheck&) override
    {
        return refuse("new password");
    }
    std::optional<CSecretString> decryptPassword(OwnerWindow owner) override
    {
        CDecryptPasswordRules rules(*this);
        CSecretString entered(m_password);
        if (!rules.onOk(owner, entered).accepted) {
            return std::nullopt;
        }
        return entered;
    }
    WrongPasswordResult wrongPassword(OwnerWindow, std::string_view fileName, bool) override
    {
        refuse("wrong password for " + std::string(fileName));
        return {WrongPasswordChoice::SkipFile, {}};
    }
    std::optional<std::string> outputFolder(OwnerWindow, const FolderCheck&) override
    {
        return refuse("output folder");
    }
    std::optional<CSecretString> initialPassword(OwnerWindow) override
    {
        return refuse("initial password");
    }
    std::optional<std::string> destinationFolder(OwnerWindow, std::string_view,
                                                 const DestinationCheck&) override
    {
        return refuse("destination");
    }
    std::optional<std::string> selfDecryptName(OwnerWindow, std::string_view) override
    {
        return refuse("self-decrypting name");
    }
    std::optional<std::string> emailName(OwnerWindow, std::string_view) override
    {
        return refuse("e-mail name");
    }
    std::optional<std::string> discTitle(OwnerWindow, std::string_view) override
    {
        return refuse("disc title");
    }
    std::optional<PatternChoice> selectPattern(OwnerWindow) override { return refuse("pattern"); }
    std::optional<std::size_t> chooseLanguage(OwnerWindow, std::span<const LanguageRow>,
                                              std::optional<std::size_t>) override
    {
        return refuse("language");
    }
    void about(OwnerWindow) override { refuse("about"); }
    std::unique_ptr<CStatusDialog> createStatusDialog(OwnerWindow) override
    {
        return std::make_unique<CStatusDialog>(std::make_unique<CQuietStatusView>());
    }

private:
    std::nullopt_t refuse(const std::string& what)
    {
        std::cerr << "StaticDecrypt: unexpected question: " << what << '\n';
        m_askedAnythingElse = true;
        return std::nullopt;
    }

    std::string m_password;
    bool m_askedAnythingElse = false;
};

int run(const std::string& container, const std::string& outputFolder, std::string password)
{
    CProofUi ui(std::move(password));
    const std::optional<CSecretString> entered = ui.decryptPassword(nullptr);
    if (!entered) {
        return 1;
    }
    const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(nullptr);
    const OperationContext context{ui, nullptr, status.get()};
    const DecryptResult result = DecryptFile(context, container, outputFolder, CPassword(*entered));
    return result == DecryptResult::Done && !ui.askedAnythingElse() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: StaticDecrypt CONTAINER OUTPUT-FOLDER PASSWORD\n";
        return 2;
    }
    zelt::PlatformInit();
    // The self-decrypting program reads no settings: the language follows the
    // locale alone.
    zelt::startLanguageManager(zelt::installedLanguageFolder());
    const int code = run(argv[1], argv[2], argv[3]);
    zelt::stopLanguageManager();
    zelt::PlatformShutdown();
    return code;
}
