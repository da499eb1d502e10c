/*
 * Builds the main window, a folder tree beside a file list, and turns menus, toolbar and keys into
 * commands on the selected items. A new current folder in the tree leads to showInList(), which
 * fills the list and then starts the watcher and the timer; later changes only signal the change
 * guard, and a tick refills the list. Commands pass through runCommand(), which gathers the
 * selection, locks the window through m_commandRunning and refreshes afterwards. An exception
 * caught by guarded() is stored, ends the event loop and is thrown again by runEventLoop().
 */
#include "qt/mainwindow/MainWindow.h"

#include "qt/mainwindow/FileListFormat.h"
#include "qt/mainwindow/SelectionPattern.h"

#include "app/AppError.h"
#include "app/LanguageChoice.h"
#include "app/WebLinks.h"
#include "platform/LocalText.h"
#include "platform/Settings.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFileSystemWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMimeDatabase>
#include <QSplitter>
#include <QStandardPaths>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <set>
#include <system_error>
#include <utility>

// The pictures are compiled into this static library; naming the resource
// keeps the linker from dropping it. Q_INIT_RESOURCE must be used outside any
// namespace.
static void initMainWindowResources()
{
    Q_INIT_RESOURCE(mainwindow);
}

namespace zelt {
namespace {

// fillList() stores both roles in column 0 of each row: the absolute path here, the folder flag in
// the next one. The row handlers read these instead of building a path from the shown name.
constexpr int kPathRole = Qt::UserRole;
constexpr int kIsFolderRole = Qt::UserRole + 1;

// Pixels of one picture in the toolbar strips.
constexpr int kToolbarCell = 29;
// Names the project's encrypted files end in.
constexpr auto kEncryptedSuffix = "zlenc";
// At most this many names are listed in the box about items that are no files.
constexpr std::size_t kMaxListedNames = 20;

const QColor kBackground(255, 226, 167);

QString text(std::string_view key, std::string_view englishDefault)
{
    return QString::fromStdString(LocalText(key, englishDefault));
}

// "%COMPANY%" and "%APPNAME%" in menu texts.
QString productText(std::string_view key, std::string_view englishDefault)
{
    // The placeholders are filled in after the lookup, so that a translation can put them wherever
    // its grammar wants them.
    std::string value = LocalText(key, englishDefault);
    value = ReplaceAll(std::move(value), "%COMPANY%", "Tarvelin");
    value = ReplaceAll(std::move(value), "%APPNAME%", "Tarvelin Lockmere 2");
    return QString::fromStdString(value);
}

// A menu shows "&" as a mnemonic marker; texts mean the character itself.
QString menuText(QString value)
{
    // "Black & White" becomes "Black && White", which the menu draws with a single "&". Without
    // the doubling the character would vanish and mark a mnemonic.
    return value.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString commandText(CommandId command)
{
    return menuText(QString::fromStdString(commandName(command)));
}

// Gives the bytes the file system uses for the name, as opendir() and the commands take plain
// strings. A text conversion could name a different file under a locale that is not UTF-8.
std::string localPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A list item that stands for a regular file or a folder (after following a
// link). Everything else the list may show, a socket, a pipe, a device, a
// dangling link, or an entry that has gone since the list was filled, is no
// file the commands can protect: the main window's "not physical files or
// folders" check sets it aside before a command sees it.
bool isPhysicalItem(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && (info.isFile() || info.isDir());
}

} // namespace

// The real desktop actions behind the menu items. The window calls them only through these
// members, so a caller can put others in their place.
MainWindowServices MainWindowServices::standard()
{
    MainWindowServices services;
    services.openFile = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    // The zelt:: is needed here and in the two entries like it: inside this method the plain name
    // would find the member, not the free function.
    services.openWebLink = [](std::string_view target) { return zelt::openWebLink(target); };
    services.showHelp = [] {
        const std::string page = helpPagePath(installedLanguageFolder());
        // An empty path means there is no page to show, and the request then does nothing.
        if (!page.empty()) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page)));
        }
    };
    services.onlineUpdate = [] { return zelt::onlineUpdate(); };
    services.chooseLanguage = [](CUi& ui, OwnerWindow owner) { zelt::chooseLanguage(ui, owner); };
    services.clock = CChangeGuard::steadyClock();
    return services;
}

