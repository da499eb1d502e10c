#pragma once

#include "ui/OwnerWindow.h"
#include "ui/SecretString.h"
#include "ui/Ui.h"

#include <string>

namespace zelt {

// The rules of the self-decrypting program's two dialogs, for whichever front
// end it is built with: the texts, what OK checks and which message a
// refusal shows. The front end shows the texts, calls onOk and does what it
// says. Boxes go through the CUi given, which must outlive the rules, owned
// by the dialog window passed to onOk; after a refusal the focus goes back to
// the dialog's one field. Button texts are okButtonText(),
// cancelButtonText() and browseButtonText() (PasswordRules.h, DialogRules.h).

// CInitialPasswordDialog: the password of the packed files.
class CInitialPasswordRules
{
public:
    explicit CInitialPasswordRules(CUi& ui) : m_ui(ui) {}

    std::string caption() const;
    // What made the file, and the product's web address below it.
    std::string description() const;
    std::string passwordLabel() const;

    // An empty password is refused with "No password".
    bool onOk(OwnerWindow dialog, const CSecretString& password);

private:
    CUi& m_ui;
};

// CDestDirDialog: where the packed files are decrypted to. The field starts
// with the folder the program lies in.
class CDestDirRules
{
public:
    CDestDirRules(CUi& ui, std::string initialFolder)
        : m_ui(ui), m_initialFolder(std::move(initialFolder))
    {}

    std::string caption() const;
    std::string text() const;
    std::string browseTitle() const;
    const std::string& initialFolder() const { return m_initialFolder; }

    // In order: an empty entry is refused with "No path"; a missing folder is
    // created with every missing level above it (EnsureFolder: its error box
    // answered Abort cancels the dialog, Ignore keeps it open); a folder in
    // which no file can be created is refused with "Cannot write to folder".
    DestinationOk onOk(OwnerWindow dialog, const std::string& folder);

private:
    CUi& m_ui;
    std::string m_initialFolder;
};

} // namespace zelt
