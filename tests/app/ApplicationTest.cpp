/*
 * Checks how an application object turns commands into calls of its operations, when it asks for a
 * password, and what it reports on failure. Fake operations record their arguments and their
 * thread, while a scripted UI supplies the answers and keeps what was shown. A test scripts the
 * answers first, runs commands on its own thread or on workers, waits for the workers, and then
 * compares the records. Further tests cover the direct decryption of one file, the checking of
 * selections and the parsing of the command line.
 */
#include "app/Application.h"

#include "app/CommandLine.h"
#include "tests/operations/OperationsTestSupport.h"
#include "tests/support/ScriptedUi.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zelt {
namespace {

using test::CRedirectedSettings;
using test::CScriptedUi;
using test::ShownKind;

// One call of an operation, as the fake operations saw it.
struct Call
{
    std::string operation; // "encrypt", "decrypt", "wipe", "exe", "email" or "disc"
    // Comes from the operation's argument where it has one. The fake sets it to false for decrypt
    // and wipe and to true for email, whose signatures carry no such flag.
    bool compressed = false;
    bool exeForm = false;
    std::string folder;
    std::vector<std::string> items;
    // Stays empty for wipe, exe and email, which are not handed a password.
    std::string password;
    OwnerWindow owner = nullptr;
    // The thread the operation ran on; comparing it with the test's own thread tells a worker from
    // a direct call.
    std::thread::id thread;
};

// Operations that record their calls and give a chosen outcome. `hook`, when
// set, runs inside every call (to block or to throw).
class CFakeOperations
{
public:
    // Each entry captures this, so the fake has to outlive every application that was given the
    // table.
    CommandOperations table()
    {
        return {
            .encrypt =
                [this](CUi&, OwnerWindow owner, const CProtectedItemList&, bool compressed,
                       const std::string& folder, const std::vector<std::string>& items,
                       const CPassword& password) {
                    // The password text is copied into the record, so it can be compared after the
                    // operation's reference to the password has ended.
                    return record({"encrypt", compressed, false, folder, items,
                                   std::string(password.utf8()), owner,
                                   std::this_thread::get_id()});
                },
            .decrypt =
                [this](CUi&, OwnerWindow owner, const CProtectedItemList&,
                       const std::string& folder, const std::vector<std::string>& items,
                       const CPassword& password) {
                    return record({"decrypt", false, false, folder, items,
                                   std::string(password.utf8()), owner,
                                   std::this_thread::get_id()});
                },
            .wipe =
                [this](CUi&, OwnerWindow owner, const CProtectedItemList&,
                       const std::string& folder, const std::vector<std::string>& items) {
                    return record({"wipe",
                                   false,
                                   false,
                                   folder,
                                   items,
                                   {},
                                   owner,
                                   std::this_thread::get_id()});
                },
            .selfDecrypt =
                [this](CUi&, OwnerWindow owner, const CProtectedItemList&, bool compressed,
                       const std::string& folder, const std::vector<std::string>& items) {
                    // The self-decrypting form is implied by this operation, so exeForm is the
                    // constant true here, whereas email and disc receive it as an argument.
                    return record({"exe",
                                   compressed,
                                   true,
                                   folder,
                                   items,
                                   {},
                                   owner,
                                   std::this_thread::get_id()});
                },
            .email =
                [this](CUi&, OwnerWindow owner, const CProtectedItemList&, bool exeForm,
                       const std::string& folder, const std::vector<std::string>& items) {
                    return record({"email",
                                   true,
                                   exeForm,
                                   folder,
                                   items,
                                   {},
                                   owner,
                                   std::this_thread::get_id()});
                },
            .disc =
                [this](CUi&, OwnerWindow owner, const CProtectedItemList&, bool compressed,
                       bool exeForm, const std::string& folder,
                       const std::vector<std::string>& items, const CPassword& password) {
                    // Of the six operations this is the only one that receives both flags and a
                    // password.
                    return record({"disc", compressed, exeForm, folder, items,
                                   std::string(password.utf8()), owner,
                                   std::this_thread::get_id()});
                },
        };
    }

