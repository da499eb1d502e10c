// lockmere-burn: the burning engine's wizard. It reads its job on standard
// input (BurnJob.h), makes the ISO 9660 image with Joliet and Rock Ridge with
// xorriso, verifies it against the sources, and burns it to the first optical
// drive when the user confirms, or saves it as the image file the user
// chooses. It asks on the terminal when the engine's caller has one and
// otherwise follows the engine's options alone. Exit status: 0 done,
// 1 cancelled, 2 failed (docs/burning.md).

#include "burner/BurnJob.h"
#include "platform/Platform.h"

#ifdef LOCKMERE_BURN_WINDOW
#include "burner/BurnWindow.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Reads the whole job from standard input, loads the texts and options it names, chooses an Asker
// for the questions and lets Wizard::run() work out the exit status. The wizard either saves an
// image or burns one; both paths create a locked temporary file with createPartial() and pass it
// to makeImage(), and only an image that came through every step there is renamed into place or
// sent to the drive. Each xorriso call goes through the free function run(), whose collected
// output is searched for comparison results and for the reason of a failure. Wizard messages go to
// standard error and to the Asker.
extern "C" char** environ;

namespace {

// These values are a contract with outcomeOfExit() in the engine, which turns 0 into done, 1 into
// cancelled and any other status into failed.
constexpr int kDone = 0;
constexpr int kCancelled = 1;
constexpr int kFailed = 2;

// The engine's texts: English here, replaced by the language file's.
class Messages
{
public:
    // An empty name or a file that cannot be opened leaves the table empty, so text() returns the
    // English given by its caller.
    explicit Messages(const std::string& languageFile)
    {
        FILE* file = languageFile.empty() ? nullptr : std::fopen(languageFile.c_str(), "r");
        if (file == nullptr) {
            return;
        }
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
            std::string line = buffer;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            const std::size_t equals = line.find('=');
            const std::size_t first = line.find_first_not_of(" \t");
            // Lines without '=', blank lines and lines whose first visible character is '#' are
            // skipped.
            if (equals == std::string::npos || first == std::string::npos || line[first] == '#') {
                continue;
            }
            // Only the first '=' separates, so "kbrn.burnt = a=b" stores "a=b" under "kbrn.burnt".
            // A key that appears twice keeps its last text.
            m_texts[trimmed(line.substr(0, equals))] = trimmed(line.substr(equals + 1));
        }
        std::fclose(file);
    }

    std::string text(const std::string& key, std::string english,
                     const std::map<std::string, std::string>& values = {}) const
    {
        const auto found = m_texts.find(key);
        std::string result = found != m_texts.end() ? found->second : std::move(english);
        for (const auto& [name, value] : values) {
            const std::string placeholder = "%" + name + "%";
            std::size_t at = 0;
            while ((at = result.find(placeholder, at)) != std::string::npos) {
                result.replace(at, placeholder.size(), value);
                // Continues behind the inserted value. A file that is itself named "%FILE%" would
                // otherwise be found and replaced again without end.
                at += value.size();
            }
        }
        return result;
    }

private:
    static std::string trimmed(const std::string& text)
    {
        const std::size_t first = text.find_first_not_of(" \t");
        const std::size_t last = text.find_last_not_of(" \t");
        // Text made only of blanks has no first character to keep and becomes empty; " a b "
        // becomes "a b".
        return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    }

    std::map<std::string, std::string> m_texts;
};

void tell(const std::string& message)
{
    std::fprintf(stderr, "lockmere-burn: %s\n", message.c_str());
}

// Who the wizard asks and shows its messages to.
class Asker
{
public:
    Asker() = default;
    virtual ~Asker() = default;
    Asker(const Asker&) = delete;
    Asker& operator=(const Asker&) = delete;

    // False for nobody: the options alone decide.
    virtual bool present() const { return false; }
    virtual bool confirm(const std::string& /*question*/) { return false; }
    // The image file; nothing when the user cancels.
    virtual std::optional<std::string> askImageFile(const std::string& /*prompt*/,
                                                    const std::string& /*suggested*/)
    {
        return std::nullopt;
    }
    // Standard error has every message already.
    virtual void show(const std::string& /*message*/, bool /*failure*/) {}
};

// The terminal of the engine's caller, when it has one.
class Terminal : public Asker
{
public:
    explicit Terminal(bool wanted)
    {
        if (wanted) {
            // Standard input carries the job, so answers are read from the controlling terminal.
            // If there is none, the open fails, m_file stays null and present() is false. ask()
            // uses m_file unchecked, so questions may be asked only while present() is true.
            m_file = std::fopen("/dev/tty", "r+");
        }
    }
    ~Terminal() override
    {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
    }

