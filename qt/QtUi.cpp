/*
 * Shows the program's dialogs and message boxes on the GUI thread and gives their answers back to
 * the calling thread. A typical call prepares a result that means cancelled, hands a lambda to
 * onGuiThread, and returns whatever the lambda stored, so a lambda that never ran leaves the
 * cancelled result in place. The queued call owns a CCallDone whose destruction wakes the waiting
 * caller, whether the call ran or was dropped. Closing and posting share one mutex, so no call
 * slips into the queue after close() has emptied it. Status windows take a posting path of their
 * own.
 */
#include "qt/QtUi.h"

#include "qt/detail/Dialogs.h"
#include "qt/detail/StatusWindow.h"

#include "app/DialogRules.h"
#include "app/PasswordRules.h"
#include "platform/LocalText.h"
#include "ui/SystemReason.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <condition_variable>
#include <cstring>

// Resources of a static library are registered by hand; the name is the
// .qrc file's.
static void initialiseResources()
{
    // The macro declares an external function, so it has to be used outside any namespace; that is
    // why this helper stands before zelt opens.
    Q_INIT_RESOURCE(lockmere);
}

namespace zelt {

using detail::toQt;

// The handle is the bare pointer value and owns nothing, so it is usable only as long as the
// widget exists.
OwnerWindow ownerOf(QWidget* widget) noexcept
{
    return reinterpret_cast<OwnerWindow>(widget);
}

QWidget* widgetOf(OwnerWindow owner) noexcept
{
    return reinterpret_cast<QWidget*>(owner);
}

namespace {

// A disabled owner (one behind a status window) would disable its dialogs
// too: they then stand alone.
QWidget* parentFor(OwnerWindow owner)
{
    QWidget* widget = widgetOf(owner);
    return widget != nullptr && widget->isEnabled() ? widget : nullptr;
}

// The localized label of an answer's button.
QString buttonLabel(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Ok:
        return toQt(LocalText("zelt.button.ok", "OK"));
    case MessageAnswer::Cancel:
        return toQt(LocalText("zelt.button.cancel", "Cancel"));
    case MessageAnswer::Yes:
        return toQt(LocalText("zelt.button.yes", "Yes"));
    case MessageAnswer::No:
        return toQt(LocalText("zelt.button.no", "No"));
    case MessageAnswer::Abort:
        return toQt(LocalText("zelt.button.abort", "Abort"));
    case MessageAnswer::Retry:
        return toQt(LocalText("zelt.button.retry", "Retry"));
    case MessageAnswer::Ignore:
        return toQt(LocalText("zelt.button.ignore", "Ignore"));
    }
    // Reached only for a value outside the enumeration, which gets an empty label.
    return {};
}

QMessageBox::Icon qtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// Object names for the answer buttons. They stay the same in whatever language the labels are
// shown.
const char* answerName(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Ok:
        return "answerOk";
    case MessageAnswer::Cancel:
        return "answerCancel";
    case MessageAnswer::Yes:
        return "answerYes";
    case MessageAnswer::No:
        return "answerNo";
    case MessageAnswer::Abort:
        return "answerAbort";
    case MessageAnswer::Retry:
        return "answerRetry";
    case MessageAnswer::Ignore:
        return "answerIgnore";
    }
    return "";
}

// Releases the waiting caller when the carried call is destroyed: after it
// ran, or unrun when the port closed and dropped it.
class CCallDone
{
public:
    // Shared by the waiting caller and the carried call. Shared ownership matters at the end: the
    // caller may wake and drop its reference while the destructor below is still releasing the
    // mutex.
    struct State
    {
        std::mutex mutex;
        std::condition_variable done;
        // Remembers the release, so a caller that begins to wait after the notification returns at
        // once, and a spurious wakeup does not end the wait.
        bool finished = false;
    };

    explicit CCallDone(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    // A copy would report the call as done when the first of the two objects died, so the object
    // is shared through a shared_ptr instead.
    CCallDone(const CCallDone&) = delete;
    CCallDone& operator=(const CCallDone&) = delete;
    ~CCallDone()
    {
        const std::lock_guard lock(m_state->mutex);
        m_state->finished = true;
        m_state->done.notify_all();
    }

private:
    std::shared_ptr<State> m_state;
};

} // namespace

