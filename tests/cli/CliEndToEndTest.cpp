// Runs the real lockmere-cli on real files in a temporary folder, in a session
// of its own without a terminal, and checks its exit code, its output and the
// files left behind.

#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef LOCKMERE_CLI_PATH
#error "LOCKMERE_CLI_PATH must name the lockmere-cli binary"
#endif

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CTempDir;
using test::readFile;
using test::writeFile;

// A run that reaches its end but passed over an item gives 1. One that stops early gives 2, as
// when a question finds nobody to answer it.
constexpr int kExitCompleted = 0;
constexpr int kExitSomeSkipped = 1;
constexpr int kExitAborted = 2;
// The value of EX_USAGE in sysexits.h, set apart so that a mistyped command line can be told from
// a run that was stopped.
constexpr int kExitUsage = 64;

// The order counts: the help test compares this list with the commands in the order the help
// prints them, so a new command belongs at the same place in both.
constexpr const char* kCommandIds[] = {"encrypt",
                                       "encryptcompressed",
                                       "decrypt",
                                       "encryptexe",
                                       "encryptexecompressed",
                                       "wipe",
                                       "encryptdisc",
                                       "encryptdisccompressed",
                                       "encryptexedisc",
                                       "encryptexedisccompressed",
                                       "emailcompressed",
                                       "emailexecompressed",
                                       "changepassword"};