// The change guard takes its clock from m_services, so that member has to be initialised before
// it. Only a missing clock gets a default here; the other services are called as they were passed
// in. The window owns the application object but merely refers to the CUi, which must outlive it.
CMainWindow::CMainWindow(CUi& ui, std::unique_ptr<CApplication> application,
                         MainWindowServices services, QWidget* parent)
    : QMainWindow(parent), m_ui(ui), m_application(std::move(application)),
      m_services(std::move(services)),
      m_changeGuard(m_services.clock ? m_services.clock : CChangeGuard::steadyClock())
{
    // Must come before the first ":/mainwindow/" picture is loaded, or the icons and the banner
    // would be empty.
    initMainWindowResources();
    // Tested this early because buildMenus() already asks the application object which entries to
    // show.
    if (!m_application) {
        throw CError("CMainWindow: no application object");
    }
    setWindowTitle(QStringLiteral("Tarvelin Lockmere 2"));
    QIcon icon;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/mainwindow/lockmere-%1.png").arg(size));
    }
    setWindowIcon(icon);

    auto* central = new QWidget(this);
    QPalette palette = central->palette();
    palette.setColor(QPalette::Window, kBackground);
    central->setPalette(palette);
    central->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    buildBanner(central, layout);

    m_splitter = new QSplitter(Qt::Horizontal, central);
    m_splitter->setHandleWidth(kSplitterWidth);
    m_splitter->setOpaqueResize(true);

    m_treeModel = new QFileSystemModel(this);
    m_treeModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_treeModel->setRootPath(QStringLiteral("/"));
    m_tree = new QTreeView(m_splitter);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setModel(m_treeModel);
    m_tree->setHeaderHidden(true);
    // The file system model also offers size, type and date; the tree shows the name alone.
    for (int column = 1; column < m_treeModel->columnCount(); ++column) {
        m_tree->hideColumn(column);
    }
    m_tree->setMinimumWidth(0);

    auto* right = new QWidget(m_splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(2);
    // Creates m_toolBar, which the next line places and whose size hint sets the right side's
    // minimum width below.
    buildToolBar();
    rightLayout->addWidget(m_toolBar);

    m_list = new QTreeWidget(right);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setHeaderLabels({text("zelt.FileList.Columns.Name", "Name"),
                             text("zelt.FileList.Columns.Type", "Type"),
                             text("zelt.FileList.Columns.Size", "Size"),
                             text("zelt.FileList.Columns.TimeCreated", "Created")});
    m_list->setColumnWidth(0, 200);
    m_list->setColumnWidth(1, 100);
    m_list->setColumnWidth(2, 100);
    m_list->setColumnWidth(3, 100);
    m_list->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    m_list->headerItem()->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    rightLayout->addWidget(m_list, 1);

    // The tree may shrink to nothing; the toolbar beside it must stay whole.
    m_splitter->setCollapsible(0, true);
    m_splitter->setCollapsible(1, false);
    right->setMinimumWidth(m_toolBar->sizeHint().width());
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter, 1);
    setCentralWidget(central);

    buildMenus();
    buildAccelerators();

    m_watcher = new QFileSystemWatcher(this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { folderChanged(); });
    m_changeTimer = new QTimer(this);
    m_changeTimer->setInterval(
        static_cast<int>(std::chrono::milliseconds(CChangeGuard::kTickInterval).count()));
    connect(m_changeTimer, &QTimer::timeout, this, [this] { changeTimerTick(); });

    // The selection model exists only once setModel() has run. The connection also has to stand
    // before the goToFolder() call at the end, since the first folder reaches the list through
    // this signal.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { guarded([this] { onTreeCurrentChanged(); }); });
    connect(m_list, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { guarded([this, item] { onListActivated(item); }); });
    connect(m_list, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { showContextMenu(position); });
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { updateMinimumSize(); });

    setGeometry(100, 100, 800, 500);
    // The two sizes add up to the window width of 800 set just above.
    m_splitter->setSizes({kInitialSplitterPosition, 800 - kInitialSplitterPosition});
    updateMinimumSize();

    // A folder given by the services is taken as it is. Otherwise the documents folder is used if
    // it exists, and the home folder if it does not.
    QString start = m_services.startFolder;
    if (start.isEmpty()) {
        start = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (start.isEmpty() || !QFileInfo(start).isDir()) {
            start = QDir::homePath();
        }
    }
    goToFolder(start);
}

CMainWindow::~CMainWindow() = default;

// The inner cast comes first because the handle carries a QWidget address. Casting the CMainWindow
// pointer directly would skip any adjustment the conversion to the base class needs.
OwnerWindow CMainWindow::owner()
{
    return reinterpret_cast<OwnerWindow>(static_cast<QWidget*>(this));
}

void CMainWindow::runEventLoop()
{
    show();
    // quit() has no effect on a loop that has not started. A failure while the constructor filled
    // the first list would be lost without this flag, and the program would run on.
    if (!m_quitRequested) {
        QApplication::exec();
    }
    if (m_fatalError) {
        // The member is emptied before the throw, so the same error cannot be handed on twice.
        std::rethrow_exception(std::exchange(m_fatalError, nullptr));
    }
}

// Works before and during the event loop: the flag keeps runEventLoop() from starting the loop,
// and quit() ends one that is running.
void CMainWindow::requestQuit()
{
    m_quitRequested = true;
    QCoreApplication::quit();
}

void CMainWindow::failFatally(std::exception_ptr error)
{
    // An exception must not unwind through Qt's event loop: it ends the loop
    // and runEventLoop hands it on to the start-up's fatal-error box.
    if (!m_fatalError) {
        m_fatalError = std::move(error);
    }
    requestQuit();
}

// Slots that may throw run their work through this. It returns normally even after a failure, so
// code behind the call still runs while the loop is ending.
void CMainWindow::guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        failFatally(std::current_exception());
    }
}