    // Returns a copy made under the lock, so the result stays unchanged even if a worker records
    // another call afterwards.
    std::vector<Call> calls() const
    {
        const std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // The outcome and the hook are read without the lock. A test sets them before it starts a
    // worker or after waitForWorkers(), not in between.
    CommandOutcome outcome = CommandOutcome::Completed;
    std::function<void()> hook;

private:
    CommandOutcome record(Call call)
    {
        {
            // The call is stored before the hook runs, so an operation that throws or blocks is
            // counted as well. The inner block releases the lock before the hook, so calls() does
            // not have to wait for a hook that blocks.
            const std::lock_guard lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        if (hook) {
            hook();
        }
        return outcome;
    }

    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

class ApplicationTest : public ::testing::Test
{
protected:
    CRedirectedSettings m_settings; // EnterPassword stores its verifier hash
    CScriptedUi m_ui;
    CFakeOperations m_operations;
    // Declared last because it is built from the UI and the operations above. Members are
    // destroyed in reverse order, so the application goes before the objects its table and its UI
    // reference point to.
    CApplication m_app{m_ui, CProtectedItemList(), m_operations.table()};
};

// The address of a static variable gives the same non-null handle on each call, so a test can pass
// it in one place and compare it in another. It is not a real window.
OwnerWindow someOwner()
{
    static int window = 0;
    return reinterpret_cast<OwnerWindow>(&window);
}

// The fixture's application is built while no settings file has been written by the test, and both
// switches are on. A second application, built after the file sets them to 0, has both off.
TEST_F(ApplicationTest, ReadsTheInternetSwitchesFromTheMachineSettings)
{
    EXPECT_TRUE(m_app.enableInfoChannels());
    EXPECT_TRUE(m_app.includeInternetMenu());
    {
        // The inner block closes the stream, which writes the text out before the second
        // application is built and reads it.
        std::ofstream system(m_settings.folder() / "system.conf");
        system << "[Tarvelin Lockmere 2]\nenableInfoChannels=number:0\n"
                  "includeInternetMenu=number:0\n";
    }
    CScriptedUi ui;
    const CApplication app(ui, CProtectedItemList(), m_operations.table());
    EXPECT_FALSE(app.enableInfoChannels());
    EXPECT_FALSE(app.includeInternetMenu());
    // No news library on this system: nothing stops the program, no channels.
    CApplication& mutableApp = m_app;
    EXPECT_TRUE(mutableApp.startInfoChannels(nullptr));
    EXPECT_FALSE(m_app.hasInfoChannels());
}

// All commands run on one application, so one scripted password has to serve the whole table. The
// self-decrypting disc commands are handed it too, because it is already known when they run. Wipe
// gets none even then.
TEST_F(ApplicationTest, DispatchesEachAvailableCommandToItsOperation)
{
    struct Case
    {
        CommandId command;
        const char* operation;
        bool compressed;
        bool passesPassword;
    };
    const Case cases[] = {
        {CommandId::Encrypt, "encrypt", false, true},
        {CommandId::EncryptCompressed, "encrypt", true, true},
        {CommandId::Decrypt, "decrypt", false, true},
        {CommandId::Wipe, "wipe", false, false},
        {CommandId::EncryptDisc, "disc", false, true},
        {CommandId::EncryptDiscCompressed, "disc", true, true},
        {CommandId::EncryptExeDisc, "disc", false, true},
        {CommandId::EncryptExeDiscCompressed, "disc", true, true},
    };
    m_ui.answerPassword("first secret");
    const std::vector<std::string> items{"/data/a.txt", "/data/sub"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        EXPECT_EQ(m_app.runCommand(c.command, "/data", items, someOwner()),
                  CommandOutcome::Completed);
        // The commands run on this thread, so the last record belongs to the command just run.
        const Call call = m_operations.calls().back();
        EXPECT_EQ(call.operation, c.operation);
        EXPECT_EQ(call.compressed, c.compressed);
        EXPECT_EQ(call.folder, "/data");
        EXPECT_EQ(call.items, items);
        EXPECT_EQ(call.owner, someOwner());
        EXPECT_EQ(call.password, c.passesPassword ? "first secret" : "");
    }
    // The password was asked once, in start-up mode, before the first command.
    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, ShownKind::NewPassword);
    EXPECT_EQ(shown[0].owner, someOwner());
    // The total shows that no command started a second operation, which looking at the last record
    // alone would not reveal.
    EXPECT_EQ(m_operations.calls().size(), std::size(cases));
}

// SomeSkipped differs from the fake's default outcome, so a fixed Completed in the application
// would not pass.
TEST_F(ApplicationTest, PassesTheOperationsOutcomeOn)
{
    m_operations.outcome = CommandOutcome::SomeSkipped;
    EXPECT_EQ(m_app.runCommand(CommandId::Wipe, "/d", {"/d/x"}, nullptr),
              CommandOutcome::SomeSkipped);
}

TEST_F(ApplicationTest, WipeNeverAsksForThePassword)
{
    EXPECT_EQ(m_app.runCommand(CommandId::Wipe, "/d", {"/d/x"}, nullptr),
              CommandOutcome::Completed);
    EXPECT_TRUE(m_ui.shown().empty());
    EXPECT_FALSE(m_app.passwordKnown());
}

TEST_F(ApplicationTest, ACancelledPasswordRunsNothing)
{
    // One Cancel for each of the two commands. A cancelled dialog leaves the password unknown, so
    // the second command asks again, and the count of two dialogs below confirms it.
    m_ui.answerCancel().answerCancel();
    EXPECT_EQ(m_app.runCommand(CommandId::Encrypt, "/d", {"/d/x"}, nullptr),
              CommandOutcome::Aborted);
    m_app.runCommandOnWorker(CommandId::Decrypt, "/d", {"/d/x.zlenc"}, nullptr);
    // Without this wait the list of calls could be empty merely because a worker had not got to
    // its operation yet.
    m_app.waitForWorkers();
    EXPECT_TRUE(m_operations.calls().empty());
    EXPECT_FALSE(m_app.passwordKnown());
    EXPECT_EQ(m_ui.shown().size(), 2u);
}

TEST_F(ApplicationTest, ChangePasswordNeedsNoSelectionAndReplacesThePassword)
{
    // The answers are used in this order: the first by EnsurePassword(), the second by the change
    // that succeeds, and the Cancel by the change that must leave the second password in place.
    m_ui.answerPassword("first secret").answerPassword("second secret").answerCancel();
    ASSERT_TRUE(m_app.EnsurePassword(nullptr));

    // An empty folder and an empty list are accepted, since this command works on the password and
    // not on files.
    EXPECT_EQ(m_app.runCommand(CommandId::ChangePassword, "", {}, nullptr),
              CommandOutcome::Completed);
    EXPECT_EQ(m_app.currentPassword().utf8(), "second secret");
    EXPECT_EQ(m_app.runCommand(CommandId::ChangePassword, "", {}, nullptr),
              CommandOutcome::Aborted);
    EXPECT_EQ(m_app.currentPassword().utf8(), "second secret");

    // Both fields every time: changing the password never takes one it knows.
    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 3u);
    // Index 0 is the dialog of EnsurePassword(); 1 and 2 are the two changes, which both show two
    // entry fields although a password is already known.
    EXPECT_FALSE(shown[1].singleEntry);
    EXPECT_FALSE(shown[2].singleEntry);
    EXPECT_TRUE(m_operations.calls().empty());
}

// The command goes through the worker entry point, yet its effect is checked without
// waitForWorkers(). It would have to wait if the dialog were shown on another thread.
TEST_F(ApplicationTest, ChangePasswordNeverStartsAThread)
{
    m_ui.answerPassword("changed on the spot");
    m_app.runCommandOnWorker(CommandId::ChangePassword, "", {}, nullptr);
    // No waiting: the dialog has been answered before the call returned.
    EXPECT_EQ(m_app.currentPassword().utf8(), "changed on the spot");
}

TEST_F(ApplicationTest, ReportsCommandsItCannotRunWithoutAskingAnything)
{
    // Every command of the table runs in this version; a build that leaves
    // some out marks them unavailable.
    for (const CommandInfo& info : commandTable()) {
        EXPECT_TRUE(info.available) << info.id;
    }
    const CommandId later[] = {CommandId::EncryptExe, CommandId::EncryptExeCompressed,
                               CommandId::EmailCompressed, CommandId::EmailExeCompressed};
    // The array starts out with all flags false, so it is filled with true first and then cleared
    // for just the four commands under test.
    CommandAvailability available{};
    available.fill(true);
    for (const CommandId command : later) {
        available.at(indexOf(command)) = false;
    }
    for (const CommandId command : later) {
        SCOPED_TRACE(std::string(commandInfo(command).id));
        CScriptedUi ui;
        CApplication app(ui, CProtectedItemList(), m_operations.table(), available);
        // One OK for runCommand() and one for runCommandOnWorker(), since each of them reports the
        // missing command in a box of its own.
        ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);
        EXPECT_EQ(app.runCommand(command, "/d", {"/d/x"}, nullptr), CommandOutcome::Aborted);
        app.runCommandOnWorker(command, "/d", {"/d/x"}, nullptr);
        // Both boxes are expected without waiting for workers, so the worker entry point must have
        // reported the command before it returned.
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_EQ(boxes[0].caption, "Not available");
        EXPECT_EQ(boxes[0].key, "zelt.commandNotAvailable.text");
        EXPECT_EQ(boxes[0].text, "The command \"" + commandName(command) +
                                     "\" is not available in this version yet.");
        EXPECT_EQ(boxes[0].icon, MessageIcon::Information);
        // The two message boxes are all that was shown. A password dialog would raise this count,
        // though not the count of message boxes.
        EXPECT_EQ(ui.shown().size(), 2u); // no password dialog
    }
    EXPECT_TRUE(m_operations.calls().empty());
    // A value made from the number of commands instead of a named one ends in Aborted too.
    EXPECT_EQ(m_app.runCommand(static_cast<CommandId>(kCommandCount), "/d", {"/d/x"}, nullptr),
              CommandOutcome::Aborted);
}

// Each of the eight commands runs once directly and once on a worker, 16 runs in all. Every run
// has its own application, so no password is known beforehand. This shows what the dispatch test
// above cannot: the self-decrypting disc commands do not ask for one, while the plain disc
// commands do.
TEST_F(ApplicationTest, DispatchesTheLaterCommandsToTheirOperationsOnceAvailable)
{
    struct Case
    {
        CommandId command;
        const char* operation;
        bool compressed;
        bool exeForm;
        bool asksCurrentPassword;
    };
    const Case cases[] = {
        {CommandId::EncryptExe, "exe", false, true, false},
        {CommandId::EncryptExeCompressed, "exe", true, true, false},
        {CommandId::EncryptDisc, "disc", false, false, true},
        {CommandId::EncryptDiscCompressed, "disc", true, false, true},
        {CommandId::EncryptExeDisc, "disc", false, true, false},
        {CommandId::EncryptExeDiscCompressed, "disc", true, true, false},
        {CommandId::EmailCompressed, "email", true, false, false},
        {CommandId::EmailExeCompressed, "email", true, true, false},
    };
    CommandAvailability all{};
    all.fill(true);
    for (const Case& c : cases) {
        for (const bool onWorker : {false, true}) {
            SCOPED_TRACE(std::string(commandInfo(c.command).id) + (onWorker ? " on a worker" : ""));
            CScriptedUi ui;
            CFakeOperations operations;
            CApplication app(ui, CProtectedItemList(), operations.table(), all);
            // An answer is scripted just for the commands that ask, and the number of dialogs is
            // checked against the same flag below.
            if (c.asksCurrentPassword) {
                ui.answerPassword("disc secret");
            }
            if (onWorker) {
                app.runCommandOnWorker(c.command, "/d", {"/d/x"}, someOwner());
                app.waitForWorkers();
            } else {
                EXPECT_EQ(app.runCommand(c.command, "/d", {"/d/x"}, someOwner()),
                          CommandOutcome::Completed);
            }
            const auto calls = operations.calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].operation, c.operation);
            EXPECT_EQ(calls[0].compressed, c.compressed);
            EXPECT_EQ(calls[0].exeForm, c.exeForm);
            EXPECT_EQ(calls[0].folder, "/d");
            EXPECT_EQ(calls[0].items, std::vector<std::string>{"/d/x"});
            EXPECT_EQ(calls[0].owner, someOwner());
            // Covers both ways in one comparison: the ids must differ for a worker and be equal
            // for a direct call.
            EXPECT_EQ(calls[0].thread != std::this_thread::get_id(), onWorker);
            EXPECT_EQ(ui.shown().size(), c.asksCurrentPassword ? 1u : 0u);
            if (c.asksCurrentPassword) {
                EXPECT_EQ(calls[0].password, "disc secret");
            }
        }
    }
}

