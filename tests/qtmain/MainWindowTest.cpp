/*
 * Drives a main window over a small temporary folder and checks both what it shows and what it
 * asks of the rest of the program. The fixture replaces the encrypt, decrypt and wipe operations
 * and the desktop services with recorders, while a scripted user interface supplies the answers to
 * dialogs. Tests therefore prepare files, settings and answers first, then trigger a command by
 * menu, key or direct call, and finally look at the recorded calls, the message boxes and the rows
 * of the list. Time comes from a clock that the tests set by hand.
 */
#include "qt/mainwindow/MainWindow.h"

#include "app/AppError.h"
#include "tests/operations/OperationsTestSupport.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CRedirectedSettings;
using test::CScriptedUi;
using test::CTempDir;
using test::ShownKind;

// One operation as the window requested it. Decrypt and wipe have no compression parameter, so
// they are recorded with compressed as false.
struct Call
{
    std::string operation;
    bool compressed = false;
    std::string folder;
    std::vector<std::string> items;
};

// What the window asked of the desktop.
struct Requests
{
    std::vector<QString> opened;
    std::vector<std::string> links;
    int helpShown = 0;
    int languageChosen = 0;
    // What the online update service answers. False means that the program should quit.
    bool updateResult = true;
    int updates = 0;
};

