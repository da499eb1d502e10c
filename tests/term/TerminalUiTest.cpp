/*
 * Tests the terminal user interface by playing the user on a pseudo-terminal. A dialog that waits
 * for input runs on a second thread while the test thread waits for a prompt, types an answer and
 * collects the result. Progress output goes to a pipe or to a second pseudo-terminal, where exact
 * bytes can be compared. Cases that end in a signal or need a session of their own run in a forked
 * child, and the parent judges them by exit status. The last tests check the text filtering and
 * column fitting directly.
 */
#include "term/TerminalUi.h"

#include "term/Console.h"

#include "app/PasswordStrength.h"
#include "ui/SystemReason.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <future>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zelt::CTerminalUi;
using zelt::MessageAnswer;
using zelt::MessageButtons;
using zelt::MessageIcon;
using zelt::TerminalUiOptions;

// Everything written to a pipe, for checking what went to the progress stream.
class CPipe
{
public:
    CPipe()
    {
        if (pipe2(m_fds.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // The write end stays open in this object, so a blocking read on an empty pipe would wait
        // forever. Non-blocking, it returns an error instead, which ends the loop in drain().
        fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    }
    ~CPipe()
    {
        close(m_fds[0]);
        close(m_fds[1]);
    }
    CPipe(const CPipe&) = delete;
    CPipe& operator=(const CPipe&) = delete;

    int writeEnd() const { return m_fds[1]; }
    // Takes the bytes out of the pipe, so a second call returns only what was written since the
    // first. Tests use this to check one step at a time.
    std::string drain()
    {
        std::string text;
        std::array<char, 4096> buffer{};
        ssize_t count = 0;
        while ((count = read(m_fds[0], buffer.data(), buffer.size())) > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(count));
        }
        return text;
    }

private:
    std::array<int, 2> m_fds{};
};

// A pseudo-terminal: the user interface talks to its slave side by path, the
// test plays the user on the master side.
class CPseudoTerminal
{
public:
    CPseudoTerminal()
    {
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("openpty");
        }
        // ttyname returns a buffer that later calls may overwrite; assigning it to the string
        // copies it at once. The slave descriptor stays open for the life of the object, so the
        // terminal and its settings outlast the user interface that opened it by path.
        m_path = ttyname(m_slave);
    }
    ~CPseudoTerminal()
    {
        hangUp();
        close(m_slave);
    }
    CPseudoTerminal(const CPseudoTerminal&) = delete;
    CPseudoTerminal& operator=(const CPseudoTerminal&) = delete;

    const std::string& path() const { return m_path; }
    int slave() const { return m_slave; }

