/*
 * Maps a zlenc command line to one command function, and every failure to a message and an exit
 * code. The command functions return a code on their own or throw, and the handlers here are the
 * one place where an exception becomes text on the error stream.
 */
#include "tools/zlenc/ContainerTool.h"

#include "container/Error.h"
#include "term/Console.h"
#include "tools/zlenc/detail/ToolSupport.h"

#include <exception>
#include <ostream>

namespace zelt::tools {

namespace {

// A message fit for the terminal: names from a container or a folder may hold
// control characters, and a reader that gives no reason still gets one.
std::string reported(std::string_view message)
{
    if (message.empty()) {
        return "the container is damaged or cut short";
    }
    return zelt::detail::terminalSafe(message, false);
}

} // namespace

int runContainerTool(const std::vector<std::string>& args, ToolIo& io)
{
    using namespace detail;
    try {
        const Options options = parseOptions(args);
        // Help that was asked for goes to the normal output with success; after a usage error the
        // same text goes to the error stream.
        if (options.command == "help") {
            io.out << kUsage;
            return static_cast<int>(ToolExit::Success);
        }
        if (options.command == "list") {
            return listContainer(options, io);
        }
        if (options.command == "dump") {
            return dumpContainer(options, io);
        }
        if (options.command == "unpack") {
            return unpackContainer(options, io);
        }
        if (options.command == "pack") {
            return packContainer(options, io);
        }
        usageError(options.command.empty() ? "no command given"
                                           : "unknown command " + options.command);
    } catch (const CToolFailure& failed) {
        // Failures raised by the tool bring their own exit code. The other two handlers have none
        // to go by and return Damaged.
        io.err << "zlenc: " << (failed.exit == ToolExit::Usage ? "usage: " : "error: ")
               << reported(failed.message) << '\n';
        if (failed.exit == ToolExit::Usage) {
            io.err << kUsage;
        }
        return static_cast<int>(failed.exit);
    } catch (const korarc::CError& error) {
        io.err << "zlenc: error: " << reported(error.message()) << '\n';
        return static_cast<int>(ToolExit::Damaged);
    } catch (const std::exception& error) {
        io.err << "zlenc: error: " << reported(error.what()) << '\n';
        return static_cast<int>(ToolExit::Damaged);
    }
    return static_cast<int>(ToolExit::Damaged);
}

} // namespace zelt::tools