void writeFile(const fs::path& path, std::size_t size)
{
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

class MainWindowTest : public ::testing::Test
{
protected:
    // The sizes 0, 1 and 1536 cover the rounding in the size column. README has no extension, and
    // the folder is called sub.txt so that it matches the same patterns as the text files and can
    // be told apart only by being a folder.
    void SetUp() override
    {
        writeFile(m_dir / "empty.txt", 0);
        writeFile(m_dir / "one.txt", 1);
        writeFile(m_dir / "half.dat", 1536);
        writeFile(m_dir / "README", 10);
        fs::create_directory(m_dir / "sub.txt");
    }

    CommandOperations operations()
    {
        // Only the operations these tests run; the others stay empty.
        CommandOperations table;
        // The recorders ignore the password they are given, so these tests show when one is needed
        // but not which one arrives.
        table.encrypt =
                [this](CUi&, OwnerWindow, const CProtectedItemList&, bool compressed,
                       const std::string& folder, const std::vector<std::string>& items,
                       const CPassword&) {
                    return record({"encrypt", compressed, folder, items});
                };
        table.decrypt =
                [this](CUi&, OwnerWindow, const CProtectedItemList&, const std::string& folder,
                       const std::vector<std::string>& items, const CPassword&) {
                    return record({"decrypt", false, folder, items});
                };
        table.wipe =
                [this](CUi&, OwnerWindow, const CProtectedItemList&, const std::string& folder,
                       const std::vector<std::string>& items) {
                    return record({"wipe", false, folder, items});
                };
        return table;
    }

    // Stores the call before running the hook, so it is counted even when the hook throws or tries
    // to start another command.
    CommandOutcome record(Call call)
    {
        m_calls.push_back(std::move(call));
        if (m_hook) {
            m_hook();
        }
        return CommandOutcome::Completed;
    }

    // The window over m_dir; settings written before this take effect.
    CMainWindow& window()
    {
        // Made on first use and then kept. A test that needs a window with other settings resets
        // m_window, and the next call builds a new one.
        if (!m_window) {
            MainWindowServices services;
            services.openFile = [this](const QString& path) {
                m_requests.opened.push_back(path);
                return true;
            };
            services.openWebLink = [this](std::string_view target) {
                // Copies the text into a string, because the view need not stay valid after the
                // call.
                m_requests.links.emplace_back(target);
                return true;
            };
            services.showHelp = [this] { ++m_requests.helpShown; };
            services.onlineUpdate = [this] {
                ++m_requests.updates;
                return m_requests.updateResult;
            };
            services.chooseLanguage = [this](CUi&, OwnerWindow) { ++m_requests.languageChosen; };
            // Reads m_now anew at each call, so a test moves time forward simply by assigning to
            // it.
            services.clock = [this] { return m_now; };
            services.startFolder = QString::fromStdString(m_dir.path().string());
            m_window = std::make_unique<CMainWindow>(
                m_ui, std::make_unique<CApplication>(m_ui, CProtectedItemList(), operations()),
                std::move(services));
        }
        return *m_window;
    }

    // Replaces the whole file, so nothing from an earlier call remains. Each setting in lines
    // needs its own line end.
    void writeMachineSettings(const std::string& lines)
    {
        std::ofstream(m_settings.folder() / "system.conf") << "[Tarvelin Lockmere 2]\n" << lines;
    }

    // Gives the names from top to bottom, so comparing the result also checks the sort order.
    std::vector<std::string> rowNames()
    {
        std::vector<std::string> names;
        QTreeWidget* list = window().fileList();
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            names.push_back(list->topLevelItem(row)->text(0).toStdString());
        }
        return names;
    }

    // Never gives null. A missing name is recorded as a test failure, and the caller gets an item
    // that belongs to no list, so that a chained call such as row(name)->text(2) does not crash.
    QTreeWidgetItem* row(const std::string& name)
    {
        QTreeWidget* list = window().fileList();
        for (int index = 0; index < list->topLevelItemCount(); ++index) {
            if (list->topLevelItem(index)->text(0).toStdString() == name) {
                return list->topLevelItem(index);
            }
        }
        ADD_FAILURE() << "no row " << name;
        static QTreeWidgetItem none;
        return &none;
    }

    // Afterwards exactly these names are selected. The order of the set has no effect on the order
    // in which commands receive the items; that follows the list.
    void select(const std::set<std::string>& names)
    {
        window().deselectAll();
        for (const std::string& name : names) {
            row(name)->setSelected(true);
        }
    }

    std::set<std::string> selectedNames()
    {
        std::set<std::string> names;
        for (const QTreeWidgetItem* item : window().fileList()->selectedItems()) {
            names.insert(item->text(0).toStdString());
        }
        return names;
    }

    // Gives null when the window has no such action, which the tests use to check that a menu item
    // is absent.
    QAction* action(const QString& name) { return window().findChild<QAction*>(name); }

    // Shows the window and makes it the active one, so that its keys work.
    void activate()
    {
        // A failed ASSERT here leaves only this helper: the calling test goes on, with its failure
        // already recorded.
        window().show();
        QApplication::setActiveWindow(&window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        window().fileList()->setFocus();
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Declared first, so the settings are redirected before any other member exists and until all
    // the others are gone.
    CRedirectedSettings m_settings;
    CTempDir m_dir;
    CScriptedUi m_ui;
    std::vector<Call> m_calls;
    std::function<void()> m_hook;
    Requests m_requests;
    std::chrono::milliseconds m_now{0};
    // Declared last and so destroyed first: the window uses m_ui, and its services refer to the
    // members above.
    std::unique_ptr<CMainWindow> m_window;
};

TEST_F(MainWindowTest, OpensAtItsPlaceWithTheFolderListedFoldersFirst)
{
    CMainWindow& w = window();
    EXPECT_EQ(w.windowTitle().toStdString(), "Tarvelin Lockmere 2");
    EXPECT_EQ(w.geometry(), QRect(100, 100, 800, 500));
    EXPECT_EQ(w.currentFolder().toStdString(), m_dir.path().string());
    // The files are sorted without regard to case. By character codes README would come before
    // empty.txt.
    EXPECT_EQ(rowNames(),
              (std::vector<std::string>{"sub.txt", "empty.txt", "half.dat", "one.txt", "README"}));
}

TEST_F(MainWindowTest, ShowsSizesInKilobytesAndNoneForFolders)
{
    struct Case
    {
        const char* name;
        const char* size;
    };
    const Case cases[] = {
        {"empty.txt", "0 KB"}, {"one.txt", "1 KB"}, {"half.dat", "2 KB"}, {"sub.txt", ""}};
    // Column 2 holds the size. half.dat has 1536 bytes, which is 1.5 KB and rounds up to 2 KB,
    // while a folder's cell stays empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row(c.name)->text(2).toStdString(), c.size);
    }
}

// How a test reaches a command: a menu item by its name, or a key.
struct Trigger
{
    const char* name;
    const char* menuItem; // empty: press `key` with Ctrl
    Qt::Key key;
    const char* operation;
    bool compressed;
};

TEST_F(MainWindowTest, RunsEncryptAndDecryptOnTheSelectionFromMenuAndKeys)
{
    const Trigger triggers[] = {
        {"menu encrypt", "menu-5000", Qt::Key_unknown, "encrypt", false},
        {"menu encryptcompressed", "menu-5001", Qt::Key_unknown, "encrypt", true},
        {"menu decrypt", "menu-5002", Qt::Key_unknown, "decrypt", false},
        {"Ctrl+E", "", Qt::Key_E, "encrypt", false},
        {"Ctrl+P", "", Qt::Key_P, "encrypt", true},
        {"Ctrl+D", "", Qt::Key_D, "decrypt", false},
    };
    activate();
    m_ui.answerPassword("secret"); // asked once, before the first command that needs it
    for (const Trigger& trigger : triggers) {
        SCOPED_TRACE(trigger.name);
        // Starts the count afresh, so the check for a single call below concerns this trigger
        // alone.
        m_calls.clear();
        select({"one.txt", "sub.txt"});
        if (*trigger.menuItem != '\0') {
            ASSERT_NE(action(trigger.menuItem), nullptr);
            action(trigger.menuItem)->trigger();
        } else {
            QTest::keyClick(window().fileList(), trigger.key, Qt::ControlModifier);
        }
        // Stops the test if nothing was recorded, since the lines below read the first call.
        ASSERT_EQ(m_calls.size(), 1u);
        EXPECT_EQ(m_calls[0].operation, trigger.operation);
        EXPECT_EQ(m_calls[0].compressed, trigger.compressed);
        EXPECT_EQ(m_calls[0].folder, m_dir.path().string());
        // In list order: the folder comes first.
        EXPECT_EQ(m_calls[0].items, (std::vector<std::string>{path("sub.txt"), path("one.txt")}));
    }
}

TEST_F(MainWindowTest, CtrlORunsCompressAndEncryptAsExeNotOpen)
{
    activate();
    select({"one.txt"});
    m_ui.answer(MessageAnswer::Ok);
    QTest::keyClick(window().fileList(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(m_requests.opened.empty());
    // This version cannot build self-decrypting programs yet: the command says so.
    const auto boxes = m_ui.messageBoxes();
    // The key identifies the message independently of its wording. The text is searched only for
    // the command's name, which proves that the key reached this command and not another one.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].key, "zelt.commandNotAvailable.text");
    EXPECT_NE(boxes[0].text.find("Compress and encrypt as EXE"), std::string::npos)
        << boxes[0].text;
}

TEST_F(MainWindowTest, DeleteKeyWipesAndCtrlASelectsAll)
{
    activate();
    QTest::keyClick(window().fileList(), Qt::Key_A, Qt::ControlModifier);
    // Four files and the folder: Ctrl+A selects folders too.
    EXPECT_EQ(selectedNames().size(), 5u);
    select({"README"});
    QTest::keyClick(window().fileList(), Qt::Key_Delete);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].operation, "wipe");
    EXPECT_EQ(m_calls[0].items, (std::vector<std::string>{path("README")}));
}

TEST_F(MainWindowTest, SelectsByPatternWithAndWithoutFolders)
{
    struct Case
    {
        const char* pattern;
        bool includeFolders;
        std::set<std::string> selected;
    };
    // Matching ignores case, as *.TXT shows, and *.* also takes names without a dot, such as
    // README. A pattern that matches nothing leaves nothing selected. Folders take part only when
    // asked for.
    const Case cases[] = {
        {"*.txt", false, {"empty.txt", "one.txt"}},
        {"*.txt", true, {"empty.txt", "one.txt", "sub.txt"}},
        {"*.TXT", false, {"empty.txt", "one.txt"}},
        {"*.*", false, {"empty.txt", "one.txt", "half.dat", "README"}},
        {"*.*", true, {"empty.txt", "one.txt", "half.dat", "README", "sub.txt"}},
        {"?alf.*", false, {"half.dat"}},
        {"nothing*", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + (c.includeFolders ? " with folders" : ""));
        select({"README", "sub.txt"}); // the previous selection goes
        m_ui.answerPattern(c.pattern, c.includeFolders);
        window().patternSelect();
        EXPECT_EQ(selectedNames(), c.selected);
    }
}

// Cancelling differs from a pattern without matches, which would clear the selection.
TEST_F(MainWindowTest, CancelledPatternKeepsTheSelection)
{
    select({"README"});
    m_ui.answerCancel();
    window().patternSelect();
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"README"}));
}