void CMainWindow::buildBanner(QWidget* parent, QVBoxLayout* layout)
{
    const QPixmap banner(QStringLiteral(":/mainwindow/banner.png"));
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_banner = new QLabel(parent);
    m_banner->setPixmap(banner);
    m_banner->setFixedSize(banner.size());
    m_bannerFiller = new QLabel(parent);
    m_bannerFiller->setPixmap(QPixmap(QStringLiteral(":/mainwindow/banner-filler.png")));
    m_bannerFiller->setScaledContents(true);
    m_bannerFiller->setFixedHeight(banner.height());
    m_bannerFiller->setMinimumWidth(0);
    // The filler stretches over whatever width the banner leaves free. With its picture's size
    // hint ignored and a minimum width of 0 it can shrink away, so that it never forces the window
    // wider.
    m_bannerFiller->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    row->addWidget(m_banner);
    row->addWidget(m_bannerFiller, 1);
    layout->addLayout(row);
}

void CMainWindow::buildToolBar()
{
    const QPixmap normal(QStringLiteral(":/mainwindow/toolbar.png"));
    const QPixmap hot(QStringLiteral(":/mainwindow/toolbar-hot.png"));
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(kToolbarCell, kToolbarCell));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);

    // The order of the list below is the order of the pictures in both strips, so a new button
    // needs its picture at the same place. The id only goes into the object name, such as
    // "tool-101".
    struct Button
    {
        int id;
        QString tip;
        std::function<void()> action;
    };
    // Makes the handler for a command; the id is captured by value, since the handler runs long
    // after this method has returned.
    const auto command = [this](CommandId id) { return [this, id] { runCommand(id); }; };
    const std::vector<Button> buttons = {
        {109, text("zelt.Command.DirUp.Help", "Go to the parent folder."),
         [this] { goToParentFolder(); }},
        {100, QString::fromStdString(commandHelp(CommandId::Encrypt)), command(CommandId::Encrypt)},
        {101, QString::fromStdString(commandHelp(CommandId::Decrypt)), command(CommandId::Decrypt)},
        {102, QString::fromStdString(commandHelp(CommandId::EncryptExe)),
         command(CommandId::EncryptExe)},
        {103, QString::fromStdString(commandHelp(CommandId::Wipe)), command(CommandId::Wipe)},
        {104,
         text("zelt.Command.PatternSelect.Help",
              "Lets you enter a search pattern and selects all matching files/folders."),
         [this] { patternSelect(); }},
        {105, text("zelt.Command.DeselectAll.Help", "Deselects all selected items."),
         [this] { deselectAll(); }},
        {106,
         text("zelt.Command.InvertSelection.Help",
              "Inverts the selection: selected items are deselected and unselected items are "
              "selected."),
         [this] { invertSelection(); }},
        {107, QString::fromStdString(commandHelp(CommandId::EncryptDisc)),
         command(CommandId::EncryptDisc)},
        {110, QString::fromStdString(commandHelp(CommandId::EmailExeCompressed)),
         command(CommandId::EmailExeCompressed)},
        {108, text("zelt.Command.ShowHelp.Help", "Displays the Help file."),
         [this] { m_services.showHelp(); }},
    };
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        // The third button, index 2, takes the pixels from 58 to 86 of the strip.
        const int offset = static_cast<int>(index) * kToolbarCell;
        QIcon icon(normal.copy(offset, 0, kToolbarCell, kToolbarCell));
        // Qt draws the Active picture while the pointer is over the button.
        icon.addPixmap(hot.copy(offset, 0, kToolbarCell, kToolbarCell), QIcon::Active);
        QAction* action = m_toolBar->addAction(icon, QString());
        action->setToolTip(buttons[index].tip);
        action->setObjectName(QStringLiteral("tool-%1").arg(buttons[index].id));
        // Copied out because the list of buttons ends with this method, while the connection lasts
        // as long as the action.
        std::function<void()> run = buttons[index].action;
        connect(action, &QAction::triggered, this, [this, run] { guarded(run); });
    }
}

// The name becomes the object name by which the item can be found, independent of the translated
// label. The action runs guarded.
QAction* CMainWindow::addAction(QMenu* menu, const QString& label, const QString& name,
                                const std::function<void()>& action)
{
    QAction* item = menu->addAction(label);
    item->setObjectName(name);
    connect(item, &QAction::triggered, this, [this, action] { guarded(action); });
    return item;
}

// The object name is built from the command's index: index 3 gives "menu-5003". The suffix is
// added after the "&" doubling and holds the tab and the key text.
void CMainWindow::addCommandItem(QMenu* menu, CommandId command, const QString& suffix)
{
    addAction(menu, commandText(command) + suffix,
              QStringLiteral("menu-%1").arg(5000 + static_cast<int>(indexOf(command))),
              [this, command] { runCommand(command); });
}

