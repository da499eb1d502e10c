/*
 * Answers the dialogs of the user-interface port from a script, so that code can be tested without
 * a user. A test queues answers; each dialog that needs one passes a Shown record to take, which
 * stores the record and removes the front answer if its kind fits. Missing, unfitting and
 * left-over answers go to reportScriptFailure, and the dialog then returns a fallback such as
 * nullopt. Answers are used strictly in the order queued, so a test must queue them in the order
 * the dialogs appear. m_mutex covers the records and the queue and is not held while
 * caller-supplied checks run.
 */
#include "ui/ScriptedUi.h"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <utility>

namespace zelt::test {

namespace {

// One reporter serves every port in the process, and null sends the messages to std::cerr. It is
// read and set without a lock, so set it before other threads use a port.
ScriptFailureReporter g_reporter = nullptr;

// Builds a failure message with stream syntax.
class CFailureText
{
public:
    // Returns an lvalue, so a chain that starts from a temporary can be bound to the const
    // reference of reportScriptFailure; the temporary lives until that call ends.
    template <typename T> CFailureText& operator<<(const T& value)
    {
        m_text << value;
        return *this;
    }
    std::string str() const { return m_text.str(); }

private:
    std::ostringstream m_text;
};

void reportScriptFailure(const CFailureText& message)
{
    if (g_reporter != nullptr) {
        g_reporter(message.str());
    } else {
        std::cerr << "scripted port: " << message.str() << '\n';
    }
}

const char* nameOf(ShownKind kind)
{
    switch (kind) {
    case ShownKind::MessageBox:
        return "message box";
    case ShownKind::NewPassword:
        return "new-password dialog";
    case ShownKind::DecryptPassword:
        return "decrypt-password dialog";
    case ShownKind::WrongPassword:
        return "wrong-password dialog";
    case ShownKind::OutputFolder:
        return "output-folder dialog";
    case ShownKind::SelfDecryptName:
        return "self-decrypting name dialog";
    case ShownKind::EmailName:
        return "e-mail name dialog";
    case ShownKind::DiscTitle:
        return "disc-title dialog";
    case ShownKind::InitialPassword:
        return "initial-password dialog";
    case ShownKind::DestinationFolder:
        return "destination dialog";
    case ShownKind::Pattern:
        return "pattern dialog";
    case ShownKind::Language:
        return "language dialog";
    case ShownKind::About:
        return "about box";
    }
    return "dialog";
}

// Empty parts are left out. The caption "Delete", the key "k" and the text "Sure?" give: message
// box "Delete" (k) with text "Sure?".
std::string describe(const Shown& shown)
{
    std::ostringstream out;
    out << nameOf(shown.kind);
    if (!shown.caption.empty()) {
        out << " \"" << shown.caption << "\"";
    }
    if (!shown.key.empty()) {
        out << " (" << shown.key << ")";
    }
    if (!shown.text.empty()) {
        out << " with text \"" << shown.text << "\"";
    }
    return out.str();
}

// Records what a status dialog displays into the port that made it.
class CScriptedStatusView : public CStatusView
{
public:
    CScriptedStatusView(CScriptedUi& ui, std::size_t cancelAt) : m_ui(ui), m_cancelAt(cancelAt) {}

    void show() override {}
    void setText(std::string_view text) override
    {
        // Clearing the text is not recorded, so it leaves no entry in statusTexts.
        if (!text.empty()) {
            m_ui.recordStatusText(text);
        }
    }
    void setBars(int /*action*/, int /*overall*/) override {}
    void processPendingEvents() override {}
    // Counts its own calls from 1. With m_cancelAt 3 the first two calls return false, the third
    // and all later ones true; 0 never cancels. The count belongs to the view, so each status
    // dialog starts anew.
    bool cancelRequested() override
    {
        ++m_questions;
        return m_cancelAt != 0 && m_questions >= m_cancelAt;
    }

private:
    CScriptedUi& m_ui;
    std::size_t m_cancelAt;
    std::size_t m_questions = 0;
};

} // namespace

void setScriptFailureReporter(ScriptFailureReporter reporter) noexcept
{
    g_reporter = reporter;
}

CScriptedUi::~CScriptedUi()
{
    // Left-over answers are reported only here, when the port is destroyed; a test that wants to
    // know earlier can ask pendingAnswers.
    if (!m_queue.empty()) {
        reportScriptFailure(
            CFailureText()
            << m_queue.size()
            << " queued answer(s) were never used: a box or dialog the test expected "
               "was not shown");
    }
}

// Returns the port, so answers can be chained in the order the dialogs will ask for them.
CScriptedUi& CScriptedUi::enqueue(Queued answer)
{
    const std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(answer));
    return *this;
}