    bool present() const override { return m_file != nullptr; }

    bool confirm(const std::string& question) override
    {
        const auto answer = ask(question + " [y/N] ");
        // Only the first character counts: "yes" and "Ja" agree, while an empty line, a leading
        // blank or the end of input means no.
        return answer && !answer->empty() &&
               (answer->front() == 'y' || answer->front() == 'Y' || answer->front() == 'j' ||
                answer->front() == 'J');
    }

    std::optional<std::string> askImageFile(const std::string& prompt,
                                            const std::string& /*suggested*/) override
    {
        auto line = ask(prompt);
        if (!line || line->empty()) {
            return std::nullopt;
        }
        return line;
    }

private:
    // The line typed after `prompt`; nothing at the end of input.
    std::optional<std::string> ask(const std::string& prompt)
    {
        std::fprintf(m_file, "%s", prompt.c_str());
        // The prompt has no newline, so without the flush it could stay in the buffer while the
        // program already waits for the answer.
        std::fflush(m_file);
        std::string line;
        int c = 0;
        while ((c = std::fgetc(m_file)) != EOF && c != '\n') {
            line += static_cast<char>(c);
        }
        // Text typed before the end of input still counts as an answer. A bare Enter gives an
        // empty string, not nothing, and the callers treat both alike.
        if (c == EOF && line.empty()) {
            return std::nullopt;
        }
        return line;
    }

    FILE* m_file = nullptr;
};

#ifdef LOCKMERE_BURN_WINDOW
// The small window, on the desktop of a caller without a terminal.
class Window : public Asker
{
public:
    explicit Window(std::string caption) : m_caption(std::move(caption)) {}

    bool present() const override { return true; }
    bool confirm(const std::string& question) override
    {
        return m_window.confirm(question, m_caption);
    }
    std::optional<std::string> askImageFile(const std::string& /*prompt*/,
                                            const std::string& suggested) override
    {
        return m_window.askImageFile(m_caption, suggested);
    }
    void show(const std::string& message, bool failure) override
    {
        m_window.show(message, m_caption, failure);
    }

private:
    std::string m_caption;
    // Constructing this member starts the toolkit, which then lives as long as this Asker.
    kbrn::CBurnWindow m_window;
};
#endif

bool displayPresent()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the end so that an empty last entry is seen. "/a:" has size 3: the
    // first pass tries "/a", the second starts at 3 and tries ".", since an empty PATH entry means
    // the current folder.
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = end > start ? folders.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + name;
        struct stat info
        {};
        // Folders usually have the execute bit too, so access() alone would accept a folder called
        // like the program.
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

struct RunResult
{
    int status = -1; // exit status, -1 when it did not run or was killed
    std::string output;
};

// Runs `program` with its standard output and error collected.
RunResult run(const std::string& program, const std::vector<std::string>& arguments)
{
    RunResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no input to read, the program cannot stop to wait for an answer or consume anything
    // meant for the wizard.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn() does not search PATH, so `program` must be a path such as findProgram()
    // returns. It reports failure by its return value; the result then keeps status -1, which
    // callers see as a failure.
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The parent's copy of the write end must be closed before reading. While it is open the pipe
    // never reports its end, and the loop below would hang after the child has exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    // The output is drained before waitpid(): a child that fills the pipe blocks until someone
    // reads, so waiting first could leave both processes stuck.
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The line of xorriso's output that says what went wrong.
std::string reasonOf(const std::string& output)
{
    std::string reason;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        // The first line with a severity word wins, because later errors tend to follow from it.
        // Lines with "aborting" only announce the stop and may quote a severity word, so they do
        // not end the search. If no line qualifies, the last line that is not empty is returned,
        // or nothing for empty output.
        if ((line.find("FAILURE") != std::string::npos || line.find("SORRY") != std::string::npos ||
             line.find("FATAL") != std::string::npos) &&
            line.find("aborting") == std::string::npos) {
            reason = line;
            break;
        }
        if (!line.empty()) {
            reason = line;
        }
        start = end + 1;
    }
    return reason;
}