TEST_F(MainWindowTest, InvertsTheSelection)
{
    select({"one.txt", "sub.txt"});
    window().invertSelection();
    // Of the five rows the three that were not selected remain, and inverting again leads back to
    // the start.
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"empty.txt", "half.dat", "README"}));
    window().invertSelection();
    EXPECT_EQ(selectedNames(), (std::set<std::string>{"one.txt", "sub.txt"}));
}

TEST_F(MainWindowTest, SplitterStopsWhereTheToolbarWouldNoLongerFit)
{
    window().show();
    auto* splitter = window().findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    // The limit comes from the width the toolbar asks for, not from its present width. For
    // example, with a splitter 800 wide, a toolbar of 300 and a bar of 5, the position could reach
    // 495 at most.
    const int toolbarWidth = window().toolBar()->sizeHint().width();
    // Far more than any window is wide, so the result shows the limit and not the distance asked
    // for. The same distance backwards must stop at 0.
    window().moveSplitterBy(100000);
    EXPECT_EQ(window().splitterPosition(),
              splitter->width() - toolbarWidth - CMainWindow::kSplitterWidth);
    EXPECT_GE(window().toolBar()->width(), toolbarWidth);
    window().moveSplitterBy(-100000);
    EXPECT_EQ(window().splitterPosition(), 0);

    // Dragging the bar with the mouse stops at the same place.
    QSplitterHandle* handle = splitter->handle(1);
    // Delivers the event straight to the handle and returns when it has been handled. The global
    // position is worked out afresh for each event, as the handle itself moves during the drag.
    // buttons is what is still held down, hence none at the release.
    const auto send = [handle](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    send(QEvent::MouseButtonPress, grip, Qt::LeftButton);
    send(QEvent::MouseMove, grip + QPoint(5000, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, grip + QPoint(5000, 0), Qt::NoButton);
    EXPECT_EQ(window().splitterPosition(),
              splitter->width() - toolbarWidth - CMainWindow::kSplitterWidth);
    // Back to 0 first, so that the move by 300 below ends at exactly 300.
    window().moveSplitterBy(-100000);
    // The window may not become narrower than tree, splitter and toolbar.
    window().moveSplitterBy(300);
    EXPECT_GE(window().minimumSizeHint().width(), 300 + CMainWindow::kSplitterWidth + toolbarWidth);
}

TEST_F(MainWindowTest, InternetMenuAndOnlineUpdateFollowTheSettings)
{
    struct Case
    {
        const char* settings;
        bool internetMenu;
        bool onlineUpdate;
    };
    // Without settings both are present. Switching off the menu takes the online update with it,
    // whereas UpdateType 0 removes only the update item and leaves the menu.
    const Case cases[] = {
        {"", true, true},
        {"includeInternetMenu=number:0\n", false, false},
        {"includeInternetMenu=number:1\nUpdateType=number:0\n", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        writeMachineSettings(c.settings);
        // Drops the window of the previous case; the window() call below then builds one that
        // reads the new settings.
        m_window.reset();
        std::vector<std::string> titles;
        for (const QAction* menu : window().menuBar()->actions()) {
            titles.push_back(menu->text().toStdString());
        }
        const std::vector<std::string> expected =
            c.internetMenu
                ? std::vector<std::string>{"File", "Edit", "Settings", "Internet", "Help"}
                : std::vector<std::string>{"File", "Edit", "Settings", "Help"};
        EXPECT_EQ(titles, expected);
        EXPECT_EQ(action("menu-1015") != nullptr, c.onlineUpdate);
        // No news channels on this system: their menu item never shows.
        EXPECT_EQ(action("menu-1021"), nullptr);
    }
}

TEST_F(MainWindowTest, MenuItemsOpenTheirWebLinksAndHelp)
{
    const std::pair<const char*, const char*> links[] = {
        {"menu-1017", "mytarvelin"}, {"menu-1009", "friend"},       {"menu-1010", "advertising"},
        {"menu-1011", "newsletter"}, {"menu-1013", "homepage"},     {"menu-1012", "products"},
        {"menu-1014", "support"},    {"menu-help-1014", "support"},
    };
    for (const auto& [item, target] : links) {
        SCOPED_TRACE(item);
        m_requests.links.clear();
        ASSERT_NE(action(item), nullptr);
        action(item)->trigger();
        EXPECT_EQ(m_requests.links, (std::vector<std::string>{target}));
    }
    action("menu-1018")->trigger();
    action("accel-2002")->trigger();
    action("tool-108")->trigger();
    // The menu item, the shortcut and the toolbar button all lead to the same help service, one
    // call each.
    EXPECT_EQ(m_requests.helpShown, 3);

    action("menu-1007")->trigger();
    EXPECT_EQ(m_requests.languageChosen, 1);
    action("menu-1019")->trigger();
    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, ShownKind::About);
    // The dialog must belong to this window and not stand on its own.
    EXPECT_EQ(shown[0].owner, window().owner());
}

TEST_F(MainWindowTest, OnlineUpdateThatAsksToQuitEndsTheEventLoop)
{
    m_requests.updateResult = false;
    action("menu-1015")->trigger();
    EXPECT_EQ(m_requests.updates, 1);
    // A quit requested while no Qt event loop runs is normally without effect, so the window has
    // to remember it. If it were lost, this call would not return and the test would hang.
    window().runEventLoop(); // returns at once: the quit came first
}

TEST_F(MainWindowTest, AnUnreadableFolderShowsAnErrorAndKeepsTheWindow)
{
    fs::create_directory(m_dir / "gone");
    window().goToFolder(QString::fromStdString(path("gone")));
    ASSERT_EQ(window().currentFolder().toStdString(), path("gone"));
    // Removes the folder behind the window's back, so that the refresh below is the first to find
    // it missing.
    fs::remove(m_dir / "gone");
    m_ui.answer(MessageAnswer::Ok);
    window().refresh();
    auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].key, "zelt.MainWindow.FolderUnreadable.text");
    EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
    EXPECT_NE(boxes[0].text.find(path("gone")), std::string::npos) << boxes[0].text;
    // Rows of a folder that can no longer be read must not stay in the list, where commands could
    // still pick them.
    EXPECT_EQ(window().fileList()->topLevelItemCount(), 0);

    if (::geteuid() != 0) { // the administrator reads every folder
        fs::create_directory(m_dir / "locked");
        ::chmod((m_dir / "locked").c_str(), 0);
        m_ui.answer(MessageAnswer::Ok);
        window().goToFolder(QString::fromStdString(path("locked")));
        ::chmod((m_dir / "locked").c_str(), 0700);
        // The boxes add up over the test: one from the refresh of the removed folder and one from
        // the locked folder.
        EXPECT_EQ(m_ui.messageBoxes().size(), 2u);
    }
    // Nothing fatal happened: the event loop would run as usual.
    window().goToFolder(QString::fromStdString(m_dir.path().string()));
    EXPECT_EQ(rowNames().size(), 5u);
}

