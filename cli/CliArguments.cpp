/*
 * Turns the program's arguments into one CliArguments, and a list of paths into a CliSelection.
 * parseCliArguments walks the arguments once from left to right, storing options in the result and
 * collecting the rest as words; only after the walk does it pick the mode and split the words into
 * command and paths. selectionOf is separate and works on the text of the paths alone, so a path
 * need not exist. Both refuse input by throwing CUsageError, and neither keeps state between
 * calls.
 */
#include "cli/CliArguments.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace zelt {

namespace {

constexpr std::string_view kPasswordFileOption = "--password-file";
constexpr std::string_view kNameOption = "--name";

// An unset value means that neither option came before, so only a differing earlier answer
// clashes; the same option twice passes.
void setOverwrite(CliArguments& result, bool overwrite)
{
    if (result.overwrite && *result.overwrite != overwrite) {
        throw CUsageError("--overwrite and --no-overwrite cannot be given together");
    }
    result.overwrite = overwrite;
}

// "--option VALUE" or "--option=VALUE" at arguments[i] into `value`; false
// when arguments[i] is another option. A repeated option or an empty value is
// refused.
bool takeValue(std::string_view option, std::span<const std::string> arguments, std::size_t& i,
               std::optional<std::string>& value, std::string_view what)
{
    const std::string& argument = arguments[i];
    const bool separate = argument == option;
    // The "=" must follow the name directly, which keeps a longer option from matching: "--images"
    // has "s" at index 7, so it is left to the branches after this one.
    if (!separate && !(argument.starts_with(option) && argument.size() > option.size() &&
                       argument[option.size()] == '=')) {
        return false;
    }
    if (value) {
        throw CUsageError(std::string(option) + " can be given only once");
    }
    if (separate && i + 1 == arguments.size()) {
        throw CUsageError(std::string(option) + " needs " + std::string(what));
    }
    // Stepping i past a separate value keeps the caller's loop from reading it again as a word.
    // That value is taken as it stands, even when it begins with "-". In "--image=a.iso" the value
    // starts at 7 + 1 = 8.
    value = separate ? arguments[++i] : argument.substr(option.size() + 1);
    if (value->empty()) {
        throw CUsageError(std::string(option) + " needs " + std::string(what));
    }
    return true;
}

} // namespace

CliArguments parseCliArguments(std::span<const std::string> arguments)
{
    CliArguments result;
    std::vector<std::string> words; // the command and the paths, in order
    bool optionsEnded = false;
    bool help = false;
    bool version = false;
    bool decryptVerb = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument are words too, so neither reaches the option branches.
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            words.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--yes") {
            result.yes = true;
        } else if (argument == "--overwrite") {
            setOverwrite(result, true);
        } else if (argument == "--no-overwrite") {
            setOverwrite(result, false);
        } else if (argument == "-d") {
            // Only words already seen count here: "-d a" passes, while "a -d" and a second -d are
            // refused.
            if (decryptVerb || !words.empty()) {
                throw CUsageError("-d takes the place of a command");
            }
            decryptVerb = true;
        } else if (takeValue("--disc-title", arguments, i, result.discTitle, "a title") ||
                   takeValue("--image", arguments, i, result.imageFile, "a file name")) {
            continue;
        } else if (argument == kPasswordFileOption ||
                   argument.starts_with(std::string(kPasswordFileOption) + "=")) {
            if (result.passwordFile) {
                throw CUsageError("--password-file can be given only once");
            }
            if (argument == kPasswordFileOption) {
                if (i + 1 == arguments.size()) {
                    throw CUsageError("--password-file needs a file name");
                }
                result.passwordFile = arguments[++i];
            } else {
                result.passwordFile = argument.substr(kPasswordFileOption.size() + 1);
            }
            if (result.passwordFile->empty()) {
                throw CUsageError("--password-file needs a file name");
            }
        } else if (argument == kNameOption ||
                   argument.starts_with(std::string(kNameOption) + "=")) {
            // Unlike the file name above, an empty name is accepted here; the name dialog's rules
            // refuse it later.
            if (result.name) {
                throw CUsageError("--name can be given only once");
            }
            if (argument == kNameOption) {
                if (i + 1 == arguments.size()) {
                    throw CUsageError("--name needs a name");
                }
                result.name = arguments[++i];
            } else {
                result.name = argument.substr(kNameOption.size() + 1);
            }
        } else {
            throw CUsageError("unknown option '" + argument + "'");
        }
    }

    // These returns come before the checks on the words, so help and version need no command. With
    // both given, help wins.
    if (help) {
        result.mode = CliArguments::Mode::Help;
        return result;
    }
    if (version) {
        result.mode = CliArguments::Mode::Version;
        return result;
    }
    if (decryptVerb) {
        if (words.size() != 1) {
            throw CUsageError("-d needs exactly one file");
        }
        result.mode = CliArguments::Mode::DirectDecrypt;
        result.paths = std::move(words);
        return result;
    }
    if (words.empty()) {
        throw CUsageError("no command given");
    }
    result.mode = CliArguments::Mode::Command;
    result.command = words.front();
    // There is at least one word here, so begin() + 1 is valid; a command alone leaves the paths
    // empty.
    result.paths.assign(std::make_move_iterator(words.begin() + 1),
                        std::make_move_iterator(words.end()));
    return result;
}

CliSelection selectionOf(std::span<const std::string> paths, const std::string& workingFolder)
{
    namespace fs = std::filesystem;
    CliSelection selection;
    std::optional<fs::path> common;
    for (const std::string& given : paths) {
        // Joined to the working folder, an empty path would silently name that folder itself.
        if (given.empty()) {
            throw CUsageError("an empty path was given");
        }
        fs::path path = fs::path(workingFolder) / fs::path(given); // an absolute path replaces
        path = path.lexically_normal();
        // Normalising can also leave a trailing "/" where none was typed: "/a/b/.." becomes "/a/",
        // then "/a" here. The root has no file name either and must stay as it is.
        if (!path.has_filename() && path != path.root_path()) {
            path = path.parent_path(); // "/a/b/" names the folder "/a/b"
        }
        const fs::path parent = path == path.root_path() ? path : path.parent_path();
        if (!common) {
            common = parent;
        } else {
            // The longest leading run of components both folders share.
            fs::path shared;
            // Whole components are compared, not characters: the folders "/a/bc" and "/a/bd" share
            // "/a", not "/a/b".
            auto a = common->begin();
            auto b = parent.begin();
            for (; a != common->end() && b != parent.end() && *a == *b; ++a, ++b) {
                shared /= *a;
            }
            common = shared;
        }
        selection.items.push_back(path.string());
    }
    // Without paths there is no common folder, and both the folder and the items stay empty.
    selection.folder = common ? common->string() : std::string();
    return selection;
}

} // namespace zelt
