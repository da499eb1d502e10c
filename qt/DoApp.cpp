// The graphical application's entry point, the only symbol libzeltcore.so
// exports. The launcher calls it and nothing else.

#include "app/AppMain.h"
#include "app/WebLinks.h"
#include "platform/LocalText.h"
#include "platform/Platform.h"
#include "qt/HelpViewer.h"
#include "qt/QtUi.h"
#include "qt/detail/Dialogs.h"
#include "qt/mainwindow/MainWindow.h"

#include <QApplication>

#include <memory>

namespace {

void runGraphicalApplication()
{
    // Qt wants the program's arguments; the command line the application
    // reads is the process's own, taken by the platform layer.
    static int argc = 1;
    static char programName[] = "lockmere";
    static char* argv[] = {programName, nullptr};
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lockmere"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarvelin Lockmere 2"));
    QApplication::setDesktopFileName(QStringLiteral("lockmere"));
    QApplication::setWindowIcon(zelt::detail::applicationIcon());

    zelt::CQtUi ui;
    // Workers still waiting for an answer are released when the application
    // ends.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&ui] { ui.close(); });

    zelt::runApplication(ui, zelt::GetAppCommandLine(), [&ui] {
        zelt::MainWindowServices services = zelt::MainWindowServices::standard();
        services.showHelp = [] {
            const std::string page = zelt::helpPagePath(zelt::installedLanguageFolder());
            zelt::showHelpPage(QString::fromStdString(page), nullptr);
        };
        return std::make_unique<zelt::CMainWindow>(ui, std::make_unique<zelt::CApplication>(ui),
                                                   std::move(services));
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) void doApp()
{
    zelt::startApplicationProcess(zelt::installedLanguageFolder());
    runGraphicalApplication();
    zelt::stopApplicationProcess();
}
