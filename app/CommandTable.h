#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelt {

// The thirteen commands. The value is the command's index, its identity
// everywhere: menu items, the file-manager integration's command offsets and
// the dispatch of CApplication. A value from 0 to kCommandCount - 1 is a
// command; nothing else is.
enum class CommandId
{
    Encrypt = 0,
    EncryptCompressed = 1,
    Decrypt = 2,
    EncryptExe = 3,
    EncryptExeCompressed = 4,
    Wipe = 5,
    EncryptDisc = 6,
    EncryptDiscCompressed = 7,
    EncryptExeDisc = 8,
    EncryptExeDiscCompressed = 9,
    EmailCompressed = 10,
    EmailExeCompressed = 11,
    ChangePassword = 12,
};

inline constexpr std::size_t kCommandCount = 13;

constexpr std::size_t indexOf(CommandId command)
{
    return static_cast<std::size_t>(command);
}

// The command at `index`; nothing beyond the table.
constexpr std::optional<CommandId> commandAt(std::size_t index)
{
    if (index >= kCommandCount) {
        return std::nullopt;
    }
    return static_cast<CommandId>(index);
}

// What the disc commands' texts put in for "%DISCTYPES%".
inline constexpr std::string_view kDiscTypes = "CD/DVD";

// One row of the command table: plain data, the same in every process, so
// that any front end can list and look up commands without building an
// application object.
struct CommandInfo
{
    CommandId command;
    std::string_view id;          // stable identifier ("encrypt"), the file manager's verb
    std::string_view nameKey;     // menu text, by key and English default
    std::string_view nameDefault; // ("%DISCTYPES%" stands for kDiscTypes)
    std::string_view helpKey;     // status-bar and tool-tip text, likewise
    std::string_view helpDefault;
    bool needsSelection; // the caller gathers the selected items first
    bool needsPassword;  // the current password must be known first
    bool runsOnWorker;   // from the file manager, runs on a thread of its own
    bool available;      // this version runs it; the others are reported as not available
};

// The table in command-index order: commandTable()[i].command has the value i.
const std::array<CommandInfo, kCommandCount>& commandTable();

const CommandInfo& commandInfo(CommandId command);

// The command whose id is exactly `id` (letter case counts); nothing for any
// other text.
std::optional<CommandId> findCommand(std::string_view id);

// The localized menu text and help text, with the disc types put in.
std::string commandName(CommandId command);
std::string commandHelp(CommandId command);

} // namespace zelt