// The context object belongs to the thread that constructs it, and that thread becomes the target
// of the carried calls. This is why the port has to be created on the GUI thread.
CQtUi::CQtUi(QtUiOptions options) : m_options(std::move(options)), m_context(new QObject)
{
    initialiseResources();
    if (auto* application = QCoreApplication::instance(); application != nullptr) {
        // Using the context as receiver ends the connection with it, so a quit signal cannot reach
        // a destroyed port.
        QObject::connect(application, &QCoreApplication::aboutToQuit, m_context.get(),
                         [this] { close(); });
    }
}

CQtUi::~CQtUi()
{
    // Has to happen before the members go, because queued calls hold a pointer to this port.
    // Closing a second time only repeats the same steps.
    close();
}

void CQtUi::close()
{
    {
        // With the mutex held, a poster has either queued its call already, and the removal below
        // finds it, or it sees the flag afterwards and does not post.
        const std::lock_guard lock(m_postMutex);
        m_closing.store(true);
    }
    // Dropping the calls not yet run releases the workers waiting for them.
    QCoreApplication::removePostedEvents(m_context.get(), QEvent::MetaCall);
}

void CQtUi::onGuiThread(const std::function<void()>& work)
{
    // Queuing to the current thread and then waiting would block the very event loop that has to
    // deliver the call.
    if (QThread::currentThread() == m_context->thread()) {
        if (!closing()) {
            work();
        }
        return;
    }
    auto state = std::make_shared<CCallDone::State>();
    {
        const std::lock_guard lock(m_postMutex);
        if (closing()) {
            return;
        }
        auto done = std::make_shared<CCallDone>(state);
        // The lambda may hold the work by reference because this frame stays in place until the
        // call is destroyed.
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, &work, done] {
                // The port may have closed between posting and delivery, so the flag is looked at
                // again.
                if (!closing()) {
                    work();
                }
            },
            Qt::QueuedConnection);
    }
    // The local reference to the CCallDone ended with the block above, leaving the queued call as
    // its holder. Were it still alive here, the caller would wait for itself. The post mutex is
    // free by now too, so close() can go on while this thread waits.
    std::unique_lock lock(state->mutex);
    state->done.wait(lock, [&] { return state->finished; });
}

int CQtUi::runDialog(QDialog& dialog)
{
    if (m_showHook) {
        m_showHook(&dialog);
    }
    // Runs a nested event loop, so other events, carried calls among them, can be handled before
    // this returns.
    return dialog.exec();
}

MessageAnswer CQtUi::messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                                std::string_view caption, MessageButtons buttons, MessageIcon icon)
{
    // The first answer in the list becomes the default button, so the list must not be empty.
    return messageBoxWithDefault(owner, textKey, text, caption, buttons, icon,
                                 answersOf(buttons).front());
}

MessageAnswer CQtUi::messageBoxWithDefault(OwnerWindow owner, std::string_view /*textKey*/,
                                           std::string_view text, std::string_view caption,
                                           MessageButtons buttons, MessageIcon icon,
                                           MessageAnswer defaultAnswer)
{
    // The reason belongs to the calling thread: read it before the call is
    // carried to the GUI thread.
    const int reason = CSystemReasonScope::current();
    // Stays the answer if the box is never shown because the port is closing.
    MessageAnswer answer = safeAnswerOf(buttons);
    onGuiThread([&] {
        QMessageBox box(qtIcon(icon), toQt(caption), toQt(text), QMessageBox::NoButton,
                        parentFor(owner));
        box.setTextFormat(Qt::PlainText);
        box.setWindowIcon(detail::applicationIcon());
        // Zero means there is no reason to show. With reason 2 on Linux, the English text reads
        // "Reason given by the system: No such file or directory".
        if (reason != 0) {
            box.setInformativeText(toQt(ReplaceAll(
                LocalText("zelt.qt.systemReason", "Reason given by the system: %REASON%"),
                "%REASON%", std::strerror(reason))));
        }
        // Pairs the buttons with their answers, because they carry no standard code that could be
        // translated back after the box ends.
        std::vector<std::pair<QAbstractButton*, MessageAnswer>> shown;
        for (const MessageAnswer choice : answersOf(buttons)) {
            // One role for all keeps the buttons in the system's order; which
            // one Enter and Esc press is set below.
            QPushButton* button = box.addButton(buttonLabel(choice), QMessageBox::ActionRole);
            button->setObjectName(QLatin1String(answerName(choice)));
            shown.emplace_back(button, choice);
            if (choice == defaultAnswer) {
                box.setDefaultButton(button);
            }
            if (choice == safeAnswerOf(buttons)) {
                box.setEscapeButton(button);
            }
        }
        // The return value is not used, since for custom buttons it does not identify an answer;
        // the clicked button does. Leaving with Esc counts as a click on the escape button set
        // above.
        runDialog(box);
        for (const auto& [button, choice] : shown) {
            if (box.clickedButton() == button) {
                answer = choice;
            }
        }
    });
    return answer;
}