// The first optical drive the kernel knows.
std::string firstOpticalDrive()
{
    // Tries /dev/sr0 to /dev/sr15 and takes the first block device. Whether a disc is loaded is
    // not looked at.
    for (int index = 0; index < 16; ++index) {
        const std::string device = "/dev/sr" + std::to_string(index);
        struct stat info
        {};
        if (::stat(device.c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
            return device;
        }
    }
    return {};
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "disc.iso" gives ".", "/disc.iso" gives "/" and "/home/a/disc.iso" gives "/home/a". Without
    // the case for slash 0 the root folder would come out as an empty string.
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new temporary output in `folder`: ".zelt-partial-<16 hex digits>",
// created exclusively with mode 0600 and locked, as every temporary output of
// the project is, so that other runs recognise it and clean it up after a
// kill.
std::string createPartial(const std::string& folder, int& fd)
{
    std::random_device device;
    std::mt19937_64 generator(device());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, ".zelt-partial-%016llX",
                      static_cast<unsigned long long>(generator()));
        const std::string path = (folder == "/" ? std::string() : folder) + "/" + name;
        // O_EXCL makes the open fail if the name exists, even as a symbolic link, so no other file
        // is ever overwritten. O_CLOEXEC keeps the descriptor, and with it the lock, out of the
        // xorriso processes.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            // Held for as long as this program runs: the clean-up of other
            // runs removes only temporary outputs that nobody holds.
            ::flock(fd, LOCK_EX | LOCK_NB);
            return path;
        }
        // Only a name already in use is worth another random number. Other errors, such as a
        // missing folder, end the loop at once, and the callers put errno into their message.
        if (errno != EEXIST) {
            break;
        }
    }
    fd = -1;
    return {};
}

class Wizard
{
public:
    Wizard(const kbrn::BurnJob& job, const kbrn::EngineOptions& options, const Messages& messages,
           Asker& asker)
        : m_job(job), m_messages(messages), m_options(options), m_asker(asker)
    {}

    int run()
    {
        m_xorriso = findProgram("xorriso");
        if (m_xorriso.empty()) {
            say(m_messages.text("kbrn.noXorriso",
                                "The program xorriso, which makes the disc image, was not found. "
                                "Please install the package \"xorriso\". Nothing was written."));
            return kFailed;
        }
        if (m_job.grafts.empty()) {
            say(m_messages.text("kbrn.nothingToWrite", "There is nothing to write to the disc."));
            return kFailed;
        }
        const kbrn::EngineOptions& options = m_options;
        m_capacity = options.cdCapacity;
        // An image file in the options settles the destination: no drive is looked for and no burn
        // question is asked.
        if (!options.imageFile.empty()) {
            return saveImage(options.imageFile);
        }
        const std::string drive = options.drive.empty() ? firstOpticalDrive() : options.drive;
        if (!drive.empty()) {
            const std::string question = m_messages.text(
                "kbrn.askBurn", "Burn the disc in the drive %DRIVE% now?", {{"DRIVE", drive}});
            // When somebody can be asked, the answer alone decides and confirmBurn is ignored.
            // With nobody there, confirmBurn is the only way to a burn.
            if (m_asker.present() ? m_asker.confirm(question) : options.confirmBurn) {
                return burn(drive);
            }
        }
        if (!m_asker.present()) {
            say(m_messages.text("kbrn.noDestination",
                                "No drive to burn on was confirmed and no image file was chosen. "
                                "Nothing was written."));
            return kCancelled;
        }
        // Reached when no drive was found as well as when the user declined to burn.
        const auto chosen = m_asker.askImageFile(
            m_messages.text("kbrn.askImageFile", "Save the disc image as (empty to cancel): "),
            suggestedImageFile());
        if (!chosen) {
            return kCancelled;
        }
        return saveImage(*chosen);
    }

private:
    void say(const std::string& message)
    {
        tell(message);
        m_asker.show(message, true);
    }
    void sayDone(const std::string& message)
    {
        tell(message);
        m_asker.show(message, false);
    }

    // The title as a file name in the home folder.
    std::string suggestedImageFile() const
    {
        std::string name = m_job.title.value_or("");
        // A slash in the title would be taken for a folder: with HOME set to "/home/a", the title
        // "2023/24" suggests "/home/a/2023_24.iso".
        std::replace(name.begin(), name.end(), '/', '_');
        if (name.empty() || name == "." || name == "..") {
            name = "disc";
        }
        const char* home = std::getenv("HOME");
        return (home != nullptr && *home != '\0' ? std::string(home) + "/" : std::string()) + name +
               ".iso";
    }

