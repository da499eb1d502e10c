/*
 * Leads the user through one decryption and turns the outcome into an exit code. The flow is
 * strictly sequential: the container's folder is split off, a password and then a destination are
 * asked for, and only then is a status dialog opened and DecryptFile run. Each dialog goes through
 * a wrapper around the caller's port that withholds the skip choice. A cancelled dialog ends the
 * run before anything is decrypted.
 */
#include "unsealer/unsealer/Unsealer.h"

#include "app/SelfDecryptRules.h"
#include "operations/DecryptOperation.h"
#include "operations/OperationContext.h"
#include "operations/Password.h"
#include "operations/Paths.h"
#include "platform/LocalText.h"
#include "ui/ForwardingUi.h"

namespace zelt {

namespace {

// The program holds one container: skipping it would leave nothing to do,
// so the wrong-password dialog asks again or cancels.
class CNoSkipUi : public CForwardingUi
{
public:
    using CForwardingUi::CForwardingUi;

    WrongPasswordResult wrongPassword(OwnerWindow owner, std::string_view fileName,
                                      bool /*offerSkip*/) override
    {
        return inner().wrongPassword(owner, fileName, false);
    }
};

// The root keeps its only separator: without it the files would go to
// whatever folder the program happens to run in.
std::string withoutOneTrailingSeparator(std::string folder)
{
    // "/home/a/" becomes "/home/a" and "/home/a//" becomes "/home/a/", since just one character is
    // removed; the size test is what spares "/".
    if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
        folder.pop_back();
    }
    return folder;
}

} // namespace

int runUnsealer(CUi& outer, const UnsealerRun& run)
{
    const PathParts parts = SplitPath(run.containerPath);
    if (parts.folder.empty()) {
        return kUnsealerFailed;
    }
    CNoSkipUi ui(outer);

    std::optional<CSecretString> entered = ui.initialPassword(nullptr);
    if (!entered) {
        return kUnsealerFailed;
    }
    // The typed text is cleared once the password object exists, before the destination dialog can
    // keep the program waiting.
    const CPassword password(*entered);
    entered->clear();

    CDestDirRules destinationRules(ui, parts.folder);
    const std::optional<std::string> chosen =
        ui.destinationFolder(nullptr, destinationRules.initialFolder(),
                             [&destinationRules](const std::string& folder, OwnerWindow dialog) {
                                 return destinationRules.onOk(dialog, folder);
                             });
    if (!chosen) {
        return kUnsealerFailed;
    }
    const std::string destination = withoutOneTrailingSeparator(*chosen);

    const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(nullptr);
    status->show();
    // The context holds a bare pointer to the status dialog, so `status` has to outlive
    // DecryptFile; its window also owns the closing message.
    const OperationContext context{ui, status->window(), status.get()};
    const DecryptResult result =
        DecryptFile(context, run.containerPath, destination, password, run.offset, run.length);
    if (result != DecryptResult::Done) {
        return kUnsealerFailed;
    }
    ui.messageBox(status->window(), "zelt.decryptDone.text",
                  LocalText("zelt.decryptDone.text", "Decryption successful."),
                  LocalText("zelt.decryptDone.caption", "Done."), MessageButtons::Ok,
                  MessageIcon::Information);
    return kUnsealerSucceeded;
}

} // namespace zelt