// Bytes that do not repeat soon, so that a misplaced block shows.
std::string patternBytes(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    // The same seed gives the same bytes on each run, since unsigned arithmetic wraps by
    // definition. The multiplication moves neighbouring seeds such as 1 and 2 far apart.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat quickly: the
        // lowest byte would start again after at most 256 steps.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

struct CliRun
{
    // Stays -1 when the program could not be run, which matches none of the expected exit codes.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// A temporary folder with the settings files inside it and a way to run the
// program there.
class CliEndToEndTest : public ::testing::Test
{
protected:
    // The program runs with work/ as its current folder, so path("a.txt") and the bare argument
    // "a.txt" name the same file.
    fs::path path(const std::string& relative) const { return m_temp / ("work/" + relative); }

    // The file lies beside work/, not in it. A test can therefore clear work/ and keep its
    // password, and the selection "." does not pick the password file up.
    void writePassword(const std::string& name, std::string_view firstLine)
    {
        writeFile(m_temp / name, std::string(firstLine) + "\nsecond line is ignored\n");
    }
    std::string passwordFile(const std::string& name) const { return (m_temp / name).string(); }

    // Runs lockmere-cli in work/ with `arguments`, stdin from /dev/null, in a
    // new session (so no controlling terminal) and with no terminal named.
    CliRun run(const std::vector<std::string>& arguments)
    {
        return runProgram(LOCKMERE_CLI_PATH, arguments);
    }

    // Builds everything the child needs, forks, waits for the end and then reads what was written.
    // The program must be given by its path, since execve does not search PATH.
    CliRun runProgram(const std::string& program, const std::vector<std::string>& arguments)
    {
        // Some tests remove work/ between rounds, and without it the child could not change into
        // it and would end with 127.
        fs::create_directories(m_temp / "work");
        // The output goes to files and not through pipes, so a child that writes a lot can't block
        // on a full pipe while the parent waits for it.
        const fs::path outPath = m_temp / "stdout.txt";
        const fs::path errPath = m_temp / "stderr.txt";
        // This is the whole environment, so settings of whoever runs the tests have no effect.
        // LOCKMERE_TTY names a file that does not exist, the locale keeps the system's messages in
        // English for the tests that compare them, and TMPDIR lets the disc tests look for
        // leftovers.
        std::vector<std::string> environment{
            "PATH=/usr/bin:/bin",
            "HOME=" + (m_temp / "home").string(),
            "LOCKMERE_USER_CONFIG=" + (m_temp / "user.conf").string(),
            "LOCKMERE_SYSTEM_CONFIG=" + (m_temp / "system.conf").string(),
            "LOCKMERE_TTY=" + (m_temp / "no-terminal").string(),
            "LC_ALL=C.UTF-8",
            "TMPDIR=" + (m_temp / "tmp").string(),
        };
        fs::create_directories(m_temp / "tmp");
        // The one variable taken over from the test's own environment, and only when it is set
        // there.
        if (const char* helpers = std::getenv("LOCKMERE_HELPER_DIR")) {
            environment.push_back(std::string("LOCKMERE_HELPER_DIR=") + helpers);
        }
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The pointers refer to the strings' own buffers, so argv must not grow or change once
        // they are collected; a reallocation would leave them dangling. The same goes for the
        // environment.
        std::vector<char*> argvPointers;
        for (std::string& argument : argv) {
            argvPointers.push_back(argument.data());
        }
        // execve finds the end of each array by its null pointer.
        argvPointers.push_back(nullptr);
        std::vector<char*> envPointers;
        for (std::string& variable : environment) {
            envPointers.push_back(variable.data());
        }
        envPointers.push_back(nullptr);
        // Made before the fork so that the child has only system calls left to do.
        const std::string workFolder = (m_temp / "work").string();

        const pid_t child = ::fork();
        // A new child does not lead a process group, so setsid can succeed. The session it starts
        // has no controlling terminal, which closes the way through /dev/tty.
        if (child == 0) {
            ::setsid();
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // A failure here ends the child with 127, the shell's code for a command that could
            // not be run. It must leave by _exit: a normal exit would flush buffers copied from
            // the parent and print test output twice.
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::dup2(err, 2) < 0 || ::chdir(workFolder.c_str()) != 0) {
                ::_exit(127);
            }
            ::execve(argvPointers[0], argvPointers.data(), envPointers.data());
            ::_exit(127);
        }
        CliRun result;
        int status = 0;
        // A failed fork returns -1 and skips the wait. ADD_FAILURE does not leave the function, so
        // the untouched result is returned explicitly.
        if (child < 0 || ::waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "could not run " << program;
            return result;
        }
        // A child killed by a signal gives 128 plus its number, as in a shell: a segmentation
        // fault, signal 11, shows as 139.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = readFile(outPath);
        result.err = readFile(errPath);
        return result;
    }

    CTempDir m_temp;
};

TEST_F(CliEndToEndTest, EncryptsAndDecryptsFilesBackWithTheirMetadata)
{
    struct Case
    {
        const char* command;
    };
    const Case cases[] = {{"encrypt"}, {"encryptcompressed"}};
    writePassword("pw", "correct horse battery");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // The second command must start from an empty folder, or containers left by the first
        // could hide a failure.
        fs::remove_all(m_temp / "work");
        // The set holds data that hardly compresses, data that compresses very well, an empty file
        // and files at different depths.
        const std::map<std::string, std::string> files{
            {"single.bin", patternBytes(300000, 1)},
            {"tree/a.txt", std::string(5000, 'a')},
            {"tree/deeper/b.bin", patternBytes(70000, 2)},
            {"tree/empty.txt", ""},
        };
        for (const auto& [name, bytes] : files) {
            writeFile(path(name), bytes);
        }
        ::chmod(path("single.bin").c_str(), 0640);
        ::chmod(path("tree/a.txt").c_str(), 0400);
        // A time 400 days back can't be confused with the moment at which the decryption writes
        // the file.
        const fs::file_time_type someTime =
            fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
        fs::last_write_time(path("single.bin"), someTime);

        const CliRun encrypted =
            run({c.command, "--password-file", passwordFile("pw"), "single.bin", "tree"});
        ASSERT_EQ(encrypted.exitCode, kExitCompleted) << encrypted.err;
        // A successful encryption replaces the file: the original is gone and a container that
        // begins with the eight bytes "ZELTFENC" stands in its place.
        for (const auto& [name, bytes] : files) {
            EXPECT_FALSE(fs::exists(path(name))) << name;
            EXPECT_TRUE(fs::exists(path(name + ".zlenc"))) << name;
            EXPECT_EQ(readFile(path(name + ".zlenc")).substr(0, 8), "ZELTFENC") << name;
        }

        // The folder itself is selected, so the containers have to be found at each depth.
        const CliRun decrypted = run({"decrypt", "--password-file", passwordFile("pw"), "."});
        ASSERT_EQ(decrypted.exitCode, kExitCompleted) << decrypted.err;
        for (const auto& [name, bytes] : files) {
            EXPECT_EQ(readFile(path(name)), bytes) << name;
            EXPECT_FALSE(fs::exists(path(name + ".zlenc"))) << name;
        }
        // Mode 0640 is read and write for the owner and read for the group. The originals no
        // longer exist, so modes and time can only come from the containers.
        EXPECT_EQ(fs::status(path("single.bin")).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(fs::status(path("tree/a.txt")).permissions(), fs::perms::owner_read);
        EXPECT_EQ(fs::last_write_time(path("single.bin")), someTime);
    }
}

TEST_F(CliEndToEndTest, WritesContainersTheContainerToolLists)
{
#ifndef LOCKMERE_ZLENC_PATH
    GTEST_SKIP() << "the container tool is not built";
#else
    writePassword("pw", "listing secret");
    // The size and the unusual mode 0604 set below are what the listing has to show, which proves
    // that they were stored in the container.
    writeFile(path("notes.txt"), std::string(1234, 'n'));
    ::chmod(path("notes.txt").c_str(), 0604);
    ASSERT_EQ(run({"encrypt", "--password-file", passwordFile("pw"), "notes.txt"}).exitCode,
              kExitCompleted);

    const CliRun listed = runProgram(
        LOCKMERE_ZLENC_PATH, {"list", "--password-file", passwordFile("pw"), "notes.txt.zlenc"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The blanks belong to the expected text: the size is right-aligned in its column, so a change
    // of the layout fails here too.
    EXPECT_NE(listed.out.find("f         1234  "), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find(" 0604  notes.txt\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("1 items, 1234 bytes"), std::string::npos) << listed.out;
#endif
}

TEST_F(CliEndToEndTest, DecryptsOneFileDirectly)
{
    writePassword("pw", "direct secret");
    writeFile(path("letter.txt"), "Dear reader,\n");
    ASSERT_EQ(run({"encrypt", "--password-file", passwordFile("pw"), "letter.txt"}).exitCode,
              kExitCompleted);

    // Here -d takes the place of the command, and the option may stand before it.
    const CliRun direct = run({"--password-file", passwordFile("pw"), "-d", "letter.txt.zlenc"});
    EXPECT_EQ(direct.exitCode, kExitCompleted) << direct.err;
    // The message belongs on the error stream, not on standard output.
    EXPECT_NE(direct.err.find("Decryption successful."), std::string::npos) << direct.err;
    EXPECT_EQ(readFile(path("letter.txt")), "Dear reader,\n");
    EXPECT_FALSE(fs::exists(path("letter.txt.zlenc")));
}

TEST_F(CliEndToEndTest, AWrongPasswordWithoutATerminalCancelsAndKeepsTheFile)
{
    writePassword("pw", "the right one");
    writePassword("wrong", "not the right one");
    writeFile(path("a.txt"), "content");
    ASSERT_EQ(run({"encrypt", "--password-file", passwordFile("pw"), "a.txt"}).exitCode,
              kExitCompleted);
    // Kept for a comparison byte by byte, since a wrong password must not alter the container in
    // any way.
    const std::string encrypted = readFile(path("a.txt.zlenc"));

    // The same wrong password goes through the decrypt command and through -d. With no terminal to
    // ask for another one, both have to stop.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"decrypt", "--password-file", passwordFile("wrong"),
                                   "a.txt.zlenc"},
          std::vector<std::string>{"--password-file", passwordFile("wrong"), "-d",
                                   "a.txt.zlenc"}}) {
        SCOPED_TRACE(arguments.front());
        const CliRun result = run(arguments);
        EXPECT_EQ(result.exitCode, kExitAborted) << result.err;
        EXPECT_EQ(readFile(path("a.txt.zlenc")), encrypted);
        EXPECT_FALSE(fs::exists(path("a.txt")));
        EXPECT_EQ(result.err.find("Decryption successful."), std::string::npos);
    }
}

TEST_F(CliEndToEndTest, WithoutAPasswordOrATerminalNothingIsTouched)
{
    writeFile(path("a.txt"), "content");
    const CliRun result = run({"encrypt", "a.txt"});
    EXPECT_EQ(result.exitCode, kExitAborted);
    // The run stops at the password question, before the original is changed or a container is
    // begun.
    EXPECT_EQ(readFile(path("a.txt")), "content");
    EXPECT_FALSE(fs::exists(path("a.txt.zlenc")));
}

TEST_F(CliEndToEndTest, RefusesAPasswordFileThatBreaksTheRules)
{
    writePassword("short", "abc");
    writeFile(path("a.txt"), "content");
    const CliRun result = run({"encrypt", "--password-file", passwordFile("short"), "a.txt"});
    // A password that is too short stops the run with 2; it is not a mistake in the command line,
    // which would give 64.
    EXPECT_EQ(result.exitCode, kExitAborted);
    EXPECT_NE(result.err.find("at least 6 characters"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(path("a.txt")), "content");
}

// Containers made elsewhere may have passwords this program would not
// accept as new ones; decrypting takes them as they are.
TEST_F(CliEndToEndTest, DecryptsAContainerWhosePasswordIsShort)
{
#ifndef LOCKMERE_ZLENC_PATH
    GTEST_SKIP() << "the container tool is not built";
#else
    writePassword("short", "abc");
    writeFile(path("a.txt"), "content");
    // The container tool accepts the three characters that lockmere-cli refuses for a new
    // password, so it has to make the container.
    ASSERT_EQ(runProgram(LOCKMERE_ZLENC_PATH, {"pack", "--password-file", passwordFile("short"),
                                               "a.txt.zlenc", "--base", ".", "a.txt"})
                  .exitCode,
              0);
    // Without this the decryption would meet an existing a.txt and ask whether to overwrite it,
    // which nobody could answer, and the run would end with 2.
    fs::remove(path("a.txt"));

    const CliRun result = run({"decrypt", "--password-file", passwordFile("short"), "a.txt.zlenc"});

    EXPECT_EQ(result.exitCode, kExitCompleted) << result.err;
    EXPECT_EQ(readFile(path("a.txt")), "content");
    EXPECT_FALSE(fs::exists(path("a.txt.zlenc")));
#endif
}

TEST_F(CliEndToEndTest, AnswersTheOverwriteQuestionAsTold)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> option;
        int exitCode;
        bool replaced;
        const char* summary; // the last line, however the run ended
    };
    // Without an option the question is still asked, and the missing terminal counts as Cancel,
    // not as No. That is why the last row ends with 2 and the second, a plain skip, with 1.
    const Case cases[] = {
        {"--overwrite", {"--overwrite"}, kExitCompleted, true,
         "lockmere-cli: Done: every item was handled. (1 done, 0 skipped or failed)\n"},
        {"--no-overwrite", {"--no-overwrite"}, kExitSomeSkipped, false,
         "lockmere-cli: Finished: some items were skipped or failed; the messages above say "
         "which and why. (0 done, 1 skipped or failed)\n"},
        {"no option and no terminal: Cancel", {}, kExitAborted, false,
         "lockmere-cli: Stopped: the items not yet handled were left as they were.\n"},
    };
    writePassword("pw", "overwrite secret");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_temp / "work");
        writeFile(path("a.txt"), "the encrypted version");
        ASSERT_EQ(run({"encrypt", "--password-file", passwordFile("pw"), "a.txt"}).exitCode,
                  kExitCompleted);
        // Encrypting removed the original, so this new file creates the conflict, and its
        // different text shows which version survives.
        writeFile(path("a.txt"), "a newer file of the same name");

        std::vector<std::string> arguments{"decrypt", "--password-file", passwordFile("pw")};
        arguments.insert(arguments.end(), c.option.begin(), c.option.end());
        arguments.push_back("a.txt.zlenc");
        const CliRun result = run(arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_EQ(readFile(path("a.txt")),
                  c.replaced ? "the encrypted version" : "a newer file of the same name");
        // The container goes away only when its content has been written out; after a skip or a
        // cancel it must still be there.
        EXPECT_EQ(fs::exists(path("a.txt.zlenc")), !c.replaced);
        EXPECT_TRUE(result.err.ends_with(c.summary)) << result.err;
        if (c.exitCode == kExitSomeSkipped) { // a skip always says why
            EXPECT_NE(result.err.find("Answered No (--no-overwrite)"), std::string::npos)
                << result.err;
        }
    }
}