// Availability and the table of operations are separate conditions. A command marked available
// whose entry is empty gets the same message as an unavailable one, and the empty function is not
// called.
TEST_F(ApplicationTest, ReportsAnAvailableCommandWithoutAnOperationAsNotAvailable)
{
    CommandAvailability all{};
    all.fill(true);
    CommandOperations operations = m_operations.table();
    // The change is made to a copy of the table; the other entries still lead to the fixture's
    // fake, which must remain without calls.
    operations.email = nullptr;
    CScriptedUi ui;
    CApplication app(ui, CProtectedItemList(), operations, all);
    ui.answer(MessageAnswer::Ok);
    EXPECT_EQ(app.runCommand(CommandId::EmailExeCompressed, "/d", {"/d/x"}, nullptr),
              CommandOutcome::Aborted);
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].key, "zelt.commandNotAvailable.text");
    EXPECT_TRUE(m_operations.calls().empty());
}

TEST_F(ApplicationTest, RunsWorkerCommandsOnAThreadOfTheirOwn)
{
    // One answer covers both commands: encrypting asks for the password, and wiping does not.
    m_ui.answerPassword("first secret");
    m_app.runCommandOnWorker(CommandId::EncryptCompressed, "/data", {"/data/a"}, nullptr);
    m_app.runCommandOnWorker(CommandId::Wipe, "/data", {"/data/b"}, nullptr);
    m_app.waitForWorkers();

    const auto calls = m_operations.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The calls may be recorded in either order, so the loop checks what holds for both. The two
    // worker ids are not compared with each other, because the id of a thread that has ended may
    // be given to a later one.
    for (const Call& call : calls) {
        EXPECT_NE(call.thread, std::this_thread::get_id());
    }
}

