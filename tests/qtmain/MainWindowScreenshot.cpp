// Shows the main window on a prepared folder of plain and encrypted files and
// saves a picture of it, for the documentation (docs/make-screenshots.sh runs
// it under Xvfb). Not a test: it asserts nothing.
//
// Usage: mainwindow_screenshot OUTPUT.png LANGUAGE-ID LANGUAGE-FOLDER [HOME]
// The sample folder is made as HOME/Documents, by default in a temporary
// folder.
#include "qt/mainwindow/MainWindow.h"

#include "app/Application.h"
#include "platform/LocalText.h"
#include "ui/ScriptedUi.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

namespace {

// The head counts towards size: 18 * 1024 with the 8-byte signature gives 8 bytes of head and
// 18424 times 'x'. size must not be smaller than the head. A file that cannot be opened is
// silently left out.
void writeFile(const QString& path, qint64 size, const QByteArray& head = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    QByteArray content = head;
    content.append(QByteArray(static_cast<int>(size - head.size()), 'x'));
    file.write(content);
}

// Keeps handling events for the whole time, even when none are waiting, so work that arrives late
// from the background is still picked up.
void pumpEvents(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s OUTPUT.png LANGUAGE-ID LANGUAGE-FOLDER [HOME]\n", argv[0]);
        return 2;
    }
    QApplication application(argc, argv);
    zelt::LanguageChoices choices;
    choices.userLanguage = argv[2];
    zelt::startLanguageManager(argv[3], choices);

    // Removes its folder when main returns. Samples made under a HOME given on the command line
    // stay there.
    QTemporaryDir temporary;
    const QString home = argc == 5 ? QString::fromLocal8Bit(argv[4]) : temporary.path();
    const bool german = QString::fromLocal8Bit(argv[2]).startsWith(QStringLiteral("de"));
    const auto name = [german](const char* english, const char* deutsch) {
        return QString::fromUtf8(german ? deutsch : english);
    };
    const QString documents = home + QLatin1Char('/') + name("Documents", "Dokumente");
    // mkpath also creates the missing parents and accepts folders that already exist. It has to
    // run before the samples are written, since QFile creates no folders.
    QDir().mkpath(documents + QLatin1Char('/') + name("Contracts", "Verträge"));
    QDir().mkpath(documents + QLatin1Char('/') + name("Photos", "Fotos"));
    // Only the first bytes of the .zlenc samples are set to this; the rest is filler, so they
    // cannot be decrypted.
    const QByteArray signature("ZELTFENC");
    const auto sample = [&](const char* english, const char* deutsch, qint64 size,
                            const QByteArray& head = {}) {
        writeFile(documents + QLatin1Char('/') + name(english, deutsch), size, head);
    };
    sample("Tax return 2025.pdf.zlenc", "Steuererklärung 2025.pdf.zlenc", 412 * 1024, signature);
    sample("Passwords.odt.zlenc", "Passwörter.odt.zlenc", 18 * 1024, signature);
    sample("Bank statements.zlenc", "Kontoauszüge.zlenc", 2300 * 1024, signature);
    sample("Holiday plan.txt", "Urlaubsplanung.txt", 1536);
    sample("Budget.ods", "Haushaltsbuch.ods", 23 * 1024);
    sample("Letter to the landlord.odt", "Brief an den Vermieter.odt", 31 * 1024);
    sample("Notes.md", "Notizen.md", 1);

    // Used by both the window and its CApplication, so it is declared before them and outlives
    // them.
    zelt::test::CScriptedUi ui;
    zelt::MainWindowServices services = zelt::MainWindowServices::standard();
    services.startFolder = documents;
    zelt::CMainWindow window(ui, std::make_unique<zelt::CApplication>(ui), services);
    window.show();
    // The tree reads folders in the background; give it time to show them.
    pumpEvents(1500);
    // Done only after the wait above, when the tree has had time to load the current folder and
    // its children.
    window.folderTree()->expand(window.folderTree()->currentIndex());
    window.folderTree()->scrollTo(window.folderTree()->currentIndex(),
                                  QAbstractItemView::PositionAtCenter);
    QTreeWidget* list = window.fileList();
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        if (list->topLevelItem(row)->text(0).endsWith(QStringLiteral(".zlenc"))) {
            list->topLevelItem(row)->setSelected(true);
        }
    }
    // Gives the expanded tree, the scrolling and the new selection time to be laid out and painted
    // before the picture is taken.
    pumpEvents(500);
    // The picture format follows the extension of the output path. A failed save is reported
    // through the exit status alone.
    const bool saved = window.grab().save(QString::fromLocal8Bit(argv[1]));
    zelt::stopLanguageManager();
    return saved ? 0 : 1;
}
