// libpyrnexau.so: the project's burning engine. It takes the parameter record
// of libKBRN.so, turns the data project into a job and runs its wizard, the
// helper program lockmere-burn, as a process of its own: the engine may be
// called on a worker thread of a GUI or of a session service, where no
// window may be created. The helper's exit status is the outcome
// (docs/burning.md).

#include "burner/BurnJob.h"
#include "burner/EngineRecord.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern "C" char** environ;

namespace {

using kbrn::Word;

std::string helperPath()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&helperPath), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::string path = info.dli_fname;
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
           "/lockmere-burn";
}

bool writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.data() + done, data.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// Runs the helper with `job` on its standard input; the helper's exit status.
int runHelper(const kbrn::BurnJob& job)
{
    const std::string program = helperPath();
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[0]);
    if (spawned != 0) {
        ::close(pipeFds[1]);
        std::fprintf(stderr, "lockmere-burn could not be started: %s\n", program.c_str());
        return 2;
    }
    // A helper that quits before reading its job must not kill the caller.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    writeAll(pipeFds[1], kbrn::encodeJob(job));
    ::close(pipeFds[1]);
    timespec none{};
    while (sigtimedwait(&pipeSignal, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 2;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

std::int32_t outcomeOfExit(int status)
{
    switch (status) {
    case 0:
        return kbrn::kOutcomeDone;
    case 1:
        return kbrn::kOutcomeCancelled;
    default:
        return kbrn::kOutcomeFailed;
    }
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t StartPyrnex(const Word* record, void** results)
{
    // The wizard's window belongs to another process; the caller's
    // initialisation handler still learns that the wizard started.
    if (record[kbrn::kWordMainWindowEvent] != 0) {
        reinterpret_cast<kbrn::MainWindowEvent>(record[kbrn::kWordMainWindowEvent])(
            reinterpret_cast<void*>(record[kbrn::kWordContext]));
    }
    std::int32_t outcome = kbrn::kOutcomeFailed;
    const Word mode = record[kbrn::kWordProjectMode];
    const Word kind = record[kbrn::kWordProjectKind];
    if (mode != 0 && (kind == 0 || kind == 3)) {
        std::fprintf(stderr, "lockmere-burn: only data discs can be written.\n");
    } else {
        kbrn::BurnJob job = kbrn::jobOfRecord(record);
        job.interactive = ::isatty(STDIN_FILENO) != 0;
        outcome = outcomeOfExit(runHelper(job));
    }
    auto* words = new std::int32_t[kbrn::kResultsWords]{
        static_cast<std::int32_t>(sizeof(std::int32_t) * kbrn::kResultsWords), outcome, 0, 0};
    *results = words;
    return 1;
}

__attribute__((visibility("default"))) std::uint8_t FreePyrnexResults(void* results)
{
    delete[] static_cast<std::int32_t*>(results);
    return 1;
}

// Problem reports are not sent from this engine: there is no report service.
__attribute__((visibility("default"))) std::uint8_t SendBetaReport(const Word*)
{
    return 0;
}

__attribute__((visibility("default"))) void* GetMainWindow()
{
    return nullptr;
}

__attribute__((visibility("default"))) const char16_t* GetAboutMessage()
{
    return u"Lockmere burning engine: ISO 9660 images with Joliet and Rock Ridge, made with "
           u"xorriso";
}

} // extern "C"
