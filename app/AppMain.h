#pragma once

#include "app/Application.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zelt {

// The toolkit-free part of the graphical application's entry point (doApp):
// the start-up, the command line, the direct decryption without a main
// window, the password at start, the fatal-error box and the shut-down. The
// front end supplies the port and the main window.

// The main window as the start-up sees it. It owns the application object.
class CMainWindowHost
{
public:
    virtual ~CMainWindowHost() = default;
    virtual CApplication& application() = 0;
    virtual OwnerWindow owner() = 0;
    // Runs the window's event loop until the user quits.
    virtual void runEventLoop() = 0;
    // Makes the event loop end as soon as it runs (before it runs: at once).
    virtual void requestQuit() = 0;
};

// Creates the main window. May throw CError (app/AppError.h).
using MainWindowFactory = std::function<std::unique_ptr<CMainWindowHost>()>;

// What the start-up found on the command line.
enum class LaunchMode
{
    DirectDecryption, // "-d" and a non-empty quoted path: no main window
    MainWindow,       // anything else; the path is not used
};
struct Launch
{
    LaunchMode mode = LaunchMode::MainWindow;
    std::string path;
};
Launch decideLaunch(std::string_view commandLine);

// Starts the process-wide services in their order: the platform layer, the
// generator for temporary names (seeded from the millisecond clock), and the
// language manager over `languageFolder` with the user's and the machine's
// language settings.
void startApplicationProcess(const std::string& languageFolder);
// Stops them again, in reverse.
void stopApplicationProcess();

// The whole run of the graphical application for `commandLine` (the full
// process command line): the direct decryption of one file with `ui`, or the
// main window from `createMainWindow`, the password asked at start
// (EnsurePassword; Cancel lets the program run on), and its event loop. A
// CError from the main window's creation, the password step or the event
// loop is shown in the fatal-error box and ends the run. The process-wide
// services are the caller's (startApplicationProcess). The direct decryption
// runs with the application object from `createApplication` (none: this
// system's protected items and the real operations).
using ApplicationFactory = std::function<std::unique_ptr<CApplication>(CUi& ui)>;
void runApplication(CUi& ui, std::string_view commandLine,
                    const MainWindowFactory& createMainWindow,
                    const ApplicationFactory& createApplication = {});

} // namespace zelt