TEST_F(CliEndToEndTest, WipesOnlyWhenConfirmed)
{
    writeFile(path("tree/a.txt"), "wipe me");
    writeFile(path("tree/sub/b.txt"), "and me");

    const CliRun unconfirmed = run({"wipe", "tree"});
    EXPECT_EQ(unconfirmed.exitCode, kExitAborted);
    // The question is printed even though nobody can answer it, and no answer counts as a refusal.
    EXPECT_NE(unconfirmed.err.find("Really wipe?"), std::string::npos) << unconfirmed.err;
    EXPECT_TRUE(fs::exists(path("tree/sub/b.txt")));

    const CliRun confirmed = run({"wipe", "--yes", "tree"});
    EXPECT_EQ(confirmed.exitCode, kExitCompleted) << confirmed.err;
    // Wiping a folder takes the folder itself along, not just the files in it.
    EXPECT_FALSE(fs::exists(path("tree")));
}

TEST_F(CliEndToEndTest, ReportsItemsItDroppedWithoutATerminalByStopping)
{
    // The box listing dropped items asks OK or Cancel; nobody can answer OK.
    writePassword("pw", "dropping secret");
    writeFile(path("plain.txt"), "plain");
    // The first eight bytes are enough for the file to count as already encrypted; the rest is no
    // real container.
    writeFile(path("done.zlenc"), "ZELTFENC and then some");
    const CliRun result = run({"encrypt", "--password-file", passwordFile("pw"), "."});
    EXPECT_EQ(result.exitCode, kExitAborted);
    EXPECT_NE(result.err.find("The following files are already encrypted"), std::string::npos)
        << result.err;
    // Cancel stops the whole run, so the file that could have been encrypted is left alone too.
    EXPECT_EQ(readFile(path("plain.txt")), "plain");
}