TEST_F(MainWindowTest, CopiesTheSelectedFilesForFileManagers)
{
    activate();
    select({"one.txt", "sub.txt"});
    // The window's Ctrl+C, not the list's own copy of the current item's text.
    QTest::keyClick(window().fileList(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QList<QUrl> urls = data->urls();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].toLocalFile().toStdString(), path("sub.txt"));
    EXPECT_EQ(urls[1].toLocalFile().toStdString(), path("one.txt"));
    // File managers of the GNOME family expect the word copy on the first line and then one
    // encoded file URL per line, here without a line end after the last. The order is that of the
    // list, folder first.
    EXPECT_EQ(
        data->data(QStringLiteral("x-special/gnome-copied-files")).toStdString(),
        "copy\n" +
            QUrl::fromLocalFile(QString::fromStdString(path("sub.txt"))).toEncoded().toStdString() +
            "\n" +
            QUrl::fromLocalFile(QString::fromStdString(path("one.txt"))).toEncoded().toStdString());
}

TEST_F(MainWindowTest, SpecialFilesAreNoFilesForCommandsOrTheClipboard)
{
    // A named pipe is neither a regular file nor a folder, which makes it a simple example of an
    // item that commands must leave out.
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    window().refresh();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    select({"pipe"});
    window().copyToClipboard();
    // With nothing but special files selected, copying must leave the clipboard alone and not
    // empty it.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "before");

    // OK: the command runs without them; Cancel: no command.
    m_ui.answer(MessageAnswer::Ok);
    m_ui.answerPassword("secret");
    select({"pipe", "one.txt"});
    window().runCommand(CommandId::Encrypt);
    ASSERT_EQ(m_calls.size(), 1u);
    EXPECT_EQ(m_calls[0].items, (std::vector<std::string>{path("one.txt")}));
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Items ignored");
    EXPECT_EQ(boxes[0].text,
              "The following items are not physical files or folders. They will be ignored.\n\n"
              "pipe\n");
    EXPECT_EQ(boxes[0].buttons, MessageButtons::OkCancel);

    // No password is prepared for this half, since the command has to end at the message box. The
    // count of calls therefore stays at the one from before.
    m_ui.answer(MessageAnswer::Cancel);
    select({"pipe", "one.txt"});
    window().runCommand(CommandId::Encrypt);
    EXPECT_EQ(m_calls.size(), 1u);
}

