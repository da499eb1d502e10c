#pragma once

#include "ui/OwnerWindow.h"
#include "ui/SecretString.h"
#include "ui/StatusDialog.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelt {

// The buttons of a message box, as the system's boxes combine them.
enum class MessageButtons
{
    Ok,
    OkCancel,
    YesNo,
    YesNoCancel,
    AbortRetryIgnore,
    RetryCancel,
};

enum class MessageIcon
{
    None,
    Error,
    Warning,
    Information,
    Question,
};

// The button the user pressed. A box answers only with one of its own
// buttons (see answersOf).
enum class MessageAnswer
{
    Ok,
    Cancel,
    Yes,
    No,
    Abort,
    Retry,
    Ignore,
};

// The buttons of `buttons` in the order they are shown.
std::span<const MessageAnswer> answersOf(MessageButtons buttons) noexcept;

// The answer given when nobody can be asked (no terminal, no script left):
// the one that stops or changes nothing. Cancel where the box has it, else
// Abort, else No, and OK for a box that has nothing else.
MessageAnswer safeAnswerOf(MessageButtons buttons) noexcept;

// The three ways out of the wrong-password dialog; the values are the
// dialog's results.
enum class WrongPasswordChoice
{
    Cancel = 0,
    Ok = 1,
    SkipFile = 2,
};

struct WrongPasswordResult
{
    WrongPasswordChoice choice = WrongPasswordChoice::Cancel;
    CSecretString password{}; // the new password; empty unless choice is Ok
};

struct PatternChoice
{
    std::string pattern;
    bool includeFolders = false;
};

// One row of the language dialog, already composed ("English - United
// States" and so on).
struct LanguageRow
{
    std::string name;
    std::string nativeName;
    std::string comment;
};

// Answers whether a password is the one used last time (its verifier hash
// equals the stored one). The new-password dialog then asks for it only once.
using PreviousPasswordCheck = std::function<bool(const CSecretString& password)>;

// Makes sure the folder the user entered exists and can be written, telling
// the user why not through the port (boxes owned by `dialog`). False keeps
// the dialog open.
using FolderCheck = std::function<bool(const std::string& folder, OwnerWindow dialog)>;

// What OK in the self-decrypting program's destination dialog leads to.
enum class DestinationOk
{
    Accept, // end the dialog with OK: the folder is there and can be written
    Stay,   // a message said why not; the dialog stays open
    Cancel, // the user cancelled the creation of the folder: end as cancelled
};

// Runs the destination dialog's OK on the entry (which may be empty), its
// boxes owned by `dialog`.
using DestinationCheck =
    std::function<DestinationOk(const std::string& folder, OwnerWindow dialog)>;

// The user-interface port. Operations and application logic reach the user
// only through it; front ends (the desktop GUI, the terminal, the scripted
// port of the tests) implement it.
//
// Each call blocks until the user has answered. Every owner argument may be
// null (no owner). Texts are UTF-8 and already localized by the caller; the
// dialog calls localize their own texts. Calls may come from several threads
// at once (commands run on worker threads); an implementation serialises what
// it must. Status dialogs belong to the thread that created them.
class CUi
{
public:
    CUi() = default;
    CUi(const CUi&) = delete;
    CUi& operator=(const CUi&) = delete;
    virtual ~CUi() = default;

