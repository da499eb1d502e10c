#pragma once

#include "ui/Ui.h"

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelt::test {

// Where the scripted port reports a script that does not fit what was shown
// (a missing, unused or unfitting answer). Tests install their framework's
// failure (tests/support/ScriptedUi.h does); without a reporter the message
// goes to stderr. Set it before any port is used; it is not synchronised.
using ScriptFailureReporter = void (*)(const std::string& message);
void setScriptFailureReporter(ScriptFailureReporter reporter) noexcept;

// What the scripted port was asked to show.
enum class ShownKind
{
    MessageBox,
    NewPassword,
    DecryptPassword,
    WrongPassword,
    OutputFolder,
    SelfDecryptName,
    EmailName,
    DiscTitle,
    InitialPassword,
    DestinationFolder,
    Pattern,
    Language,
    About,
};

// One box or dialog shown through the scripted port.
struct Shown
{
    ShownKind kind = ShownKind::MessageBox;
    OwnerWindow owner = nullptr;
    // Message boxes: caption and text as shown, and the key of the text.
    // Dialogs: `text` holds the argument the dialog was given (file name,
    // initial name or folder, disc types).
    std::string key{};
    std::string caption{};
    std::string text{};
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    MessageAnswer answer = MessageAnswer::Ok; // message boxes: the answer given
    bool forEncryption = false;               // new-password dialog
    bool offerSkip = false;                   // wrong-password dialog: Skip File shown
    bool singleEntry = false;                 // new-password dialog given a previous-password check
    // New-password dialog in single entry: what the check said of the password
    // that was answered.
    std::optional<bool> matchedPrevious{};
    // Message boxes asked with a default button of their own (not the first).
    std::optional<MessageAnswer> defaultAnswer{};
};

// The user-interface port of the tests. Answers are queued in advance, in the
// order the boxes and dialogs will be shown; every box and dialog is recorded
// so that tests can assert the system's exact texts.
//
// A box or dialog shown with no fitting answer at the head of the queue (none
// left, or one meant for another kind of dialog) fails the running test and
// gets the answer that stops things (Cancel, Abort or No), so that a retry
// loop cannot run on. Answers still queued when the port is destroyed fail the
// test too: something the test expected was not shown.
//
// Status dialogs made by the port record their texts and can be told to report
// Cancel. The port must outlive them. All calls are thread-safe.
class CScriptedUi : public CUi
{
public:
    CScriptedUi() = default;
    ~CScriptedUi() override;

    // Queues the button pressed in the next message box.
    CScriptedUi& answer(MessageAnswer button);
    // Queues OK with this password in the next new-password, decrypt-password
    // or initial-password dialog.
    CScriptedUi& answerPassword(std::string_view password);
    // Queues Cancel in the next dialog (not a message box).
    CScriptedUi& answerCancel();
    // Queues the wrong-password dialog's answer. SkipFile given to a dialog
    // without that button fails the test (and cancels).
    CScriptedUi& answerWrongPassword(WrongPasswordChoice choice, std::string_view password = {});
    // Queues OK with this text in the next output-folder, destination, name
    // or disc-title dialog. A folder still passes through the dialog's check;
    // while the check refuses, the next text answer is taken.
    CScriptedUi& answerText(std::string_view text);
    CScriptedUi& answerPattern(std::string_view pattern, bool includeFolders);
    CScriptedUi& answerLanguage(std::size_t index);
    // Every status dialog made from now on reports Cancel from its n-th
    // isCancelled question on (1 = the first).
    CScriptedUi& cancelStatusAt(std::size_t question);

    std::vector<Shown> shown() const;
    // Only the message boxes, in order.
    std::vector<Shown> messageBoxes() const;
    // Every non-empty text a status dialog displayed, in order.
    std::vector<std::string> statusTexts() const;
    std::size_t statusDialogsCreated() const;
    std::size_t pendingAnswers() const;

    MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon icon) override;
    MessageAnswer messageBoxWithDefault(OwnerWindow owner, std::string_view textKey,
                                        std::string_view text, std::string_view caption,
                                        MessageButtons buttons, MessageIcon icon,
                                        MessageAnswer defaultAnswer) override;
    std::optional<CSecretString> newPassword(OwnerWindow owner, bool forEncryption,
                                             const PreviousPasswordCheck& matchesPrevious) override;
    std::optional<CSecretString> decryptPassword(OwnerWindow owner) override;
    WrongPasswordResult wrongPassword(OwnerWindow owner, std::string_view fileName,
                                      bool offerSkip) override;
    std::optional<std::string> outputFolder(OwnerWindow owner, const FolderCheck& check) override;
    std::optional<std::string> selfDecryptName(OwnerWindow owner,
                                               std::string_view initialName) override;
    std::optional<std::string> emailName(OwnerWindow owner, std::string_view initialName) override;
    std::optional<std::string> discTitle(OwnerWindow owner, std::string_view discTypes) override;
    std::optional<CSecretString> initialPassword(OwnerWindow owner) override;
    std::optional<std::string> destinationFolder(OwnerWindow owner, std::string_view initialFolder,
                                                 const DestinationCheck& check) override;
    std::optional<PatternChoice> selectPattern(OwnerWindow owner) override;
    std::optional<std::size_t> chooseLanguage(OwnerWindow owner,
                                              std::span<const LanguageRow> languages,
                                              std::optional<std::size_t> current) override;
    void about(OwnerWindow owner) override;
    std::unique_ptr<CStatusDialog> createStatusDialog(OwnerWindow owner) override;

    // Used by the port's status views.
    void recordStatusText(std::string_view text);

private:
    // A message box: records it and gives the queued button.
    MessageAnswer askBox(const Shown& shown);

    enum class AnswerKind
    {
        Button,
        Password,
        Cancel,
        WrongPassword,
        Text,
        Pattern,
        Language,
    };

    struct Queued
    {
        AnswerKind kind;
        MessageAnswer button = MessageAnswer::Ok;
        WrongPasswordChoice choice = WrongPasswordChoice::Cancel;
        std::string text{}; // password, text or pattern
        bool includeFolders = false;
        std::size_t index = 0;
    };

    CScriptedUi& enqueue(Queued answer);
    // Records `shown` and takes the head of the queue when it is one of
    // `accepted`; otherwise fails the test and returns nothing.
    // `recordIndex`, when given, receives the index of the record in shown().
    std::optional<Queued> take(const Shown& shown, std::initializer_list<AnswerKind> accepted,
                               std::size_t* recordIndex = nullptr);
    std::optional<std::string> textDialog(ShownKind kind, OwnerWindow owner,
                                          std::string_view argument);

    mutable std::mutex m_mutex;
    std::deque<Queued> m_queue;
    std::vector<Shown> m_shown;
    std::vector<std::string> m_statusTexts;
    std::size_t m_statusDialogs = 0;
    std::size_t m_cancelAt = 0;
};

} // namespace zelt::test