TEST_F(MainWindowTest, NoSecondCommandStartsWhileOneRuns)
{
    activate();
    bool disabledMeanwhile = false;
    m_hook = [&] {
        m_hook = nullptr;
        // Runs in the middle of the first command, because record() calls the hook before the
        // operation returns.
        disabledMeanwhile = !window().centralWidget()->isEnabled() &&
                            !window().menuBar()->isEnabled() && window().commandRunning();
        // What the status window's event pumping may deliver meanwhile.
        window().runCommand(CommandId::Wipe);
        action("menu-5005")->trigger();
        QTest::keyClick(window().fileList(), Qt::Key_Delete);
    };
    select({"one.txt"});
    // Returns only after the operation and its hook have finished. The hook tries a direct call, a
    // menu action and the Delete key; if one of them got through, more than one call would be
    // recorded.
    window().runCommand(CommandId::Wipe);
    EXPECT_EQ(m_calls.size(), 1u);
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_TRUE(window().centralWidget()->isEnabled());
    EXPECT_FALSE(window().commandRunning());
    // And afterwards commands run again.
    select({"one.txt"});
    window().runCommand(CommandId::Wipe);
    EXPECT_EQ(m_calls.size(), 2u);
}

TEST_F(MainWindowTest, AFatalErrorOfACommandEndsTheEventLoopAndIsHandedOn)
{
    // Thrown from inside the operation. Qt does not support exceptions passing through its event
    // handling, so runCommand() must hold the error back, enable the window again and leave it to
    // runEventLoop() to throw.
    m_hook = [] { throw CError("fatal"); };
    select({"one.txt"});
    window().runCommand(CommandId::Wipe);
    EXPECT_TRUE(window().centralWidget()->isEnabled());
    EXPECT_THROW(window().runEventLoop(), CError);
}