void CMainWindow::buildMenus()
{
    // Menu texts show the keys; the keys themselves are the accelerators
    // (buildAccelerators), which work whether or not a menu is open.
    const QString ctrl = QStringLiteral("\t") + text("zelt.Hotkey.Ctrl", "Ctrl") + QLatin1Char('+');
    // Qt draws what follows the tab in the shortcut column without binding it. Binding the same
    // key here as well would make it ambiguous with the accelerator, and neither action would
    // fire.
    QMenuBar* bar = menuBar();

    QMenu* file = bar->addMenu(menuText(text("zelt.MenuCaption.File", "File")));
    addAction(file, menuText(text("zelt.MenuItem.Refresh", "Refresh")) + QStringLiteral("\tF5"),
              QStringLiteral("menu-1001"), [this] { refresh(); });
    file->addSeparator();
    addAction(file, menuText(text("zelt.MenuItem.Exit", "Exit")), QStringLiteral("menu-1000"),
              [this] {
                  // The flag goes first, so that the request holds even if the event loop has not
                  // started; close() then takes the window off the screen.
                  requestQuit();
                  close();
              });

    QMenu* edit = bar->addMenu(menuText(text("zelt.MenuCaption.Edit", "Edit")));
    addAction(edit, menuText(text("zelt.MenuItem.EditMenuOpenFile", "Open selected file")),
              QStringLiteral("menu-1020"), [this] { openFile(); });
    edit->addSeparator();
    addAction(edit, menuText(text("zelt.MenuItem.PatternSelect", "Select by pattern")),
              QStringLiteral("menu-1003"), [this] { patternSelect(); });
    addAction(edit, menuText(text("zelt.MenuItem.DeselectAll", "Deselect all items")),
              QStringLiteral("menu-1004"), [this] { deselectAll(); });
    addAction(edit, menuText(text("zelt.MenuItem.InvertSelect", "Invert selection")),
              QStringLiteral("menu-1005"), [this] { invertSelection(); });
    addAction(edit, menuText(text("zelt.MenuItem.SelectAll", "Select all items")) + ctrl + "A",
              QStringLiteral("menu-1006"), [this] { selectAll(); });
    edit->addSeparator();
    addCommandItem(edit, CommandId::Decrypt, ctrl + "D");
    edit->addSeparator();
    addCommandItem(edit, CommandId::Encrypt, ctrl + "E");
    addCommandItem(edit, CommandId::EncryptExe, ctrl + "X");
    addCommandItem(edit, CommandId::EncryptDisc, {});
    addCommandItem(edit, CommandId::EncryptExeDisc, {});
    edit->addSeparator();
    addCommandItem(edit, CommandId::EncryptCompressed, ctrl + "P");
    addCommandItem(edit, CommandId::EncryptExeCompressed, ctrl + "O");
    addCommandItem(edit, CommandId::EncryptDiscCompressed, {});
    addCommandItem(edit, CommandId::EncryptExeDiscCompressed, {});
    edit->addSeparator();
    addCommandItem(edit, CommandId::EmailCompressed, {});
    addCommandItem(edit, CommandId::EmailExeCompressed, {});
    edit->addSeparator();
    addCommandItem(edit, CommandId::Wipe, QStringLiteral("\t") + text("zelt.Hotkey.Del", "Del"));
    edit->addSeparator();
    addAction(edit,
              menuText(text("zelt.MenuItem.CopyToClipboard", "Copy to clipboard")) + ctrl + "C",
              QStringLiteral("menu-1002"), [this] { copyToClipboard(); });

    QMenu* settings = bar->addMenu(menuText(text("zelt.MenuCaption.Settings", "Settings")));
    addAction(settings, menuText(text("zelt.MenuItem.Language", "Language")),
              QStringLiteral("menu-1007"), [this] { m_services.chooseLanguage(m_ui, owner()); });
    // Asked once, while the menu is built; a later change of the answer does not add or remove the
    // entry.
    if (m_application->hasInfoChannels()) {
        addAction(
            settings, menuText(text("zelt.MenuItem.InfoChannelConfig", "Configure News Channels")),
            QStringLiteral("menu-1021"), [this] { m_application->configureInfoChannels(owner()); });
    }
    settings->addSeparator();
    addCommandItem(settings, CommandId::ChangePassword, {});

    // The handler keeps only the view, not the characters, so a target has to outlive the menus.
    // String literals, as used below, do.
    const auto link = [this](std::string_view target) {
        return [this, target] { m_services.openWebLink(target); };
    };
    if (m_application->includeInternetMenu()) {
        QMenu* internet = bar->addMenu(menuText(text("zelt.MenuCaption.Internet", "Internet")));
        internet->setObjectName(QStringLiteral("menu-internet"));
        addAction(internet, QStringLiteral("My Tarvelin"), QStringLiteral("menu-1017"),
                  link("mytarvelin"));
        addAction(internet,
                  menuText(productText("zelt.MenuItem.RecommendToFriend",
                                       "Recommend Program to a Friend")),
                  QStringLiteral("menu-1009"), link("friend"));
        internet->addSeparator();
        addAction(internet,
                  menuText(productText("zelt.MenuItem.SpecialOffer", "Today's Special Offer")),
                  QStringLiteral("menu-1010"), link("advertising"));
        addAction(internet,
                  menuText(productText("zelt.MenuItem.Newsletter", "Free %COMPANY% Newsletter")),
                  QStringLiteral("menu-1011"), link("newsletter"));
        addAction(internet, menuText(productText("zelt.MenuItem.Homepage", "%COMPANY% Homepage")),
                  QStringLiteral("menu-1013"), link("homepage"));
        addAction(internet, menuText(productText("zelt.MenuItem.Products", "%COMPANY% Products")),
                  QStringLiteral("menu-1012"), link("products"));
        addAction(internet, menuText(productText("zelt.MenuItem.Support", "%COMPANY% Support")),
                  QStringLiteral("menu-1014"), link("support"));
        // The setting is read once here, so changing it takes effect with the next main window.
        if (readSettingNumber(SettingsHive::Machine, kSettingUpdateType, kDefaultUpdateType) != 0) {
            internet->addSeparator();
            addAction(internet, menuText(text("zelt.MenuItem.OnlineUpdate", "Online Update")),
                      QStringLiteral("menu-1015"), [this] {
                          // A false result means the program is to end, which follows the same
                          // steps as Exit.
                          if (!m_services.onlineUpdate()) {
                              requestQuit();
                              close();
                          }
                      });
        }
    }

    QMenu* help = bar->addMenu(menuText(text("zelt.MenuCaption.Help", "Help")));
    addAction(help, menuText(text("zelt.MenuItem.HelpContents", "Contents")),
              QStringLiteral("menu-1018"), [this] { m_services.showHelp(); });
    help->addSeparator();
    // The same entry may also stand in the Internet menu as "menu-1014"; a name of its own keeps a
    // search by name unambiguous.
    addAction(help, menuText(productText("zelt.MenuItem.Support", "%COMPANY% Support")),
              QStringLiteral("menu-help-1014"), link("support"));
    help->addSeparator();
    addAction(help, menuText(productText("zelt.MenuItem.About", "About %APPNAME%...")),
              QStringLiteral("menu-1019"), [this] { m_ui.about(owner()); });
}

