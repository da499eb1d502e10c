/*
 * Shows the progress of a running operation and lets the user ask for it to stop. CQtStatusView
 * turns its drawing calls into small functions for post(), which runs them at once on the GUI
 * thread or queues them there from another thread. Cancel, the close box and Esc end nothing
 * themselves: they store true in one shared atomic flag, which the operation polls through
 * cancelRequested(). The view owns the window and deletes it, and only then does the owner window
 * become usable again.
 */
#include "qt/detail/StatusWindow.h"

#include "qt/QtUi.h"
#include "qt/detail/Dialogs.h"

#include "app/PasswordRules.h"
#include "platform/LocalText.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace zelt::detail {

namespace {

constexpr int kFrameInterval = 80; // milliseconds between animation frames

QProgressBar* makeBar(QWidget* parent, const char* name)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QLatin1String(name));
    bar->setRange(0, CStatusDialog::kBarRange);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

// Needs a living application object, whose thread counts as the GUI thread.
bool onGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

std::vector<QPixmap> loadAnimation(const QString& pattern)
{
    std::vector<QPixmap> frames;
    for (int index = 0;; ++index) {
        // Index 7 is padded to "07"; 100 would give "100".
        QPixmap frame(pattern.arg(index, 2, 10, QLatin1Char('0')));
        // A file that is absent or cannot be decoded gives a null pixmap, the loop's only end:
        // with 00, 01 and 03 present, two frames come back.
        if (frame.isNull()) {
            return frames;
        }
        frames.push_back(std::move(frame));
    }
}

CStatusWindow::CStatusWindow(QWidget* owner, std::vector<QPixmap> frames)
    // No QObject parent: a disabled owner would disable its child windows too.
    : QDialog(nullptr), m_owner(owner), m_frames(std::move(frames))
{
    setObjectName(QStringLiteral("status109"));
    setWindowTitle(toQt(LocalText("zelt.CStatusDialog.caption", "Status")));
    setWindowIcon(applicationIcon());
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // At 7 pixels per average character this is 420; at 4 it would be 240, so 272 holds.
    const int width = std::max(272, fontMetrics().averageCharWidth() * 60);
    if (!m_frames.empty()) {
        m_animation = new QLabel(this);
        m_animation->setObjectName(QStringLiteral("animation1010"));
        m_animation->setAlignment(Qt::AlignCenter);
        m_animation->setPixmap(m_frames.front());
        m_animation->setFixedSize(width, m_frames.front().height());
        layout->addWidget(m_animation);
        m_animationTimer = new QTimer(this);
        // Connected only when frames exist, so the modulo never divides by zero.
        connect(m_animationTimer, &QTimer::timeout, this, [this] {
            m_frame = (m_frame + 1) % m_frames.size();
            m_animation->setPixmap(m_frames[m_frame]);
        });
    }
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("text1011"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFixedWidth(width);
    // One line; a long file name is cut in the middle rather than widening
    // the window.
    m_text->setMinimumHeight(fontMetrics().height());
    layout->addWidget(m_text);

    auto* actionLabel =
        new QLabel(toQt(LocalText("zelt.CStatusDialog.actionProgress", "Action Progress")), this);
    actionLabel->setObjectName(QStringLiteral("actionLabel1017"));
    layout->addWidget(actionLabel);
    m_actionBar = makeBar(this, "actionBar1012");
    layout->addWidget(m_actionBar);
    auto* overallLabel =
        new QLabel(toQt(LocalText("zelt.CStatusDialog.overallProgress", "Overall Progress")), this);
    overallLabel->setObjectName(QStringLiteral("overallLabel1016"));
    layout->addWidget(overallLabel);
    m_overallBar = makeBar(this, "overallBar1013");
    layout->addWidget(m_overallBar);

    auto* cancel = new QPushButton(toQt(cancelButtonText()), this);
    cancel->setObjectName(QStringLiteral("cancel2"));
    // Qt would otherwise make this the dialog's default button, and Enter would cancel the
    // operation.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, [this] { m_cancelled->store(true); });
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addStretch(1);
    layout->addSpacing(layout->spacing());
    layout->addLayout(row);
}

// Enables the owner only if this window disabled it, and only if it still exists.
CStatusWindow::~CStatusWindow()
{
    if (m_ownerDisabled && m_owner) {
        m_owner->setEnabled(true);
    }
}

void CStatusWindow::showWindow()
{
    if (m_owner) {
        // Stays in front of its owner although it is not the owner's child.
        winId();
        // The winId() call above forces the native window into being; before that windowHandle()
        // may be null.
        if (QWindow* handle = windowHandle();
            handle != nullptr && m_owner->window()->windowHandle()) {
            handle->setTransientParent(m_owner->window()->windowHandle());
        }
        // The size must be final before the move, which centres by rect().
        adjustSize();
        move(m_owner->window()->geometry().center() - rect().center());
        if (m_owner->isEnabled()) {
            m_owner->setEnabled(false);
            m_ownerDisabled = true;
        }
    }
    show();
    if (m_animationTimer != nullptr) {
        m_animationTimer->start(kFrameInterval);
    }
}

void CStatusWindow::setStatusText(const QString& text)
{
    m_text->setText(m_text->fontMetrics().elidedText(text, Qt::ElideMiddle, m_text->width()));
    m_text->setToolTip(text);
}

// QProgressBar ignores a value outside its range and stays where it was.
void CStatusWindow::setBars(int action, int overall)
{
    m_actionBar->setValue(action);
    m_overallBar->setValue(overall);
}

void CStatusWindow::closeEvent(QCloseEvent* event)
{
    m_cancelled->store(true);
    event->ignore();
}

// Leaves out QDialog::reject(), which would hide the window.
void CStatusWindow::reject()
{
    m_cancelled->store(true);
}

CQtStatusView::CQtStatusView(CStatusWindow* window, QObject* context)
    : m_window(window), m_handle(window), m_context(context), m_cancelled(window->cancelFlag())
{}

// Off the GUI thread the deletion is queued behind the updates this thread posted earlier, so
// those still find the window.
CQtStatusView::~CQtStatusView()
{
    if (onGuiThread()) {
        delete m_window.data();
        return;
    }
    post([](CStatusWindow* window) { delete window; });
}

template <class Work> void CQtStatusView::post(Work work)
{
    if (onGuiThread()) {
        if (m_window) {
            work(m_window.data());
        }
        return;
    }
    // The QPointer is copied here but read only on the GUI thread.
    QMetaObject::invokeMethod(
        m_context,
        [window = m_window, work = std::move(work)] {
            if (window) {
                work(window.data());
            }
        },
        Qt::QueuedConnection);
}

OwnerWindow CQtStatusView::window() const
{
    return ownerOf(m_handle);
}

void CQtStatusView::show()
{
    post([](CStatusWindow* window) { window->showWindow(); });
}

void CQtStatusView::setText(std::string_view text)
{
    // Converted before queuing, since the caller's view may be gone when the work runs.
    post([text = toQt(text)](CStatusWindow* window) { window->setStatusText(text); });
}

void CQtStatusView::setBars(int action, int overall)
{
    post([action, overall](CStatusWindow* window) { window->setBars(action, overall); });
}

// On the GUI thread this is what lets a click on Cancel arrive while the operation is busy.
void CQtStatusView::processPendingEvents()
{
    // A worker's window is served by the GUI thread's own loop.
    if (onGuiThread()) {
        QCoreApplication::processEvents();
    }
}

bool CQtStatusView::cancelRequested()
{
    return m_cancelled->load();
}

} // namespace zelt::detail
