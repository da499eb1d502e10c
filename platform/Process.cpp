/*
 * Starts programs with posix_spawnp and makes sure that their exit status is collected. start
 * prepares the argument vector, signal state and file actions, and returns an object that owns the
 * process id. waitFor polls for the end and stores the exit code; an object destroyed or
 * overwritten before that passes its id to reapInBackground. A set m_exitCode therefore means that
 * the child has been collected and its id must not be waited for again.
 */
#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace zelt {
namespace {

constexpr std::chrono::milliseconds kPollInterval{10};

int exitCodeOf(int status)
{
    // waitpid is called without options that report stopped children, so a status that is not an
    // exit is a signal: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ties both spawn structures to a scope so that each return path of start releases them; a copy
// would destroy them twice.
struct SpawnAttributes
{
    posix_spawnattr_t attributes{};
    posix_spawn_file_actions_t actions{};
    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

void reapInBackground(pid_t pid)
{
    try {
        // The id is captured by value because the owning object is gone or reused by the time the
        // thread runs. Only an interrupted wait is repeated.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread the child stays a zombie until this process ends;
        // nothing else is lost.
    }
}

} // namespace

CChildProcess::~CChildProcess()
{
    // After a collected exit the system may give the same id to a new child, whose status a second
    // wait would take away.
    if (m_pid > 0 && !m_exitCode) {
        reapInBackground(m_pid);
    }
}

CChildProcess::CChildProcess(CChildProcess&& other) noexcept
    : m_pid(std::exchange(other.m_pid, 0)),
      m_exitCode(std::exchange(other.m_exitCode, std::nullopt))
{}

CChildProcess& CChildProcess::operator=(CChildProcess&& other) noexcept
{
    if (this != &other) {
        if (m_pid > 0 && !m_exitCode) {
            reapInBackground(m_pid);
        }
        m_pid = std::exchange(other.m_pid, 0);
        m_exitCode = std::exchange(other.m_exitCode, std::nullopt);
    }
    return *this;
}

CChildProcess CChildProcess::start(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const StartOptions& options, std::error_code& error)
{
    error.clear();
    std::vector<char*> argv;
    // Two extra places hold the program name in front and the null pointer that ends the list. The
    // entries point into the caller's strings, which stay alive through the spawn call.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    SpawnAttributes spawn;
    // The child starts with default signal handling and no blocked signals,
    // whatever this process (a GUI toolkit, a test runner) has set up.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    // The signal sets below take effect only through these flags.
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    posix_spawnattr_setsigdefault(&spawn.attributes, &all);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    if (options.detached) {
        flags |= POSIX_SPAWN_SETSID;
        posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawnattr_setflags(&spawn.attributes, flags);
    if (!options.workingFolder.empty()) {
        // The folder changes in the child alone, before the program is executed, so a relative
        // program path containing a slash is looked up from there.
        posix_spawn_file_actions_addchdir_np(&spawn.actions, options.workingFolder.c_str());
    }

    pid_t pid = 0;
    const int result = posix_spawnp(&pid, program.c_str(), &spawn.actions, &spawn.attributes,
                                    argv.data(), environ);
    CChildProcess child;
    if (result != 0) {
        // posix_spawnp returns the error number itself and does not report it through errno.
        error = std::error_code(result, std::generic_category());
        return child;
    }
    child.m_pid = pid;
    return child;
}

std::optional<int> CChildProcess::waitFor(std::chrono::milliseconds timeout)
{
    if (m_exitCode || m_pid <= 0) {
        return m_exitCode;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        // The child is checked before the deadline, so a timeout of zero still makes one check and
        // can deliver the code of a program that has already ended.
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_exitCode = exitCodeOf(status);
            return m_exitCode;
        }
        // After an interruption the loop carries on to the deadline test. For other errors
        // m_exitCode stays empty, so a later call asks again.
        if (done < 0 && errno != EINTR) {
            return std::nullopt; // not our child any more; nothing to report
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool openWithDefaultApplication(const std::string& target, const std::string& workingFolder,
                                std::error_code& error)
{
    const std::string argument = !target.empty() && target.front() == '-' ? "./" + target : target;
    StartOptions options;
    options.workingFolder = workingFolder;
    options.detached = true;
    // child is destroyed on return, which leaves a started xdg-open to the background thread; the
    // return value is read before that.
    const CChildProcess child = CChildProcess::start("xdg-open", {argument}, options, error);
    return child.isStarted();
}

} // namespace zelt
