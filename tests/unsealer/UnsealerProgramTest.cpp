// Runs the real self-decrypting program the way the extractor does: copied
// into a folder of its own as "start.exe" beside the language library, with
// the container's path and place as its arguments, on a pseudo-terminal.

#include "operations/EncryptOperation.h"
#include "operations/Password.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

// POSIX leaves it to the program to declare this. The last test hands it to posix_spawn, which
// takes the child's environment as an argument.
extern char** environ;

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CScriptedUi;
using test::CTempDir;
using test::readFile;
using test::writeFile;

// Long enough for a loaded machine; only there so that a broken program
// cannot hang the test run. Nothing is measured against it.
constexpr int kPatienceMs = 60000;

// The result points into the caller's strings, so they must outlive it and stay unchanged until
// the exec. The reference is non-const because the exec family takes char* and not const char*.
// The closing null marks the end of the list, as argc is not passed.
std::vector<char*> argvOf(std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// The program on the slave side of a pseudo-terminal that is its controlling
// terminal; the test reads and types on the master side.
class CPtyRun
{
public:
    // `locale`, when given, is put in LC_ALL for the program.
    CPtyRun(const std::string& program, std::vector<std::string> arguments,
            const char* locale = nullptr)
    {
        // Built before the fork, so that the child has little left to do but exec. It points into
        // the by-value `arguments`, of which the child gets its own copy along with the rest of
        // the memory.
        std::vector<char*> argv = argvOf(arguments);
        // Returns twice: 0 in the child, whose standard streams are now the slave side, and the
        // child's pid in the test. On failure it gives -1, which started() reports.
        m_child = forkpty(&m_master, nullptr, nullptr, nullptr);
        if (m_child == 0) {
            if (locale != nullptr) {
                // Set in the child only, so the locale of the test process stays as it was.
                setenv("LC_ALL", locale, 1);
            }
            execv(program.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and buffered output
            // copied from the test process, and 127, the shell's status for a command that cannot
            // be run, differs from the 0 and 2 the tests expect.
            _exit(127);
        }
    }
    ~CPtyRun()
    {
        // A failed ASSERT leaves a test while the program still waits for input, so it is killed
        // and reaped here. After exitCode() the pid is no longer ours and may belong to another
        // process, hence m_reaped.
        if (m_child > 0 && !m_reaped) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
        if (m_master >= 0) {
            close(m_master);
        }
    }
    // A copy would kill the same child and close the same descriptor a second time.
    CPtyRun(const CPtyRun&) = delete;
    CPtyRun& operator=(const CPtyRun&) = delete;

    bool started() const { return m_child > 0 && m_master >= 0; }

    // Reads until `text` has appeared since the last wait; false when the
    // program ended or went silent first.
    bool waitFor(const std::string& text)
    {
        for (;;) {
            // Searches the collected output and not just the latest read, so a prompt that arrives
            // in two pieces is still found.
            const std::size_t found = m_output.find(text, m_consumed);
            if (found != std::string::npos) {
                // Later waits start behind this match: a 10-character prompt found at 40 moves the
                // mark to 50. Prompts must therefore be awaited in the order they appear, and a
                // repeated prompt has to be printed anew to match.
                m_consumed = found + text.size();
                return true;
            }
            if (!readMore()) {
                return false;
            }
        }
    }
    void type(const std::string& text)
    {
        // ASSERT needs a function returning void. A failure here ends type() only; the calling
        // test goes on.
        ASSERT_EQ(write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads to the end and gives the exit status (-1: killed).
    int exitCode()
    {
        // Draining comes before waiting, because a program blocked on a full terminal buffer would
        // not get as far as exiting. It also makes output() complete for the checks that follow.
        // Call this once per run, as the child can be reaped only once.
        while (readMore()) {
        }
        int status = 0;
        waitpid(m_child, &status, 0);
        m_reaped = true;
        // Exit statuses lie between 0 and 255, so -1 cannot be mistaken for one.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    const std::string& output() const { return m_output; }
    void signal(int number) { kill(m_child, number); }

private:
    bool readMore()
    {
        pollfd poller{m_master, POLLIN, 0};
        // 0 means the time ran out and a negative value an error; both end the reading. A hang-up
        // also wakes poll, although only POLLIN is asked for, and is then noticed by the read.
        if (poll(&poller, 1, kPatienceMs) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(m_master, buffer, sizeof buffer);
        if (got <= 0) {
            return false; // EIO: the program closed the terminal
        }
        m_output.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    int m_master = -1;
    pid_t m_child = -1;
    bool m_reaped = false;
    std::string m_output;
    // Index in m_output just behind the last text found by waitFor().
    std::size_t m_consumed = 0;
};

// Gives each test a fresh folder: "unpacked" with the program, "src" with the source tree and
// "sent" with the container made from it using the password "richtig".
class UnsealerProgramTest : public ::testing::Test
{
protected:
    UnsealerProgramTest()
    {
        fs::create_directories(m_dir / "unpacked");
        fs::copy_file(LOCKMERE_UNSEALER_PATH, m_dir / "unpacked/start.exe");
        fs::copy_file(LOCKMERE_QEL_LANG_PATH, m_dir / "unpacked/libqel_lang.so");

        writeFile(m_dir / "src/Brief.txt", "Grüße\n");
        writeFile(m_dir / "src/Ordner/Daten.bin", std::string(200000, 'q'));
        fs::create_directories(m_dir / "src/Ordner/leer");
        // Access time first, then modification time. Both lie years back, so a file merely written
        // during the test cannot match, and the 500 nanoseconds show up a restore that keeps whole
        // seconds only. They are set after the file is written, since writing would change them.
        const timespec times[2] = {{1200000000, 0}, {1300000000, 500}};
        utimensat(AT_FDCWD, path("src/Ordner/Daten.bin").c_str(), times, 0);

        CScriptedUi ui;
        const auto status = ui.createStatusDialog(nullptr);
        // EXPECT and not ASSERT, because a fatal assertion returns from the function, which a
        // constructor does not allow.
        EXPECT_EQ(WriteEncryptedFile({ui, nullptr, status.get()}, false, path("sent/box.zlenc"),
                                     path("src"),
                                     {"Brief.txt", "Ordner", "Ordner/Daten.bin", "Ordner/leer"},
                                     CPassword(CSecretString("richtig")), nullptr, false),
                  StepResult::Done);
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    std::string program() const { return path("unpacked/start.exe"); }

    CTempDir m_dir;
};

// The wrong password is not refused until the destination has been entered, so the dialogue runs
// password, folder, refusal, new password.
TEST_F(UnsealerProgramTest, AsksOnTheTerminalAndRecreatesTheTreeWithItsTimes)
{
    CPtyRun run(program(), {"start.exe", path("sent/box.zlenc"), "0", "-1"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor("This self-decrypting file was made with Tarvelin Lockmere 2."));
    ASSERT_TRUE(run.waitFor("Please enter the password: "));
    run.type("falsch\n");
    ASSERT_TRUE(run.waitFor("Where do you want the decrypted files be stored?"));
    ASSERT_TRUE(run.waitFor("Folder [" + path("sent") + "]: "));
    // Neither "out" nor "out/new" exists yet, so the program has to create both levels, and it has
    // to cope with the trailing slash.
    run.type(path("out/new") + "/\n");
    ASSERT_TRUE(run.waitFor("Your password is not correct"));
    ASSERT_TRUE(run.waitFor("[O]K / [C]ancel? "));
    run.type("o\n");
    ASSERT_TRUE(run.waitFor("Password: "));
    run.type("richtig\n");
    ASSERT_TRUE(run.waitFor("Decryption successful."));
    EXPECT_EQ(run.exitCode(), 0) << run.output();

    EXPECT_EQ(readFile(m_dir / "out/new/Brief.txt"), "Grüße\n");
    EXPECT_EQ(readFile(m_dir / "out/new/Ordner/Daten.bin"), std::string(200000, 'q'));
    EXPECT_TRUE(fs::is_directory(m_dir / "out/new/Ordner/leer"));
    EXPECT_EQ(fs::last_write_time(m_dir / "out/new/Ordner/Daten.bin"),
              fs::last_write_time(m_dir / "src/Ordner/Daten.bin"));
    // The container stays; nothing else appears beside it or the program.
    EXPECT_EQ(fs::file_size(m_dir / "sent/box.zlenc") > 0, true);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "sent"), fs::directory_iterator()), 1);
    // The two are start.exe and the language library copied in by the fixture.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir / "unpacked"), fs::directory_iterator()),
              2);
}

// The packed language file is the one its maker used: it is taken whatever
// the recipient's locale says.
TEST_F(UnsealerProgramTest, SpeaksTheLanguageOfThePackedLanguageFile)
{
    // With LC_ALL set to "C" below, German text can only come from this file beside the program.
    fs::copy_file(fs::path(LOCKMERE_SOURCE_LANG_DIR) / "lockmere-de-de.qellang",
                  m_dir / "unpacked/lockmere-de-de.qellang");
    CPtyRun run(program(), {"start.exe", path("sent/box.zlenc"), "0", "-1"}, "C");
    ASSERT_TRUE(run.started());
    EXPECT_TRUE(run.waitFor("Diese selbstentschlüsselnde Datei wurde mit Tarvelin Lockmere 2 "
                            "erstellt."))
        << run.output();
    EXPECT_TRUE(run.waitFor("Bitte geben Sie das Passwort ein: ")) << run.output();
    run.type("\x03");
    EXPECT_EQ(run.exitCode(), 2);
}

TEST_F(UnsealerProgramTest, CancelEndsWithTwoAndWritesNothing)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> dialogue; // wait for, then type
    };
    // Each case answers the earlier prompts and cancels at the last one: with Ctrl+C (\x03) at the
    // first two places, with "c" at the third.
    const Case cases[] = {
        {"at the password", {{"Please enter the password: ", "\x03"}}},
        {"at the destination",
         {{"Please enter the password: ", "richtig\n"}, {"Folder [", "\x03"}}},
        {"at the wrong password",
         {{"Please enter the password: ", "falsch\n"},
          {"Folder [", path("out") + "\n"},
          {"[O]K / [C]ancel? ", "c\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, because is_empty() throws on a missing folder and leftovers of
        // one case must not fail the next.
        fs::create_directories(m_dir / "out");
        CPtyRun run(program(), {"start.exe", path("sent/box.zlenc"), "0", "-1"});
        ASSERT_TRUE(run.started());
        for (const auto& [prompt, typed] : c.dialogue) {
            ASSERT_TRUE(run.waitFor(prompt)) << run.output();
            run.type(typed);
        }
        // Has to come before the look at output(), which is complete only once the program has
        // ended.
        EXPECT_EQ(run.exitCode(), 2) << run.output();
        EXPECT_EQ(run.output().find("Decryption successful."), std::string::npos);
        EXPECT_TRUE(fs::is_empty(m_dir / "out"));
        fs::remove_all(m_dir / "out");
    }
}

TEST_F(UnsealerProgramTest, TerminationCancelsLikeCtrlC)
{
    CPtyRun run(program(), {"start.exe", path("sent/box.zlenc"), "0", "-1"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor("Please enter the password: "));
    // Sent only after the prompt, when the program is known to be up and asking. Status 2 shows
    // that it ended by itself; death by the signal would give -1.
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitCode(), 2) << run.output();
}

TEST_F(UnsealerProgramTest, AnUnusableCommandLineShowsNothingAndEndsWithTwo)
{
    const std::vector<std::vector<std::string>> cases = {
        {"start.exe"},
        {"start.exe", path("sent/box.zlenc")},
        {"start.exe", path("sent/box.zlenc"), "zero", "-1"},
        {"start.exe", "box.zlenc", "0", "-1"}, // no folder
        {"start.exe", "", "0", "-1"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        // The first argument is only the name the program sees as argv[0]; the file that runs is
        // program().
        CPtyRun run(program(), arguments);
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.exitCode(), 2);
        EXPECT_EQ(run.output(), "");
    }
}

TEST_F(UnsealerProgramTest, WithoutATerminalSaysSoOnStandardErrorAndEndsWithTwo)
{
    // With a display the program would show windows instead.
    test::CScopedEnvironment environment;
    environment.clear("DISPLAY");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These opens are carried out in the child, in this order, and replace its standard streams,
    // so none of the three is a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string errPath = path("stderr.txt");
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID); // no controlling terminal
    std::vector<std::string> arguments{"start.exe", path("sent/box.zlenc"), "0", "-1"};
    std::vector<char*> argv = argvOf(arguments);
    pid_t child = -1;
    // Returns an error number directly and not -1 with errno, so 0 is the only success.
    ASSERT_EQ(posix_spawn(&child, program().c_str(), &actions, &attributes, argv.data(), environ),
              0);
    int status = 0;
    // The error file is complete only after the child has ended.
    waitpid(child, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    // The message must name both the missing terminal and the variable that would allow windows.
    EXPECT_NE(readFile(errPath).find("none is attached"), std::string::npos) << readFile(errPath);
    EXPECT_NE(readFile(errPath).find("DISPLAY"), std::string::npos) << readFile(errPath);
}

} // namespace
} // namespace zelt
