/*
 * Runs the unsealstart extractor as a real child process and checks its exit code, its messages
 * and what is left in the temporary folders. The fixture builds one self-decrypting program from a
 * small selection, with a shell script in the place of the program that gets started. That script
 * writes its arguments, its folder and any signal into a record folder, which the tests read once
 * the child has ended. Settings reach the children through environment variables, so a test has to
 * set them before it calls run. The damage cases alter a copy of the built bytes and expect exit
 * code 2.
 */
#include "container/SelfDecryptLayout.h"
#include "operations/SelfDecryptBuilder.h"
#include "platform/HelperFiles.h"
#include "platform/LocalText.h"
#include "tests/operations/CommandTestSupport.h"
#include "tests/platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::entriesOf;
using test::CHookedUi;
using test::CTempDir;
using test::passwordOf;
using test::patternBytes;
using test::readBytes;
using test::readFile;
using test::writeFile;

// The self-decrypting program's stand-in: records its arguments, its folder
// and what lies there, optionally waits for a signal, then unpacks the
// container it was pointed at with zlenc.
constexpr const char* kStandIn = R"(#!/bin/sh
record="$STANDIN_RECORD"
here=$(dirname "$0")
printf '%s\n' "$@" > "$record/args"
printf '%s\n' "$here" > "$record/folder"
ls -A "$here" > "$record/files"
stat -c '%a' "$here" > "$record/mode"
if [ -n "$STANDIN_WAIT" ]; then
    trap 'echo TERM > "$record/signal"; exit 5' TERM
    : > "$record/ready"
    while :; do sleep 1 & wait $!; done
fi
"$STANDIN_ZLENC" unpack "$1" "$STANDIN_OUT" --offset "$2" --length "$3" \
    --password-file "$STANDIN_PASSWORD" > "$record/zlenc" 2>&1 || exit 2
exit "${STANDIN_EXIT:-0}"
)";

// The result of a child process. A child killed by a signal gets 128 plus the signal number, so a
// crash cannot pass for one of the small codes the tests expect.
struct Finished
{
    int exitCode = -1;
    std::string errors;
};

// A final newline adds no empty entry: "a\nb\n" gives two lines, and an empty text gives none.
// Callers that need the first line use at(0), which throws on an empty record and so fails the
// test.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

class UnsealStart : public ::testing::Test
{
protected:
    UnsealStart()
    {
        // The extractor and the language library as the build tree's helper
        // folder holds them; the self-decrypting program is the stand-in.
        fs::create_directories(m_helpers);
        // Both copies are taken before LOCKMERE_HELPER_DIR is pointed at m_helpers, the very
        // folder being filled here.
        fs::copy_file(helperFilePath("unsealstart"), m_helpers / "unsealstart");
        fs::copy_file(helperFilePath("libqel_lang.so"), m_helpers / "libqel_lang.so");
        writeFile(m_helpers / "unsealer", kStandIn);
        // m_output is left out on purpose of order: it comes into being only when something is
        // unpacked into it.
        for (const fs::path& folder : {m_selection, m_runtime, m_tmp, m_record}) {
            fs::create_directories(folder);
        }
        // This must stay the password given to BuildSelfDecryptingExe below. The script hands the
        // file to zlenc, and with another password every unpacking would end in the script's exit
        // code 2.
        writeFile(m_dir / "password", "exe secret\n");
        m_environment.set("LOCKMERE_HELPER_DIR", m_helpers.string());
        m_environment.set("XDG_RUNTIME_DIR", m_runtime.string());
        m_environment.set("TMPDIR", m_tmp.string());
        // No display is announced to the child; the tests look for its messages on standard error.
        m_environment.clear("DISPLAY");
        m_environment.clear("WAYLAND_DISPLAY");
        m_environment.set("STANDIN_RECORD", m_record.string());
        m_environment.set("STANDIN_OUT", m_output.string());
        m_environment.set("STANDIN_ZLENC", LOCKMERE_ZLENC);
        m_environment.set("STANDIN_PASSWORD", (m_dir / "password").string());
        stopLanguageManager();

        // The names and contents are repeated in the list given to the builder and in
        // expectTreeDecrypted, so the three have to change together.
        writeFile(m_selection / "Brief.txt", "Grüße aus dem Programm.\n");
        fs::create_directories(m_selection / "Ordner");
        writeFile(m_selection / "Ordner" / "Daten.bin", patternBytes(200000));
        const auto status = m_ui.createStatusDialog(nullptr);
        const OperationContext context{m_ui, nullptr, status.get()};
        // An ASSERT macro returns from its function and cannot be used in a constructor. A failed
        // build is therefore only recorded here, and the test body still runs.
        EXPECT_TRUE(BuildSelfDecryptingExe(context, true, m_built.string(), m_selection.string(),
                                           {"Brief.txt", "Ordner", "Ordner/Daten.bin"},
                                           passwordOf("exe secret")));
    }

