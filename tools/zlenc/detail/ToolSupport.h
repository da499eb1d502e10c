#pragma once

#include "container/EncryptedFileReader.h"
#include "container/Secret.h"
#include "tools/zlenc/ContainerTool.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the verbs of zlenc share: the command line, failures with their exit
// codes, passwords and opening a container. Each verb lives in a file of its
// own (ListCommand.cpp, DumpCommand.cpp, UnpackCommand.cpp, PackCommand.cpp).

namespace zelt::tools::detail {

inline constexpr std::int32_t kBlockSize = 65536;

// A failure that ends the command with an exit code of its own.
struct CToolFailure
{
    ToolExit exit;
    std::string message;
};

[[noreturn]] void usageError(std::string message);
[[noreturn]] void failure(std::string message);
// "WHAT PATH: <errno text>".
std::string systemError(std::string_view what, const std::string& path);

struct Options
{
    std::string command;
    std::vector<std::string> positional;
    std::optional<std::string> passwordFile;
    std::optional<std::string> base;
    bool compress = false;
    bool force = false;
    bool inner = false;
    bool embedded = false;
    std::int64_t offset = 0;
    std::int64_t length = -1;
    bool regionGiven = false;
};

inline constexpr std::string_view kUsage =
    "usage: zlenc list FILE\n"
    "       zlenc dump FILE [--inner]\n"
    "       zlenc unpack FILE DEST [--force]\n"
    "       zlenc pack OUT [--base DIR] [--compress] [--force] NAME...\n"
    "         (NAMEs below DIR, the current folder without --base)\n"
    "options: --password-file FILE (first line is the password)\n"
    "         --offset N --length N (a container inside another file, from its signature)\n"
    "         --embedded (a container appended to a program, found from the file's end)\n";

// Raises a usage failure for anything it cannot take.
Options parseOptions(const std::vector<std::string>& args);
// The only positional argument of a verb that takes one.
std::string requireOne(const Options& options, std::string_view what);

// The password from --password-file, else asked for on the terminal (twice
// when `confirm`).
korarc::CSecretString obtainPassword(const Options& options, const ToolIo& io, bool confirm);

// Where the container of `path` lies: --offset/--length, or found from the
// file's end with --embedded.
korarc::EncryptedFileRegion locateContainer(const std::string& path, const Options& options);
// Fails unless "ZELTFENC" opens the region, naming what stands there instead.
void requireCurrentSignature(const std::string& path, const korarc::EncryptedFileRegion& region);
// The container with its header read; fails for algorithms this tool lacks.
std::unique_ptr<korarc::CEncryptedFileReader>
openContainer(const std::string& path, const korarc::EncryptedFileRegion& region);
// Unlocks with `password`; fails with WrongPassword or Damaged.
void unlockContainer(korarc::CEncryptedFileReader& container,
                     const korarc::CSecretString& password);

// Writes every byte or fails, going on after short writes.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path);

int listContainer(const Options& options, ToolIo& io);
int dumpContainer(const Options& options, ToolIo& io);
int unpackContainer(const Options& options, ToolIo& io);
int packContainer(const Options& options, ToolIo& io);

} // namespace zelt::tools::detail