CScriptedUi& CScriptedUi::answer(MessageAnswer button)
{
    return enqueue({.kind = AnswerKind::Button, .button = button});
}

CScriptedUi& CScriptedUi::answerPassword(std::string_view password)
{
    return enqueue({.kind = AnswerKind::Password, .text = std::string(password)});
}

CScriptedUi& CScriptedUi::answerCancel()
{
    return enqueue({.kind = AnswerKind::Cancel});
}

// The password matters only with the choice Ok; wrongPassword ignores it for the other choices.
CScriptedUi& CScriptedUi::answerWrongPassword(WrongPasswordChoice choice, std::string_view password)
{
    return enqueue(
        {.kind = AnswerKind::WrongPassword, .choice = choice, .text = std::string(password)});
}

CScriptedUi& CScriptedUi::answerText(std::string_view text)
{
    return enqueue({.kind = AnswerKind::Text, .text = std::string(text)});
}

CScriptedUi& CScriptedUi::answerPattern(std::string_view pattern, bool includeFolders)
{
    return enqueue({.kind = AnswerKind::Pattern,
                    .text = std::string(pattern),
                    .includeFolders = includeFolders});
}

CScriptedUi& CScriptedUi::answerLanguage(std::size_t index)
{
    return enqueue({.kind = AnswerKind::Language, .index = index});
}

// The value is read once when a status dialog is created, so it has to be set before that and
// applies to the dialogs made afterwards.
CScriptedUi& CScriptedUi::cancelStatusAt(std::size_t question)
{
    const std::lock_guard lock(m_mutex);
    m_cancelAt = question;
    return *this;
}

// Returns a copy taken under the lock, so the caller can go through it while other threads add
// records.
std::vector<Shown> CScriptedUi::shown() const
{
    const std::lock_guard lock(m_mutex);
    return m_shown;
}

std::vector<Shown> CScriptedUi::messageBoxes() const
{
    const std::lock_guard lock(m_mutex);
    std::vector<Shown> boxes;
    std::copy_if(m_shown.begin(), m_shown.end(), std::back_inserter(boxes),
                 [](const Shown& shown) { return shown.kind == ShownKind::MessageBox; });
    return boxes;
}

std::vector<std::string> CScriptedUi::statusTexts() const
{
    const std::lock_guard lock(m_mutex);
    return m_statusTexts;
}

std::size_t CScriptedUi::statusDialogsCreated() const
{
    const std::lock_guard lock(m_mutex);
    return m_statusDialogs;
}