    // Makes and verifies the image in the new file `fd` at `path`.
    int makeImage(const std::string& path, int fd)
    {
        const std::string title = m_job.title.value_or("");
        // The leading :: selects the free function; inside the class, plain run would find
        // Wizard::run().
        const RunResult made =
            ::run(m_xorriso, kbrn::imageArguments(path, kbrn::isoVolumeId(title), m_job.grafts));
        if (made.status != 0) {
            say(m_messages.text("kbrn.imageFailed", "The disc image could not be written: %DETAIL%",
                                {{"DETAIL", reasonOf(made.output)}}));
            return kFailed;
        }
        // Patched before the sync and the comparison, so that what is verified is the final
        // content of the image.
        if (!title.empty() && !kbrn::patchJolietVolumeId(fd, kbrn::jolietVolumeIdBytes(title))) {
            say(m_messages.text("kbrn.imageFailed", "The disc image could not be written: %DETAIL%",
                                {{"DETAIL", std::strerror(errno)}}));
            return kFailed;
        }
        struct stat info
        {};
        if (::fstat(fd, &info) != 0) {
            return kFailed;
        }
        // Capacity is counted in sectors of 2048 bytes. With a capacity of 360000, an image of
        // 737280000 bytes gives exactly 360000 sectors and still fits; one sector more is refused.
        // The message shows millions of bytes, rounded down, here 737.
        const auto sectors = static_cast<std::uint64_t>(info.st_size) / 2048;
        if (m_job.cdOnly && sectors > m_capacity) {
            say(m_messages.text(
                "kbrn.tooLargeForCd",
                "The files need %SIZE% MB, more than a CD holds (%CAPACITY% MB).",
                {{"SIZE", std::to_string(sectors * 2048 / 1000000)},
                 {"CAPACITY", std::to_string(std::uint64_t{m_capacity} * 2048 / 1000000)}}));
            return kFailed;
        }
        // Write errors that the system reports late surface here, before the image is compared,
        // renamed or burnt.
        if (::fsync(fd) != 0) {
            say(m_messages.text("kbrn.imageFailed", "The disc image could not be written: %DETAIL%",
                                {{"DETAIL", std::strerror(errno)}}));
            return kFailed;
        }
        // Only the value 2 skips the comparison; 0 and 1 both run it.
        if (m_job.verify != 2) {
            const RunResult checked = ::run(m_xorriso, kbrn::verifyArguments(path, m_job.grafts));
            std::size_t compares = 0;
            // A graft without a source has nothing to be compared with. Three grafts, one of them
            // without a source, must produce two matches.
            for (const kbrn::Graft& graft : m_job.grafts) {
                compares += graft.source.empty() ? 0 : 1;
            }
            std::size_t matches = 0;
            for (std::size_t at = 0;
                 (at = checked.output.find("Both file objects match", at)) != std::string::npos;
                 ++at) {
                ++matches;
            }
            // The count catches comparisons that never took place: one match where two are due
            // fails even if xorriso exits with 0 and reports no difference.
            if (checked.status != 0 || matches != compares ||
                checked.output.find("Differences detected") != std::string::npos) {
                say(m_messages.text("kbrn.verifyFailed",
                                    "The disc image does not hold the same data as the files: "
                                    "%DETAIL%",
                                    {{"DETAIL", reasonOf(checked.output)}}));
                return kFailed;
            }
        }
        return kDone;
    }

