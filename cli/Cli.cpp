/*
 * Runs one command of the program from a terminal or script and turns its outcome into an exit
 * status. runCli parses the arguments and calls run, which answers the version and help modes at
 * once and otherwise validates the request, collects the prepared answers, and builds the
 * terminal, the user interface and the application on top of one another. The application does the
 * work and returns a CommandOutcome, from which both the closing summary and the exit code are
 * derived. Usage errors are thrown from wherever they are noticed and reported in one place, in
 * runCli.
 */
#include "cli/Cli.h"

#include "term/TerminalUi.h"
#include "version/Version.h"

#include "app/Application.h"
#include "app/CommandTable.h"
#include "app/PasswordStrength.h"
#include "cli/CliArguments.h"
#include "cli/CliUi.h"
#include "container/PasswordFile.h"
#include "operations/DiscCommand.h"
#include "operations/FileHelpers.h"
#include "operations/Paths.h"
#include "platform/LocalText.h"
#include "ui/SecretString.h"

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
// The first line of `path` without its line break, by the rules zlenc follows
// too (korarc::readPasswordFile).
CSecretString readPasswordFile(const std::string& path)
{
    CSecretString line;
    // Receives the system's error number, which the messages for the two cases of failed access
    // turn into text.
    int error = 0;
    // Every status except Read throws, so the return below is reached only with a line that was
    // read. The messages name the path and the reason but nothing of the file's content.
    switch (korarc::readPasswordFile(path, line, error)) {
    case korarc::PasswordFileStatus::Read:
        break;
    case korarc::PasswordFileStatus::CannotOpen:
        throw CUsageError("cannot open the password file '" + path + "': " + std::strerror(error));
    case korarc::PasswordFileStatus::CannotRead:
        throw CUsageError("cannot read the password file '" + path + "': " + std::strerror(error));
    case korarc::PasswordFileStatus::TooLong:
        throw CUsageError("the first line of the password file '" + path + "' is too long");
    case korarc::PasswordFileStatus::ContainsNul:
        throw CUsageError("the password in the password file '" + path +
                          "' contains a NUL byte, which no password may hold");
    }
    return line;
}

void printHelp(std::ostream& out)
{
    out << "Usage: " << kProgram << " [OPTION]... COMMAND PATH...\n"
        << "       " << kProgram << " [OPTION]... -d FILE\n"
        << "       " << kProgram << " --help | --version\n\n"
        << "Runs a command of Tarvelin Lockmere 2 on the files and folders given. The\n"
        << "selection's folder is the deepest folder that holds every PATH.\n\n"
        << "Commands:\n";
    // The list comes from the command table, so a new table entry shows up here without a change
    // to this function.
    for (const CommandInfo& info : commandTable()) {
        out << "  " << info.id;
        // An unavailable command gets only this note, even if it also takes no path.
        if (!info.available) {
            out << " (not available in this version yet)";
        } else if (!info.needsSelection) {
            out << " (takes no PATH)";
        }
        out << "\n      " << commandName(info.command) << ": " << commandHelp(info.command) << "\n";
    }
    // The options and exit statuses are fixed text, so a change to the parser's options or to the
    // kExit constants has to be repeated here by hand.
    out << "  -d FILE\n"
        << "      Decrypts one encrypted file with a password asked for it alone.\n\n"
        << "Options:\n"
        << "  --password-file FILE  Use the first line of FILE as the password, as if it\n"
        << "                        had been typed (and confirmed).\n"
        << "  --yes                 Answer every confirmation with its affirmative button:\n"
        << "                        Yes to the wipe confirmation, OK to each list of items\n"
        << "                        that will be ignored (the run goes on without them).\n"
        << "  --name NAME           Name the self-decrypting program (NAME.exe) or the\n"
        << "                        e-mail archive (NAME.zip) instead of asking; without\n"
        << "                        it the proposed name is offered.\n"
        << "  --overwrite           Answer Yes when asked whether to overwrite a file.\n"
        << "  --no-overwrite        Answer No when asked whether to overwrite a file.\n"
        << "  --disc-title TITLE    The disc commands: give the disc this title instead of\n"
        << "                        asking for one.\n"
        << "  --image FILE          The disc commands: save the disc image as FILE instead\n"
        << "                        of burning a disc.\n"
        << "  --help                Show this help and exit.\n"
        << "  --version             Show the version and exit.\n\n"
        << "Questions are asked on the terminal (passwords without echo). Without a\n"
        << "terminal every question gets the answer that stops or changes nothing, so\n"
        << "a single ignored item stops the run unless --yes is given.\n\n"
        << "Exit status: 0 all done, 1 some items were skipped or failed, 2 aborted or\n"
        << "cancelled (or stopped by an error), 64 usage error.\n";
}