std::size_t CScriptedUi::pendingAnswers() const
{
    const std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void CScriptedUi::recordStatusText(std::string_view text)
{
    const std::lock_guard lock(m_mutex);
    m_statusTexts.emplace_back(text);
}

// Stores the record before looking at the queue, so a dialog appears in shown() even when no
// answer fits. Returns nullopt, after reporting, when the queue is empty or its front answer has
// the wrong kind; otherwise the answer is moved out to the caller.
std::optional<CScriptedUi::Queued> CScriptedUi::take(const Shown& shown,
                                                     std::initializer_list<AnswerKind> accepted,
                                                     std::size_t* recordIndex)
{
    const std::lock_guard lock(m_mutex);
    m_shown.push_back(shown);
    // The index is set before the early returns, so the caller can complete the record even when
    // no answer came.
    if (recordIndex != nullptr) {
        *recordIndex = m_shown.size() - 1;
    }
    if (m_queue.empty()) {
        reportScriptFailure(CFailureText() << "no answer queued for the " << describe(shown));
        return std::nullopt;
    }
    // An answer of the wrong kind stays at the front: it can still serve a later dialog, and until
    // one takes it, every dialog that needs another kind fails here.
    if (std::find(accepted.begin(), accepted.end(), m_queue.front().kind) == accepted.end()) {
        reportScriptFailure(CFailureText()
                            << "the next queued answer does not fit the " << describe(shown));
        return std::nullopt;
    }
    Queued next = std::move(m_queue.front());
    m_queue.pop_front();
    return next;
}

namespace {

// The default button of the box being asked through messageBoxWithDefault on
// this thread, until messageBox records it.
thread_local std::optional<MessageAnswer> t_askedDefault;

} // namespace

MessageAnswer CScriptedUi::messageBox(OwnerWindow owner, std::string_view textKey,
                                      std::string_view text, std::string_view caption,
                                      MessageButtons buttons, MessageIcon icon)
{
    // std::exchange takes the default and clears it in one step, so a plain messageBox asked later
    // on this thread does not inherit it.
    return askBox(Shown{.kind = ShownKind::MessageBox,
                        .owner = owner,
                        .key = std::string(textKey),
                        .caption = std::string(caption),
                        .text = std::string(text),
                        .buttons = buttons,
                        .icon = icon,
                        .defaultAnswer = std::exchange(t_askedDefault, std::nullopt)});
}

MessageAnswer CScriptedUi::messageBoxWithDefault(OwnerWindow owner, std::string_view textKey,
                                                 std::string_view text, std::string_view caption,
                                                 MessageButtons buttons, MessageIcon icon,
                                                 MessageAnswer defaultAnswer)
{
    // Through the most derived messageBox, so that ports built on this one
    // that answer in messageBox answer these boxes too.
    t_askedDefault = defaultAnswer;
    const MessageAnswer given = messageBox(owner, textKey, text, caption, buttons, icon);
    // Matters when a derived messageBox answered without reaching the one above, which would have
    // cleared the value; a left-over default would end up in the record of the next box.
    t_askedDefault.reset();
    return given;
}

MessageAnswer CScriptedUi::askBox(const Shown& shown)
{
    const MessageButtons buttons = shown.buttons;
    // Stays the result when no answer is queued, its kind is wrong or its button is not on the
    // box.
    MessageAnswer given = safeAnswerOf(buttons);
    std::size_t record = 0;
    if (const auto queued = take(shown, {AnswerKind::Button}, &record)) {
        const auto answers = answersOf(buttons);
        // The answer has already left the queue here, so a button the box lacks is used up, unlike
        // an answer of the wrong kind.
        if (std::find(answers.begin(), answers.end(), queued->button) != answers.end()) {
            given = queued->button;
        } else {
            reportScriptFailure(CFailureText()
                                << "the queued button is not one of the " << describe(shown));
        }
    }
    // The lock was released after take, and other threads may have added records since. An index
    // stays valid through that, where a reference could dangle once the vector grows.
    const std::lock_guard lock(m_mutex);
    m_shown[record].answer = given;
    return given;
}

std::optional<CSecretString> CScriptedUi::newPassword(OwnerWindow owner, bool forEncryption,
                                                      const PreviousPasswordCheck& matchesPrevious)
{
    const Shown shown{.kind = ShownKind::NewPassword,
                      .owner = owner,
                      .forEncryption = forEncryption,
                      .singleEntry = static_cast<bool>(matchesPrevious)};
    std::size_t record = 0;
    const auto queued = take(shown, {AnswerKind::Password, AnswerKind::Cancel}, &record);
    if (!queued || queued->kind == AnswerKind::Cancel) {
        return std::nullopt;
    }
    CSecretString password(queued->text);
    if (matchesPrevious) {
        // Asked outside the lock: the check may do real work.
        const bool matched = matchesPrevious(password);
        // The outcome is only noted in the record: the password is returned whether or not it
        // matched.
        const std::lock_guard lock(m_mutex);
        m_shown[record].matchedPrevious = matched;
    }
    return password;
}

std::optional<CSecretString> CScriptedUi::decryptPassword(OwnerWindow owner)
{
    const auto queued = take({.kind = ShownKind::DecryptPassword, .owner = owner},
                             {AnswerKind::Password, AnswerKind::Cancel});
    if (!queued || queued->kind == AnswerKind::Cancel) {
        return std::nullopt;
    }
    return CSecretString(queued->text);
}

WrongPasswordResult CScriptedUi::wrongPassword(OwnerWindow owner, std::string_view fileName,
                                               bool offerSkip)
{
    const Shown shown{.kind = ShownKind::WrongPassword,
                      .owner = owner,
                      .text = std::string(fileName),
                      .offerSkip = offerSkip};
    const auto queued = take(shown, {AnswerKind::WrongPassword, AnswerKind::Cancel});
    if (!queued || queued->kind == AnswerKind::Cancel) {
        return {};
    }
    if (!offerSkip && queued->choice == WrongPasswordChoice::SkipFile) {
        reportScriptFailure(CFailureText() << "Skip File queued for the " << describe(shown)
                                           << ", which has no such button");
        return {};
    }
    WrongPasswordResult result{.choice = queued->choice};
    if (queued->choice == WrongPasswordChoice::Ok) {
        result.password.assign(queued->text);
    }
    return result;
}

// Common part of the dialogs that return a text. The argument, such as an initial name, is kept as
// the text of the record. A queued empty string is returned as such and differs from the nullopt
// of a cancel.
std::optional<std::string> CScriptedUi::textDialog(ShownKind kind, OwnerWindow owner,
                                                   std::string_view argument)
{
    const auto queued = take({.kind = kind, .owner = owner, .text = std::string(argument)},
                             {AnswerKind::Text, AnswerKind::Cancel});
    if (!queued || queued->kind == AnswerKind::Cancel) {
        return std::nullopt;
    }
    return queued->text;
}

std::optional<std::string> CScriptedUi::outputFolder(OwnerWindow owner, const FolderCheck& check)
{
    // Every refused folder uses up an answer and adds a record. With "x" and "y" queued and a
    // check that refuses "x", the result is "y" and there are two records. The loop ends at the
    // latest when the queue runs dry, because textDialog then returns nullopt.
    for (;;) {
        auto folder = textDialog(ShownKind::OutputFolder, owner, {});
        if (!folder || !check || check(*folder, nullptr)) {
            return folder;
        }
    }
}

std::optional<CSecretString> CScriptedUi::initialPassword(OwnerWindow owner)
{
    const auto queued = take({.kind = ShownKind::InitialPassword, .owner = owner},
                             {AnswerKind::Password, AnswerKind::Cancel});
    if (!queued || queued->kind == AnswerKind::Cancel) {
        return std::nullopt;
    }
    return CSecretString(queued->text);
}

std::optional<std::string> CScriptedUi::destinationFolder(OwnerWindow owner,
                                                          std::string_view initialFolder,
                                                          const DestinationCheck& check)
{
    for (;;) {
        auto folder = textDialog(ShownKind::DestinationFolder, owner, initialFolder);
        if (!folder || !check) {
            return folder;
        }
        switch (check(*folder, nullptr)) {
        case DestinationOk::Accept:
            return folder;
        case DestinationOk::Cancel:
            // The check can end the dialog itself: a folder was entered, yet the caller sees the
            // same result as for a cancel.
            return std::nullopt;
        case DestinationOk::Stay:
            // Leaves the switch only; the loop then asks again with the next queued answer.
            break;
        }
    }
}

std::optional<std::string> CScriptedUi::selfDecryptName(OwnerWindow owner,
                                                        std::string_view initialName)
{
    return textDialog(ShownKind::SelfDecryptName, owner, initialName);
}

std::optional<std::string> CScriptedUi::emailName(OwnerWindow owner, std::string_view initialName)
{
    return textDialog(ShownKind::EmailName, owner, initialName);
}

std::optional<std::string> CScriptedUi::discTitle(OwnerWindow owner, std::string_view discTypes)
{
    return textDialog(ShownKind::DiscTitle, owner, discTypes);
}

std::optional<PatternChoice> CScriptedUi::selectPattern(OwnerWindow owner)
{
    const auto queued = take({.kind = ShownKind::Pattern, .owner = owner},
                             {AnswerKind::Pattern, AnswerKind::Cancel});
    if (!queued || queued->kind == AnswerKind::Cancel) {
        return std::nullopt;
    }
    return PatternChoice{.pattern = queued->text, .includeFolders = queued->includeFolders};
}

std::optional<std::size_t> CScriptedUi::chooseLanguage(OwnerWindow owner,
                                                       std::span<const LanguageRow> languages,
                                                       std::optional<std::size_t> /*current*/)
{
    const auto queued = take({.kind = ShownKind::Language, .owner = owner},
                             {AnswerKind::Language, AnswerKind::Cancel});
    if (!queued || queued->kind == AnswerKind::Cancel) {
        return std::nullopt;
    }
    // Valid indexes run from 0 to the size minus 1: with 3 languages, 2 is returned, while 3 is
    // reported and gives nullopt.
    if (queued->index >= languages.size()) {
        reportScriptFailure(CFailureText() << "queued language " << queued->index << " but only "
                                           << languages.size() << " are offered");
        return std::nullopt;
    }
    return queued->index;
}

void CScriptedUi::about(OwnerWindow owner)
{
    // The box needs no answer, so this only adds a record and leaves the queue alone.
    const std::lock_guard lock(m_mutex);
    m_shown.push_back({.kind = ShownKind::About, .owner = owner});
}

std::unique_ptr<CStatusDialog> CScriptedUi::createStatusDialog(OwnerWindow /*owner*/)
{
    std::size_t cancelAt = 0;
    {
        // The lock covers only this block. Building the dialog outside it leaves the view free to
        // call recordStatusText, which takes the same lock.
        const std::lock_guard lock(m_mutex);
        ++m_statusDialogs;
        cancelAt = m_cancelAt;
    }
    // The view keeps a reference to this port, so the port must outlive the dialog.
    return std::make_unique<CStatusDialog>(std::make_unique<CScriptedStatusView>(*this, cancelAt));
}

} // namespace zelt::test