TEST_F(CliEndToEndTest, WithYesGoesOnWithoutTheItemsItIgnored)
{
    writePassword("pw", "dropping secret");
    writeFile(path("plain.txt"), "plain");
    writeFile(path("done.zlenc"), "ZELTFENC and then some");
    const CliRun result = run({"encrypt", "--yes", "--password-file", passwordFile("pw"), "."});
    // --yes answers the box with OK, but the dropped item still counts as skipped, hence 1 and not
    // 0.
    EXPECT_EQ(result.exitCode, kExitSomeSkipped) << result.err;
    EXPECT_NE(result.err.find("The following files are already encrypted"), std::string::npos)
        << result.err;
    EXPECT_FALSE(fs::exists(path("plain.txt")));
    EXPECT_TRUE(fs::exists(path("plain.txt.zlenc")));
    EXPECT_EQ(readFile(path("done.zlenc")), "ZELTFENC and then some");
}

// Handling a file twice wiped the verified container of the first pass.
TEST_F(CliEndToEndTest, EncryptsAFileNamedTwiceOnce)
{
    // Three ways to name one file twice: the same text, a folder together with a file inside it,
    // and two spellings of one path that match only once dots and doubled slashes are resolved.
    const std::vector<std::vector<std::string>> selections{
        {"a.txt", "a.txt"},
        {"dir", "dir/a.txt"},
        {"dir/a.txt", "./dir//a.txt"},
    };
    writePassword("pw", "twice secret");
    for (const std::vector<std::string>& selection : selections) {
        SCOPED_TRACE(selection.front() + " " + selection.back());
        fs::remove_all(m_temp / "work");
        const std::string name = selection.front() == "a.txt" ? "a.txt" : "dir/a.txt";
        writeFile(path(name), "the only copy");
        // --overwrite matters here: with it, a second pass over the same file would replace the
        // container of the first without a question.
        std::vector<std::string> arguments{"encrypt", "--overwrite", "--password-file",
                                           passwordFile("pw")};
        arguments.insert(arguments.end(), selection.begin(), selection.end());
        const CliRun encrypted = run(arguments);
        EXPECT_EQ(encrypted.exitCode, kExitCompleted) << encrypted.err;
        ASSERT_TRUE(fs::exists(path(name + ".zlenc")));

        const CliRun decrypted =
            run({"decrypt", "--password-file", passwordFile("pw"), name + ".zlenc"});
        EXPECT_EQ(decrypted.exitCode, kExitCompleted) << decrypted.err;
        // The original is gone by now, so the text can only come from the container.
        EXPECT_EQ(readFile(path(name)), "the only copy");
    }
}