    int saveImage(const std::string& chosen)
    {
        // A "file:" URL names its path; any other URL is no file here.
        const std::string target = kbrn::localPathOf(kbrn::absoluteLocation(chosen));
        if (target.empty() || target.back() == '/') {
            say(m_messages.text("kbrn.badImageFile", "\"%FILE%\" cannot be used as an image file.",
                                {{"FILE", chosen}}));
            return kFailed;
        }
        struct stat existing
        {};
        // lstat() does not follow links, so a symbolic link, even a dangling one, counts as
        // existing and is refused below as not being a regular file.
        if (::lstat(target.c_str(), &existing) == 0) {
            const std::string question =
                m_messages.text("kbrn.askReplace", "The file %FILE% exists already. Replace it?",
                                {{"FILE", target}});
            if (!S_ISREG(existing.st_mode) || !m_asker.present() || !m_asker.confirm(question)) {
                say(m_messages.text("kbrn.imageExists",
                                    "The file %FILE% exists already; it was left as it was.",
                                    {{"FILE", target}}));
                // Cancelled means that a person declined to replace a regular file. A folder, a
                // link or a device in the way, or nobody to ask, is a failure.
                return m_asker.present() && S_ISREG(existing.st_mode) ? kCancelled : kFailed;
            }
        }
        // The temporary file goes into the target's own folder because rename() cannot move a file
        // to another file system.
        const std::string folder = folderOf(target);
        int fd = -1;
        const std::string partial = createPartial(folder, fd);
        if (partial.empty()) {
            say(m_messages.text("kbrn.imageFailed", "The disc image could not be written: %DETAIL%",
                                {{"DETAIL", folder + ": " + std::strerror(errno)}}));
            return kFailed;
        }
        int outcome = makeImage(partial, fd);
        // Made private while incomplete; the finished image gets the mode
        // any new file of the user gets.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // The mask can only be read by setting it, so it was put back at once. A mask of 022 gives
        // mode 0644.
        if (outcome == kDone && ::fchmod(fd, 0666 & ~mask) != 0) {
            outcome = kFailed;
        }
        // The rename replaces an existing file in one step, so the old image stays whole until the
        // new one is complete.
        if (outcome == kDone && ::rename(partial.c_str(), target.c_str()) != 0) {
            say(m_messages.text("kbrn.imageFailed", "The disc image could not be written: %DETAIL%",
                                {{"DETAIL", target + ": " + std::strerror(errno)}}));
            outcome = kFailed;
        }
        ::close(fd);
        if (outcome != kDone) {
            ::unlink(partial.c_str());
            return outcome;
        }
        // Syncing the folder makes the new name itself durable. The image is already in place, so
        // a folder that cannot be opened is no failure.
        const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folderFd >= 0) {
            ::fsync(folderFd);
            ::close(folderFd);
        }
        sayDone(m_messages.text("kbrn.imageSaved", "The disc image was saved as %FILE%.",
                                {{"FILE", target}}));
        return kDone;
    }

    int burn(const std::string& drive)
    {
        int fd = -1;
        const std::string image = createPartial(zelt::tempFolderPath(), fd);
        if (image.empty()) {
            say(m_messages.text("kbrn.imageFailed", "The disc image could not be written: %DETAIL%",
                                {{"DETAIL", std::strerror(errno)}}));
            return kFailed;
        }
        int outcome = makeImage(image, fd);
        ::close(fd);
        if (outcome == kDone) {
            // "blank=as_needed" has xorriso blank rewritable media when that is required, and
            // "-eject" opens the tray afterwards.
            const RunResult burnt = ::run(m_xorriso, {"-as", "cdrecord", "-v", "dev=" + drive,
                                                      "blank=as_needed", "-eject", image});
            if (burnt.status != 0) {
                say(m_messages.text("kbrn.burnFailed",
                                    "Burning the disc in the drive %DRIVE% failed: %DETAIL%",
                                    {{"DRIVE", drive}, {"DETAIL", reasonOf(burnt.output)}}));
                outcome = kFailed;
            } else {
                sayDone(m_messages.text("kbrn.burnt", "The disc in the drive %DRIVE% was written.",
                                        {{"DRIVE", drive}}));
            }
        }
        ::unlink(image.c_str());
        return outcome;
    }

    // The wizard keeps references only, so the job, messages, options and asker must outlive it;
    // main() declares them all before it.
    const kbrn::BurnJob& m_job;
    const Messages& m_messages;
    const kbrn::EngineOptions& m_options;
    Asker& m_asker;
    std::string m_xorriso;
    // In sectors of 2048 bytes; run() replaces this with the option's value before any image is
    // made.
    std::uint64_t m_capacity = 360000;
};

} // namespace

int main()
{
    std::string input;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // The engine closes its end of the pipe after sending the job, which ends this loop. A
        // read error ends it too, and decodeJob() then judges whatever arrived.
        if (got <= 0) {
            break;
        }
        input.append(buffer, static_cast<std::size_t>(got));
    }
    const std::optional<kbrn::BurnJob> job = kbrn::decodeJob(input);
    if (!job) {
        // Always in English, since the name of the language file is part of the job that could not
        // be read.
        tell("the job on standard input cannot be read.");
        return kFailed;
    }
    const Messages messages(job->languageFile);
    const kbrn::EngineOptions options = kbrn::readEngineOptions(job->options);
    // Opened before the choice below, because whether a terminal is really there is one of the
    // things the choice depends on.
    auto terminal = std::make_unique<Terminal>(job->interactive);
    std::unique_ptr<Asker> asker;
    // In a build without the window, the Window case falls through to NoOne, so the options alone
    // decide there.
    switch (kbrn::askerKindFor(terminal->present(), displayPresent(), !options.imageFile.empty())) {
    case kbrn::AskerKind::Terminal:
        asker = std::move(terminal);
        break;
    case kbrn::AskerKind::Window:
#ifdef LOCKMERE_BURN_WINDOW
        asker = std::make_unique<Window>(messages.text("kbrn.caption", "Burn disc"));
        break;
#else
        [[fallthrough]];
#endif
    case kbrn::AskerKind::NoOne:
        asker = std::make_unique<Asker>();
        break;
    }
    Wizard wizard(*job, options, messages, *asker);
    return wizard.run();
}