// The shortcuts belong to the window itself, not to the menu bar or the central widget. Disabling
// those two leaves the keys alive, so the actions are kept in m_accelerators for runCommand() to
// switch off one by one.
void CMainWindow::buildAccelerators()
{
    struct Accelerator
    {
        int id;
        QKeySequence key;
        std::function<void()> action;
    };
    const auto command = [this](CommandId id) { return [this, id] { runCommand(id); }; };
    const std::vector<Accelerator> accelerators = {
        {2007, QKeySequence(Qt::CTRL | Qt::Key_A), [this] { selectAll(); }},
        {2001, QKeySequence(Qt::CTRL | Qt::Key_C), [this] { copyToClipboard(); }},
        {2004, QKeySequence(Qt::CTRL | Qt::Key_D), command(CommandId::Decrypt)},
        {2003, QKeySequence(Qt::CTRL | Qt::Key_E), command(CommandId::Encrypt)},
        {2009, QKeySequence(Qt::CTRL | Qt::Key_O), command(CommandId::EncryptExeCompressed)},
        {2008, QKeySequence(Qt::CTRL | Qt::Key_P), command(CommandId::EncryptCompressed)},
        {2006, QKeySequence(Qt::Key_Delete), command(CommandId::Wipe)},
        {2002, QKeySequence(Qt::Key_F1), [this] { m_services.showHelp(); }},
        {2000, QKeySequence(Qt::Key_F5), [this] { refresh(); }},
        {2005, QKeySequence(Qt::CTRL | Qt::Key_X), command(CommandId::EncryptExe)},
    };
    for (const Accelerator& accelerator : accelerators) {
        auto* action = new QAction(this);
        action->setObjectName(QStringLiteral("accel-%1").arg(accelerator.id));
        action->setShortcut(accelerator.key);
        // The key works wherever the focus is within this window, in the tree as well as in the
        // list.
        action->setShortcutContext(Qt::WindowShortcut);
        std::function<void()> run = accelerator.action;
        connect(action, &QAction::triggered, this, [this, run] { guarded(run); });
        // The class's own addAction() hides the inherited one, hence the qualifier. An action's
        // shortcut works only once the action has been added to a widget.
        QWidget::addAction(action);
        m_accelerators.push_back(action);
    }
}

// The menu is built anew for each request and lives on the stack, so it is gone when exec()
// returns. With nothing selected no menu appears.
void CMainWindow::showContextMenu(const QPoint& position)
{
    if (m_commandRunning || m_list->selectedItems().isEmpty()) {
        return;
    }
    QMenu menu(this);
    const auto item = [&](CommandId command) {
        QAction* action = menu.addAction(commandText(command));
        // The handler holds the command by value; only the outer function refers to the local
        // menu.
        connect(action, &QAction::triggered, this,
                [this, command] { guarded([this, command] { runCommand(command); }); });
    };
    item(CommandId::Decrypt);
    menu.addSeparator();
    item(CommandId::Encrypt);
    item(CommandId::EncryptExe);
    item(CommandId::EncryptDisc);
    item(CommandId::EncryptExeDisc);
    menu.addSeparator();
    item(CommandId::EncryptCompressed);
    item(CommandId::EncryptExeCompressed);
    item(CommandId::EncryptDiscCompressed);
    item(CommandId::EncryptExeDiscCompressed);
    menu.addSeparator();
    item(CommandId::EmailCompressed);
    item(CommandId::EmailExeCompressed);
    menu.addSeparator();
    item(CommandId::Wipe);
    menu.addSeparator();
    connect(menu.addAction(menuText(text("zelt.MenuItem.CopyToClipboard", "Copy to clipboard"))),
            &QAction::triggered, this, [this] { guarded([this] { copyToClipboard(); }); });
    menu.addSeparator();
    connect(menu.addAction(menuText(text("zelt.MenuItem.ContextMenuOpenFile", "Open"))),
            &QAction::triggered, this, [this] { guarded([this] { openFile(); }); });
    // The position of the request counts from the list's viewport, which lies below the header, so
    // it is the viewport that must map it to the screen.
    menu.exec(m_list->viewport()->mapToGlobal(position));
}

