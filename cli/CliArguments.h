#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelt {

// A command line lockmere-cli cannot run; the message says why (English, one
// line, without the program name).
class CUsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// What lockmere-cli was asked to do.
struct CliArguments
{
    enum class Mode
    {
        Help,
        Version,
        Command,       // `command` on `paths`
        DirectDecrypt, // -d: the one file in `paths`
    };

    Mode mode = Mode::Help;
    std::string command; // a command id, not checked against the table here
    std::vector<std::string> paths;
    std::optional<std::string> passwordFile;
    bool yes = false;                     // answer the wipe confirmation with Yes
    std::optional<bool> overwrite;        // answer the overwrite question with Yes / No
    std::optional<std::string> discTitle; // the disc commands' title, not asked for
    std::optional<std::string> imageFile; // the disc commands save an image here instead of burning
    // --name: the name of the self-decrypting program or the e-mail archive.
    std::optional<std::string> name;
};

// Parses the arguments after the program name:
//
//   [OPTION]... COMMAND PATH...
//   [OPTION]... -d PATH
//   --help | --version
//
// Options (--password-file FILE or --password-file=FILE, --name NAME,
// --yes, --overwrite, --no-overwrite, --disc-title TITLE, --image FILE; those
// with a value also with "=") may stand anywhere before "--", after which
// every argument is a path. --help and --version win over everything else.
// Raises CUsageError for an unknown option, a missing option value, a
// repeated or contradictory option, a missing command, or -d without exactly
// one path. Whether the command exists and takes paths is the caller's to
// check.
CliArguments parseCliArguments(std::span<const std::string> arguments);

// A selection as the commands take it: the folder the items were chosen in
// and the items as full paths.
struct CliSelection
{
    std::string folder;
    std::vector<std::string> items;

    bool operator==(const CliSelection&) const = default;
};

// Makes every path absolute against `workingFolder` and lexically normal
// ("." and ".." resolved in the text, no trailing "/"; links are not looked
// at), and takes as the folder the deepest folder that holds every item:
// "/" when nothing else does. Raises CUsageError for an empty path.
CliSelection selectionOf(std::span<const std::string> paths, const std::string& workingFolder);

} // namespace zelt