TEST_F(MainWindowTest, OpeningAListItemEntersFoldersAndOpensFiles)
{
    // Emits the signal itself, so the test does not depend on whether the desktop activates items
    // by single or double click.
    emit window().fileList()->itemActivated(row("one.txt"), 0);
    EXPECT_EQ(m_requests.opened, (std::vector<QString>{QString::fromStdString(path("one.txt"))}));
    emit window().fileList()->itemActivated(row("sub.txt"), 0);
    EXPECT_EQ(window().currentFolder().toStdString(), path("sub.txt"));
    // sub.txt was created empty, so entering it leaves no rows.
    EXPECT_EQ(window().fileList()->topLevelItemCount(), 0);
    action("tool-109")->trigger(); // folder up
    EXPECT_EQ(window().currentFolder().toStdString(), m_dir.path().string());
    // "Open selected file" opens files only.
    m_requests.opened.clear();
    select({"sub.txt", "README"});
    action("menu-1020")->trigger();
    // A folder in the selection stops the whole command: README is not opened either.
    EXPECT_TRUE(m_requests.opened.empty());
}

TEST_F(MainWindowTest, ChangesInTheFolderRefreshTheListAfterTheGuard)
{
    // Builds the window while the clock stands at 0, so the guard of four seconds counts from
    // there. The ticks at 1000 and 3500 hold the change back and the one at 4000 lets it through.
    window();
    m_now = std::chrono::milliseconds(1000);
    writeFile(m_dir / "new.txt", 3);
    window().folderChanged();
    window().changeTimerTick();
    EXPECT_EQ(rowNames().size(), 5u); // within four seconds of the list's creation
    m_now = std::chrono::milliseconds(3500);
    window().changeTimerTick();
    EXPECT_EQ(rowNames().size(), 5u);
    m_now = std::chrono::milliseconds(4000);
    window().changeTimerTick();
    EXPECT_EQ(rowNames().size(), 6u);
    // Quiet ticks change nothing; F5 refreshes at once.
    writeFile(m_dir / "newer.txt", 3);
    m_now = std::chrono::milliseconds(20000);
    // newer.txt is already on disk, but no folderChanged() call has reported it, so the tick
    // leaves the list alone however much time has passed.
    window().changeTimerTick();
    EXPECT_EQ(rowNames().size(), 6u);
    action("accel-2000")->trigger();
    EXPECT_EQ(rowNames().size(), 7u);
}

} // namespace
} // namespace zelt