// A path the tree model does not know is still shown in the list; the tree then keeps its old
// current item.
void CMainWindow::goToFolder(const QString& path)
{
    const QModelIndex index = m_treeModel->index(QDir::cleanPath(path));
    if (!index.isValid()) {
        showInList(path);
        return;
    }
    // If the current item changes, the signal runs onTreeCurrentChanged() before this call
    // returns, and the list is already filled. showInList() sets m_currentFolder even when the
    // folder cannot be read, so the comparison below does not try it, and report it, a second
    // time.
    m_tree->setCurrentIndex(index);
    m_tree->scrollTo(index);
    if (m_currentFolder != m_treeModel->filePath(index)) {
        // The tree's current item did not change, but the list must follow.
        showInList(m_treeModel->filePath(index));
    }
}

// Starts from the tree's current item, not from m_currentFolder. At the top entry the parent is
// invalid and nothing happens.
void CMainWindow::goToParentFolder()
{
    const QModelIndex parent = m_tree->currentIndex().parent();
    if (parent.isValid()) {
        m_tree->setCurrentIndex(parent);
        m_tree->scrollTo(parent);
    }
}

void CMainWindow::onTreeCurrentChanged()
{
    const QModelIndex current = m_tree->currentIndex();
    if (current.isValid() && m_treeModel->isDir(current)) {
        showInList(m_treeModel->filePath(current));
    } else {
        // Without a current folder the list is emptied and nothing is watched.
        showInList(QString());
    }
}

// A folder is entered, while any other row goes to openFile(). The running-command test is needed
// because that command may process events, and changing the folder would refill the list beneath
// it.
void CMainWindow::onListActivated(QTreeWidgetItem* item)
{
    if (item == nullptr || m_commandRunning) {
        return;
    }
    if (item->data(0, kIsFolderRole).toBool()) {
        goToFolder(item->data(0, kPathRole).toString());
    } else {
        openFile(m_list->indexOfTopLevelItem(item));
    }
}

// The order matters. The timer, the old watch and the guard's pending change go first, so that
// nothing noted for the old folder refills the new one. The watch and the timer start only after a
// successful fill, so an unreadable folder is reported once and not again at each tick.
void CMainWindow::showInList(const QString& folder)
{
    m_changeTimer->stop();
    // QFileSystemWatcher prints a warning when it is given an empty list to remove.
    if (!m_watcher->directories().isEmpty()) {
        m_watcher->removePaths(m_watcher->directories());
    }
    m_changeGuard.restart();
    m_currentFolder = folder;
    if (fillList() && !folder.isEmpty()) {
        m_watcher->addPath(folder);
        m_changeTimer->start();
    }
}

// Also repairs the watching: after a failed fill, neither watch nor timer may be running, and a
// refresh that succeeds starts both again. The change guard is not reset, so a change already
// signalled leads to one more refill later.
void CMainWindow::refresh()
{
    if (m_commandRunning) {
        return;
    }
    if (fillList() && !m_currentFolder.isEmpty()) {
        if (m_watcher->directories().isEmpty()) {
            m_watcher->addPath(m_currentFolder);
        }
        if (!m_changeTimer->isActive()) {
            m_changeTimer->start();
        }
    }
}

