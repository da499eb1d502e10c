#pragma once

#include "ui/Ui.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QDialog;
class QObject;
class QWidget;

namespace zelt {

// The port's owner handle of a widget, and back. Only this front end looks
// behind the handle; null stays null.
OwnerWindow ownerOf(QWidget* widget) noexcept;
QWidget* widgetOf(OwnerWindow owner) noexcept;

struct QtUiOptions
{
    // The frames of the status window's animation: "%1" becomes 00, 01, ...
    // up to the first frame that does not load. Without a first frame the
    // window is laid out without the animation.
    QString animationFrames = QStringLiteral(":/lockmere/status-animation-%1.png");
    // The clock of the status dialogs' repaint throttle; empty for the
    // steady clock.
    CStatusDialog::Clock statusClock{};
};

// The user-interface port in Qt 6 Widgets: message boxes, every dialog and
// the status window, all driven by the rules in app/.
//
// Create it on the GUI thread once the QApplication exists; it must outlive
// every status dialog it made. A call made on the GUI thread runs there
// directly. A call from any other thread is carried to the GUI thread and the
// caller waits until it is answered (a blocking call to one's own thread would
// never return). Once the application is about to quit (or close() was
// called) nothing new is shown: boxes get the answer that stops things
// (safeAnswerOf), dialogs are cancelled, and workers still waiting for an
// answer are released with that answer.
//
// Status windows live on the GUI thread; a worker's status dialog sends its
// texts and bars there and reads Cancel through an atomic flag.
class CQtUi : public CUi
{
public:
    explicit CQtUi(QtUiOptions options = {});
    ~CQtUi() override;

    // Called on the GUI thread with every dialog and message box just before
    // it runs, so that tests can drive it. Set it before the port is used.
    using ShowHook = std::function<void(QDialog* dialog)>;
    void setShowHook(ShowHook hook) { m_showHook = std::move(hook); }

    // Answers every call from now on as cancelled and releases workers that
    // wait for an answer. Runs on the GUI thread; called when the application
    // is about to quit.
    void close();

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
    std::optional<CSecretString> initialPassword(OwnerWindow owner) override;
    std::optional<std::string> destinationFolder(OwnerWindow owner, std::string_view initialFolder,
                                                 const DestinationCheck& check) override;
    std::optional<std::string> outputFolder(OwnerWindow owner, const FolderCheck& check) override;
    std::optional<std::string> selfDecryptName(OwnerWindow owner,
                                               std::string_view initialName) override;
    std::optional<std::string> emailName(OwnerWindow owner, std::string_view initialName) override;
    std::optional<std::string> discTitle(OwnerWindow owner, std::string_view discTypes) override;
    std::optional<PatternChoice> selectPattern(OwnerWindow owner) override;
    std::optional<std::size_t> chooseLanguage(OwnerWindow owner,
                                              std::span<const LanguageRow> languages,
                                              std::optional<std::size_t> current) override;
    void about(OwnerWindow owner) override;
    std::unique_ptr<CStatusDialog> createStatusDialog(OwnerWindow owner) override;

private:
    // Runs `work` on the GUI thread and returns when it has run, or when it
    // never will because the port is closing.
    void onGuiThread(const std::function<void()>& work);
    bool closing() const { return m_closing.load(); }
    // Runs a dialog modally (after the show hook); its result.
    int runDialog(QDialog& dialog);

    QtUiOptions m_options;
    ShowHook m_showHook;
    std::unique_ptr<QObject> m_context; // lives on the GUI thread; carried calls go to it
    std::mutex m_postMutex;             // closing and posting exclude each other
    std::atomic<bool> m_closing{false};
};

} // namespace zelt
