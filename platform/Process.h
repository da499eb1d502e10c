#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace zelt {

// Other programs: started directly with an argument vector (never through a
// shell, so no argument can change what is run), and the desktop's default
// application for a file or link.

struct StartOptions
{
    std::string workingFolder; // empty: the current folder
    // Detached: the program runs in a session of its own with standard input
    // from /dev/null, so that closing a terminal or this program does not end
    // it.
    bool detached = false;
};

// A started program. Destroying the object does not stop the program; one
// still running is waited for by a background thread, so that it never
// lingers as a zombie.
class CChildProcess
{
public:
    CChildProcess() = default;
    ~CChildProcess();
    CChildProcess(CChildProcess&& other) noexcept;
    CChildProcess& operator=(CChildProcess&& other) noexcept;
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts `program` (a path, or a name looked up in $PATH) with
    // `arguments` (not including the program itself). On failure the result
    // is not running and `error` holds the reason (no_such_file_or_directory
    // when the program does not exist).
    static CChildProcess start(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options, std::error_code& error);

    bool isStarted() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Waits at most `timeout` for the program to end. Its exit code, or 128
    // plus the signal number when a signal ended it; nothing while it still
    // runs. Once the code is known, later calls give it again.
    std::optional<int> waitFor(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = 0;
    std::optional<int> m_exitCode;
};

// Opens a file, folder or link with the desktop's default application
// (xdg-open), detached, without waiting for it. A relative path beginning
// with "-" is passed as "./-..." so that it cannot be read as an option.
// Fails only when xdg-open cannot be started.
bool openWithDefaultApplication(const std::string& target, const std::string& workingFolder,
                                std::error_code& error);

} // namespace zelt
