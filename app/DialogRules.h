#pragma once

#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelt {

// The rules of the application's small dialogs, for every front end to
// drive (the password dialogs are in PasswordRules.h): the texts they show,
// what their fields start with, and what OK checks. A front end shows the
// texts, lets the user fill the one field, calls onOk and ends the dialog with
// OK only when it returns true; otherwise the focus goes back to that field.
// Refusals are warning boxes with an OK button, owned by the dialog window
// passed to onOk, shown through the CUi given, which must outlive the rules.
// Button texts are okButtonText() and cancelButtonText() (PasswordRules.h).

// The product's name and web address, as the about box and the
// self-decrypting program show them.
inline constexpr std::string_view kProductName = "Tarvelin Lockmere 2";
inline constexpr std::string_view kProductWebAddress = "https://lockmere.example/";

// The text of the Browse button of the folder dialogs.
std::string browseButtonText();

// COutputDirDialog: a folder for decrypted files when the source folder
// cannot be written.
class COutputFolderRules
{
public:
    explicit COutputFolderRules(CUi& ui) : m_ui(ui) {}

    std::string caption() const;
    std::string text() const;
    // The title of the folder browser the Browse button opens.
    std::string browseTitle() const;

    // An empty entry is refused with "No path". Any other goes to `check`
    // (the operation's: the folder is created when missing and must be
    // writable; it tells the user why not itself); no check accepts it.
    bool onOk(OwnerWindow dialog, const std::string& folder, const FolderCheck& check);

private:
    CUi& m_ui;
};

// CSelfDecryptNameDialog and CEmailNameDialog: the same rules with different
// texts. The field starts with the caller's proposal (NameProposals.h); any
// non-empty text is taken as it is (the file operations report names a file
// cannot have).
class CNameRules
{
public:
    // The name of a self-decrypting program; the caller appends ".exe".
    static CNameRules selfDecrypt(CUi& ui, std::string initialName);
    // The name of an e-mail archive; the caller appends ".zip".
    static CNameRules email(CUi& ui, std::string initialName);

    std::string caption() const;
    std::string text() const;
    // The fixed label after the field (".exe" or ".zip").
    std::string_view suffix() const { return m_email ? ".zip" : ".exe"; }
    const std::string& initialName() const { return m_initialName; }

    // An empty name is refused with "No name".
    bool onOk(OwnerWindow dialog, std::string_view name);

private:
    CNameRules(CUi& ui, bool email, std::string initialName)
        : m_ui(ui), m_email(email), m_initialName(std::move(initialName))
    {}

    CUi& m_ui;
    bool m_email;
    std::string m_initialName;
};

// CDiscTitleDialog: the title of a disc. The field starts empty.
class CDiscTitleRules
{
public:
    // `discTypes` ("CD/DVD") goes into the caption and the text.
    CDiscTitleRules(CUi& ui, std::string discTypes) : m_ui(ui), m_discTypes(std::move(discTypes)) {}

    std::string caption() const;
    std::string text() const;
    // An empty title is refused with "No title".
    bool onOk(OwnerWindow dialog, std::string_view title);

private:
    CUi& m_ui;
    std::string m_discTypes;
};

// CPatternSelectDialog: a search pattern and whether folders match too. The
// check box starts unchecked.
class CPatternRules
{
public:
    explicit CPatternRules(CUi& ui) : m_ui(ui) {}

    std::string caption() const;
    std::string text() const;
    std::string includeFoldersLabel() const;
    static constexpr bool kIncludeFoldersAtStart = false;

    // Only an empty pattern is refused ("No pattern"); spaces are a pattern.
    bool onOk(OwnerWindow dialog, std::string_view pattern);

private:
    CUi& m_ui;
};

// CLanguageDialog: one row per language, the current one selected at the start.
class CLanguageRules
{
public:
    explicit CLanguageRules(CUi& ui) : m_ui(ui) {}

    std::string caption() const;
    std::string languageColumn() const;
    std::string nativeNameColumn() const;
    std::string commentColumn() const;

    // OK without a selected row is refused ("No language selected.").
    bool onOk(OwnerWindow dialog, std::optional<std::size_t> selected);

private:
    CUi& m_ui;
};

// One row of the language dialog from the language manager's names: each
// name followed by " - " and its sub-language name when there is one.
LanguageRow composeLanguageRow(std::string_view englishName, std::string_view englishSubName,
                               std::string_view nativeName, std::string_view nativeSubName,
                               std::string_view comment);

// CAboutDialog: only texts; OK ends it.
std::string aboutCaption();
std::string aboutText();

} // namespace zelt