std::optional<CSecretString> CQtUi::newPassword(OwnerWindow owner, bool forEncryption,
                                                const PreviousPasswordCheck& matchesPrevious)
{
    std::optional<CSecretString> result;
    onGuiThread([&] {
        // Widgets may be created only on the GUI thread, so the dialog lives inside the lambda,
        // and its result has to be taken out before the lambda ends.
        detail::CNewPasswordDialog dialog(parentFor(owner), *this, forEncryption, matchesPrevious);
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.takeResult();
        }
    });
    return result;
}

std::optional<CSecretString> CQtUi::decryptPassword(OwnerWindow owner)
{
    std::optional<CSecretString> result;
    onGuiThread([&] {
        detail::CPasswordDialog dialog(parentFor(owner), *this);
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.takeResult();
        }
    });
    return result;
}

WrongPasswordResult CQtUi::wrongPassword(OwnerWindow owner, std::string_view fileName,
                                         bool offerSkip)
{
    WrongPasswordResult result;
    onGuiThread([&] {
        detail::CPasswordDialog dialog(parentFor(owner), *this, std::string(fileName), offerSkip);
        const int ended = runDialog(dialog);
        // The dialog can end in a third way besides accepted and rejected. A rejected dialog, or
        // an accepted one that yields no password, leaves the result as it was constructed.
        if (ended == detail::CPasswordDialog::kSkipFile) {
            result.choice = WrongPasswordChoice::SkipFile;
        } else if (ended == QDialog::Accepted) {
            if (auto password = dialog.takeResult()) {
                result = {.choice = WrongPasswordChoice::Ok, .password = std::move(*password)};
            }
        }
    });
    return result;
}

std::optional<CSecretString> CQtUi::initialPassword(OwnerWindow owner)
{
    std::optional<CSecretString> result;
    onGuiThread([&] {
        detail::CPasswordDialog dialog(parentFor(owner), *this, detail::CPasswordDialog::Initial{});
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.takeResult();
        }
    });
    return result;
}

std::optional<std::string> CQtUi::destinationFolder(OwnerWindow owner,
                                                    std::string_view initialFolder,
                                                    const DestinationCheck& check)
{
    std::optional<std::string> result;
    onGuiThread([&] {
        // The check is passed on by reference; it stays valid because the caller is blocked until
        // the dialog has ended.
        detail::CDestDirDialog dialog(parentFor(owner), *this, std::string(initialFolder), check);
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.result();
        }
    });
    return result;
}

std::optional<std::string> CQtUi::outputFolder(OwnerWindow owner, const FolderCheck& check)
{
    std::optional<std::string> result;
    onGuiThread([&] {
        detail::COutputDirDialog dialog(parentFor(owner), *this, check);
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.result();
        }
    });
    return result;
}

std::optional<std::string> CQtUi::selfDecryptName(OwnerWindow owner, std::string_view initialName)
{
    std::optional<std::string> result;
    onGuiThread([&] {
        // The same text dialog serves the names and the disc title below; the rules object handed
        // to it makes the difference.
        detail::CTextDialog dialog(parentFor(owner),
                                   CNameRules::selfDecrypt(*this, std::string(initialName)));
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.result();
        }
    });
    return result;
}

