#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zelt::tools {

// Exit codes of zlenc.
enum class ToolExit : int
{
    Success = 0,
    Damaged = 1,       // damaged or unreadable container, or a file that cannot be written
    WrongPassword = 2, // no key record opens with the password
    Usage = 64,        // bad command line, or no way to get a password
};

struct ToolIo
{
    std::ostream& out;
    std::ostream& err;
    // Where passwords are asked for (without echo) when no --password-file is
    // given. Tests point it at a path that is not a terminal.
    std::string ttyPath = "/dev/tty";
};

// Runs zlenc with its arguments, the program name left out:
//   list FILE | dump FILE [--inner] | unpack FILE DEST [--force]
//   pack OUT --base DIR [--compress] [--force] NAME...
// with --password-file F, --offset N, --length N and --embedded for containers
// inside other files. Returns a ToolExit value. Never throws.
int runContainerTool(const std::vector<std::string>& args, ToolIo& io);

} // namespace zelt::tools