    // A modal message box; returns the button pressed. `textKey` is the
    // language key `text` was looked up by ("zelt.askOverwrite.text"); it
    // tells which question is asked whatever the language, so that a front
    // end may answer some of them itself. Empty for a text without a key.
    virtual MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey,
                                     std::string_view text, std::string_view caption,
                                     MessageButtons buttons, MessageIcon icon) = 0;

    // A message box whose default button (the one Enter presses) is
    // `defaultAnswer`, one of the box's buttons, instead of the first: a
    // question whose first answer destroys data defaults to the other one.
    // Front ends without a default button ask as messageBox does, and so do
    // decorators: this calls the most derived messageBox.
    virtual MessageAnswer messageBoxWithDefault(OwnerWindow owner, std::string_view textKey,
                                                std::string_view text, std::string_view caption,
                                                MessageButtons buttons, MessageIcon icon,
                                                MessageAnswer /*defaultAnswer*/)
    {
        return messageBox(owner, textKey, text, caption, buttons, icon);
    }

    // The new-password dialog. `forEncryption` selects the introduction (a
    // password for one encryption output rather than the default password).
    // With a `matchesPrevious` check the dialog starts with one field and asks
    // for confirmation only when the check says the password differs from last
    // time; without one it shows both fields. Nothing on Cancel.
    virtual std::optional<CSecretString>
    newPassword(OwnerWindow owner, bool forEncryption,
                const PreviousPasswordCheck& matchesPrevious) = 0;

    // The password for decrypting one file (the -d verb). Nothing on Cancel.
    virtual std::optional<CSecretString> decryptPassword(OwnerWindow owner) = 0;

    // Asked when `fileName` did not open with the password tried. Without
    // `offerSkip` the dialog has no Skip File button (the self-decrypting
    // program has one file only) and never answers SkipFile.
    virtual WrongPasswordResult wrongPassword(OwnerWindow owner, std::string_view fileName,
                                              bool offerSkip) = 0;

    // A folder for decrypted files when the source folder cannot be written.
    // `check` is run on every non-empty entry. Nothing on Cancel.
    virtual std::optional<std::string> outputFolder(OwnerWindow owner,
                                                    const FolderCheck& check) = 0;

    // The name of a self-decrypting program without ".exe"; starts as
    // `initialName`. Nothing on Cancel.
    virtual std::optional<std::string> selfDecryptName(OwnerWindow owner,
                                                       std::string_view initialName) = 0;

    // The name of an e-mail archive without ".zip"; starts as `initialName`.
    virtual std::optional<std::string> emailName(OwnerWindow owner,
                                                 std::string_view initialName) = 0;

    // The title of a disc; `discTypes` ("CD/DVD") goes into the texts.
    virtual std::optional<std::string> discTitle(OwnerWindow owner, std::string_view discTypes) = 0;

    // The self-decrypting program's first dialog: the password of the packed
    // files, under a caption of its own and the note of what made the file.
    // Nothing on Cancel.
    virtual std::optional<CSecretString> initialPassword(OwnerWindow owner) = 0;

    // The self-decrypting program's destination dialog, starting with
    // `initialFolder`. `check` is run on every entry; Accept returns the
    // entry, Cancel ends the dialog as cancelled. Nothing on Cancel.
    virtual std::optional<std::string> destinationFolder(OwnerWindow owner,
                                                         std::string_view initialFolder,
                                                         const DestinationCheck& check) = 0;

    // The main window's select-by-pattern dialog.
    virtual std::optional<PatternChoice> selectPattern(OwnerWindow owner) = 0;

    // The language dialog: one row per language, `current` selected at the
    // start. Returns the index chosen, nothing on Cancel.
    virtual std::optional<std::size_t> chooseLanguage(OwnerWindow owner,
                                                      std::span<const LanguageRow> languages,
                                                      std::optional<std::size_t> current) = 0;

    // The about box.
    virtual void about(OwnerWindow owner) = 0;

    // A new status dialog owned by `owner`, not shown yet. Never null. The
    // port must outlive it.
    virtual std::unique_ptr<CStatusDialog> createStatusDialog(OwnerWindow owner) = 0;

    // Told once when a command that works item by item has run to its end:
    // how many items it carried out in full and how many it skipped or failed
    // on while it went on. Front ends that keep a log (the command line's last
    // line) record it; nothing is shown for it otherwise.
    virtual void commandFinished(std::size_t /*done*/, std::size_t /*skipped*/) {}
};

} // namespace zelt
