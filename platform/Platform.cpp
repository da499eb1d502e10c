/*
 * Answers questions about the running process from /proc, the environment and the dynamic linker,
 * and keeps the replaceable message pump. The command line is split from /proc/self/cmdline,
 * joined again by buildCommandLine and then kept for the life of the process. The location
 * functions build on each other: isModuleMainProgram decides whether modulePath asks for the
 * executable or the library, and moduleFolder cuts the file name off that path.
 */
#include "platform/Platform.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <link.h>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace zelt {
namespace {

std::mutex s_pumpMutex;
// Read and written only while s_pumpMutex is held.
std::function<void()> s_pump;

std::vector<std::string> processArguments()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    while (start < raw.size()) {
        const auto end = raw.find('\0', start);
        // Each argument ends in a NUL, so empty arguments are kept: "lockmere", NUL, NUL, "-d",
        // NUL gives three entries. Without a final NUL, the npos count takes the rest of the text.
        arguments.push_back(raw.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return arguments;
}

bool hasBlankOrQuote(const std::string& argument)
{
    return argument.find_first_of(" \t\"") != std::string::npos;
}

bool isSwitchOrNumber(const std::string& argument)
{
    // all_of is true for an empty range, so without this test an empty argument would pass as a
    // number and vanish from the line instead of appearing as "".
    if (argument.empty() || hasBlankOrQuote(argument)) {
        return false;
    }
    return argument.front() == '-' || std::all_of(argument.begin(), argument.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
}

std::string quoted(const std::string& argument)
{
    return '"' + argument + '"';
}

// An object of this library, used to ask the dynamic linker which file holds
// the library.
const int kModuleMarker = 0;

std::string canonical(const std::string& path)
{
    std::error_code error;
    const auto resolved = std::filesystem::canonical(path, error);
    // A path that cannot be resolved is returned as it was given.
    return error ? path : resolved.string();
}

} // namespace

void PlatformInit()
{
    // The result is dropped; the call is made so that the static text inside is built now.
    GetAppCommandLine();
}

void PlatformShutdown() {}

const std::string& GetAppCommandLine()
{
    // The static is initialised once, even when several threads arrive together, and the returned
    // reference stays valid until static objects are destroyed.
    static const std::string commandLine = buildCommandLine(processArguments());
    return commandLine;
}

std::string buildCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i > 0) {
            line += ' ';
        }
        // The arguments x, -n, 12, a.txt give `x -n 12 "a.txt"`, while "-o a" as a single argument
        // is quoted because of its blank.
        const bool bare =
            i == 0 ? !argument.empty() && argument.find_first_of(" \t") == std::string::npos
                   : isSwitchOrNumber(argument);
        line += bare ? argument : quoted(argument);
    }
    return line;
}

std::string tempFolderPath()
{
    const char* variable = std::getenv("TMPDIR");
    std::string folder = variable != nullptr && *variable != '\0' ? variable : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string executablePath()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

bool isModuleMainProgram()
{
    Dl_info info{};
    link_map* map = nullptr;
    if (dladdr1(&kModuleMarker, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr) {
        // A failed lookup counts as the main program, which makes modulePath use the executable's
        // path.
        return true;
    }
    // The dynamic linker names the main program's entry "".
    return map->l_name == nullptr || map->l_name[0] == '\0';
}

std::string modulePath()
{
    if (isModuleMainProgram()) {
        return executablePath();
    }
    Dl_info info{};
    if (dladdr(&kModuleMarker, &info) == 0 || info.dli_fname == nullptr) {
        return executablePath();
    }
    // The linker reports the name the library was loaded under, which may be relative or a
    // symbolic link, so it is resolved to the real file.
    return canonical(info.dli_fname);
}

std::string moduleFolder()
{
    const std::string path = modulePath();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // For a file directly in the root, such as "/x", cutting at position 0 would leave "" instead
    // of "/".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void setPendingMessagePump(std::function<void()> pump)
{
    const std::lock_guard lock(s_pumpMutex);
    s_pump = std::move(pump);
}

void PumpPendingMessages()
{
    std::function<void()> pump;
    {
        const std::lock_guard lock(s_pumpMutex);
        // The copy also keeps the function alive while it runs, even if another thread replaces
        // s_pump meanwhile.
        pump = s_pump;
    }
    // Called outside the lock: a pump may run code that installs another one.
    if (pump) {
        pump();
    }
}

} // namespace zelt