TEST_F(CliEndToEndTest, EncryptsOrdinaryFilesInTheHomeFolder)
{
    writePassword("pw", "home secret");
    // HOME points to this folder in the child's environment, so the file lies directly in the
    // user's home, outside the current folder.
    const fs::path notes = m_temp / "home" / "notes.txt";
    writeFile(notes, "my notes");
    const CliRun result = run({"encrypt", "--password-file", passwordFile("pw"), notes.string()});
    EXPECT_EQ(result.exitCode, kExitCompleted) << result.err;
    EXPECT_TRUE(fs::exists(notes.string() + ".zlenc"));
}

TEST_F(CliEndToEndTest, SaysWhyAFileCouldNotBeOpened)
{
    writePassword("pw", "reason secret");
    const CliRun result = run({"encrypt", "--password-file", passwordFile("pw"), "missing.txt"});
    EXPECT_EQ(result.exitCode, kExitAborted);
    // This is the system's text for ENOENT, in English because runProgram sets the locale.
    EXPECT_NE(result.err.find("Reason given by the system: No such file or directory"),
              std::string::npos)
        << result.err;
}

TEST_F(CliEndToEndTest, GivesUsageErrorsTheirOwnExitCode)
{
    writeFile(path("a.txt"), "content");
    struct Case
    {
        std::vector<std::string> arguments;
        const char* message;
    };
    // Command names are matched with their case, so "Encrypt" is unknown. The number of paths is
    // checked for each command, and a trailing slash is enough to refuse "folder/" for -d.
    // Relative password files start from work/, so "../nul-pw" is the file written beside it
    // below.
    const Case cases[] = {
        {{}, "lockmere-cli: error: no command given\n"},
        {{"frobnicate", "a.txt"}, "lockmere-cli: error: unknown command 'frobnicate'\n"},
        {{"Encrypt", "a.txt"}, "lockmere-cli: error: unknown command 'Encrypt'\n"},
        {{"encrypt", "--frob", "a.txt"}, "lockmere-cli: error: unknown option '--frob'\n"},
        {{"encrypt"}, "lockmere-cli: error: the command 'encrypt' needs at least one path\n"},
        {{"changepassword", "a.txt"},
         "lockmere-cli: error: the command 'changepassword' takes no path\n"},
        {{"-d", "a.zlenc", "b.zlenc"}, "lockmere-cli: error: -d needs exactly one file\n"},
        {{"-d", "folder/"}, "lockmere-cli: error: -d needs the path of a file\n"},
        {{"--password-file", "missing", "encrypt", "a.txt"},
         "lockmere-cli: error: cannot open the password file 'missing': No such file or "
         "directory\n"},
        {{"--password-file", "../nul-pw", "encrypt", "a.txt"},
         "lockmere-cli: error: the password in the password file '../nul-pw' contains a NUL "
         "byte, which no password may hold\n"},
    };
    // "secret1\0zzzz" would otherwise encrypt with "secret1".
    writeFile(m_temp / "nul-pw", std::string("secret1\0zzzz\n", 13));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const CliRun result = run(c.arguments);
        EXPECT_EQ(result.exitCode, kExitUsage);
        // Only the start is compared, which leaves room for further text after the message.
        EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
        // Standard output stays empty on an error, so a caller that reads it gets no message mixed
        // in.
        EXPECT_TRUE(result.out.empty());
    }
    // One check after the loop is enough: had any of the rows encrypted the file, it would be
    // gone.
    EXPECT_EQ(readFile(path("a.txt")), "content");
}