// Two promises fix the order of events: the worker enters its operation, the password is changed
// meanwhile, and only then may the operation finish.
TEST_F(ApplicationTest, AWorkerKeepsThePasswordItStartedWith)
{
    std::promise<void> started;
    std::promise<void> release;
    // The hook is stored in a std::function, which needs a callable that can be copied. A
    // shared_future can be copied and a plain future cannot.
    std::shared_future<void> released = release.get_future().share();
    m_operations.hook = [&started, released] {
        // A promise can be fulfilled only once, so this hook suits a test in which a single
        // operation runs.
        started.set_value();
        released.wait();
    };
    m_ui.answerPassword("before the change").answerPassword("after the change");

    const std::string folder = "/data";
    std::vector<std::string> items{"/data/a.txt"};
    m_app.runCommandOnWorker(CommandId::Encrypt, folder, items, nullptr);
    // From here until the release the worker is inside its operation, so the change of password
    // below takes place while the command is running.
    started.get_future().wait();
    // The caller's own copies may go at once; the worker has its own.
    items.clear();
    ASSERT_EQ(m_app.runCommand(CommandId::ChangePassword, "", {}, nullptr),
              CommandOutcome::Completed);
    // Has to come before waitForWorkers(): the worker is blocked on this promise, and waiting for
    // it first would never end.
    release.set_value();
    m_app.waitForWorkers();

    const auto calls = m_operations.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The fake records its arguments before it runs the hook, so these are the password and the
    // items as the operation received them.
    EXPECT_EQ(calls[0].password, "before the change");
    EXPECT_EQ(calls[0].items, std::vector<std::string>{"/data/a.txt"});
    // The change reaches the application at once, although a worker started with the old password
    // was still running.
    EXPECT_EQ(m_app.currentPassword().utf8(), "after the change");
}