std::optional<std::string> CQtUi::emailName(OwnerWindow owner, std::string_view initialName)
{
    std::optional<std::string> result;
    onGuiThread([&] {
        detail::CTextDialog dialog(parentFor(owner),
                                   CNameRules::email(*this, std::string(initialName)));
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.result();
        }
    });
    return result;
}

std::optional<std::string> CQtUi::discTitle(OwnerWindow owner, std::string_view discTypes)
{
    std::optional<std::string> result;
    onGuiThread([&] {
        detail::CTextDialog dialog(parentFor(owner),
                                   CDiscTitleRules(*this, std::string(discTypes)));
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.result();
        }
    });
    return result;
}

std::optional<PatternChoice> CQtUi::selectPattern(OwnerWindow owner)
{
    std::optional<PatternChoice> result;
    onGuiThread([&] {
        detail::CPatternSelectDialog dialog(parentFor(owner), *this);
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.result();
        }
    });
    return result;
}

std::optional<std::size_t> CQtUi::chooseLanguage(OwnerWindow owner,
                                                 std::span<const LanguageRow> languages,
                                                 std::optional<std::size_t> current)
{
    std::optional<std::size_t> result;
    onGuiThread([&] {
        // The span refers to the caller's rows, which must not change until this call returns.
        detail::CLanguageDialog dialog(parentFor(owner), *this, languages, current);
        if (runDialog(dialog) == QDialog::Accepted) {
            result = dialog.result();
        }
    });
    return result;
}

void CQtUi::about(OwnerWindow owner)
{
    // There is no answer to carry back, yet a worker still waits here until the window is closed.
    onGuiThread([&] {
        detail::CAboutDialog dialog(parentFor(owner));
        runDialog(dialog);
    });
}

std::unique_ptr<CStatusDialog> CQtUi::createStatusDialog(OwnerWindow owner)
{
    // Decides both how the window is created and whether it is modal, so it is worked out on the
    // calling thread before anything is posted.
    const bool fromGuiThread = QThread::currentThread() == m_context->thread();
    detail::CStatusWindow* window = nullptr;
    const auto create = [&] {
        // Takes the owner as it is, even when disabled, unlike the dialogs, which go through
        // parentFor.
        window = new detail::CStatusWindow(widgetOf(owner),
                                           detail::loadAnimation(m_options.animationFrames));
        // An operation on the GUI thread keeps the windows alive through
        // this window's event processing; no other window may take input
        // meanwhile, or a second command could start inside the first.
        if (fromGuiThread) {
            window->setWindowModality(Qt::ApplicationModal);
        }
    };
    // While closing the operation still runs, with a window that reports
    // Cancel from its first check (or none when the GUI thread is gone).
    if (fromGuiThread) {
        // Goes ahead even while closing, which onGuiThread would refuse; the cancel flag set
        // further down then stops the operation.
        create();
    } else {
        auto state = std::make_shared<CCallDone::State>();
        {
            const std::lock_guard postLock(m_postMutex);
            auto done = std::make_shared<CCallDone>(state);
            if (closing()) {
                // Destroying the only reference marks the state finished, so the wait below
                // returns at once with no window made.
                done.reset();
            }
            if (done) {
                QMetaObject::invokeMethod(
                    m_context.get(), [&create, done] { create(); }, Qt::QueuedConnection);
            }
        }
        std::unique_lock lock(state->mutex);
        state->done.wait(lock, [&] { return state->finished; });
    }
    // Also the outcome when close() dropped the queued creation before it ran.
    if (window == nullptr) {
        // The GUI thread is gone: a view that draws nothing and reports Cancel.
        class CClosedView final : public CStatusView
        {
        public:
            void show() override {}
            void setText(std::string_view) override {}
            void setBars(int, int) override {}
            void processPendingEvents() override {}
            bool cancelRequested() override { return true; }
        };
        return std::make_unique<CStatusDialog>(std::make_unique<CClosedView>(),
                                               m_options.statusClock);
    }
    // Covers a port that closed before or during creation: the operation finds Cancel already set.
    if (closing()) {
        window->cancelFlag()->store(true);
    }
    return std::make_unique<CStatusDialog>(
        std::make_unique<detail::CQtStatusView>(window, m_context.get()), m_options.statusClock);
}

} // namespace zelt
