#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zelt {

// Process-wide services of the operating-system layer: the command line, the
// program's own location, the temporary folder and the pending-message pump.

// First call of every program of the system: captures the command line.
// Calling it again, or calling GetAppCommandLine first, is harmless.
void PlatformInit();

// Last call before the program ends. Nothing is held that needs releasing;
// the call marks the end of the layer's use for symmetry with PlatformInit.
void PlatformShutdown();

// The process's command line as one string, built once from the arguments
// the program was started with (/proc/self/cmdline) by buildCommandLine.
// Parsers scan it from its end for a quoted path.
const std::string& GetAppCommandLine();

// Joins arguments into one command line, separated by single spaces. The
// program (first argument) is quoted only when it is empty or holds a blank.
// Every later argument is written bare when it begins with "-" or consists of
// digits only (switches and numbers) and holds no blank or double quote;
// every other argument, every path in particular, is written in double
// quotes, so that `lockmere -d /a b` gives `lockmere -d "/a b"`. A double
// quote inside an argument is kept as it is and cannot be told apart later.
std::string buildCommandLine(const std::vector<std::string>& arguments);

// The system's temporary folder: $TMPDIR when set and not empty, else /tmp;
// without a trailing "/" (unless it is "/" itself).
std::string tempFolderPath();

// Absolute path of the running program (/proc/self/exe); "" if unknown.
std::string executablePath();

// Absolute path of the shared library or program that contains this layer,
// and the folder holding it. For a program this equals executablePath(). A
// shared library that carries this layer must keep the layer's symbols to
// itself (-Wl,--exclude-libs,ALL or hidden visibility): exported, they bind
// to the program's own copy when the program carries the layer too, and the
// answer is the program's path.
std::string modulePath();
std::string moduleFolder();

// True when this layer is linked into the running program itself rather than
// into a shared library it loaded.
bool isModuleMainProgram();

// The user-interface port installs the function that handles the calling
// thread's pending window-system events without waiting; long operations call
// PumpPendingMessages between steps so that their status window stays alive.
// Without a pump installed, or after installing an empty function, the call
// does nothing. Safe to call from any thread; the pump itself decides what a
// thread other than the interface thread may do.
void setPendingMessagePump(std::function<void()> pump);
void PumpPendingMessages();

} // namespace zelt
