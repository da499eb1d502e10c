// The self-decrypting program ("start.exe" inside every self-decrypting
// executable): asks for the password and a destination, on the terminal when
// one is attached and else in windows, and decrypts the container the
// extractor points it at.

#include "term/TerminalUi.h"

#include "lang/qel_lang.h"
#include "platform/LocalText.h"
#include "unsealer/unsealer/Unsealer.h"
#include "unsealer/unsealer/UnsealerCommandLine.h"
#include "unsealer/unsealer/WindowPluginLoader.h"
#include "unsealer/unsealer/WindowUi.h"

#include <array>
#include <csignal>
#include <exception>
#include <iostream>
#include <span>
#include <string>
#include <type_traits>
#include <unistd.h>

namespace {

// The folder of this program, where the extractor put the language library
// and the language file beside it.
std::string ownFolder()
{
    std::array<char, 4096> buffer{};
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) {
        return {};
    }
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

// The extractor passes SIGTERM on (a logout, a closed window). As Ctrl-C it
// cancels the prompt or the decryption, so that the file being written is
// removed and the program ends with its exit code rather than the signal.
extern "C" void cancelOnTermination(int /*signal*/)
{
    raise(SIGINT);
}

void cancelOnTermination()
{
    struct sigaction cancel = {};
    cancel.sa_handler = cancelOnTermination;
    sigemptyset(&cancel.sa_mask);
    sigaction(SIGTERM, &cancel, nullptr);
}

// The packed language file is the creator's current language: it is made
// current whatever the locale says, and no settings are read.
void startLanguage(const std::string& folder)
{
    zelt::startLanguageManager(folder);
    if (qelLangMan* manager = zelt::languageManager();
        manager != nullptr && qelLangMan_getLangCount(manager) > 0) {
        qelLangMan_setCurrentLang(manager, 0);
    }
}

// In windows, the signals the extractor passes on (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) ask the dialogs and the decryption to stop as Cancel does, so that
// the file being written is removed before the program ends.
volatile std::sig_atomic_t stopRequested = 0;
static_assert(std::is_same_v<std::sig_atomic_t, int>, "the plug-in watches an int");

extern "C" void requestStop(int /*signal*/)
{
    stopRequested = 1;
}

void stopOnSignals()
{
    struct sigaction stop = {};
    stop.sa_handler = requestStop;
    sigemptyset(&stop.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal, &stop, nullptr);
    }
}

int runThrough(zelt::CUi& ui, const zelt::UnsealerRun& run)
{
    try {
        return zelt::runUnsealer(ui, run);
    } catch (const std::exception& error) {
        ui.messageBox(nullptr, {}, error.what(),
                      zelt::LocalText("zelt.FatalError.Caption", "Fatal Error"),
                      zelt::MessageButtons::Ok, zelt::MessageIcon::Error);
        return zelt::kUnsealerFailed;
    }
}

// The terminal when one is attached; else windows, when there is a display
// and the window plug-in loads; else a message on standard error.
int runWithUser(const zelt::UnsealerRun& run)
{
    {
        zelt::CTerminalUi ui;
        if (ui.hasTerminal()) {
            cancelOnTermination();
            return runThrough(ui, run);
        }
    }
    const zelt::LoadedWindows windows = zelt::loadWindowPlugin();
    if (windows.api == nullptr) {
        const std::string reason = zelt::ReplaceAll(
            zelt::LocalText("zelt.unsealer.noWindows", "No window can be shown either: %REASON%"),
            "%REASON%", windows.reason);
        std::cerr << zelt::LocalText("zelt.unsealer.noTerminal",
                                     "This self-decrypting file asks for its password on a "
                                     "terminal, and none is attached. Run it from a terminal "
                                     "window.")
                  << "\n"
                  << reason << "\n";
        return zelt::kUnsealerFailed;
    }
    stopOnSignals();
    windows.api->watch_stop(&stopRequested);
    int exitCode = zelt::kUnsealerFailed;
    {
        zelt::CWindowUi ui(*windows.api);
        exitCode = runThrough(ui, run);
    }
    windows.api->close();
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    int exitCode = zelt::kUnsealerFailed;
    try {
        startLanguage(ownFolder());
        const std::span<const char* const> arguments(argv, static_cast<std::size_t>(argc));
        if (const auto run = zelt::parseUnsealerCommandLine(zelt::unsealerCommandLine(arguments))) {
            exitCode = runWithUser(*run);
        }
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        exitCode = zelt::kUnsealerFailed;
    }
    zelt::stopLanguageManager();
    return exitCode;
}
