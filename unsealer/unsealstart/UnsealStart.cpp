// unsealstart: the extractor at the head of every self-decrypting program.
//
// It reads the packed files from the end of its own file (/proc/self/exe, see
// container/SelfDecryptLayout.h), writes them into a new private folder on a
// file system that allows execution, starts "start.exe" there with the
// program's path, the container's offset and its length, passes SIGINT,
// SIGTERM, SIGHUP and SIGQUIT on to it, waits, removes what it wrote and ends
// with the started program's exit code. A damaged or cut file ends with a
// message and exit code 2 before anything is written.
//
// It is linked statically and carries no language files, so its few messages
// are English.

#include "container/SelfDecryptLayout.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFailure = 2;
constexpr const char* kFolderTemplate = "lockmere-unseal-XXXXXX";
constexpr int kForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t s_child = 0;
// A signal that came while no program ran: it stops the unpacking, or is
// passed on as soon as the program runs.
volatile sig_atomic_t s_pending = 0;

void forwardSignal(int signal)
{
    const pid_t child = s_child;
    if (child > 0) {
        kill(child, signal);
    } else {
        s_pending = signal;
    }
}

// Shows `text` on stderr and, when no terminal would show it but a desktop
// session runs, as a desktop notification too.
void report(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    if (isatty(STDERR_FILENO) != 0) {
        return;
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display == nullptr || *display == '\0') && (wayland == nullptr || *wayland == '\0')) {
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        execlp("notify-send", "notify-send", "--icon=dialog-error", "Self-decrypting program",
               text.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string readLink(const char* path)
{
    std::vector<char> buffer(4096);
    const ssize_t length = readlink(path, buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// The program's path for the started program's command line. It parses the
// path as the last quoted string, so a path holding a double quote (or one
// the system marks as deleted) is passed as this process's /proc entry, which
// reaches the same file while this process waits.
std::string programPathToPass()
{
    const std::string path = readLink("/proc/self/exe");
    if (path.empty() || path.front() != '/' || path.find('"') != std::string::npos ||
        path.ends_with(" (deleted)")) {
        return "/proc/" + std::to_string(getpid()) + "/exe";
    }
    return path;
}

// Folders a private folder may be made in, in order of preference.
std::vector<std::string> candidateParents()
{
    std::vector<std::string> parents;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] == '/') {
            parents.emplace_back(value);
        }
    }
    for (const char* fixed : {"/tmp", "/var/tmp", "/dev/shm"}) {
        parents.emplace_back(fixed);
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        parents.push_back(std::string(home) + "/.cache");
    }
    return parents;
}

bool allowsExecution(const std::string& folder)
{
    struct statvfs info
    {};
    return statvfs(folder.c_str(), &info) == 0 && (info.f_flag & ST_NOEXEC) == 0;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = write(fd, data.data() + done, data.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// A private folder holding the unpacked files, removed again (only what was
// written into it, then the folder) when it goes.
class CUnpackFolder
{
public:
    CUnpackFolder() = default;
    CUnpackFolder(const CUnpackFolder&) = delete;
    CUnpackFolder& operator=(const CUnpackFolder&) = delete;
    ~CUnpackFolder() { remove(); }

    bool create(const std::string& parent)
    {
        std::string path = parent;
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        path += std::string(path == "/" ? "" : "/") + kFolderTemplate;
        std::vector<char> buffer(path.begin(), path.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) == nullptr) { // mode 0700
            return false;
        }
        m_path = buffer.data();
        m_fd = open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0) {
            rmdir(m_path.c_str());
            m_path.clear();
            return false;
        }
        return true;
    }

    // Writes one file; the name is a plain name (isAllowedPackedName).
    bool write(const korarc::PackedFile& file, mode_t mode)
    {
        const int fd = openat(m_fd, file.name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0) {
            return false;
        }
        m_names.push_back(file.name);
        const bool written = writeAll(fd, file.data);
        return close(fd) == 0 && written;
    }

    const std::string& path() const { return m_path; }

    void remove()
    {
        if (m_fd < 0) {
            return;
        }
        for (const std::string& name : m_names) {
            unlinkat(m_fd, name.c_str(), 0);
        }
        m_names.clear();
        close(m_fd);
        m_fd = -1;
        rmdir(m_path.c_str());
        m_path.clear();
    }

private:
    std::string m_path;
    int m_fd = -1;
    std::vector<std::string> m_names;
};

enum class StartResult
{
    Started,
    NotExecutable, // the folder's file system refused to run it: try another
    Interrupted,   // a forwarded signal came before the program ran
    Failed,
};

// Starts the program with the arguments the self-decrypting program parses:
// the quoted path and the two numbers of its command line are argv[1..3], so
// that its command line reads `start.exe "PATH" OFFSET LENGTH`.
StartResult start(const std::string& program, const std::vector<std::string>& arguments,
                  pid_t& child, int& error)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = errno;
        return StartResult::Failed;
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // Until the child's process id is known, the signals wait: the parent
    // then passes them on, and the child meets them with their default
    // actions, not with this program's handler.
    sigset_t forwarded;
    sigset_t previous;
    sigemptyset(&forwarded);
    for (const int signal : kForwardedSignals) {
        sigaddset(&forwarded, signal);
    }
    sigprocmask(SIG_BLOCK, &forwarded, &previous);
    if (s_pending != 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        close(report[0]);
        close(report[1]);
        return StartResult::Interrupted;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        error = errno;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        close(report[0]);
        close(report[1]);
        return StartResult::Failed;
    }
    if (pid == 0) {
        close(report[0]);
        for (const int signal : kForwardedSignals) {
            ::signal(signal, SIG_DFL);
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        execv(program.c_str(), argv.data());
        const int failed = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(report[1], &failed, sizeof failed);
        _exit(127);
    }
    s_child = pid;
    sigprocmask(SIG_SETMASK, &previous, nullptr); // what came meanwhile goes to the child
    close(report[1]);
    int failed = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &failed, sizeof failed);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failed)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        s_child = 0;
        error = failed;
        return failed == EACCES || failed == EPERM ? StartResult::NotExecutable
                                                   : StartResult::Failed;
    }
    child = pid;
    return StartResult::Started;
}