// A worker has no caller to pass an exception to, so the application turns it into an error box. A
// standard exception contributes its what() text. Anything else, such as the int thrown here, has
// no text to offer and appears as a question mark.
TEST_F(ApplicationTest, AnExceptionOnAWorkerIsShownAndEndsOnlyThatWorker)
{
    struct Case
    {
        const char* name;
        std::function<void()> thrower;
        std::string message;
    };
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("the disk is on fire"); },
         "the disk is on fire"},
        {"anything else", [] { throw 42; }, "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi ui;
        CFakeOperations operations;
        operations.hook = c.thrower;
        CApplication app(ui, CProtectedItemList(), operations.table());
        ui.answer(MessageAnswer::Ok);
        app.runCommandOnWorker(CommandId::Wipe, "/d", {"/d/x"}, someOwner());
        // The box is shown on behalf of the worker, so the wait is needed before the boxes are
        // read. It must also return normally after an operation that threw.
        app.waitForWorkers();

        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Fatal Error");
        EXPECT_EQ(boxes[0].text,
                  "The command \"Wipe\" stopped because of an unexpected error:\n\n" + c.message);
        EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
        EXPECT_EQ(boxes[0].owner, someOwner());

        // The application goes on serving commands.
        operations.hook = nullptr;
        app.runCommandOnWorker(CommandId::Wipe, "/d", {"/d/y"}, nullptr);
        app.waitForWorkers();
        // Two calls, not one, because the one that threw had been recorded before its hook ran.
        EXPECT_EQ(operations.calls().size(), 2u);
    }
}

