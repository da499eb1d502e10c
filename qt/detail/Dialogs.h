#pragma once

#include "app/DialogRules.h"
#include "app/PasswordRules.h"
#include "app/SelfDecryptRules.h"
#include "ui/Ui.h"

#include <QDialog>
#include <QIcon>

#include <optional>
#include <span>
#include <string>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QHBoxLayout;
class QVBoxLayout;

// The dialogs of the Qt front end. Each one draws and forwards: what OK
// checks, which message a refusal shows and where the focus goes come from
// the rules in app/. Widgets carry the control ids as object names
// ("edit1008"), so that tests and screenshots find them by id.

namespace zelt::detail {

// The application icon in the sizes the window manager asks for.
QIcon applicationIcon();
QString toQt(std::string_view text);
// The field's text as a secret; the QString copy Qt hands out is wiped.
CSecretString secretOf(const QLineEdit& edit);
// Empties a password field and the text Qt keeps for undo.
void wipeField(QLineEdit& edit);

// What every dialog shares: caption and icon, a vertical layout that fixes
// the size to its contents, the OK and Cancel buttons in a row.
class CDialogBase : public QDialog
{
    Q_OBJECT
public:
    CDialogBase(QWidget* parent, const std::string& caption);

protected:
    QLabel* addText(const std::string& text, const char* name);
    QLineEdit* addEdit(const char* name, const QString& initial = {});
    // The button row: OK (default) and Cancel unless withCancel is false.
    void addButtons(bool withCancel = true);
    // Called by OK; ends the dialog with 1 when the rules accept.
    virtual void onOk() = 0;

    QVBoxLayout* m_layout;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QHBoxLayout* m_buttonRow = nullptr;
};

// CNewPasswordDialog: the password, its live strength and (unless single
// entry) its confirmation.
class CNewPasswordDialog final : public CDialogBase
{
    Q_OBJECT
public:
    CNewPasswordDialog(QWidget* parent, CUi& ui, bool forEncryption,
                       const PreviousPasswordCheck& matchesPrevious);
    ~CNewPasswordDialog() override;

    // The accepted password; taken once.
    std::optional<CSecretString> takeResult() { return std::exchange(m_result, std::nullopt); }

private:
    void onOk() override;
    void rate();
    void showConfirmation(bool shown);

    CNewPasswordRules m_rules;
    QLineEdit* m_first;
    QLineEdit* m_second;
    QLabel* m_confirmLabel;
    QLabel* m_strength;
    std::optional<CSecretString> m_result;
};

// CDecryptPasswordDialog (-d) and CWrongPasswordDialog (with Skip File):
// one password field that must not be empty.
class CPasswordDialog final : public CDialogBase
{
    Q_OBJECT
public:
    // The decrypt-password dialog.
    CPasswordDialog(QWidget* parent, CUi& ui);
    // The wrong-password dialog for `fileName`; with `offerSkip` it has the
    // Skip File button.
    CPasswordDialog(QWidget* parent, CUi& ui, std::string fileName, bool offerSkip = true);
    // The self-decrypting program's initial-password dialog.
    struct Initial
    {
    };
    CPasswordDialog(QWidget* parent, CUi& ui, Initial);
    ~CPasswordDialog() override;

    std::optional<CSecretString> takeResult() { return std::exchange(m_result, std::nullopt); }

    // The results of the wrong-password dialog's buttons.
    static constexpr int kSkipFile = 2;

private:
    void build(const std::string& text);
    void onOk() override;

    std::optional<CDecryptPasswordRules> m_decryptRules;
    std::optional<CWrongPasswordRules> m_wrongRules;
    std::optional<CInitialPasswordRules> m_initialRules;
    bool m_offerSkip = true;
    QLineEdit* m_edit = nullptr;
    std::optional<CSecretString> m_result;
};

// CSelfDecryptNameDialog, CEmailNameDialog and CDiscTitleDialog: one text
// field, a fixed suffix after it for the names.
class CTextDialog final : public CDialogBase
{
    Q_OBJECT
public:
    CTextDialog(QWidget* parent, CNameRules rules);
    CTextDialog(QWidget* parent, CDiscTitleRules rules);

    const std::string& result() const { return m_result; }

private:
    void onOk() override;

    std::optional<CNameRules> m_nameRules;
    std::optional<CDiscTitleRules> m_titleRules;
    QLineEdit* m_edit = nullptr;
    std::string m_result;
};

// COutputDirDialog: a folder typed or chosen with Browse.
class COutputDirDialog final : public CDialogBase
{
    Q_OBJECT
public:
    COutputDirDialog(QWidget* parent, CUi& ui, FolderCheck check);

    const std::string& result() const { return m_result; }

private:
    void onOk() override;
    void browse();

    COutputFolderRules m_rules;
    FolderCheck m_check;
    QLineEdit* m_edit;
    std::string m_result;
};

// CDestDirDialog: where the self-decrypting program puts the packed files;
// starts with the folder it lies in.
class CDestDirDialog final : public CDialogBase
{
    Q_OBJECT
public:
    CDestDirDialog(QWidget* parent, CUi& ui, std::string initialFolder, DestinationCheck check);

    const std::string& result() const { return m_result; }

private:
    void onOk() override;

    CDestDirRules m_rules;
    DestinationCheck m_check;
    QLineEdit* m_edit;
    std::string m_result;
};

// CPatternSelectDialog: a pattern and whether folders match too.
class CPatternSelectDialog final : public CDialogBase
{
    Q_OBJECT
public:
    CPatternSelectDialog(QWidget* parent, CUi& ui);

    const PatternChoice& result() const { return m_result; }

private:
    void onOk() override;

    CPatternRules m_rules;
    QLineEdit* m_edit;
    QCheckBox* m_includeFolders;
    PatternChoice m_result;
};

// CLanguageDialog: one row per language, the current one selected.
class CLanguageDialog final : public CDialogBase
{
    Q_OBJECT
public:
    CLanguageDialog(QWidget* parent, CUi& ui, std::span<const LanguageRow> languages,
                    std::optional<std::size_t> current);

    std::size_t result() const { return m_result; }

private:
    void onOk() override;

    CLanguageRules m_rules;
    QTreeWidget* m_list;
    std::size_t m_result = 0;
};

// CAboutDialog: the banner, the product's text and OK.
class CAboutDialog final : public CDialogBase
{
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent);

private:
    void onOk() override { accept(); }
};

} // namespace zelt::detail