TEST_F(CliEndToEndTest, RunsTheCommandsThatAskForAPasswordOfTheirOwn)
{
    writeFile(path("a.txt"), "content");
    const std::string help = run({"--help"}).out;
    for (const char* command :
         {"encryptexe", "encryptexecompressed", "emailcompressed", "emailexecompressed"}) {
        SCOPED_TRACE(command);
        EXPECT_NE(help.find("  " + std::string(command) + "\n"), std::string::npos);
        // Without a terminal the name is taken as proposed, and the password
        // of the new file cannot be asked: the command stops there, and the
        // selection stays.
        const CliRun result = run({command, path("a.txt")});
        EXPECT_EQ(result.exitCode, kExitAborted) << result.err;
        // Stopping with 2 alone would not show that the command exists; this makes sure it was not
        // turned away as unavailable.
        EXPECT_EQ(result.err.find("not available"), std::string::npos) << result.err;
        EXPECT_EQ(readFile(path("a.txt")), "content");
    }
}

TEST_F(CliEndToEndTest, ListsEveryCommandInItsHelp)
{
    const CliRun help = run({"--help"});
    EXPECT_EQ(help.exitCode, kExitCompleted);
    // Each command starts a line of its own, indented by two spaces.
    std::vector<std::string> listed;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) {
        // A third character that is a blank marks indented text, and a dash marks an option;
        // neither is a command. The size is tested first so that line[2] exists.
        if (line.starts_with("  ") && line.size() > 2 && line[2] != ' ' && line[2] != '-') {
            // Takes the word from the third character to the next blank. Without a blank, find
            // returns npos and the count becomes huge, which substr cuts at the end of the line: "
            // wipe" gives "wipe".
            listed.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
    }
    // Equal vectors mean the same commands in the same order, with none missing and none extra.
    EXPECT_EQ(listed, std::vector<std::string>(std::begin(kCommandIds), std::end(kCommandIds)));
    EXPECT_NE(help.out.find("Encrypt to CD/DVD: Encrypts the selected files and burns them to a "
                            "CD/DVD."),
              std::string::npos);

    const CliRun version = run({"--version"});
    EXPECT_EQ(version.exitCode, kExitCompleted);
    EXPECT_EQ(version.out, "lockmere-cli (Tarvelin Lockmere 2) 2.02\n");
}