int waitForChild(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return kFailure;
        }
    }
    s_child = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : kFailure;
}

int run()
{
    const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    struct stat info
    {};
    if (self < 0 || fstat(self, &info) != 0) {
        report("This self-decrypting program cannot read itself (" +
               std::string(std::strerror(errno)) + ").");
        return kFailure;
    }
    korarc::SelfDecryptLayout layout;
    const korarc::LayoutError error = korarc::readSelfDecryptLayout(
        static_cast<std::uint64_t>(info.st_size),
        [self](std::uint64_t offset, void* buffer, std::size_t size) {
            std::size_t done = 0;
            while (done < size) {
                const ssize_t got = pread(self, static_cast<char*>(buffer) + done, size - done,
                                          static_cast<off_t>(offset + done));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got <= 0) {
                    return false;
                }
                done += static_cast<std::size_t>(got);
            }
            return true;
        },
        layout);
    if (error != korarc::LayoutError::None) {
        report(std::string("This self-decrypting program is damaged or incomplete: ") +
               korarc::describeLayoutError(error) + ". Please ask its sender for a new copy.");
        return kFailure;
    }

    struct sigaction forward
    {};
    forward.sa_handler = forwardSignal;
    sigemptyset(&forward.sa_mask);
    forward.sa_flags = SA_RESTART;
    for (const int signal : kForwardedSignals) {
        sigaction(signal, &forward, nullptr);
    }

    std::vector<std::string> arguments{std::string(korarc::kSelfDecryptStartName),
                                       programPathToPass(),
                                       std::to_string(layout.containerOffset),
                                       std::to_string(layout.containerLength)};
    std::string lastProblem = "no folder for temporary files was found";
    for (const std::string& parent : candidateParents()) {
        if (!allowsExecution(parent)) {
            continue;
        }
        CUnpackFolder folder;
        if (!folder.create(parent)) {
            continue;
        }
        bool written = true;
        for (const korarc::PackedFile& file : layout.files) {
            if (s_pending != 0) {
                return kFailure;
            }
            if (!folder.write(file, file.name == korarc::kSelfDecryptStartName ? 0700 : 0600)) {
                lastProblem = "the files could not be written to " + folder.path() + " (" +
                              std::strerror(errno) + ")";
                written = false;
                break;
            }
        }
        if (!written) {
            continue;
        }
        const std::string program = folder.path() + "/" + std::string(korarc::kSelfDecryptStartName);
        arguments.front() = program;
        pid_t child = 0;
        int startError = 0;
        const StartResult started = start(program, arguments, child, startError);
        if (started == StartResult::Started) {
            return waitForChild(child);
        }
        if (started == StartResult::Interrupted) {
            return kFailure;
        }
        lastProblem = "the decrypting program could not be started from " + folder.path() + " (" +
                      std::strerror(startError) + ")";
        if (started == StartResult::Failed) {
            break;
        }
    }
    report("This self-decrypting program cannot run: " + lastProblem +
           ". A folder for temporary files that allows running programs is needed "
           "($XDG_RUNTIME_DIR, $TMPDIR or /tmp).");
    return kFailure;
}

} // namespace

int main()
{
    try {
        return run();
    } catch (const std::exception& error) {
        report(std::string("This self-decrypting program failed: ") + error.what() + ".");
        return kFailure;
    }
}
