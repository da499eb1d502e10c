/*
 * Looks up the translated wording of the two dialogs and decides what happens when OK is pressed
 * in them. Each refusal goes through the shared warn helper, which shows one box, after which the
 * result keeps the dialog open. The password check ends there, while the destination check also
 * creates the folder and tests that it can be written to before accepting it.
 */
#include "app/SelfDecryptRules.h"

#include "app/DialogRules.h"
#include "operations/FileDialogs.h"
#include "operations/FileHelpers.h"
#include "platform/LocalText.h"

namespace zelt {

namespace {

// Both refusals of these dialogs are warning boxes with an OK button.
void warn(CUi& ui, OwnerWindow dialog, std::string_view textKey, std::string_view text,
          std::string_view captionKey, std::string_view caption)
{
    ui.messageBox(dialog, textKey, LocalText(textKey, text), LocalText(captionKey, caption),
                  MessageButtons::Ok, MessageIcon::Warning);
}

} // namespace

std::string CInitialPasswordRules::caption() const
{
    return LocalText("zelt.selfdecrypt.CInitialPasswordDialog.caption", "Enter Password");
}

std::string CInitialPasswordRules::description() const
{
    // The name is filled in after the translation is looked up, so a translation may place %APP%
    // anywhere. The web address is added outside the translated text and is the same in every
    // language.
    return ReplaceAll(
               LocalText("zelt.selfdecrypt.desc", "This self-decrypting file was made with %APP%."),
               "%APP%", kProductName) +
           "\n\n" + std::string(kProductWebAddress);
}

std::string CInitialPasswordRules::passwordLabel() const
{
    return LocalText("zelt.enterPasswordLabel", "Please enter the password:");
}

bool CInitialPasswordRules::onOk(OwnerWindow dialog, const CSecretString& password)
{
    // Only an empty entry is refused here; whether the password fits the packed files is not
    // tested.
    if (password.empty()) {
        warn(m_ui, dialog, "zelt.enterPassword.text", "Please enter a password.",
             "zelt.enterPassword.caption", "No password");
        return false;
    }
    return true;
}

std::string CDestDirRules::caption() const
{
    return LocalText("zelt.selfdecrypt.CDestDirDialog.caption", "Choose destination");
}

std::string CDestDirRules::text() const
{
    return LocalText("zelt.CDestDirDialog.text",
                     "Where do you want the decrypted files be stored?");
}

std::string CDestDirRules::browseTitle() const
{
    return LocalText("zelt.CDestDirDialog.ChooseFolder", "Please choose a destination folder.");
}

DestinationOk CDestDirRules::onOk(OwnerWindow dialog, const std::string& folder)
{
    // Must come first, so that EnsureFolder is not asked to create an empty path.
    if (folder.empty()) {
        warn(m_ui, dialog, "zelt.CDestDirDialog.noDir", "Please enter a folder path.",
             "zelt.CDestDirDialog.caption", "No path");
        return DestinationOk::Stay;
    }
    switch (EnsureFolder(OperationContext{m_ui, dialog}, folder)) {
    case StepResult::Aborted:
        return DestinationOk::Cancel;
    case StepResult::Skipped:
        return DestinationOk::Stay;
    case StepResult::Done:
        break;
    }
    // Comes after EnsureFolder because the folder must exist before writing to it can be tried.
    if (IsFolderWriteProtected(folder)) {
        warn(m_ui, dialog, "zelt.CDestDirDialog.readOnlyDir",
             "The folder you have selected cannot be written to. Please select a different "
             "folder.",
             "zelt.CDestDirDialog.readOnlyDir.caption", "Cannot write to folder");
        return DestinationOk::Stay;
    }
    return DestinationOk::Accept;
}

} // namespace zelt
