#pragma once

#include "ui/StatusDialog.h"

#include <QDialog>
#include <QPixmap>
#include <QPointer>

#include <atomic>
#include <memory>
#include <vector>

class QLabel;
class QObject;
class QProgressBar;
class QPushButton;
class QTimer;

namespace zelt::detail {

// The status window: the looping animation (when its frames exist), the
// status text, the action and overall bars (0 to CStatusDialog::kBarRange)
// and Cancel, which only sets the flag: the window stays until the operation
// ends. It disables its owner from show() until it is destroyed.
class CStatusWindow final : public QDialog
{
    Q_OBJECT
public:
    // `owner` may be null. `frames` is the animation; empty gives the layout
    // without it.
    CStatusWindow(QWidget* owner, std::vector<QPixmap> frames);
    ~CStatusWindow() override;

    void showWindow();
    void setStatusText(const QString& text);
    void setBars(int action, int overall);

    // Set by Cancel; read from any thread.
    const std::shared_ptr<std::atomic<bool>>& cancelFlag() const { return m_cancelled; }

protected:
    // The close box and Esc count as Cancel and keep the window.
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    QPointer<QWidget> m_owner;
    bool m_ownerDisabled = false;
    std::vector<QPixmap> m_frames;
    std::size_t m_frame = 0;
    QLabel* m_animation = nullptr;
    QTimer* m_animationTimer = nullptr;
    QLabel* m_text;
    QProgressBar* m_actionBar;
    QProgressBar* m_overallBar;
    std::shared_ptr<std::atomic<bool>> m_cancelled = std::make_shared<std::atomic<bool>>(false);
};

// Loads the animation frames "%1" = 00, 01, ... of `pattern` up to the first
// one missing.
std::vector<QPixmap> loadAnimation(const QString& pattern);

// A status view that draws into a CStatusWindow on the GUI thread. Calls from
// the GUI thread go straight to the window; calls from another thread are
// posted to `context` (which lives on the GUI thread and outlives the view)
// without waiting, and Cancel is read from the atomic flag.
class CQtStatusView final : public CStatusView
{
public:
    CQtStatusView(CStatusWindow* window, QObject* context);
    ~CQtStatusView() override;

    OwnerWindow window() const override;
    void show() override;
    void setText(std::string_view text) override;
    void setBars(int action, int overall) override;
    void processPendingEvents() override;
    bool cancelRequested() override;

private:
    template <class Work> void post(Work work);

    QPointer<CStatusWindow> m_window;
    CStatusWindow*
        m_handle; // only compared or handed on as an owner, never used off the GUI thread
    QObject* m_context;
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

} // namespace zelt::detail