    // Starts `program` with no arguments; `whileRunning` gets its process id.
    Finished run(const fs::path& program, const std::function<void(pid_t)>& whileRunning = {})
    {
        // The file is truncated by each run and read after waitpid, so a second run in the same
        // test does not see the first one's messages.
        const fs::path errors = m_dir / "stderr";
        const pid_t pid = ::fork();
        // The child keeps the current environment through execl, which is how the STANDIN_
        // settings travel. If execl fails, _exit leaves without running exit handlers or flushing
        // buffers copied from the test process.
        if (pid == 0) {
            const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDERR_FILENO);
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(126);
        }
        // This runs before waitpid. Until the child has been waited for, its process id cannot be
        // given to another process, so a signal sent from the callback cannot hit a stranger.
        if (whileRunning) {
            whileRunning(pid);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child that dies of SIGTERM (15) yields 143, while one that handles the signal and
        // exits with 5 yields 5.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readFile(errors)};
    }

    // Reads the layout from a copy of the file in memory. It is meant for undamaged programs: an
    // error is recorded as a test failure, and the layout is returned all the same.
    korarc::SelfDecryptLayout layoutOf(const fs::path& program)
    {
        const std::vector<std::uint8_t> bytes = readBytes(program);
        korarc::SelfDecryptLayout layout;
        EXPECT_EQ(korarc::readSelfDecryptLayout(
                      bytes.size(),
                      [&bytes](std::uint64_t offset, void* buffer, std::size_t size) {
                          std::memcpy(buffer, bytes.data() + offset, size);
                          return true;
                      },
                      layout),
                  korarc::LayoutError::None);
        return layout;
    }

    // Compares with the literal contents written by the constructor, not with the files in
    // m_selection.
    void expectTreeDecrypted()
    {
        EXPECT_EQ(readFile(m_output / "Brief.txt"), "Grüße aus dem Programm.\n");
        EXPECT_EQ(readFile(m_output / "Ordner" / "Daten.bin"), patternBytes(200000));
    }

    // Declared first because the paths below are initialised from it in order of declaration;
    // m_built needs m_selection in the same way. It is also destroyed last.
    CTempDir m_dir;
    fs::path m_helpers = m_dir / "helpers";
    fs::path m_selection = m_dir / "selection";
    fs::path m_runtime = m_dir / "runtime";
    fs::path m_tmp = m_dir / "tmp";
    fs::path m_record = m_dir / "record";
    fs::path m_output = m_dir / "output";
    // The program is written into the selected folder itself but is not among the names to be
    // packed.
    fs::path m_built = m_selection / "Paket.exe";
    test::CScopedEnvironment m_environment;
    CHookedUi m_ui;
};

TEST_F(UnsealStart, StartsTheProgramFromAPrivateFolderAndRemovesItAfterwards)
{
    // The program alone, copied elsewhere, is all the recipient has.
    const fs::path program = m_dir / "Empfang" / "Paket.exe";
    fs::create_directories(program.parent_path());
    fs::copy_file(m_built, program);
    // Sets mode 0700 outright, since execl needs the execute permission.
    fs::permissions(program, fs::perms::owner_all);
    const korarc::SelfDecryptLayout layout = layoutOf(program);

    const Finished result = run(program);
    // The script sends zlenc's output to a file of its own, so a failed unpacking is explained
    // there and not in result.errors.
    EXPECT_EQ(result.exitCode, 0) << result.errors << readFile(m_record / "zlenc");
    // The command line `start.exe "PATH" S LENGTH`, PATH and the numbers as
    // arguments of their own.
    EXPECT_EQ(linesOf(readFile(m_record / "args")),
              (std::vector<std::string>{program.string(), std::to_string(layout.containerOffset),
                                        std::to_string(layout.containerLength)}));
    // XDG_RUNTIME_DIR and TMPDIR both name usable folders here, so a folder inside m_runtime shows
    // that the first is preferred.
    const std::string folder = linesOf(readFile(m_record / "folder")).at(0);
    EXPECT_EQ(fs::path(folder).parent_path(), m_runtime);
    EXPECT_EQ(readFile(m_record / "mode"), "700\n");
    // The listing comes from "ls -A", which includes names with a leading dot, so a stray hidden
    // file would fail this too. The file built from "unsealer" appears as start.exe.
    EXPECT_EQ(linesOf(readFile(m_record / "files")),
              (std::vector<std::string>{"libqel_lang.so", "start.exe"}));
    expectTreeDecrypted();
    // The script ran inside the folder and saw it, so an empty m_runtime now means that it was
    // removed after the script had ended.
    EXPECT_TRUE(entriesOf(m_runtime).empty());
    EXPECT_TRUE(entriesOf(m_tmp).empty());
}

