#include "cli/Cli.h"

#include "app/Application.h"
#include "cli/CliArguments.h"
#include "cli/CliUi.h"
#include "container/PasswordFile.h"
#include "operations/FileHelpers.h"
#include "ui/SecretString.h"
#include "ui/term/TerminalUi.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace zelt {

namespace {

constexpr const char* kProgram = "lockmere-cli";
constexpr const char* kVersion = "2.02";
// The first line of `path` without its line break, by the rules zlenc follows
// too (korarc::readPasswordFile).
CSecretString readPasswordFile(const std::string& path)
{
    CSecretString line;
    int error = 0;
    switch (korarc::readPasswordFile(path, line, error)) {
    case korarc::PasswordFileStatus::Read:
        break;
    case korarc::PasswordFileStatus::CannotOpen:
        throw CUsageError("cannot open the password file '" + path + "': " + std::strerror(error));
    case korarc::PasswordFileStatus::CannotRead:
        throw CUsageError("cannot read the password file '" + path + "': " + std::strerror(error));
    case korarc::PasswordFileStatus::TooLong:
        throw CUsageError("the first line of the password file '" + path + "' is too long");
    }
    return line;
}

void printHelp(const CApplication& app, std::ostream& out)
{
    out << "Usage: " << kProgram << " [OPTION]... COMMAND PATH...\n"
        << "       " << kProgram << " [OPTION]... -d FILE\n"
        << "       " << kProgram << " --help | --version\n\n"
        << "Runs a command of Tarvelin Lockmere 2 on the files and folders given. The\n"
        << "selection's folder is the deepest folder that holds every PATH.\n\n"
        << "Commands:\n";
    for (std::size_t index = 0; index < kCommandCount; ++index) {
        const CommandInfo& info = app.command(index);
        out << "  " << info.id;
        if (!CApplication::isAvailable(index)) {
            out << " (in a later version)";
        } else if (!info.needsSelection) {
            out << " (takes no PATH)";
        }
        out << "\n      " << info.name << ": " << info.help << "\n";
    }
    out << "  -d FILE\n"
        << "      Decrypts one encrypted file with a password asked for it alone.\n\n"
        << "Options:\n"
        << "  --password-file FILE  Use the first line of FILE as the password, as if it\n"
        << "                        had been typed (and confirmed).\n"
        << "  --yes                 Answer Yes to the wipe confirmation.\n"
        << "  --overwrite           Answer Yes when asked whether to overwrite a file.\n"
        << "  --no-overwrite        Answer No when asked whether to overwrite a file.\n"
        << "  --help                Show this help and exit.\n"
        << "  --version             Show the version and exit.\n\n"
        << "Questions are asked on the terminal (passwords without echo). Without a\n"
        << "terminal every question gets the answer that stops or changes nothing.\n\n"
        << "Exit status: 0 all done, 1 some items were skipped or failed, 2 aborted or\n"
        << "cancelled (or stopped by an error), 64 usage error.\n";
}

int exitCodeOf(CommandOutcome outcome)
{
    switch (outcome) {
    case CommandOutcome::Completed:
        return kExitCompleted;
    case CommandOutcome::SomeSkipped:
        return kExitSomeSkipped;
    case CommandOutcome::Aborted:
        break;
    }
    return kExitAborted;
}

TerminalUiOptions terminalOptions()
{
    TerminalUiOptions options;
    // Tests run without a terminal by pointing this elsewhere.
    if (const char* tty = std::getenv("LOCKMERE_TTY"); tty != nullptr && *tty != '\0') {
        options.ttyPath = tty;
    }
    return options;
}

int run(const CliArguments& arguments, std::ostream& out, std::ostream& err)
{
    if (arguments.mode == CliArguments::Mode::Version) {
        out << kProgram << " (Tarvelin Lockmere 2) " << kVersion << "\n";
        return kExitCompleted;
    }
    CTerminalUi terminal(terminalOptions());
    if (arguments.mode == CliArguments::Mode::Help) {
        CApplication app(terminal);
        printHelp(app, out);
        return kExitCompleted;
    }

    // Everything that can be refused is checked before anything is read or asked.
    std::optional<std::size_t> index;
    const std::string workingFolder = std::filesystem::current_path().string();
    CliSelection selection;
    {
        CApplication probe(terminal);
        if (arguments.mode == CliArguments::Mode::Command) {
            index = probe.findCommand(arguments.command);
            if (!index) {
                throw CUsageError("unknown command '" + arguments.command + "'");
            }
            const CommandInfo& info = probe.command(*index);
            if (!CApplication::isAvailable(*index)) {
                err << kProgram << ": error: the command '" << info.id << "' (" << info.name
                    << ") comes in a later version\n";
                return kExitUsage;
            }
            if (info.needsSelection && arguments.paths.empty()) {
                throw CUsageError("the command '" + info.id + "' needs at least one path");
            }
            if (!info.needsSelection && !arguments.paths.empty()) {
                throw CUsageError("the command '" + info.id + "' takes no path");
            }
            selection = selectionOf(arguments.paths, workingFolder);
        } else {
            if (SplitPath(arguments.paths.front()).name.empty()) {
                throw CUsageError("-d needs the path of a file");
            }
            selection = selectionOf(arguments.paths, workingFolder);
        }
    }

    CliAnswers answers;
    answers.confirmWipe = arguments.yes;
    answers.overwrite = arguments.overwrite;
    if (arguments.passwordFile) {
        answers.password = readPasswordFile(*arguments.passwordFile);
    }
    CCliUi ui(terminal, std::move(answers));
    CApplication app(ui);
    if (arguments.mode == CliArguments::Mode::DirectDecrypt) {
        return exitCodeOf(app.runDirectDecryption(selection.items.front()));
    }
    return exitCodeOf(app.runCommand(*index, selection.folder, selection.items, nullptr));
}

} // namespace

int runCli(std::span<const std::string> arguments, std::ostream& out, std::ostream& err)
{
    try {
        return run(parseCliArguments(arguments), out, err);
    } catch (const CUsageError& error) {
        err << kProgram << ": error: " << error.what() << "\n"
            << "Try '" << kProgram << " --help' for more information.\n";
        return kExitUsage;
    } catch (const std::exception& error) {
        err << kProgram << ": error: " << error.what() << "\n";
        return kExitAborted;
    }
}

} // namespace zelt
