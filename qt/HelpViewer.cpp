/*
 * Builds a help window on first use and reuses it while it stays open. A call with a page path
 * loads that page into the text browser and brings the window forward. Link clicks come back
 * through a handler that either loads the target in place or hands it to the desktop.
 */
#include "qt/HelpViewer.h"

#include "platform/LocalText.h"

#include <QDesktopServices>
#include <QDialog>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace zelt {

void showHelpPage(const QString& path, QWidget* parent)
{
    if (path.isEmpty()) {
        return;
    }
    // Closing deletes the dialog, which resets this pointer, so the next call builds a new one.
    // The parent counts only in a call that builds.
    static QPointer<QDialog> viewer;
    if (viewer == nullptr) {
        viewer = new QDialog(parent, Qt::Window);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        viewer->setObjectName(QStringLiteral("helpViewer"));
        viewer->resize(760, 600);
        auto* layout = new QVBoxLayout(viewer);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* browser = new QTextBrowser(viewer);
        browser->setObjectName(QStringLiteral("helpBrowser"));
        // Pages of the help stay in the viewer; everything else is the
        // desktop's to open.
        browser->setOpenLinks(false);
        QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [browser](const QUrl& url) {
            // A link such as "#top" has no scheme and stays here; an https link goes out.
            if (url.scheme().isEmpty() || url.isLocalFile() || url.scheme() == QLatin1String("qrc")) {
                browser->setSource(url);
            } else {
                QDesktopServices::openUrl(url);
            }
        });
        QObject::connect(browser, &QTextBrowser::sourceChanged, viewer, [browser] {
            browser->window()->setWindowTitle(browser->documentTitle());
        });
        layout->addWidget(browser);
    }
    auto* browser = viewer->findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
    browser->setSource(QUrl::fromLocalFile(path));
    viewer->setWindowTitle(browser->documentTitle());
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

} // namespace zelt
