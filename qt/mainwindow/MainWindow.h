#pragma once

#include "qt/mainwindow/ChangeGuard.h"

#include "app/AppMain.h"
#include "app/Application.h"
#include "app/CommandTable.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <QMainWindow>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QFileSystemModel;
class QFileSystemWatcher;
class QLabel;
class QMenu;
class QSplitter;
class QTimer;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace zelt {

// What the main window reaches outside itself. standard() gives the desktop's
// services; tests replace them to watch what the window asks for.
struct MainWindowServices
{
    // Opens a file with the desktop's program for it; false when none started.
    std::function<bool(const QString& path)> openFile;
    // The web link for a target ("support", "friend", ...).
    std::function<bool(std::string_view target)> openWebLink;
    // The help pages.
    std::function<void()> showHelp;
    // The online update; false: the program must quit.
    std::function<bool()> onlineUpdate;
    // The language dialog and what follows from it.
    std::function<void(CUi& ui, OwnerWindow owner)> chooseLanguage;
    // The monotonic clock of the change notification.
    CChangeGuard::Clock clock;
    // The folder shown first; empty: the user's Documents folder as the
    // desktop names it, else the home folder.
    QString startFolder;

    static MainWindowServices standard();
};

// The program's main window: a banner, a folder tree, a splitter, and a
// toolbar over a file list, with the menu bar, the keys and the list's context
// menu that run the thirteen commands on the selected files.
//
// It owns the application object. Everything runs on the GUI thread; commands
// run there too, one at a time: while one runs, the window stays painted (the
// port's status window pumps events) but takes no input, and any attempt to
// start another command is ignored.
//
// The public members below are what the menus, keys and toolbar do; the tests
// drive the window through them and through its actions.
class CMainWindow : public QMainWindow, public CMainWindowHost
{
    Q_OBJECT

public:
    // `ui` must outlive the window. May throw CError.
    CMainWindow(CUi& ui, std::unique_ptr<CApplication> application,
                MainWindowServices services = MainWindowServices::standard(),
                QWidget* parent = nullptr);
    ~CMainWindow() override;
    CMainWindow(const CMainWindow&) = delete;
    CMainWindow& operator=(const CMainWindow&) = delete;

    // CMainWindowHost. runEventLoop rethrows a fatal error (CError) that a
    // command raised, after the loop has ended.
    CApplication& application() override { return *m_application; }
    OwnerWindow owner() override;
    void runEventLoop() override;
    void requestQuit() override;

    // The folder the list shows; empty when the tree's item is no folder.
    QString currentFolder() const { return m_currentFolder; }
    // The tree goes to `path`, and the list shows it.
    void goToFolder(const QString& path);
    void goToParentFolder();
    // Fills the list again from the disk.
    void refresh();

    void selectAll();
    void deselectAll();
    void invertSelection();
    // The pattern dialog, then the matching items of the shown folder.
    void patternSelect();
    // The given list row, else the first selected one, when it is a file.
    void openFile(std::optional<int> row = std::nullopt);
    // The selected items as files for a file manager to paste.
    void copyToClipboard();

    // Runs `command` on the selected items of the shown folder.
    void runCommand(CommandId command);
    bool commandRunning() const { return m_commandRunning; }

    // The splitter, by the tree's width; moving it stops where the toolbar
    // would no longer fit beside it.
    int splitterPosition() const;
    void moveSplitterBy(int pixels);

    // The change notification: the watcher reports a change; the timer ticks.
    void folderChanged();
    void changeTimerTick();

    QTreeWidget* fileList() const { return m_list; }
    QTreeView* folderTree() const { return m_tree; }
    QToolBar* toolBar() const { return m_toolBar; }

    static constexpr int kSplitterWidth = 10;
    static constexpr int kInitialSplitterPosition = 200;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildBanner(QWidget* parent, QVBoxLayout* layout);
    void buildToolBar();
    void buildMenus();
    void buildAccelerators();
    QAction* addAction(QMenu* menu, const QString& text, const QString& name,
                       const std::function<void()>& action);
    void addCommandItem(QMenu* menu, CommandId command, const QString& suffix);
    void showContextMenu(const QPoint& position);
    void onTreeCurrentChanged();
    void onListActivated(QTreeWidgetItem* item);
    void showInList(const QString& folder);
    bool fillList();
    void updateMinimumSize();
    std::optional<std::vector<std::string>> gatherSelection();
    void failFatally(std::exception_ptr error);
    void guarded(const std::function<void()>& action);

    CUi& m_ui;
    std::unique_ptr<CApplication> m_application;
    MainWindowServices m_services;
    CChangeGuard m_changeGuard;

    QLabel* m_banner = nullptr;
    QLabel* m_bannerFiller = nullptr;
    QSplitter* m_splitter = nullptr;
    QTreeView* m_tree = nullptr;
    QFileSystemModel* m_treeModel = nullptr;
    QToolBar* m_toolBar = nullptr;
    QTreeWidget* m_list = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_changeTimer = nullptr;
    std::vector<QAction*> m_accelerators;

    QString m_currentFolder;
    bool m_commandRunning = false;
    bool m_quitRequested = false;
    std::exception_ptr m_fatalError;
};

} // namespace zelt