// The last line of every run that got as far as the command, so that a
// script's log says how it ended without decoding the exit status.
void printSummary(std::ostream& err, CommandOutcome outcome,
                  const std::optional<CCliUi::Counts>& counts)
{
    std::string text;
    switch (outcome) {
    case CommandOutcome::Completed:
        text = LocalText("zelt.cli.summaryCompleted", "Done: every item was handled.");
        break;
    case CommandOutcome::SomeSkipped:
        text = LocalText("zelt.cli.summarySkipped",
                         "Finished: some items were skipped or failed; the messages above say "
                         "which and why.");
        break;
    case CommandOutcome::Aborted:
        text = LocalText("zelt.cli.summaryAborted",
                         "Stopped: the items not yet handled were left as they were.");
        break;
    }
    // An aborted run gets no counts even when the user interface has them, because its sentence
    // speaks of the items not yet handled.
    if (counts && outcome != CommandOutcome::Aborted) {
        // The placeholders are replaced after the text is looked up, so a translation may put them
        // in any order. With 3 done and 1 skipped, the default text becomes "(3 done, 1 skipped or
        // failed)".
        text += " " + ReplaceAll(ReplaceAll(LocalText("zelt.cli.summaryCounts",
                                                      "(%DONE% done, %SKIPPED% skipped or failed)"),
                                            "%DONE%", std::to_string(counts->done)),
                                 "%SKIPPED%", std::to_string(counts->skipped));
    }
    err << kProgram << ": " << text << "\n";
}

// Aborted leaves the switch and shares the final return, so a value outside the three outcomes
// would also be reported as aborted and not as success.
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
    // Hands the terminal a function that rates a password and words the result, so the rating
    // itself stays in the application's code.
    options.describeStrength = [](std::string_view password) {
        return strengthText(ratePasswordStrength(password));
    };
    // Tests run without a terminal by pointing this elsewhere.
    if (const char* tty = std::getenv("LOCKMERE_TTY"); tty != nullptr && *tty != '\0') {
        // A variable that is set but empty counts as unset and leaves the default path of the
        // options in place.
        options.ttyPath = tty;
    }
    return options;
}

