/*
 * Runs real child processes to check process starting, mailing an attachment and opening a target.
 * Small shell scripts written to a temporary folder take the place of the programs; they leave
 * what they received in files, which the tests compare with what was passed in. Controls such as
 * OUT, RECORD and TOOL_EXIT reach the scripts through the inherited environment, so they have to
 * be set before the start. Mail and open tests share a fixture that puts fake tools first on PATH.
 */
#include "platform/Process.h"

#include "platform/Mail.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zelt {
namespace {

using namespace std::chrono_literals;
using test::CScopedEnvironment;
using test::CTempDir;
using test::readFile;
using test::writeFile;

void writeScript(const std::filesystem::path& path, const std::string& body)
{
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the start itself would fail; ReportsWhyAProgramCannotStart relies on
    // that by calling writeFile alone.
    chmod(path.c_str(), 0755);
}

// Waits for a file written by a detached child.
std::string awaitFile(const std::filesystem::path& path)
{
    // At most 500 rounds of 10 ms, so about five seconds. On a timeout the read below still runs,
    // and the caller's comparison decides.
    for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    // A file can exist before its writer has filled it, so the writer gets a moment to finish.
    std::this_thread::sleep_for(20ms);
    return readFile(path);
}

TEST(ChildProcess, PassesArgumentsVerbatimAndReportsExitCodes)
{
    CTempDir dir;
    const auto out = dir / "args";
    // Each argument on a line of its own, exactly as received.
    writeScript(dir / "echoargs",
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$OUT\"; exit 7");
    CScopedEnvironment env;
    // Handed over by environment rather than as an argument, so that the recorded list holds just
    // the arguments under test.
    env.set("OUT", out.string());
    std::error_code error;
    // Blanks, a command substitution, quotes, a semicolon and an empty string would all change if
    // a shell parsed them on the way. The empty one shows up as the last bare line break in the
    // expected text.
    CChildProcess child = CChildProcess::start(
        (dir / "echoargs").string(), {"a b", "$(touch x)", "'\"", "; rm -rf /", ""}, {}, error);
    ASSERT_TRUE(child.isStarted()) << error.message();
    EXPECT_EQ(child.waitFor(10s), 7);
    // The system hands out a child's exit status once, so a second wait, even with no time to
    // spare, has to answer from the stored result.
    EXPECT_EQ(child.waitFor(0ms), 7);
    EXPECT_EQ(readFile(out), "a b\n$(touch x)\n'\"\n; rm -rf /\n\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(ChildProcess, RunsInTheGivenFolderAndFindsProgramsOnThePath)
{
    CTempDir dir;
    std::filesystem::create_directory(dir / "work");
    // The relative file name makes the script's folder show twice: in where the file lands and in
    // what it contains.
    writeScript(dir / "whereami", "pwd > where");
    CScopedEnvironment env;
    // The temporary folder comes first so that the bare name "whereami" is found there.
    env.set("PATH", dir.path().string() + ":/usr/bin:/bin");
    StartOptions options;
    options.workingFolder = (dir / "work").string();
    std::error_code error;
    CChildProcess child = CChildProcess::start("whereami", {}, options, error);
    ASSERT_TRUE(child.isStarted()) << error.message();
    EXPECT_EQ(child.waitFor(10s), 0);
    EXPECT_EQ(readFile(dir / "work" / "where"), (dir / "work").string() + "\n");
}

TEST(ChildProcess, ReportsWhyAProgramCannotStart)
{
    CTempDir dir;
    writeFile(dir / "notExecutable", "#!/bin/sh\n");
    struct Case
    {
        const char* name;
        std::string program;
        std::string workingFolder;
        std::errc error;
    };
    // The last row names an ordinary system program, so its error stems from the folder, although
    // the code is the same as for a missing program.
    const Case cases[] = {
        {"missing program", (dir / "absent").string(), "", std::errc::no_such_file_or_directory},
        {"missing on the path", "lockmere-no-such-program", "",
         std::errc::no_such_file_or_directory},
        {"not executable", (dir / "notExecutable").string(), "", std::errc::permission_denied},
        {"missing working folder", "/bin/true", (dir / "absent").string(),
         std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartOptions options;
        options.workingFolder = c.workingFolder;
        std::error_code error;
        CChildProcess child = CChildProcess::start(c.program, {}, options, error);
        EXPECT_FALSE(child.isStarted());
        EXPECT_EQ(error, c.error);
        // A child that never started also gives nullopt, as a running one does; isStarted() tells
        // the two apart.
        EXPECT_EQ(child.waitFor(0ms), std::nullopt);
    }
}

TEST(ChildProcess, TellsASignalFromAnExitAndAStillRunningProgram)
{
    std::error_code error;
    CChildProcess sleeper = CChildProcess::start("/bin/sleep", {"5"}, {}, error);
    ASSERT_TRUE(sleeper.isStarted());
    EXPECT_EQ(sleeper.waitFor(20ms), std::nullopt);
    kill(sleeper.pid(), SIGTERM);
    // Death by signal is reported as in a shell, 128 plus the signal number: SIGTERM is 15, which
    // gives 143.
    EXPECT_EQ(sleeper.waitFor(10s), 128 + SIGTERM);
}

TEST(ChildProcess, DetachedProgramsGetTheirOwnSession)
{
    CTempDir dir;
    // $$ is the shell's own process id, and tr strips the padding ps puts before the number.
    writeScript(dir / "session", "ps -o sid= -p $$ | tr -d ' ' > \"$1\"");
    StartOptions options;
    options.detached = true;
    std::error_code error;
    CChildProcess child =
        CChildProcess::start((dir / "session").string(), {(dir / "sid").string()}, options, error);
    ASSERT_TRUE(child.isStarted());
    // Detaching does not stop the parent from waiting for the exit code.
    ASSERT_EQ(child.waitFor(10s), 0);
    const std::string sid = readFile(dir / "sid");
    // The pipeline's status is that of tr, so a failing ps still ends in exit code 0 and shows
    // only as an empty file.
    if (sid.empty()) {
        GTEST_SKIP() << "ps cannot report sessions here";
    }
    // The leader of a new session has a session id equal to its process id.
    EXPECT_EQ(std::stoi(sid), child.pid());
    EXPECT_NE(getsid(0), child.pid());
}

// A fake xdg-open and xdg-email on the path that record their arguments and
// exit with a code taken from the environment.
class DesktopToolsTest : public ::testing::Test
{
protected:
    DesktopToolsTest()
    {
        // The record is written under a temporary name and then renamed, so awaitFile cannot see
        // half of it. It is finished before the sleep, so a tool that is still running has already
        // left its record.
        for (const char* tool : {"xdg-open", "xdg-email"}) {
            writeScript(m_dir / tool,
                        "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$RECORD.tmp\"\n"
                        "mv \"$RECORD.tmp\" \"$RECORD\"\n"
                        "sleep \"${TOOL_SLEEP:-0}\"\n"
                        "exit \"${TOOL_EXIT:-0}\"");
        }
        // The fakes must win over installed tools, while the system folders stay for the mv and
        // sleep the scripts call.
        m_env.set("PATH", m_dir.path().string() + ":/usr/bin:/bin");
        m_env.set("RECORD", record().string());
        writeFile(attachment(), "zip");
    }

    std::filesystem::path record() const { return m_dir / "record"; }
    // The blank in the name would split the path in two if it were passed through a shell
    // unquoted.
    std::filesystem::path attachment() const { return m_dir / "My Files.zip"; }

    // Declared before m_env and so destroyed after it: the variables that point into this folder
    // are restored first.
    CTempDir m_dir;
    CScopedEnvironment m_env;
};

TEST_F(DesktopToolsTest, MailMapsTheHelpersVerdictToMailCodes)
{
    struct Case
    {
        const char* name;
        const char* exitCode;
        const char* sleepSeconds;
        int expected;
    };
    // Exit code 0 is success and 3 or 4 is failure. The last tool sleeps two seconds, longer than
    // the 300 ms limit, and counts as success without an exit code.
    const Case cases[] = {
        {"success", "0", "0", kMailSuccess},
        {"no mail program", "3", "0", kMailFailure},
        {"other failure", "4", "0", kMailFailure},
        {"still running", "0", "2", kMailSuccess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A record left by the previous row would satisfy awaitFile at once.
        std::filesystem::remove(record());
        m_env.set("TOOL_EXIT", c.exitCode);
        m_env.set("TOOL_SLEEP", c.sleepSeconds);
        EXPECT_EQ(sendMailWithAttachment(attachment().string(), 300ms), c.expected);
        EXPECT_EQ(awaitFile(record()), "--attach\n" + attachment().string() + "\n");
    }
}

TEST_F(DesktopToolsTest, MailRefusesAttachmentsItCannotHandOverSafely)
{
    // These three files exist, so only the comma or quote in their names can be the reason for
    // refusal. The folder and the absent file are refused for not being regular files.
    writeFile(m_dir / "a,b.zip", "");
    writeFile(m_dir / "a'b.zip", "");
    writeFile(m_dir / "a\"b.zip", "");
    std::filesystem::create_directory(m_dir / "folder.zip");
    for (const std::string name : {"a,b.zip", "a'b.zip", "a\"b.zip", "folder.zip", "absent.zip"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(sendMailWithAttachment((m_dir / name).string(), 300ms), kMailFailure);
    }
    // Gives a tool that was started after all the time to leave a record, which the next check
    // would find.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(std::filesystem::exists(record()));
}

TEST_F(DesktopToolsTest, MailWithoutXdgEmailIsTheGeneralFailure)
{
    // This folder is never created, so the search for xdg-email finds nothing.
    m_env.set("PATH", (m_dir / "empty").string());
    EXPECT_EQ(sendMailWithAttachment(attachment().string(), 300ms), kMailFailure);
}

TEST_F(DesktopToolsTest, MailPassesARelativeAttachmentAsAbsolutePath)
{
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(m_dir.path());
    const int result = sendMailWithAttachment("My Files.zip", 300ms);
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked.
    std::filesystem::current_path(previous);
    EXPECT_EQ(result, kMailSuccess);
    EXPECT_EQ(awaitFile(record()), "--attach\n" + attachment().string() + "\n");
}

TEST_F(DesktopToolsTest, OpenHandsTheTargetToXdgOpen)
{
    struct Case
    {
        std::string target;
        std::string passed;
    };
    // The address arrives unchanged, with %20 not decoded. "--help" gets "./" in front, so that
    // xdg-open sees a file name and not an option.
    const Case cases[] = {
        {"https://example.org/?a=1&b=%20", "https://example.org/?a=1&b=%20"},
        {(m_dir / "My Files.zip").string(), (m_dir / "My Files.zip").string()},
        {"--help", "./--help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::filesystem::remove(record());
        std::error_code error;
        EXPECT_TRUE(openWithDefaultApplication(c.target, m_dir.path().string(), error));
        EXPECT_EQ(awaitFile(record()), c.passed + "\n");
    }
    m_env.set("PATH", (m_dir / "empty").string());
    std::error_code error;
    EXPECT_FALSE(openWithDefaultApplication("https://example.org/", "", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

} // namespace
} // namespace zelt