// The counterpart of the worker case: on the caller's own thread the exception is passed on, and
// no answer is scripted because no box is expected.
TEST_F(ApplicationTest, AnExceptionOnTheCallingThreadReachesTheCaller)
{
    m_operations.hook = [] { throw std::runtime_error("boom"); };
    EXPECT_THROW(m_app.runCommand(CommandId::Wipe, "/d", {"/d/x"}, nullptr), std::runtime_error);
}

TEST_F(ApplicationTest, ValidatesSelectionsWithItsProtectedItems)
{
    // A UI and an application of its own, because the fixture's application was built with an
    // empty list of protected items.
    CScriptedUi ui;
    CProtectedItemList protectedItems;
    protectedItems.add("/system", -1);
    const CApplication app(ui, protectedItems, m_operations.table());
    ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);
    std::vector<std::string> items{"/system/core"};
    const ValidationResult result =
        app.validateSelection(someOwner(), StateCheck::None, "/", items, true, false);
    // The only selected item lies below the protected folder, so it is dropped, and with nothing
    // left the selection is not valid. This shows two boxes, the first of them about the ignored
    // items.
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.dropped.protectedItems, std::vector<std::string>{"/system/core"});
    const auto boxes = ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "Items ignored");
    EXPECT_EQ(boxes[0].owner, someOwner());
    // Protection reaches any depth below the folder and ignores case. It compares whole path
    // components, so /systems is not covered by /system although the text begins the same way.
    EXPECT_TRUE(app.isProtected("/SYSTEM/x/y"));
    EXPECT_FALSE(app.isProtected("/systems"));
    // Below /a the path /a/b/c has two components, b and c, hence the depth 2 and the name b/c.
    EXPECT_EQ(CApplication::pathDepth("/a/b/c", "/a"), 2);
    EXPECT_EQ(CApplication::displayName("/a/b/c", "/a"), "b/c");
}