TEST_F(UnsealStart, EndsWithTheStartedProgramsExitCode)
{
    // The script reaches this code only after a successful unpacking, and 7 differs from its
    // failure codes 2 and 5.
    m_environment.set("STANDIN_EXIT", "7");
    EXPECT_EQ(run(m_built).exitCode, 7);
    EXPECT_TRUE(entriesOf(m_runtime).empty());
}

TEST_F(UnsealStart, PassesTerminationOnAndStillRemovesItsFolder)
{
    // Makes the script loop until it is signalled, without unpacking anything.
    m_environment.set("STANDIN_WAIT", "1");
    const Finished result = run(m_built, [this](pid_t pid) {
        // The script creates "ready" after installing its trap, so the signal cannot come too
        // early. The wait is limited to 1000 steps of 10 ms, about 10 seconds, after which the
        // signal is sent anyway.
        for (int i = 0; i < 1000 && !fs::exists(m_record / "ready"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGTERM);
    });
    // Code 5 comes from the script's trap. An extractor that simply died of the signal would give
    // 143 here.
    EXPECT_EQ(result.exitCode, 5);
    // The signal was sent to the extractor's process alone, so this record proves that it was
    // handed on.
    EXPECT_EQ(readFile(m_record / "signal"), "TERM\n");
    EXPECT_TRUE(entriesOf(m_runtime).empty());
}

TEST_F(UnsealStart, PassesAPathItsProgramCouldNotParseThroughProc)
{
    // The started program takes the last quoted string as the path.
    const fs::path program = m_dir / "mit \"Anführung\"" / "Paket.exe";
    // The quotation marks in the folder name would break a command line that puts the path between
    // quotes.
    fs::create_directories(program.parent_path());
    fs::copy_file(m_built, program);
    fs::permissions(program, fs::perms::owner_all);

    const Finished result = run(program);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    // The part between the two ends names a process and changes from run to run, so only the ends
    // are compared. The decrypted tree then shows that this path leads to the same program file.
    const std::string passed = linesOf(readFile(m_record / "args")).at(0);
    EXPECT_TRUE(passed.starts_with("/proc/") && passed.ends_with("/exe")) << passed;
    expectTreeDecrypted();
}

TEST_F(UnsealStart, SkipsAFolderWhoseFileSystemDoesNotAllowRunningPrograms)
{
    // Starting a program from a file system mounted with MS_NOEXEC is refused by the kernel.
    // Mounting needs privileges, hence the skip when it fails.
    test::CTmpfsMount noexec(m_dir / "noexec", "size=4m,mode=0777", MS_NOEXEC);
    if (!noexec.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    m_environment.set("XDG_RUNTIME_DIR", noexec.path().string());
    EXPECT_EQ(run(m_built).exitCode, 0);
    // With the preferred folder unusable, TMPDIR is the next one to serve, and the check below
    // shows that the attempt left nothing behind.
    EXPECT_EQ(fs::path(linesOf(readFile(m_record / "folder")).at(0)).parent_path(), m_tmp);
    EXPECT_TRUE(entriesOf(noexec.path()).empty());
}

TEST_F(UnsealStart, SaysSoWhenNoFolderAllowsRunningPrograms)
{
    // In a mount namespace of its own, every candidate folder lies on a
    // file system that does not allow running programs.
    const fs::path errors = m_dir / "stderr";
    // Forks by hand because the mounts have to be made between fork and exec, in the child only.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Program and error file are opened before the mounts, which would hide them if the test's
        // folder lies below /tmp. The program is later started from this descriptor, without its
        // path.
        const int program = ::open(m_built.c_str(), O_RDONLY | O_CLOEXEC);
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        // A new namespace starts with a copy of the mounts that may still share changes with the
        // original. Making everything private keeps the mounts below from spreading to the host.
        // Code 125 stands for a failed preparation.
        if (program < 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            ::_exit(125);
        }
        // Folders that do not exist are passed over, as mounting on them would fail and turn the
        // test into a skip.
        for (const char* folder : {"/tmp", "/var/tmp", "/dev/shm"}) {
            if (fs::is_directory(folder) &&
                ::mount("tmpfs", folder, "tmpfs", MS_NOEXEC, "size=1m") != 0) {
                ::_exit(125);
            }
        }
        ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);
        ::setenv("TMPDIR", "/var/tmp", 1);
        ::unsetenv("HOME");
        char name[] = "Paket.exe";
        char* argv[] = {name, nullptr};
        ::fexecve(program, argv, environ);
        ::_exit(126);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Only a failed preparation skips the test. A failed fexecve gives 126 and is reported as a
    // failure by the check for 2.
    if (WEXITSTATUS(status) == 125) {
        GTEST_SKIP() << "no mount namespace here";
    }
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string message = readFile(errors);
    EXPECT_NE(message.find("A folder for temporary files that allows running programs is needed"),
              std::string::npos)
        << message;
    EXPECT_FALSE(fs::exists(m_record / "args")) << "the program was started";
}

// Damage anywhere ends with exit code 2, and nothing is written: what the
// extractor itself can tell is reported before it unpacks anything; damage
// inside the container is found by the started program.
struct DamageCase
{
    // Becomes part of the test's name, so it has to be unique and made of characters that
    // GoogleTest accepts there.
    const char* label;
    // Gets the bytes of the whole program, which it may also shorten, and the layout read before
    // the damage.
    std::function<void(std::vector<std::uint8_t>&, const korarc::SelfDecryptLayout&)> damage;
    // When true, the extractor's own message is required and the script must not have been
    // started.
    bool foundByExtractor;
};

// UnsealStart already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UnsealStartDamage : public UnsealStart, public ::testing::WithParamInterface<DamageCase>
{
};

// Stores the value with its lowest byte first: 0x0102 becomes 02 01 followed by six zero bytes.
// Eight bytes must exist from offset on, as nothing is checked here.
void put64(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

TEST_P(UnsealStartDamage, EndsWithAMessageAndExitCode2)
{
    // The layout is taken from the intact program, because the damaged one may no longer have a
    // readable layout.
    const korarc::SelfDecryptLayout layout = layoutOf(m_built);
    std::vector<std::uint8_t> bytes = readBytes(m_built);
    GetParam().damage(bytes, layout);
    const fs::path program = m_dir / "damaged.exe";
    writeFile(program, bytes);
    fs::permissions(program, fs::perms::owner_all);

    const Finished result = run(program);
    // The code has two sources: the extractor's own refusal, or the script's "exit 2" after zlenc
    // has failed, passed on by the extractor.
    EXPECT_EQ(result.exitCode, 2);
    if (GetParam().foundByExtractor) {
        EXPECT_NE(result.errors.find("This self-decrypting program is damaged or incomplete"),
                  std::string::npos)
            << result.errors;
        EXPECT_FALSE(fs::exists(m_record / "args")) << "the program was started";
    }
    EXPECT_TRUE(entriesOf(m_runtime).empty());
    EXPECT_TRUE(entriesOf(m_tmp).empty());
    // zlenc removes what it did not complete.
    EXPECT_TRUE(entriesOf(m_output).empty() || !fs::exists(m_output / "Ordner" / "Daten.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, UnsealStartDamage,
    ::testing::Values(
        DamageCase{"ByteFlippedInTheProgramsRecord",
                   [](std::vector<std::uint8_t>& bytes, const korarc::SelfDecryptLayout& layout) {
                       // A single bit changes while the file's size and offsets stay the same, so
                       // only a check of the contents can notice it.
                       bytes[layout.extractorSize + 8 + 12 + 18 + 40] ^= 0x10;
                   },
                   true},
        DamageCase{"ByteFlippedInTheContainer",
                   [](std::vector<std::uint8_t>& bytes, const korarc::SelfDecryptLayout& layout) {
                       bytes[layout.containerOffset + layout.containerLength / 2] ^= 0x10;
                   },
                   false},
        DamageCase{"CutInTheContainer",
                   [](std::vector<std::uint8_t>& bytes, const korarc::SelfDecryptLayout&) {
                       // The cut also takes the last eight bytes of the file, those that
                       // CountPointingOutside overwrites, so the extractor notices it before
                       // starting anything.
                       bytes.resize(bytes.size() - 1000);
                   },
                   true},
        DamageCase{"CutInTheRecords",
                   [](std::vector<std::uint8_t>& bytes, const korarc::SelfDecryptLayout& layout) {
                       // Removes the whole container and the 100 bytes before it.
                       bytes.resize(layout.containerOffset - 100);
                   },
                   true},
        DamageCase{"CountPointingOutside",
                   [](std::vector<std::uint8_t>& bytes, const korarc::SelfDecryptLayout&) {
                       // In a file of 1,000,000 bytes the value becomes 2,000,000, more than the
                       // file can hold.
                       put64(bytes, bytes.size() - 8, bytes.size() * 2);
                   },
                   true},
        DamageCase{"RecordLengthPointingOutside",
                   [](std::vector<std::uint8_t>& bytes, const korarc::SelfDecryptLayout& layout) {
                       // One more than the number of bytes before the container: with the
                       // container at 5000, the length reads 5001 and cannot fit.
                       put64(bytes, layout.containerOffset - 8, layout.containerOffset + 1);
                   },
                   true}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

} // namespace
} // namespace zelt
