/*
 * Supplies the texts of the small dialogs and decides whether OK may close them, leaving a front
 * end to draw the fields. Texts are looked up through LocalText by key, with an English default,
 * when they are asked for. On OK the front end passes the field's content to onOk, which accepts
 * it or shows a warning and returns false. Most rules only require that something was entered; the
 * folder rules also hand the entry to the caller's check.
 */
#include "app/DialogRules.h"

#include "version/Version.h"

#include "platform/LocalText.h"

namespace zelt {

namespace {

// Every refusal of these dialogs is a warning box with an OK button; false
// keeps the dialog open.
bool refuse(CUi& ui, OwnerWindow dialog, std::string_view textKey, std::string_view text,
            std::string_view captionKey, std::string_view caption)
{
    // The text key goes in twice, as the message's identifier and to look up its wording. The
    // answer is not read, since OK is the only button.
    ui.messageBox(dialog, textKey, LocalText(textKey, text), LocalText(captionKey, caption),
                  MessageButtons::Ok, MessageIcon::Warning);
    return false;
}

} // namespace

std::string COutputFolderRules::caption() const
{
    return LocalText("zelt.selfdecrypt.COutputDirDialog.caption", "Choose output folder");
}

std::string COutputFolderRules::text() const
{
    return LocalText("zelt.COutputDirDialog.text.sourceReadOnly",
                     "At least some of the selected files are in a folder where writing is not "
                     "possible. Please enter the path of a folder where the decrypted files "
                     "should be stored instead.");
}

std::string browseButtonText()
{
    return LocalText("zelt.button.browse", "Browse");
}

std::string COutputFolderRules::browseTitle() const
{
    return LocalText("zelt.COutputDirDialog.ChooseFolder", "Please choose a destination folder.");
}

bool COutputFolderRules::onOk(OwnerWindow dialog, const std::string& folder,
                              const FolderCheck& check)
{
    // Only a truly empty string stops here; a folder of " " still goes to the check.
    if (folder.empty()) {
        return refuse(m_ui, dialog, "zelt.COutputDirDialog.noDir", "Please enter a folder path.",
                      "zelt.COutputDirDialog.caption", "No path");
    }
    // A missing check is tested for first, so it accepts the folder and is never called. Otherwise
    // the check's answer is the result.
    return !check || check(folder, dialog);
}

CNameRules CNameRules::selfDecrypt(CUi& ui, std::string initialName)
{
    // The false becomes m_email, the one switch behind caption, text and suffix; here it selects
    // ".exe".
    return {ui, false, std::move(initialName)};
}

CNameRules CNameRules::email(CUi& ui, std::string initialName)
{
    return {ui, true, std::move(initialName)};
}

std::string CNameRules::caption() const
{
    // The two defaults read the same, but the keys differ, so a translation can word the captions
    // differently.
    return m_email ? LocalText("zelt.CEmailNameDialog.title", "Enter name")
                   : LocalText("zelt.CSelfDecryptNameDialog.title", "Enter name");
}

std::string CNameRules::text() const
{
    return m_email ? LocalText("zelt.CEmailNameDialog.text",
                               "Please enter a name for the archive that will be attached to "
                               "the email.")
                   : LocalText("zelt.CSelfDecryptNameDialog.text",
                               "Please enter a name for the self-decrypting .EXE file.");
}

bool CNameRules::onOk(OwnerWindow dialog, std::string_view name)
{
    // A non-empty name short-circuits the || and no box appears; an empty one runs refuse, whose
    // false becomes the result. A single space counts as a name.
    return !name.empty() || refuse(m_ui, dialog, "zelt.enterName.text", "Please enter a name.",
                                   "zelt.enterName.caption", "No name");
}

std::string CDiscTitleRules::caption() const
{
    // The placeholder is replaced after the lookup, so a translation can put it wherever its
    // grammar needs. With "CD/DVD" the default becomes "Enter CD/DVD Title".
    return ReplaceAll(LocalText("zelt.CDiscTitleDialog.caption", "Enter %DISCTYPES% Title"),
                      "%DISCTYPES%", m_discTypes);
}

std::string CDiscTitleRules::text() const
{
    return ReplaceAll(LocalText("zelt.CDiscTitleDialog.text",
                                "Please enter the title that you want the %DISCTYPES% to have."),
                      "%DISCTYPES%", m_discTypes);
}

bool CDiscTitleRules::onOk(OwnerWindow dialog, std::string_view title)
{
    return !title.empty() || refuse(m_ui, dialog, "zelt.enterTitle.text", "Please enter a title.",
                                    "zelt.enterTitle.caption", "No title");
}

std::string CPatternRules::caption() const
{
    return LocalText("zelt.CPatternSelectDialog.title", "Select by pattern");
}

std::string CPatternRules::text() const
{
    return LocalText("zelt.CPatternSelectDialog.text", "Please enter a search pattern:");
}

std::string CPatternRules::includeFoldersLabel() const
{
    return LocalText("zelt.CPatternSelectDialog.includeFolders", "Include Folders");
}

bool CPatternRules::onOk(OwnerWindow dialog, std::string_view pattern)
{
    return !pattern.empty() ||
           refuse(m_ui, dialog, "zelt.enterSearchPattern.text", "Please enter a search pattern.",
                  "zelt.enterSearchPattern.caption", "No pattern");
}

std::string CLanguageRules::caption() const
{
    return LocalText("zelt.CLanguageDialog.title", "Select Language");
}

std::string CLanguageRules::languageColumn() const
{
    return LocalText("zelt.CLanguageDialog.Columns.Language", "Language");
}

std::string CLanguageRules::nativeNameColumn() const
{
    return LocalText("zelt.CLanguageDialog.Columns.NativeLanguageName", "Native Name");
}

std::string CLanguageRules::commentColumn() const
{
    return LocalText("zelt.CLanguageDialog.Columns.Comment", "Comment");
}

bool CLanguageRules::onOk(OwnerWindow dialog, std::optional<std::size_t> selected)
{
    // Tests that a row is selected, not its number, so row 0 is accepted too.
    return selected.has_value() ||
           refuse(m_ui, dialog, "zelt.NoLanguageSelected.text", "Please select a language.",
                  "zelt.NoLanguageSelected.title", "No language selected.");
}

LanguageRow composeLanguageRow(std::string_view englishName, std::string_view englishSubName,
                               std::string_view nativeName, std::string_view nativeSubName,
                               std::string_view comment)
{
    // Adds the separator only when there is a sub-name: "English" with "United States" gives
    // "English - United States", with an empty sub-name just "English". It runs separately for the
    // English and the native name, so one may have a sub-name without the other.
    const auto withSub = [](std::string_view name, std::string_view sub) {
        std::string composed(name);
        if (!sub.empty()) {
            composed += " - ";
            composed += sub;
        }
        return composed;
    };
    return LanguageRow{.name = withSub(englishName, englishSubName),
                       .nativeName = withSub(nativeName, nativeSubName),
                       .comment = std::string(comment)};
}

std::string aboutCaption()
{
    return ReplaceAll(LocalText("zelt.CAboutDialog.title", "About %APP%"), "%APP%", kProductName);
}

std::string aboutText()
{
    // The chain starts with a std::string because + does not join a string_view to a literal. Only
    // the two labels are looked up for translation.
    return std::string(kProductName) + " v" + kProductVersion +
           "\n\nPassword-based file protection for Linux.\n\n" +
           LocalText("zelt.CAboutDialog.ChiefDeveloper", "Chief Developer:") +
           " The Lockmere developers\n\n" + LocalText("zelt.CAboutDialog.Website", "Website:") +
           " " + std::string(kProductWebAddress);
}

} // namespace zelt