// Returns false only when the folder cannot be opened. An empty m_currentFolder counts as success
// with an empty list. Callers add the watch or start the timer only on true, and the selection is
// lost in either case, since the rows are made anew.
bool CMainWindow::fillList()
{
    m_list->clear();
    if (m_currentFolder.isEmpty()) {
        return true;
    }
    // QDir lists an unreadable folder as empty; ask the system so that the
    // user learns why the folder shows nothing.
    const std::string path = localPath(m_currentFolder);
    DIR* probe = ::opendir(path.c_str());
    if (probe == nullptr) {
        // Saved at once, because any later call may overwrite errno.
        const int error = errno;
        // A tick while the box is open would fail in the same way and could open a second box. The
        // timer stays off until showInList() or refresh() succeeds.
        m_changeTimer->stop();
        std::string message = LocalText("zelt.MainWindow.FolderUnreadable.text",
                                        "The folder \"%PATH%\" cannot be shown:\n\n%REASON%");
        message = ReplaceAll(std::move(message), "%PATH%", path);
        message =
            ReplaceAll(std::move(message), "%REASON%", std::generic_category().message(error));
        m_ui.messageBox(owner(), "zelt.MainWindow.FolderUnreadable.text", message,
                        LocalText("zelt.MainWindow.FolderUnreadable.caption", "Folder not shown"),
                        MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    ::closedir(probe);

    const QDir dir(m_currentFolder);
    // QDir::System brings in sockets, pipes and dangling links, which gatherSelection() later sets
    // aside by name. Hidden entries are left out, as QDir::Hidden is not given.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                          QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    QFileIconProvider icons;
    const QMimeDatabase mimeTypes;
    const QIcon encryptedIcon(QStringLiteral(":/mainwindow/lockmere-16.png"));
    const QLocale locale;
    QList<QTreeWidgetItem*> items;
    items.reserve(entries.size());
    for (const QFileInfo& entry : entries) {
        auto* item = new QTreeWidgetItem();
        const bool folder = entry.isDir();
        // suffix() is the part after the last dot, so "report.txt.ZLENC" counts as encrypted. A
        // folder with such a name does not.
        const bool encrypted =
            !folder && entry.suffix().compare(kEncryptedSuffix, Qt::CaseInsensitive) == 0;
        item->setText(0, entry.fileName());
        item->setIcon(0, encrypted ? encryptedIcon : icons.icon(entry));
        item->setData(0, kPathRole, entry.absoluteFilePath());
        item->setData(0, kIsFolderRole, folder);
        // By name only: guessing from the content would open every file, and
        // reading a pipe would block the window.
        const QMimeType type = mimeTypes.mimeTypeForFile(entry, QMimeDatabase::MatchExtension);
        // The fixed text is a fallback: if the desktop has a type of its own for the suffix, its
        // description is shown instead.
        item->setText(1, encrypted && type.isDefault()
                             ? text("zelt.FileList.EncryptedFileType", "Encrypted file")
                             : type.comment());
        if (!folder) {
            // Only a regular file has a size worth showing; a pipe or a device reads "0 KB". The
            // lower bound of 0 keeps a negative value from turning into a huge unsigned one.
            item->setText(2, fileSizeText(static_cast<std::uint64_t>(
                                 std::max<qint64>(entry.isFile() ? entry.size() : 0, 0))));
        }
        const QDateTime birth = entry.birthTime();
        // Not every file system records a birth time; the time of the last change stands in for
        // it.
        item->setText(3, createdText(birth.isValid() ? birth : entry.lastModified(), locale));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
        items.append(item);
    }
    // The list takes over the items here. Adding them in one call spares the view an update for
    // each row.
    m_list->addTopLevelItems(items);
    // Names and the desktop's type names are often longer than the columns'
    // first widths ("Markdown document"); one cut short tells little. The
    // columns grow to fit and never shrink below what they were.
    for (int column : {0, 1}) {
        const int width = m_list->columnWidth(column);
        m_list->resizeColumnToContents(column);
        // With a width of 200, contents that need 150 leave the column at 200, and contents that
        // need 260 widen it to 260. That becomes the lower bound of the next fill.
        if (m_list->columnWidth(column) < width) {
            m_list->setColumnWidth(column, width);
        }
    }
    return true;
}

void CMainWindow::selectAll()
{
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        m_list->topLevelItem(row)->setSelected(true);
    }
}

void CMainWindow::deselectAll()
{
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        m_list->topLevelItem(row)->setSelected(false);
    }
}

void CMainWindow::invertSelection()
{
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        item->setSelected(!item->isSelected());
    }
}

// The matches replace the old selection, but cancelling the dialog leaves it as it was. Names are
// read afresh from the folder and then looked up among the rows, so a match without a row has no
// effect.
void CMainWindow::patternSelect()
{
    const std::optional<PatternChoice> choice = m_ui.selectPattern(owner());
    if (!choice) {
        return;
    }
    deselectAll();
    if (m_currentFolder.isEmpty()) {
        return;
    }
    const QString pattern = QString::fromStdString(choice->pattern);
    std::set<QString> found;
    const QFileInfoList entries =
        QDir(m_currentFolder)
            .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        // A folder is left out before its name is even tested, unless the user asked for folders
        // too.
        if (entry.isDir() && !choice->includeFolders) {
            continue;
        }
        if (matchesSelectionPattern(entry.fileName(), pattern)) {
            // Both sides of the lookup are case-folded, so a match on "A.txt" also selects a row
            // named "a.txt".
            found.insert(entry.fileName().toCaseFolded());
        }
    }
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (found.count(item->text(0).toCaseFolded()) != 0) {
            item->setSelected(true);
        }
    }
}

// Without a row number the topmost selected row is opened, however many are selected.
void CMainWindow::openFile(std::optional<int> row)
{
    QTreeWidgetItem* item = nullptr;
    if (row) {
        item = m_list->topLevelItem(*row);
    } else {
        for (int index = 0; index < m_list->topLevelItemCount() && item == nullptr; ++index) {
            if (m_list->topLevelItem(index)->isSelected()) {
                item = m_list->topLevelItem(index);
            }
        }
    }
    if (item == nullptr) {
        return;
    }
    const QString path = item->data(0, kPathRole).toString();
    // Checked at the time of opening: a folder, a pipe or a file deleted since the list was filled
    // is passed over silently.
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        m_services.openFile(path);
    }
}

void CMainWindow::copyToClipboard()
{
    QList<QUrl> urls;
    QByteArray gnome = "copy";
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = m_list->topLevelItem(row);
        const QString path = item->data(0, kPathRole).toString();
        if (item->isSelected() && !path.isEmpty() && isPhysicalItem(path)) {
            const QUrl url = QUrl::fromLocalFile(path);
            urls.append(url);
            gnome += '\n' + url.toEncoded();
        }
    }
    // With nothing to copy, the clipboard keeps what it held.
    if (urls.isEmpty()) {
        return;
    }
    // text/uri-list for KDE and most file managers; the GNOME format tells
    // Nautilus, Nemo and Caja that the files are copied rather than cut.
    auto* copied = new QMimeData();
    copied->setUrls(urls);
    copied->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
    // The clipboard takes ownership of the object, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(copied);
}

