/*
 * Decides from the command line between two kinds of run and carries out the chosen one, with
 * separate functions to start and stop the process-wide services around it. One run decrypts a
 * single file with an application object alone; the other builds the main window, borrows the
 * application object it owns and stays in its event loop.
 */
#include "app/AppMain.h"

#include "app/AppError.h"
#include "app/CommandLine.h"
#include "operations/ProcessRandom.h"
#include "platform/LocalText.h"
#include "platform/Platform.h"
#include "platform/Settings.h"

#include <chrono>

namespace zelt {

Launch decideLaunch(std::string_view commandLine)
{
    ParsedCommandLine parsed = parseCommandLine(commandLine);
    // Both conditions must hold: zelt.exe -d "a.txt" decrypts a.txt directly, while zelt.exe -d ""
    // opens the main window.
    if (parsed.verb == kDecryptVerb && !parsed.path.empty()) {
        return {LaunchMode::DirectDecryption, std::move(parsed.path)};
    }
    return {};
}

void startApplicationProcess(const std::string& languageFolder)
{
    PlatformInit();
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the seed wraps: 4294967296 ms, about 49.7 days, gives 0
    // again.
    seedProcessRandom(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    startLanguageManager(languageFolder, readLanguageChoices());
}

void stopApplicationProcess()
{
    stopLanguageManager();
    PlatformShutdown();
}

namespace {

void showFatalError(CUi& ui, const CError& error)
{
    ui.messageBox(nullptr, "zelt.FatalError.Caption", error.message(),
                  LocalText("zelt.FatalError.Caption", "Fatal Error"), MessageButtons::Ok,
                  MessageIcon::Error);
}

void runMainWindow(const MainWindowFactory& createMainWindow)
{
    const std::unique_ptr<CMainWindowHost> window = createMainWindow();
    CApplication& application = window->application();
    application.EnsurePassword(window->owner());
    if (!application.startInfoChannels(window->owner())) {
        window->requestQuit();
    }
    window->runEventLoop();
}

} // namespace

void runApplication(CUi& ui, std::string_view commandLine,
                    const MainWindowFactory& createMainWindow,
                    const ApplicationFactory& createApplication)
{
    try {
        const Launch launch = decideLaunch(commandLine);
        if (launch.mode == LaunchMode::DirectDecryption) {
            const std::unique_ptr<CApplication> application =
                createApplication ? createApplication(ui) : std::make_unique<CApplication>(ui);
            if (application->startInfoChannels(nullptr)) {
                application->runDirectDecryption(launch.path);
            }
            return;
        }
        runMainWindow(createMainWindow);
    } catch (const CError& error) {
        // Unwinding has already destroyed the window here, so the box gets no owner. Exceptions
        // other than CError pass on to the caller.
        showFatalError(ui, error);
    }
}

} // namespace zelt