// Works in a fixed order: modes that need nothing, then validation, then the password file, then
// the run itself. A usage mistake therefore ends the call before a password is read or a question
// is asked.
int run(const CliArguments& arguments, std::ostream& out, std::ostream& err)
{
    if (arguments.mode == CliArguments::Mode::Version) {
        out << kProgram << " (Tarvelin Lockmere 2) " << kProductVersion << "\n";
        return kExitCompleted;
    }
    if (arguments.mode == CliArguments::Mode::Help) {
        printHelp(out);
        return kExitCompleted;
    }

    // Everything that can be refused is checked before anything is read or asked.
    std::optional<CommandId> command;
    // current_path throws when the working folder cannot be determined, and runCli then returns
    // kExitAborted. Version and help have already returned by this point and do not depend on it.
    const std::string workingFolder = std::filesystem::current_path().string();
    CliSelection selection;
    if (arguments.mode == CliArguments::Mode::Command) {
        command = findCommand(arguments.command);
        if (!command) {
            throw CUsageError("unknown command '" + arguments.command + "'");
        }
        const CommandInfo& info = commandInfo(*command);
        const std::string id(info.id);
        // Returns directly instead of throwing CUsageError: the status is the same, but the hint
        // to try --help is not printed, since the command was spelled correctly.
        if (!info.available) {
            err << kProgram << ": error: the command '" << id << "' (" << commandName(*command)
                << ") is not available in this version yet\n";
            return kExitUsage;
        }
        if (info.needsSelection && arguments.paths.empty()) {
            throw CUsageError("the command '" + id + "' needs at least one path");
        }
        if (!info.needsSelection && !arguments.paths.empty()) {
            throw CUsageError("the command '" + id + "' takes no path");
        }
        // These four commands are the ones that may be given a title or an image file; another
        // disc command would have to be added here, or its options would be refused.
        const bool disc = *command == CommandId::EncryptDisc ||
                          *command == CommandId::EncryptDiscCompressed ||
                          *command == CommandId::EncryptExeDisc ||
                          *command == CommandId::EncryptExeDiscCompressed;
        if (!disc && (arguments.discTitle || arguments.imageFile)) {
            throw CUsageError("--disc-title and --image go only with the disc commands");
        }
    } else if (arguments.discTitle || arguments.imageFile) {
        // Reached in direct decryption, which has no command, so the same two options are refused
        // here separately.
        throw CUsageError("--disc-title and --image go only with the disc commands");
    } else if (SplitPath(arguments.paths.front()).name.empty()) {
        throw CUsageError("-d needs the path of a file");
    }
    // Relative paths are resolved with the working folder taken above. The list of paths can be
    // empty here, for a command that takes none.
    selection = selectionOf(arguments.paths, workingFolder);

    CliAnswers answers;
    answers.yes = arguments.yes;
    answers.overwrite = arguments.overwrite;
    // In direct decryption command is empty, and an empty optional never equals a value, so
    // decrypting is false there.
    answers.decrypting = command == CommandId::Decrypt;
    answers.discTitle = arguments.discTitle;
    answers.name = arguments.name;
    if (arguments.passwordFile) {
        // Read only after all the checks above have passed. A file that cannot be used throws
        // CUsageError and so ends with the usage status, before the terminal is set up.
        answers.password = readPasswordFile(*arguments.passwordFile);
    }
    // Locals are destroyed in reverse order, so terminal outlives ui, and ui outlives app; keep
    // the declarations in this order. The answers are moved into ui and must not be used
    // afterwards.
    CTerminalUi terminal(terminalOptions());
    CCliUi ui(terminal, std::move(answers));
    CommandOperations operations = CommandOperations::standard();
    // Without --image the standard disc operation stays in place. The replacement must be
    // installed before operations is moved into the application below.
    if (arguments.imageFile) {
        // The image goes to the burning component's engine as its own option.
        operations.disc = [image = *arguments.imageFile](
                              CUi& discUi, OwnerWindow owner,
                              const CProtectedItemList& protectedItems, bool compressed,
                              bool exeForm, const std::string& folder,
                              const std::vector<std::string>& items, const CPassword& password) {
            return RunDiscCommand(discUi, owner, protectedItems, compressed, exeForm, folder, items,
                                  password, image);
        };
    }
    CApplication app(ui, CProtectedItemList::forThisSystem(), std::move(operations));
    // Direct decryption passes on just the first selected item. In the other branch command is
    // known to hold a value, because an unknown one has already thrown.
    const CommandOutcome outcome =
        arguments.mode == CliArguments::Mode::DirectDecrypt
            ? app.runDirectDecryption(selection.items.front())
            : app.runCommand(*command, selection.folder, selection.items, nullptr);
    // The counts are read after the run has returned. The summary goes to err; in this function
    // out carries only the version and the help.
    printSummary(err, outcome, ui.counts());
    return exitCodeOf(outcome);
}

} // namespace

// Parsing happens inside the try block, so a malformed command line ends with the same message
// form and status as a mistake found later in run. Other standard exceptions give kExitAborted and
// no help hint, and print no summary line, because they leave run before printSummary. An
// exception not derived from std::exception would pass on to the caller.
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
