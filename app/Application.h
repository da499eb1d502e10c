#pragma once

#include "operations/Commands.h"
#include "operations/Password.h"
#include "operations/SelectionValidation.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelt {

// The thirteen commands by index. The index is a command's identity
// everywhere: menus, the file-manager integration and the dispatch below.
inline constexpr std::size_t kCommandCount = 13;
inline constexpr std::size_t kCommandEncrypt = 0;
inline constexpr std::size_t kCommandEncryptCompressed = 1;
inline constexpr std::size_t kCommandDecrypt = 2;
inline constexpr std::size_t kCommandEncryptExe = 3;
inline constexpr std::size_t kCommandEncryptExeCompressed = 4;
inline constexpr std::size_t kCommandWipe = 5;
inline constexpr std::size_t kCommandEncryptDisc = 6;
inline constexpr std::size_t kCommandEncryptDiscCompressed = 7;
inline constexpr std::size_t kCommandEncryptExeDisc = 8;
inline constexpr std::size_t kCommandEncryptExeDiscCompressed = 9;
inline constexpr std::size_t kCommandEmailCompressed = 10;
inline constexpr std::size_t kCommandEmailExeCompressed = 11;
inline constexpr std::size_t kCommandChangePassword = 12;

// One row of the command table. Name and help are localized when the
// application object is built.
struct CommandInfo
{
    std::string id;              // stable identifier ("encrypt"), the file manager's verb
    std::string name;            // menu text
    std::string help;            // status-bar and tool-tip text
    bool needsSelection = false; // the caller gathers the selected items first
    bool needsPassword = false;  // the current password must be known first
    bool runsOnWorker = false;   // from the file manager, runs on a thread of its own
};

// The operations the commands call. The application object calls them through
// this table so that tests can watch or replace them; standard() gives the
// real ones. Each must be callable from any thread.
struct CommandOperations
{
    using Encrypt = std::function<CommandOutcome(
        CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems, bool compressed,
        const std::string& folder, const std::vector<std::string>& items,
        const CPassword& password)>;
    using Decrypt = std::function<CommandOutcome(
        CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
        const std::string& folder, const std::vector<std::string>& items,
        const CPassword& password)>;
    using Wipe = std::function<CommandOutcome(
        CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
        const std::string& folder, const std::vector<std::string>& items)>;

    Encrypt encrypt;
    Decrypt decrypt;
    Wipe wipe;

    // RunEncryptCommand, RunDecryptCommand and RunWipeCommand.
    static CommandOperations standard();
};

// The state every command shares: the command table, the current password and
// the protected operating-system items; and the running of commands, on the
// calling thread or on a worker thread of their own.
//
// Threads: build, use and destroy the object on one thread. Worker threads
// started by runCommandOnWorker only read it (table, protected items, the
// port); the current password is copied for them before they start, so that
// changing it later does not reach a running command. The destructor waits
// for running workers, so that none outlives the object it reads.
class CApplication
{
public:
    // The table, the protected items of this machine (forThisSystem) and the
    // real operations. Every dialog and box goes through `ui`, which must
    // outlive the object; it must serve calls from worker threads too.
    explicit CApplication(CUi& ui);
    // The same with a given protected-item list and operations (tests).
    CApplication(CUi& ui, CProtectedItemList protectedItems, CommandOperations operations);
    ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

    // The application object built last and not yet destroyed (dialogs read
    // the disc-types text through it); null when there is none.
    static CApplication* current();

    // The command at `index` (std::out_of_range beyond kCommandCount).
    const CommandInfo& command(std::size_t index) const;
    const std::array<CommandInfo, kCommandCount>& commands() const { return m_commands; }
    // The index of the command with exactly this id (letter case counts).
    std::optional<std::size_t> findCommand(std::string_view id) const;
    // Whether this version can run the command; the others are reported as
    // not available when run.
    static bool isAvailable(std::size_t index);