    // Reads until `text` appears after what earlier waits consumed.
    bool waitFor(std::string_view text)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            // The search starts again at the consumed mark rather than at the newest bytes, so a
            // text split across two reads is still found. A match moves the mark past itself:
            // waiting twice for the same prompt needs the prompt to be shown twice. A wait that
            // times out leaves the mark where it was.
            const auto found = m_output.find(text, m_consumed);
            if (found != std::string::npos) {
                m_consumed = found + text.size();
                return true;
            }
            readSome();
        }
        ADD_FAILURE() << "the terminal never showed \"" << text << "\"; it showed:\n" << m_output;
        return false;
    }

    void type(std::string_view text) const
    {
        // Bytes written to the master arrive on the slave as keyboard input, passing through the
        // terminal's line handling. Several lines may be typed at once; they queue there until the
        // dialog reads them.
        EXPECT_EQ(write(m_master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // Everything the terminal showed so far (after reading what is pending).
    const std::string& output()
    {
        // Five rounds of at most 20 ms give late output a chance to arrive, which matters to tests
        // that expect a text to be absent. The consumed mark does not move, so a later waitFor()
        // still finds what was read here.
        for (int i = 0; i < 5; ++i) {
            readSome();
        }
        return m_output;
    }

    bool echoOn() const
    {
        termios settings{};
        tcgetattr(m_slave, &settings);
        // Echo is a setting of the terminal, not of a descriptor. What the user interface sets
        // through its own descriptor is therefore visible through this one, and so is what a child
        // process left behind.
        return (settings.c_lflag & ECHO) != 0;
    }

    // Ends the session: the other side's reads see the end of input.
    void hangUp()
    {
        // May run twice, first from finish() after a timeout and then from the destructor.
        // Resetting the descriptor to -1 prevents a second close, which could hit an unrelated
        // file that was given the same number, and makes readSome() do nothing afterwards.
        if (m_master >= 0) {
            close(m_master);
            m_master = -1;
        }
    }

private:
    void readSome()
    {
        pollfd ready{.fd = m_master, .events = POLLIN, .revents = 0};
        // Waits at most 20 ms, so waitFor() gets back to its deadline check even when the terminal
        // stays silent.
        if (m_master >= 0 && poll(&ready, 1, 20) > 0) {
            std::array<char, 4096> buffer{};
            const ssize_t count = read(m_master, buffer.data(), buffer.size());
            if (count > 0) {
                m_output.append(buffer.data(), static_cast<std::size_t>(count));
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
    std::string m_output;
    std::size_t m_consumed = 0;
};

// A user interface on a pseudo-terminal, with its progress stream in a pipe.
class TerminalUiTest : public ::testing::Test
{
protected:
    TerminalUiTest()
        : m_ui(TerminalUiOptions{.ttyPath = m_pty.path(),
                                 .progressFd = m_progress.writeEnd(),
                                 .describeStrength = [](std::string_view password) {
                                     return zelt::strengthText(
                                         zelt::ratePasswordStrength(password));
                                 }})
    {}

    // Waits for a call started with std::async; hangs up the terminal first
    // if it does not end in time, so that a broken test cannot hang.
    template <class T> T finish(std::future<T>& call)
    {
        // A dialog that is still waiting for input sees its end after the hang-up, so the get()
        // below can return. Without it the future would block the whole test program.
        if (call.wait_for(5s) != std::future_status::ready) {
            ADD_FAILURE() << "the dialog did not end; hanging up";
            m_pty.hangUp();
        }
        return call.get();
    }

    // Declaration order matters: the user interface takes the path and the descriptor from the two
    // members before it, so they must be built first. Destruction runs the other way round, and
    // the user interface goes while its terminal and pipe are still open.
    CPseudoTerminal m_pty;
    CPipe m_progress;
    CTerminalUi m_ui;
};

// Covers two ways of having no terminal: a path that cannot be opened and one that opens but is an
// ordinary file. Questions must then be answered without waiting, with the button that commits to
// least: Cancel where there is one, otherwise No or Abort. A box with OK alone gets OK.
TEST(TerminalUiWithoutTerminal, AnswersSafelyAndWritesTheMessageToTheProgressStream)
{
    const std::string regularFile = ::testing::TempDir() + "/not-a-terminal";
    {
        std::FILE* file = std::fopen(regularFile.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fclose(file);
    }
    for (const std::string& path : {std::string("/nonexistent/tty"), regularFile}) {
        SCOPED_TRACE(path);
        CPipe progress;
        CTerminalUi ui({.ttyPath = path, .progressFd = progress.writeEnd()});
        EXPECT_FALSE(ui.hasTerminal());

        struct Case
        {
            MessageButtons buttons;
            MessageAnswer answer;
        };
        const std::array cases{
            Case{MessageButtons::Ok, MessageAnswer::Ok},
            Case{MessageButtons::OkCancel, MessageAnswer::Cancel},
            Case{MessageButtons::YesNo, MessageAnswer::No},
            Case{MessageButtons::YesNoCancel, MessageAnswer::Cancel},
            Case{MessageButtons::AbortRetryIgnore, MessageAnswer::Abort},
            Case{MessageButtons::RetryCancel, MessageAnswer::Cancel},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.buttons));
            EXPECT_EQ(ui.messageBox(nullptr, {}, "Error reading from file /a.", "Read Error",
                                    c.buttons, MessageIcon::Error),
                      c.answer);
        }
        // Draining here also empties the pipe, so the search at the end of the loop sees only what
        // the dialogs below wrote.
        const std::string shown = progress.drain();
        EXPECT_NE(shown.find("(X) Read Error\nError reading from file /a.\n"), std::string::npos);
        EXPECT_NE(shown.find("No terminal to ask: answered Abort."), std::string::npos);

        EXPECT_FALSE(ui.newPassword(nullptr, false, {}));
        EXPECT_FALSE(ui.decryptPassword(nullptr));
        EXPECT_EQ(ui.wrongPassword(nullptr, "/a.zlenc", true).choice,
                  zelt::WrongPasswordChoice::Cancel);
        EXPECT_FALSE(ui.outputFolder(nullptr, {}));
        EXPECT_FALSE(ui.selfDecryptName(nullptr, "Files"));
        EXPECT_FALSE(ui.emailName(nullptr, "My Encrypted Files"));
        EXPECT_FALSE(ui.discTitle(nullptr, "CD/DVD"));
        EXPECT_FALSE(ui.selectPattern(nullptr));
        const std::vector<zelt::LanguageRow> rows(1);
        // The current language is row 0, yet the result must be empty: a cancelled dialog does not
        // hand back the row that was preselected. An optional holding 0 would count as true and
        // fail this check.
        EXPECT_FALSE(ui.chooseLanguage(nullptr, rows, 0));
        EXPECT_NE(progress.drain().find("Enter password: no terminal to ask; cancelled."),
                  std::string::npos);
    }
}

// "Used by another application" is the box's guess; the system's reason
// tells the user what really happened.
TEST(TerminalUiWithoutTerminal, ShowsTheSystemsReasonBeneathTheBoxsText)
{
    CPipe progress;
    CTerminalUi ui({.ttyPath = "/nonexistent/tty", .progressFd = progress.writeEnd()});
    {
        // The reason holds for the life of this object. It ends with the block, so the second box
        // below must come without a reason line.
        const zelt::CSystemReasonScope reason(ENOENT);
        ui.messageBox(nullptr, {}, "Error opening file '/a'.", "Error opening file",
                      MessageButtons::AbortRetryIgnore, MessageIcon::Error);
    }
    EXPECT_NE(progress.drain().find("Error opening file '/a'.\nReason given by the system: No "
                                    "such file or directory\n"),
              std::string::npos);
    ui.messageBox(nullptr, {}, "Done.", "Done", MessageButtons::Ok, MessageIcon::Information);
    EXPECT_EQ(progress.drain().find("Reason given"), std::string::npos);
}

// A process without a controlling terminal, as under a service manager or
// with setsid: /dev/tty cannot be opened at all.
TEST(TerminalUiWithoutTerminal, FailsSafeInAProcessWithoutControllingTerminal)
{
    // The checks run in a child because setsid changes the whole process. Failed GoogleTest
    // assertions in a child would not reach the parent, so the child counts its failures and
    // passes the number on as its exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        int failures = 0;
        // setsid fails for a process group leader, which a freshly forked child is not. The status
        // 100 stands apart from the failure count, which is at most 4.
        if (setsid() < 0) {
            _exit(100);
        }
        {
            // No ttyPath is given here, unlike in the other tests, so the default of the options
            // is what gets tried.
            CTerminalUi ui({.progressFd = devNull});
            failures += ui.hasTerminal() ? 1 : 0;
            failures += ui.messageBox(nullptr, {}, "t", "c", MessageButtons::AbortRetryIgnore,
                                      MessageIcon::Error) != MessageAnswer::Abort;
            failures += ui.messageBox(nullptr, {}, "t", "c", MessageButtons::YesNo,
                                      MessageIcon::Question) != MessageAnswer::No;
            failures += ui.newPassword(nullptr, false, {}).has_value() ? 1 : 0;
        }
        // _exit leaves out the exit handlers and the flushing of stdio buffers that the child
        // copied from the parent; a plain exit could print the parent's pending output twice.
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(TerminalUiTest, MessageBoxAsksForTheLetterOfAButtonUntilItGetsOne)
{
    struct Case
    {
        MessageButtons buttons;
        const char* prompt;
        // Lines before the last are refused and bring the question again. In "x\n\nr\n" neither
        // the unknown letter nor the empty line counts, and r gives Retry. "c" is refused by the
        // Yes/No box because it has no Cancel button. Upper case, a whole word and leading spaces
        // are accepted.
        const char* typed; // lines, the last of which answers
        MessageAnswer answer;
    };
    const std::array cases{
        Case{MessageButtons::AbortRetryIgnore, "[A]bort / [R]etry / [I]gnore? ", "x\n\nr\n",
             MessageAnswer::Retry},
        Case{MessageButtons::AbortRetryIgnore, "[A]bort / [R]etry / [I]gnore? ", "  Ignore\n",
             MessageAnswer::Ignore},
        Case{MessageButtons::YesNoCancel, "[Y]es / [N]o / [C]ancel? ", "y\n", MessageAnswer::Yes},
        Case{MessageButtons::YesNo, "[Y]es / [N]o? ", "c\nN\n", MessageAnswer::No},
        Case{MessageButtons::RetryCancel, "[R]etry / [C]ancel? ", "a\nc\n", MessageAnswer::Cancel},
        Case{MessageButtons::OkCancel, "[O]K / [C]ancel? ", "o\n", MessageAnswer::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prompt);
        // The box blocks until it is answered, so it needs a thread of its own. std::launch::async
        // is required: a deferred call would not start before get(), and the waits for its prompt
        // would time out.
        auto answer = std::async(std::launch::async, [&] {
            return m_ui.messageBox(nullptr, {}, "The file '/a' already exists.", "Overwrite?",
                                   c.buttons, MessageIcon::Question);
        });
        m_pty.waitFor("(?) Overwrite?");
        m_pty.waitFor(c.prompt);
        m_pty.type(c.typed);
        EXPECT_EQ(finish(answer), c.answer);
    }
}

TEST_F(TerminalUiTest, OkOnlyBoxShowsItsTextWithoutWaiting)
{
    // Called on the test's own thread on purpose: nobody types here, so a box that waited for a
    // key would hang the test rather than pass it.
    EXPECT_EQ(m_ui.messageBox(nullptr, {}, "Decryption successful.", "Done.", MessageButtons::Ok,
                              MessageIcon::Information),
              MessageAnswer::Ok);
    EXPECT_TRUE(m_pty.waitFor("(i) Done."));
    EXPECT_TRUE(m_pty.waitFor("Decryption successful."));
}

TEST_F(TerminalUiTest, EndOfInputAnswersSafely)
{
    auto answer = std::async(std::launch::async, [&] {
        return m_ui.messageBox(nullptr, {}, "t", "Delete Error", MessageButtons::AbortRetryIgnore,
                               MessageIcon::Error);
    });
    m_pty.waitFor("[I]gnore? ");
    // On an empty line the terminal turns this character into a read of zero bytes, the end of
    // input, while the connection itself stays open. The box must treat it like a missing terminal
    // and answer Abort.
    m_pty.type("\x04"); // Ctrl-D
    EXPECT_EQ(finish(answer), MessageAnswer::Abort);
}

// Walks through the refusals in turn. "abc" is too short, so the first prompt returns.
// "Another-pw1" is long enough but is not the previous password, so a confirmation is needed.
// "Another-pw2" does not match, and only the confirmation is repeated, until "Another-pw1"
// completes the dialog.
TEST_F(TerminalUiTest, NewPasswordIsReadWithoutEchoAndFollowsTheDialogRules)
{
    const zelt::PreviousPasswordCheck previous = [](const zelt::CSecretString& password) {
        return password.view() == "previous-1";
    };
    auto password =
        std::async(std::launch::async, [&] { return m_ui.newPassword(nullptr, false, previous); });
    m_pty.waitFor("Enter password");
    m_pty.waitFor("Please enter the password here: ");
    // Looked at as soon as the prompt is visible, so echo has to be off before the prompt is
    // written. Otherwise a fast typist's first characters would show.
    EXPECT_FALSE(m_pty.echoOn());
    m_pty.type("abc\n");
    m_pty.waitFor("Password too short");
    m_pty.waitFor("Please enter the password here: ");
    m_pty.type("Another-pw1\n");
    m_pty.waitFor("Strength: Good");
    m_pty.waitFor("Different password");
    // Only the confirmation is asked for now.
    m_pty.waitFor("Enter the same password again for confirmation: ");
    m_pty.type("Another-pw2\n");
    m_pty.waitFor("Passwords different");
    m_pty.waitFor("Enter the same password again for confirmation: ");
    m_pty.type("Another-pw1\n");

    const auto result = finish(password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->view(), "Another-pw1");
    EXPECT_TRUE(m_pty.echoOn());
    const std::string& shown = m_pty.output();
    // The shared beginning covers both the password and the mistyped confirmation. Had echo been
    // on for one of these entries, the typed characters would have come back to the master and be
    // found here.
    EXPECT_EQ(shown.find("Another-pw"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("abc"), std::string::npos) << shown;
}

// The counterpart of the test above: the check recognises the entry as the password used before,
// so one entry is enough and the word "confirmation" must not appear.
TEST_F(TerminalUiTest, PreviousPasswordIsTakenWithoutConfirmation)
{
    const zelt::PreviousPasswordCheck previous = [](const zelt::CSecretString& password) {
        return password.view() == "previous-1";
    };
    auto password =
        std::async(std::launch::async, [&] { return m_ui.newPassword(nullptr, false, previous); });
    m_pty.waitFor("Please enter the password here: ");
    m_pty.type("previous-1\n");
    const auto result = finish(password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->view(), "previous-1");
    EXPECT_EQ(m_pty.output().find("confirmation"), std::string::npos);
}

// Only "secret1" would reach the key of "secret1\0zzzz".
TEST_F(TerminalUiTest, APasswordHoldingNulIsAskedForAgain)
{
    auto password = std::async(std::launch::async, [&] { return m_ui.decryptPassword(nullptr); });
    m_pty.waitFor("Password: ");
    // The explicit length is needed because a view built from the bare literal would stop at the
    // NUL. The count of 13 is 7 for "secret1", 1 for the NUL, 4 for "zzzz" and 1 for the line end.
    m_pty.type(std::string_view("secret1\0zzzz\n", 13));
    m_pty.waitFor("cannot contain a NUL character");
    m_pty.waitFor("Password: ");
    m_pty.type("secret1zzzz\n");
    const auto result = finish(password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->view(), "secret1zzzz");
}

TEST_F(TerminalUiTest, CtrlCCancelsAPasswordPromptAndRestoresEcho)
{
    auto password = std::async(std::launch::async, [&] { return m_ui.decryptPassword(nullptr); });
    m_pty.waitFor("Tarvelin Lockmere 2 - Decryption Password");
    m_pty.waitFor("Password: ");
    m_pty.type("half-typ"); // no line end yet
    EXPECT_FALSE(m_pty.echoOn());
    // raise() delivers the signal to the calling thread, which is the test's, while the prompt
    // waits on another. The prompt therefore has to learn of the signal even though its own read
    // need not be interrupted. The half-typed text must be dropped, giving an empty result.
    std::raise(SIGINT);
    EXPECT_FALSE(finish(password));
    EXPECT_TRUE(m_pty.echoOn());
}

TEST_F(TerminalUiTest, WrongPasswordOffersOkSkipFileAndCancel)
{
    struct Case
    {
        const char* name;
        bool offerSkip;
        // The pairs are played in order. An empty second string types nothing and just waits for
        // the text, as with "No password", which comes between two password prompts.
        std::vector<std::pair<const char*, const char*>> dialogue; // wait for, then type
        zelt::WrongPasswordChoice choice;
        const char* password;
    };
    const std::array cases{
        Case{"skip",
             true,
             {{"[O]K / [S]kip File / [C]ancel? ", "s\n"}},
             zelt::WrongPasswordChoice::SkipFile,
             ""},
        Case{"cancel", true, {{"[C]ancel? ", "c\n"}}, zelt::WrongPasswordChoice::Cancel, ""},
        Case{"ok after an empty entry",
             true,
             {{"[C]ancel? ", "o\n"},
              {"Password: ", "\n"},
              {"No password", ""},
              {"Password: ", "pw-2\n"}},
             zelt::WrongPasswordChoice::Ok,
             "pw-2"},
        // The self-decrypting program's dialog has no Skip File: "s" is no
        // answer there and the question comes again.
        Case{"no skip button",
             false,
             {{"[O]K / [C]ancel? ", "s\n"}, {"[O]K / [C]ancel? ", "o\n"}, {"Password: ", "pw-3\n"}},
             zelt::WrongPasswordChoice::Ok,
             "pw-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = std::async(std::launch::async, [&] {
            return m_ui.wrongPassword(nullptr, "/home/u/b.zlenc", c.offerSkip);
        });
        m_pty.waitFor("Your password is not correct for the file '/home/u/b.zlenc'.");
        for (const auto& [prompt, typed] : c.dialogue) {
            m_pty.waitFor(prompt);
            m_pty.type(typed);
        }
        const auto answer = finish(result);
        EXPECT_EQ(answer.choice, c.choice);
        // Skip File and Cancel must leave the password empty; after OK it is the last one entered,
        // not the refused empty line before it.
        EXPECT_EQ(answer.password.view(), c.password);
    }
}

TEST_F(TerminalUiTest, InitialPasswordShowsWhatMadeTheFileAndRefusesAnEmptyPassword)
{
    auto password = std::async(std::launch::async, [&] { return m_ui.initialPassword(nullptr); });
    m_pty.waitFor("Enter Password");
    m_pty.waitFor("This self-decrypting file was made with Tarvelin Lockmere 2.");
    m_pty.waitFor("Please enter the password: ");
    EXPECT_FALSE(m_pty.echoOn());
    m_pty.type("\n");
    m_pty.waitFor("No password");
    m_pty.waitFor("Please enter the password: ");
    // The space belongs to the password: the line is taken whole, without its line end.
    m_pty.type("packed secret\n");
    const auto result = finish(password);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->view(), "packed secret");
}

TEST_F(TerminalUiTest, DestinationKeepsTheInitialFolderAndFollowsTheCheck)
{
    struct Case
    {
        const char* name;
        // For "refused, then accepted" the check first gets "/ro" and answers Stay, so the folder
        // is asked for again; "/home/u/out/" is then accepted and returned with its trailing
        // slash. Cancel ends the dialog with no result after a single question.
        std::vector<zelt::DestinationOk> verdicts; // the check's answers, in turn
        std::vector<const char*> typed;
        std::optional<std::string> result;
        std::vector<std::string> checked;
    };
    const std::array cases{
        Case{"empty line keeps the initial folder",
             {zelt::DestinationOk::Accept},
             {"\n"},
             "/home/u/in",
             {"/home/u/in"}},
        Case{"refused, then accepted",
             {zelt::DestinationOk::Stay, zelt::DestinationOk::Accept},
             {"/ro\n", "/home/u/out/\n"},
             "/home/u/out/",
             {"/ro", "/home/u/out/"}},
        Case{"cancelled by the check", {zelt::DestinationOk::Cancel}, {"/x\n"}, {}, {"/x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> checked;
        const zelt::DestinationCheck check = [&](const std::string& folder, zelt::OwnerWindow) {
            checked.push_back(folder);
            // at() throws if the dialog calls the check more often than the case has verdicts, so
            // a surplus call cannot pass unnoticed.
            return c.verdicts.at(checked.size() - 1);
        };
        auto result = std::async(std::launch::async, [&] {
            return m_ui.destinationFolder(nullptr, "/home/u/in", check);
        });
        m_pty.waitFor("Choose destination");
        m_pty.waitFor("Where do you want the decrypted files be stored?");
        for (const char* typed : c.typed) {
            // The prompt offers the initial folder each time, even after another folder was typed
            // and refused.
            m_pty.waitFor("Folder [/home/u/in]: ");
            m_pty.type(typed);
        }
        EXPECT_EQ(finish(result), c.result);
        // Filled on the dialog's thread and read here without a lock. That is sound only after
        // finish(), whose get() waits for the other thread's work to complete.
        EXPECT_EQ(checked, c.checked);
    }
}

TEST_F(TerminalUiTest, NameDialogsKeepTheInitialNameOnAnEmptyLineAndRefuseEmptyNames)
{
    auto email = std::async(std::launch::async,
                            [&] { return m_ui.emailName(nullptr, "My Encrypted Files"); });
    m_pty.waitFor("Name (.zip) [My Encrypted Files]: ");
    m_pty.type("\n");
    EXPECT_EQ(finish(email), "My Encrypted Files");

    // An empty line is refused here although a text was passed in: "CD/DVD" shows up in the
    // caption and the request, not as a default in the prompt. The e-mail name above differs, as
    // its prompt shows the initial name in brackets.
    auto title = std::async(std::launch::async, [&] { return m_ui.discTitle(nullptr, "CD/DVD"); });
    m_pty.waitFor("Enter CD/DVD Title");
    m_pty.waitFor("Please enter the title that you want the CD/DVD to have.");
    m_pty.waitFor("Title: ");
    m_pty.type("\n");
    m_pty.waitFor("No title");
    m_pty.type("Holiday 2024\n");
    EXPECT_EQ(finish(title), "Holiday 2024");
}

TEST_F(TerminalUiTest, OutputFolderAsksUntilTheCheckAcceptsAFolder)
{
    std::vector<std::string> checked;
    auto folder = std::async(std::launch::async, [&] {
        return m_ui.outputFolder(nullptr, [&](const std::string& path, zelt::OwnerWindow) {
            checked.push_back(path);
            return path == "/tmp/out";
        });
    });
    m_pty.waitFor("Choose output folder");
    m_pty.waitFor("Folder: ");
    m_pty.type("\n");
    m_pty.waitFor("No path");
    m_pty.waitFor("Folder: ");
    m_pty.type("/read-only\n");
    m_pty.waitFor("Folder: ");
    m_pty.type("/tmp/out\n");
    EXPECT_EQ(finish(folder), "/tmp/out");
    // The empty line is missing from this list: it is refused with "No path" before the check is
    // asked. The order shows that the refused folder was not tried again.
    EXPECT_EQ(checked, (std::vector<std::string>{"/read-only", "/tmp/out"}));
}

TEST_F(TerminalUiTest, LanguageIsChosenByNumber)
{
    const std::vector<zelt::LanguageRow> rows{{"English - United States", "English", ""},
                                              {"German", "Deutsch", "community"}};
    auto chosen =
        std::async(std::launch::async, [&] { return m_ui.chooseLanguage(nullptr, rows, 0); });
    m_pty.waitFor("* 1) English - United States | English | ");
    m_pty.waitFor("  2) German | Deutsch | community");
    // Rows are numbered from 1 on screen but from 0 in the result. Row 0 is current, so it carries
    // the star and its number 1 is the default. With two rows "3" is out of range and refused, and
    // "2" returns index 1.
    m_pty.waitFor("Number [1]: ");
    m_pty.type("3\n");
    m_pty.waitFor("No language selected.");
    m_pty.type("2\n");
    EXPECT_EQ(finish(chosen), 1U);
}

TEST_F(TerminalUiTest, PatternDialogAsksForThePatternAndTheFolderSwitch)
{
    auto choice = std::async(std::launch::async, [&] { return m_ui.selectPattern(nullptr); });
    m_pty.waitFor("Please enter a search pattern: ");
    m_pty.type("   \n"); // only spaces is a pattern
    m_pty.waitFor("Include Folders [Y]es / [N]o? ");
    m_pty.type("y\n");
    const auto result = finish(choice);
    ASSERT_TRUE(result);
    // The pattern comes back untrimmed, while a button answer may have spaces in front of its
    // letter.
    EXPECT_EQ(result->pattern, "   ");
    EXPECT_TRUE(result->includeFolders);
}

TEST_F(TerminalUiTest, CtrlCMakesTheRunningStatusDialogReportCancel)
{
    auto status = m_ui.createStatusDialog(nullptr);
    status->show();
    EXPECT_FALSE(status->isCancelled());
    // raise() returns only after the handler has run on this thread, so the next check sees the
    // cancel without waiting. The earlier check shows that the dialog did not start out cancelled.
    std::raise(SIGINT);
    EXPECT_TRUE(status->isCancelled());
    // A dialog made afterwards starts afresh.
    EXPECT_FALSE(m_ui.createStatusDialog(nullptr)->isCancelled());
}

TEST(TerminalUiProgress, DrawsOneLineBarWithTheStatusTextOnATerminal)
{
    CPseudoTerminal progress;
    // The slave side serves as the progress stream, so the user interface finds a terminal there
    // and draws a bar in place, although it has no terminal for questions.
    CTerminalUi ui({.ttyPath = "/nonexistent/tty", .progressFd = progress.slave()});
    {
        auto status = ui.createStatusDialog(nullptr);
        status->show();
        status->beginAction("Encrypting 'a.txt'...", 1, 2);
        EXPECT_TRUE(progress.waitFor("\r[--------------------]   0% Encrypting 'a.txt'...\x1B[K"));
        status->endAction();
        // The first of two actions has ended, so the bar stands at 50%, 10 of its 20 cells. The
        // name carries an escape sequence that would set the window title; its two control
        // characters, ESC and BEL, must come out as question marks and the printable rest
        // unchanged.
        status->beginAction("Encrypting 'b\x1B]0;x\x07.txt'...", 1, 2);
        EXPECT_TRUE(
            progress.waitFor("\r[##########----------]  50% Encrypting 'b?]0;x?.txt'...\x1B[K"));
    }
    // Leaving the block destroys the dialog, which must clear its line so that later output starts
    // on an empty one.
    EXPECT_TRUE(progress.waitFor("\r\x1B[K"));
}

// A line wider than the terminal wraps, and every redraw then adds a line.
TEST(TerminalUiProgress, FitsTheBarAndTheTextToTheTerminalsWidth)
{
    struct Case
    {
        unsigned short columns;
        std::string line;
    };
    // The three narrow lines end one column short of the terminal. At 40 columns the bar takes 12
    // with its brackets, the percentage with its spaces 6 and the text 21, together 39. At 30 the
    // bar has 7 cells, of which half shows as 3, and the text is cut. At 16 the bar is gone. At
    // 200 it has 40 cells and does not fill the line.
    const Case cases[] = {
        {40, "\r[#####-----]  50% Encrypting 'a.txt'...\x1B[K"},
        {30, "\r[###----]  50% Encrypting 'a.\x1B[K"},
        {16, "\r 50% Encrypting\x1B[K"},
        {200, "\r[" + std::string(20, '#') + std::string(20, '-') +
                  "]  50% Encrypting 'a.txt'...\x1B[K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        CPseudoTerminal progress;
        const winsize size{.ws_row = 24, .ws_col = c.columns, .ws_xpixel = 0, .ws_ypixel = 0};
        // The size is set before the user interface exists, so the very first line it draws must
        // already fit.
        ASSERT_EQ(ioctl(progress.slave(), TIOCSWINSZ, &size), 0);
        CTerminalUi ui({.ttyPath = "/nonexistent/tty", .progressFd = progress.slave()});
        auto status = ui.createStatusDialog(nullptr);
        status->show();
        // An action without text that begins and ends at once brings the total to 50%, so the line
        // under test shows a half-filled bar.
        status->beginAction({}, 1, 2);
        status->endAction();
        status->beginAction("Encrypting 'a.txt'...", 1, 2);
        EXPECT_TRUE(progress.waitFor(c.line));
    }
}

// Lines that follow each other closely may be held back for a moment, but
// every one arrives, in order, by the time the dialog closes; the first one
// at once.
TEST(TerminalUiProgress, WritesOneLinePerTextWhenProgressIsNotATerminal)
{
    CPipe progress;
    CTerminalUi ui({.ttyPath = "/nonexistent/tty", .progressFd = progress.writeEnd()});
    auto status = ui.createStatusDialog(nullptr);
    status->beginAction("Wiping file '/a'...", 1, 2);
    status->show();
    status->update(0.5);
    status->endAction();
    // One line exactly: showing the dialog, updating it and ending the action change the progress
    // but not the text, and add nothing to a stream that is not a terminal.
    EXPECT_EQ(progress.drain(), "Wiping file '/a'...\n");
    status->beginAction("Wiping file '/b'...", 1, 2);
    status->beginAction("", 1, 2);
    status->beginAction("Wiping file '/c'...", 1, 2);
    // Destroying the dialog must write out the lines it still holds back; without this step the
    // drain below could run too early. The empty text between the two files leaves no blank line.
    status.reset();
    EXPECT_EQ(progress.drain(), "Wiping file '/b'...\nWiping file '/c'...\n");
}

// A child is needed because the expected outcome is the death of the process. It reports how far
// it came through the pipe: "c" after two unnoticed presses, and "!" if it outlived the third.
TEST(TerminalUiSignals, CtrlCNobodyNoticesEndsTheProgramOnTheThirdPress)
{
    CPipe survived;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        CTerminalUi ui({.ttyPath = "/nonexistent/tty", .progressFd = devNull});
        auto status = ui.createStatusDialog(nullptr);
        std::raise(SIGINT);
        // Asking for the cancel state is what counts as noticing. Without this call the press
        // before it would be the first of three, and the second raise below would already end the
        // child before it wrote "c".
        const bool cancelled = status->isCancelled(); // noticed: the count starts again
        std::raise(SIGINT);
        std::raise(SIGINT);
        (void)!write(survived.writeEnd(), cancelled ? "c" : "-", 1);
        std::raise(SIGINT); // third unnoticed press
        (void)!write(survived.writeEnd(), "!", 1);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must die of SIGINT itself, not exit with a status, so that whoever started the
    // program can tell that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    // Read after waitpid, when the child can write no more. The drain does not block, so an
    // earlier call might find the pipe still empty.
    EXPECT_EQ(survived.drain(), "c");
}

// A fatal signal while echo is off must not leave the user's terminal mute.
TEST(TerminalUiSignals, FatalSignalDuringPasswordEntryRestoresEcho)
{
    CPseudoTerminal terminal;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        // The child opens the parent's pseudo-terminal by path, and the parent follows the prompt
        // on the master side and checks the echo setting through its own slave descriptor.
        CTerminalUi ui({.ttyPath = terminal.path(), .progressFd = devNull});
        ui.decryptPassword(nullptr);
        _exit(0);
    }
    EXPECT_TRUE(terminal.waitFor("Password: "));
    EXPECT_FALSE(terminal.echoOn());
    // Sent only after the prompt was seen and echo was checked to be off; an earlier signal could
    // end the child before there was anything to restore.
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The child is gone by now, so this is the state it left behind. Echo was off before the
    // signal, so finding it on means it was restored on the way out, while the process still died
    // of SIGTERM.
    EXPECT_TRUE(terminal.echoOn());
}

TEST(TerminalText, ControlCharactersCannotReachTheTerminal)
{
    struct Case
    {
        std::string_view text;
        bool keepLineBreaks;
        std::string_view safe;
    };
    // Control characters become question marks and the printable rest of a sequence stays as text.
    // Line feeds and tabs are kept with keepLineBreaks, but a carriage return is replaced even
    // then, since it could overwrite the line. The bytes C2 9B are a single control character in
    // UTF-8 and give one mark. Bytes that are not valid UTF-8 become U+FFFD, one for each here.
    // The C1 literal is split because the digits after \x9B would be read as part of the escape.
    const Case cases[] = {
        {"plain 'name'", true, "plain 'name'"},
        {"two\nlines\tand tab", true, "two\nlines\tand tab"},
        {"two\nlines", false, "two?lines"},
        {"title \x1B]0;owned\x07 end", true, "title ?]0;owned? end"},
        {"cursor\r\x1B[2J", true, "cursor??[2J"},
        {"C1 \xC2\x9B"
         "31m",
         true, "C1 ?31m"},
        {"bad \xFF\xFE utf-8", true, "bad \xEF\xBF\xBD\xEF\xBF\xBD utf-8"},
        {"\xC3\xA9t\xC3\xA9 \xE5\xAF\x86", true, "\xC3\xA9t\xC3\xA9 \xE5\xAF\x86"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(zelt::detail::terminalSafe(c.text, c.keepLineBreaks), c.safe);
    }
}

TEST(TerminalText, FitsTextToColumnsAtCharacterBoundaries)
{
    struct Case
    {
        std::string_view text;
        std::size_t columns;
        std::string_view fitted;
    };
    // Columns are counted, not bytes, and no character is cut in half. In three columns the first
    // wide character takes two and the second would need a fourth, so one column stays unused. A
    // combining mark has no width and stays with its letter even when the line is full.
    const Case cases[] = {
        {"abcdef", 4, "abcd"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"}, // two-byte characters
        {"\xE5\xAF\x86\xE7\xA0\x81", 3, "\xE5\xAF\x86"},     // wide characters take two
        {"e\xCC\x81"
         "e\xCC\x81",
         1, "e\xCC\x81"}, // combining mark takes none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " in " +
                     std::to_string(c.columns));
        EXPECT_EQ(zelt::detail::fitToColumns(c.text, c.columns), c.fitted);
    }
    // Two wide characters take 4 columns, the space 1 and "ok" 2.
    EXPECT_EQ(zelt::detail::displayWidth("\xE5\xAF\x86\xE7\xA0\x81 ok"), 7U);
}

} // namespace