// The folder handed to the operation is the part before the last separator, slash or backslash,
// and is empty for a bare name; the item stays the full path as given. Only a Completed outcome is
// followed by a success box. A path ending in a separator names no file, so it ends in Aborted
// without a dialog.
TEST_F(ApplicationTest, DecryptsOneFileDirectly)
{
    struct Case
    {
        const char* name;
        std::string path;
        bool asked;
        bool cancel;
        CommandOutcome outcome;
        std::string folder; // of the decrypt call, when one is made
        bool reportsSuccess;
    };
    const Case cases[] = {
        {"a full path", "/data/in box/a.zlenc", true, false, CommandOutcome::Completed,
         "/data/in box", true},
        {"backslashes", "C:\\data\\a.zlenc", true, false, CommandOutcome::Completed, "C:\\data",
         true},
        {"no folder", "a.zlenc", true, false, CommandOutcome::Completed, "", true},
        {"a file that was skipped", "/data/a.zlenc", true, false, CommandOutcome::SomeSkipped,
         "/data", false},
        {"Cancel in the password dialog", "/data/a.zlenc", true, true, CommandOutcome::Aborted, "",
         false},
        {"an empty name", "/data/", false, false, CommandOutcome::Aborted, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi ui;
        CFakeOperations operations;
        operations.outcome = c.outcome;
        CApplication app(ui, CProtectedItemList(), operations.table());
        if (c.asked) {
            if (c.cancel) {
                ui.answerCancel();
            } else {
                ui.answerPassword("file secret");
            }
        }
        // The OK for the success box is scripted after the password, since that box appears only
        // when the operation has finished.
        if (c.reportsSuccess) {
            ui.answer(MessageAnswer::Ok);
        }

        EXPECT_EQ(app.runDirectDecryption(c.path), c.outcome);

        const auto calls = operations.calls();
        // Decryption takes place only if the dialog was shown and not cancelled. The other two
        // ways must leave the list of calls empty.
        const bool decrypted = c.asked && !c.cancel;
        ASSERT_EQ(calls.size(), decrypted ? 1u : 0u);
        if (decrypted) {
            EXPECT_EQ(calls[0].operation, "decrypt");
            EXPECT_EQ(calls[0].folder, c.folder);
            EXPECT_EQ(calls[0].items, std::vector<std::string>{c.path});
            EXPECT_EQ(calls[0].password, "file secret");
            EXPECT_EQ(calls[0].owner, nullptr);
        }
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), c.reportsSuccess ? 1u : 0u);
        if (c.reportsSuccess) {
            EXPECT_EQ(boxes[0].text, "Decryption successful.");
            EXPECT_EQ(boxes[0].caption, "Done.");
            EXPECT_EQ(boxes[0].icon, MessageIcon::Information);
        }
        // The file's password is not the application's.
        EXPECT_FALSE(app.passwordKnown());
    }
}

// The path is what stands between the quotes at the very end of the line, and the verb is the word
// before it, separated by blanks. If either is missing, both results stay empty. The first word is
// the program and does not count as a verb. Verbs are returned as written, so -D and open are
// found here although decideLaunch() starts a direct decryption only for -d.
TEST(CommandLine, FindsTheVerbAndTheQuotedPathAtTheEnd)
{
    struct Case
    {
        const char* line;
        const char* verb;
        const char* path;
    };
    // In the first case the blank inside the quotes belongs to the path, so "/home/anna/a b.zlenc"
    // comes back whole. One character after the closing quote, even a blank, gives no result. In
    // the last case the backslash before the closing quote is part of the path and does not escape
    // the quote.
    const Case cases[] = {
        {R"(lockmere -d "/home/anna/a b.zlenc")", "-d", "/home/anna/a b.zlenc"},
        {R"("/opt/lockmere/lockmere" other words -d    "/x.zlenc")", "-d", "/x.zlenc"},
        {R"(lockmere -d "")", "-d", ""},
        {R"(lockmere -D "/x.zlenc")", "-D", "/x.zlenc"},
        {R"(lockmere /d "/x.zlenc")", "/d", "/x.zlenc"},
        {R"(lockmere -d"/x.zlenc")", "", ""},
        {R"(lockmere -d "/x.zlenc" )", "", ""},
        {R"(lockmere -d "/x.zlenc"x)", "", ""},
        {R"(lockmere "/x.zlenc")", "", ""}, // the program is no verb
        {R"(lockmere open "/x.zlenc")", "open", "/x.zlenc"},
        {R"(l  "/x.zlenc")", "", ""},
        {R"(x "/x.zlenc")", "", ""},
        {R"( "/x.zlenc")", "", ""},
        {R"(lockmere -d /x.zlenc")", "", ""},
        {R"(")", "", ""},
        {"", "", ""},
        {R"(lockmere -d "C:\data\")", "-d", "C:\\data\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ParsedCommandLine parsed = parseCommandLine(c.line);
        // With an empty path the verb tells the cases apart: -d followed by empty quotes still
        // yields -d, while a line that does not fit yields an empty verb too.
        EXPECT_EQ(parsed.verb, c.verb);
        EXPECT_EQ(parsed.path, c.path);
    }
}

} // namespace
} // namespace zelt