// An empty result means the user refused to go on; an empty vector means that nothing usable was
// selected. Callers have to keep the two apart. The paths come in list order, in the file system's
// encoding.
std::optional<std::vector<std::string>> CMainWindow::gatherSelection()
{
    std::vector<std::string> items;
    std::vector<QString> others;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (!item->isSelected()) {
            continue;
        }
        const QString path = item->data(0, kPathRole).toString();
        if (!path.isEmpty() && isPhysicalItem(path)) {
            items.push_back(localPath(path));
        } else {
            others.push_back(item->text(0));
        }
    }
    if (!others.empty()) {
        std::string message =
            LocalText("zelt.nonFileSystemItemsSelected.text",
                      "The following items are not physical files or folders. They will be "
                      "ignored.\n\n");
        for (std::size_t index = 0; index < others.size(); ++index) {
            // With 25 such items, 20 names are listed and the closing text follows; with exactly
            // 20 the loop ends before it is added.
            if (index == kMaxListedNames) {
                message += LocalText("zelt.andSoOn", "...");
                break;
            }
            message += others[index].toStdString() + "\n";
        }
        const MessageAnswer answer =
            m_ui.messageBox(owner(), "zelt.nonFileSystemItemsSelected.text", message,
                            LocalText("zelt.itemsIgnored.caption", "Items ignored"),
                            MessageButtons::OkCancel, MessageIcon::Warning);
        if (answer != MessageAnswer::Ok) {
            return std::nullopt;
        }
    }
    return items;
}

// The one way into a command for menus, keys, toolbar and context menu. The window is locked for
// the whole run and unlocked on success and failure alike.
void CMainWindow::runCommand(CommandId command)
{
    // The status window of a running command pumps events, so a key or a
    // menu item can arrive here while that command is still on the stack.
    if (m_commandRunning) {
        return;
    }
    std::vector<std::string> items;
    // A command that needs no selection gets an empty list, and the user is not asked about
    // ignored items.
    if (commandInfo(command).needsSelection) {
        std::optional<std::vector<std::string>> gathered = gatherSelection();
        if (!gathered) {
            return;
        }
        items = std::move(*gathered);
    }
    const std::string folder = localPath(m_currentFolder);

    // The flag turns away what still gets through, such as timer ticks, while the disabled widgets
    // show the user that input is not taken.
    m_commandRunning = true;
    centralWidget()->setEnabled(false);
    menuBar()->setEnabled(false);
    for (QAction* accelerator : m_accelerators) {
        accelerator->setEnabled(false);
    }
    // The error is held back until the controls work again, so that the window is never left
    // locked.
    std::exception_ptr error;
    try {
        m_application->runCommand(command, folder, items, owner());
    } catch (...) {
        error = std::current_exception();
    }
    for (QAction* accelerator : m_accelerators) {
        accelerator->setEnabled(true);
    }
    menuBar()->setEnabled(true);
    centralWidget()->setEnabled(true);
    // Has to be cleared before the refresh() at the end, which returns at once while it is set.
    m_commandRunning = false;
    if (error) {
        // The program is about to end, so the list is not refilled.
        failFatally(error);
        return;
    }
    // The command has written or removed files; show them at once rather
    // than after the change guard's wait.
    refresh();
}

// The width of the tree's pane; 0 when the tree is collapsed.
int CMainWindow::splitterPosition() const
{
    return m_splitter->sizes().value(0);
}

// Take a splitter 800 wide, a toolbar of 330 and a handle of 4: the limit is 466. Moving from 400
// by 100 stops at 466 and leaves the list side 330, just enough for the toolbar.
void CMainWindow::moveSplitterBy(int pixels)
{
    const int width = m_splitter->width();
    // In a very narrow window the difference is negative; std::clamp needs an upper bound that is
    // not below the lower one.
    const int limit = std::max(0, width - m_toolBar->sizeHint().width() - kSplitterWidth);
    const int position = std::clamp(splitterPosition() + pixels, 0, limit);
    m_splitter->setSizes({position, width - kSplitterWidth - position});
    // setSizes() does not emit splitterMoved, so the minimum has to be updated by hand.
    updateMinimumSize();
}

// Keeps the window from shrinking until the toolbar is cut off: the wider the tree, the wider the
// minimum, and never less than the banner. The 2 in the height is the spacing between toolbar and
// list.
void CMainWindow::updateMinimumSize()
{
    const int width = std::max(m_toolBar->sizeHint().width() + splitterPosition() + kSplitterWidth,
                               m_banner->width());
    const int height = m_banner->height() + m_toolBar->sizeHint().height() + 2;
    centralWidget()->setMinimumSize(width, height);
}

// Resizing can change the tree's width without a splitterMoved signal, so the minimum is computed
// again.
void CMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    updateMinimumSize();
}

// Only notes the change. Refilling here would run once for each file a copy writes.
void CMainWindow::folderChanged()
{
    m_changeGuard.signal();
}

void CMainWindow::changeTimerTick()
{
    // The order of the tests matters: while a command runs the guard is not asked, so the noted
    // change is kept for a later tick instead of being used up.
    if (m_commandRunning || !m_changeGuard.tick()) {
        return;
    }
    guarded([this] {
        // After a failed fill no watch is added, and fillList() has already stopped the timer. The
        // folder is not empty here, since the timer only runs while one is shown.
        if (fillList() && m_watcher->directories().isEmpty()) {
            // A watch ends when its folder is replaced; take it up again.
            m_watcher->addPath(m_currentFolder);
        }
    });
}

} // namespace zelt