// The disc commands write an image instead of burning when --image names one.
class CliDiscTest : public CliEndToEndTest
{
protected:
    // Runs before each test of this class, when the const member m_files is already built.
    void SetUp() override
    {
        writePassword("pw", "disc secret");
        for (const auto& [name, bytes] : m_files) {
            writeFile(path(name), bytes);
        }
    }

    std::vector<std::string> imageFiles(const fs::path& image)
    {
        // The shell takes the first argument after the script as $0, so the path is never parsed
        // as shell text, whatever characters it holds. The script drops the error stream, so a
        // failing xorriso shows as an empty list.
        const CliRun listed =
            runProgram("/bin/sh", {"-c", "xorriso -indev stdio:\"$0\" -find / -type f 2>/dev/null",
                                   image.string()});
        std::vector<std::string> files;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);) {
            // xorriso prints paths in single quotes, and they are kept, so expected names need
            // them as well.
            files.push_back(line);
        }
        return files;
    }

    // The disc commands work on copies: unlike after "encrypt", the originals stay and no
    // container appears beside them. Call this after at least one run, because runProgram creates
    // the tmp folder and is_empty throws when it is missing.
    void expectSelectionUnchangedAndNoTemporaryLeft()
    {
        for (const auto& [name, bytes] : m_files) {
            EXPECT_EQ(readFile(path(name)), bytes) << name;
            EXPECT_FALSE(fs::exists(path(name + ".zlenc"))) << name;
        }
        EXPECT_TRUE(fs::is_empty(m_temp / "tmp")) << "no temporary folder remains";
    }

    const std::map<std::string, std::string> m_files{
        {"tree/a.txt", "alpha"},
        {"tree/sub/b.bin", patternBytes(70000, 3)},
        {"tree/sub/deeper/c.txt", "deep"},
    };
};

