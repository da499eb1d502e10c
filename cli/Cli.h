#pragma once

#include <ostream>
#include <span>
#include <string>

namespace zelt {

// The exit codes of lockmere-cli. A command's outcome gives the first three.
inline constexpr int kExitCompleted = 0;   // every item done
inline constexpr int kExitSomeSkipped = 1; // some items were skipped or failed
inline constexpr int kExitAborted = 2;     // aborted or cancelled, or stopped by an error
inline constexpr int kExitUsage = 64;      // the command line cannot be run

// Runs lockmere-cli with the arguments after the program name (see
// parseCliArguments) and returns its exit code. Help and version go to
// `out`; a usage or other error is one line "lockmere-cli: error: ..." on
// `err`. Questions and progress go through the terminal port: prompts on the
// terminal named by $LOCKMERE_TTY (default /dev/tty), progress on standard
// error. The language manager should be started before (LocalText).
int runCli(std::span<const std::string> arguments, std::ostream& out, std::ostream& err);

} // namespace zelt