    // "CD/DVD".
    const std::string& discTypes() const { return m_discTypes; }

    // The two internet switches, read from the machine-wide settings once.
    bool enableInfoChannels() const { return m_enableInfoChannels; }
    bool includeInternetMenu() const { return m_includeInternetMenu; }

    const CProtectedItemList& protectedItems() const { return m_protectedItems; }
    bool isProtected(std::string_view path) const { return m_protectedItems.isProtected(path); }
    static int pathDepth(std::string_view candidate, std::string_view base)
    {
        return zelt::pathDepth(candidate, base);
    }
    static std::string displayName(std::string_view path, std::string_view folder)
    {
        return zelt::displayName(path, folder);
    }
    // ValidateSelection with this object's port and protected items.
    ValidationResult validateSelection(OwnerWindow owner, StateCheck stateCheck,
                                       const std::string& folder, std::vector<std::string>& items,
                                       bool includeFolders, bool relativeOnly) const;

    // The current password and whether one has been entered.
    const CPassword& currentPassword() const { return m_password.password(); }
    bool passwordKnown() const { return m_password.passwordEntered(); }
    // True at once when a password is known, else EnterPassword in start-up mode.
    bool EnsurePassword(OwnerWindow owner);
    // The new-password dialog; on OK the entry becomes the current password.
    bool EnterPassword(OwnerWindow owner, bool startUpMode);

    // The news-channel checker is not built on this system: starting it
    // always lets the program go on, and there are no channels to configure.
    bool startInfoChannels(OwnerWindow owner);
    bool hasInfoChannels() const;
    void configureInfoChannels(OwnerWindow owner);

    // Runs the command at `index` on the calling thread: the password first
    // when the command needs it (Cancel runs nothing and gives Aborted), then
    // its operation. A command this version cannot run is reported through
    // the port and gives Aborted; so does an index that is no command.
    // changepassword gives Completed when a password was accepted. Exceptions
    // of the operation reach the caller.
    CommandOutcome runCommand(std::size_t index, const std::string& folder,
                              const std::vector<std::string>& items, OwnerWindow owner);

    // Runs the command on a detached worker thread of its own when its table
    // row says so (else synchronously, as runCommand). The password dialog,
    // when needed, is shown on the calling thread before any thread starts;
    // Cancel starts none. The worker gets copies of the folder, the items and
    // the current password. An exception that escapes the operation on the
    // worker is shown in an error box and ends only that worker. The caller
    // learns nothing of the outcome.
    void runCommandOnWorker(std::size_t index, const std::string& folder,
                            const std::vector<std::string>& items, OwnerWindow owner);

    // Blocks until no worker thread of this object is running.
    void waitForWorkers();

    // The direct decryption of one file (the -d verb): splits `path` at its
    // last "\" or "/", does nothing when the name is empty, asks for the
    // password with the decrypt-password dialog (Cancel: nothing more), runs
    // the decrypt operation on that one path and, when it completed, shows
    // "Decryption successful.". Runs on the calling thread.
    CommandOutcome runDirectDecryption(const std::string& path);

private:
    struct CommandJob;
    CommandOutcome runOperation(std::size_t index, const std::string& folder,
                                const std::vector<std::string>& items, OwnerWindow owner,
                                const CPassword& password);
    void runJob(const CommandJob& job) noexcept;
    void reportNotAvailable(std::size_t index, OwnerWindow owner);

    CUi& m_ui;
    CProtectedItemList m_protectedItems;
    CPasswordState m_password;
    std::array<CommandInfo, kCommandCount> m_commands;
    std::string m_discTypes;
    bool m_enableInfoChannels = false;
    bool m_includeInternetMenu = false;
    CommandOperations m_operations;

    std::mutex m_workersMutex;
    std::condition_variable m_workersDone;
    std::size_t m_runningWorkers = 0;
};

} // namespace zelt
