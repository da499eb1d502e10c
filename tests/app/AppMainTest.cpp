/*
 * Runs the program's start-up code with a scripted user interface and a fake main window, and
 * checks which way a command line leads: to direct decryption without a window, or to a window and
 * its event loop. The window log lies outside the windows, so it can still be read when
 * runApplication() has destroyed them. Answers are scripted before each run, in the order in which
 * the dialogs will need them.
 */
#include "app/AppError.h"
#include "app/AppMain.h"

#include "tests/operations/OperationsTestSupport.h"
#include "tests/support/ScriptedUi.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelt {
namespace {

using test::CRedirectedSettings;
using test::CScriptedUi;
using test::ShownKind;

// What happened to the main windows one run made.
struct WindowLog
{
    int created = 0;
    int loopsRun = 0;
    // Counts each requestQuit() call; the fake window does not look at whether its loop has begun.
    int quitRequestedBeforeLoop = 0;
    int destroyed = 0;
};

class CFakeMainWindow : public CMainWindowHost
{
public:
    // The window owns its application, which gets an empty table of operations. The log is held by
    // reference and has to outlive the window.
    CFakeMainWindow(CUi& ui, WindowLog& log, std::function<void()> loop)
        : m_application(ui, CProtectedItemList(), {}), m_log(log), m_loop(std::move(loop))
    {
        ++m_log.created;
    }
    ~CFakeMainWindow() override { ++m_log.destroyed; }

    CApplication& application() override { return m_application; }
    // The log's address serves as a handle that is not null and can be recognised in a test;
    // nothing here reads through it as a window.
    OwnerWindow owner() override { return reinterpret_cast<OwnerWindow>(&m_log); }
    void runEventLoop() override
    {
        ++m_log.loopsRun;
        if (m_loop) {
            m_loop();
        }
    }
    void requestQuit() override { ++m_log.quitRequestedBeforeLoop; }

private:
    CApplication m_application;
    WindowLog& m_log;
    std::function<void()> m_loop;
};

class AppMainTest : public ::testing::Test
{
protected:
    MainWindowFactory windows(std::function<void()> loop = {})
    {
        // The loop is captured by copy, so the factory may be called after windows() has returned.
        // The fixture is captured by pointer, and all windows made this way share its UI and log.
        return [this, loop] { return std::make_unique<CFakeMainWindow>(m_ui, m_log, loop); };
    }
    // The direct decryption's application: no operation may run in these
    // tests, since every one of them cancels the password first.
    ApplicationFactory applications()
    {
        return [](CUi& ui) {
            return std::make_unique<CApplication>(ui, CProtectedItemList(), CommandOperations{});
        };
    }

    CRedirectedSettings m_settings;
    CScriptedUi m_ui;
    WindowLog m_log;
};

// Direct decryption needs a lower-case -d, a blank after it, and a quoted path that is not empty
// and ends the line. In every other case the path of the launch stays empty.
TEST_F(AppMainTest, OnlyDashDWithAQuotedPathDecryptsWithoutAWindow)
{
    struct Case
    {
        const char* line;
        bool direct;
    };
    const Case cases[] = {
        {"lockmere -d \"/home/u/a.zlenc\"", true},
        {"lockmere -x y -d   \"/home/u/a b.zlenc\"", true},
        {"lockmere -d \"\"", false},
        {"lockmere -D \"/home/u/a.zlenc\"", false},
        {"lockmere /d \"/home/u/a.zlenc\"", false},
        {"lockmere -d\"/home/u/a.zlenc\"", false},
        {"lockmere -d \"/home/u/a.zlenc\"x", false},
        {"lockmere", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Launch launch = decideLaunch(c.line);
        EXPECT_EQ(launch.mode == LaunchMode::DirectDecryption, c.direct);
        EXPECT_EQ(launch.path.empty(), !c.direct);
    }
}

TEST_F(AppMainTest, TheDirectDecryptionAsksForThePasswordAndShowsNoWindow)
{
    m_ui.answerCancel();
    runApplication(m_ui, "lockmere -d \"/home/u/a.zlenc\"", windows(), applications());

    EXPECT_EQ(m_log.created, 0);
    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, ShownKind::DecryptPassword);
    EXPECT_EQ(shown[0].owner, nullptr);
}

TEST_F(AppMainTest, AnEmptyNameAsksNothing)
{
    // The path ends in a slash, so no file name is left: neither a dialog nor a window appears,
    // and no answer needs to be scripted.
    runApplication(m_ui, "lockmere -d \"/home/u/\"", windows(), applications());
    EXPECT_EQ(m_log.created, 0);
    EXPECT_TRUE(m_ui.shown().empty());
}

TEST_F(AppMainTest, TheMainWindowAsksForThePasswordThenRunsItsLoop)
{
    // Cancel in the start-up password dialog lets the program run on.
    m_ui.answerCancel();
    runApplication(m_ui, "lockmere", windows(), applications());

    EXPECT_EQ(m_log.created, 1);
    EXPECT_EQ(m_log.loopsRun, 1);
    EXPECT_EQ(m_log.quitRequestedBeforeLoop, 0);
    EXPECT_EQ(m_log.destroyed, 1);
    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, ShownKind::NewPassword);
    // The start-up dialog belongs to the main window, unlike the one of the direct decryption,
    // whose owner is null.
    EXPECT_EQ(shown[0].owner, reinterpret_cast<OwnerWindow>(&m_log));
}

TEST_F(AppMainTest, AFatalErrorIsShownAndEndsTheRun)
{
    struct Case
    {
        const char* name;
        bool inCreation;
    };
    for (const Case& c : {Case{"while the window is made", true}, Case{"in the event loop", false}}) {
        SCOPED_TRACE(c.name);
        CScriptedUi ui;
        WindowLog log;
        // Capturing by reference is enough, since the factory is used only by the runApplication()
        // call in the same pass of the loop.
        MainWindowFactory factory = [&]() -> std::unique_ptr<CMainWindowHost> {
            if (c.inCreation) {
                throw CError("Error binding to folder.");
            }
            return std::make_unique<CFakeMainWindow>(
                ui, log, [] { throw CError("Error binding to folder."); });
        };
        // The password is asked only once a window exists. When its creation throws, the error box
        // is the first and only thing to answer.
        if (!c.inCreation) {
            ui.answerCancel(); // the start-up password
        }
        ui.answer(MessageAnswer::Ok);
        runApplication(ui, "lockmere", factory, applications());

        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "Error binding to folder.");
        EXPECT_EQ(boxes[0].caption, "Fatal Error");
        EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
        EXPECT_EQ(boxes[0].buttons, MessageButtons::Ok);
        EXPECT_EQ(boxes[0].owner, nullptr);
        // The window is gone before the box is shown.
        EXPECT_EQ(log.created, log.destroyed);
    }
}

} // namespace
} // namespace zelt