TEST_F(CliDiscTest, EncryptDiscWritesAnImageWhoseFilesDecrypt)
{
    for (const char* command : {"encryptdisc", "encryptdisccompressed"}) {
        SCOPED_TRACE(command);
        // The image of the first round must not be left for the second command to find.
        fs::remove(path("out.iso"));
        const CliRun result = run({command, "--password-file", passwordFile("pw"), "--disc-title",
                                   "Backup", "--image", "out.iso", "tree"});
        ASSERT_EQ(result.exitCode, kExitCompleted) << result.err;
        EXPECT_EQ(imageFiles(path("out.iso")),
                  (std::vector<std::string>{"'/tree/a.txt.zlenc'", "'/tree/sub/b.bin.zlenc'",
                                            "'/tree/sub/deeper/c.txt.zlenc'"}));
        expectSelectionUnchangedAndNoTemporaryLeft();

        // Each container names its file by its path below the selection's
        // folder, so the copies decrypt into the tree from one folder.
        const fs::path restore = m_temp / "restore";
        // Starts the second round without the files that the first one decrypted.
        fs::remove_all(restore);
        fs::create_directories(restore);
        // The osirrox setting permits copying from the image to the disk. The result is not looked
        // at here: if nothing was extracted, the folder is missing and the iterator below throws.
        const CliRun extracted = runProgram(
            "/bin/sh", {"-c", "xorriso -osirrox on -indev stdio:\"$0\" -extract / \"$1\"",
                        path("out.iso").string(), (m_temp / "extracted").string()});
        for (const auto& entry : fs::recursive_directory_iterator(m_temp / "extracted")) {
            if (entry.is_regular_file()) {
                // Puts the containers side by side under their bare names. These must differ,
                // since copy_file throws when the target exists.
                fs::copy_file(entry.path(), restore / entry.path().filename());
                // Gives the owner read and write access whatever modes the extraction set, so that
                // the decryption does not depend on them.
                fs::permissions(restore / entry.path().filename(),
                                fs::perms::owner_read | fs::perms::owner_write);
            }
        }
        fs::remove_all(m_temp / "extracted");
        const CliRun decrypted =
            run({"decrypt", "--password-file", passwordFile("pw"), restore.string()});
        ASSERT_EQ(decrypted.exitCode, kExitCompleted) << decrypted.err;
        for (const auto& [name, bytes] : m_files) {
            // "b.bin.zlenc" lay directly in the folder, yet its content is expected at
            // "tree/sub/b.bin", so the path must come from inside the container.
            EXPECT_EQ(readFile(restore / name), bytes) << name;
        }
    }
}

TEST_F(CliDiscTest, DiscOptionsGoOnlyWithTheDiscCommands)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"encrypt", "--image", "out.iso", "tree"},
          std::vector<std::string>{"wipe", "--disc-title", "T", "tree"},
          std::vector<std::string>{"--image", "out.iso", "-d", "tree/a.txt"}}) {
        const CliRun result = run(arguments);
        // An option that has no effect is refused as a usage error instead of being ignored, for
        // another command as well as for -d.
        EXPECT_EQ(result.exitCode, kExitUsage);
        EXPECT_NE(result.err.find("--disc-title and --image go only with the disc commands"),
                  std::string::npos)
            << result.err;
    }
    // The checks have to come before any work: the wipe and encrypt lines above name the real
    // tree.
    expectSelectionUnchangedAndNoTemporaryLeft();
}

TEST_F(CliDiscTest, EncryptExeDiscPutsTheProgramOnTheImage)
{
    writePassword("exe-pw", "exe secret");
    const CliRun result =
        run({"encryptexedisc", "--password-file", passwordFile("exe-pw"), "--name", "tree",
             "--disc-title", "Backup", "--image", "out.iso", "tree"});
    ASSERT_EQ(result.exitCode, kExitCompleted) << result.err;
    // The three files travel inside one program at the root of the image. Its name comes from
    // --name with ".exe" added, and no separate containers lie beside it.
    EXPECT_EQ(imageFiles(path("out.iso")), std::vector<std::string>{"'/tree.exe'"});
    expectSelectionUnchangedAndNoTemporaryLeft();
}

} // namespace
} // namespace zelt
