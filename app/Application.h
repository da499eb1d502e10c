#pragma once

#include "app/CommandTable.h"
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
#include <string>
#include <string_view>
#include <vector>

namespace zelt {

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
    // encryptexe, encryptexecompressed: a password of its own is asked.
    using SelfDecrypt = std::function<CommandOutcome(
        CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems, bool compressed,
        const std::string& folder, const std::vector<std::string>& items)>;
    // emailcompressed, emailexecompressed (`exeForm`).
    using Email = std::function<CommandOutcome(
        CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems, bool exeForm,
        const std::string& folder, const std::vector<std::string>& items)>;
    // The four disc commands; the EXE forms ignore the current password.
    using Disc = std::function<CommandOutcome(
        CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems, bool compressed,
        bool exeForm, const std::string& folder, const std::vector<std::string>& items,
        const CPassword& password)>;

    Encrypt encrypt;
    Decrypt decrypt;
    Wipe wipe;
    SelfDecrypt selfDecrypt{};
    Email email{};
    Disc disc{};

    // RunEncryptCommand, RunDecryptCommand, RunWipeCommand, RunExeCommand,
    // RunEmailCommand and RunDiscCommand.
    static CommandOperations standard();
};

// Which commands a CApplication runs, by command index; the others are
// reported as not available. tableAvailability() is what this version runs
// (CommandInfo::available).
using CommandAvailability = std::array<bool, kCommandCount>;
CommandAvailability tableAvailability();

// The state every command shares: the current password and the protected
// operating-system items; and the running of commands (CommandTable.h), on the
// calling thread or on a worker thread of their own.
//
// Threads: build, use and destroy the object on one thread. Worker threads
// started by runCommandOnWorker only read it (protected items, the port);
// the current password is copied for them before they start, so that changing
// it later does not reach a running command. The destructor waits
// for running workers, so that none outlives the object it reads.
class CApplication
{
public:
    // The protected items of this machine (forThisSystem) and the real
    // operations. Every dialog and box goes through `ui`, which must
    // outlive the object; it must serve calls from worker threads too.
    explicit CApplication(CUi& ui);
    // The same with a given protected-item list, operations and the commands
    // that count as available (tests).
    CApplication(CUi& ui, CProtectedItemList protectedItems, CommandOperations operations,
                 CommandAvailability available = tableAvailability());
    ~CApplication();
    CApplication(const CApplication&) = delete;
    CApplication& operator=(const CApplication&) = delete;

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

    // Runs the command on the calling thread: the password first when the
    // command needs it (Cancel runs nothing and gives Aborted), then its
    // operation. A command that is not available (or has no operation bound)
    // is reported through the port and gives Aborted; a value that is no command gives Aborted.
    // changepassword gives Completed when a password was accepted. Exceptions
    // of the operation reach the caller.
    CommandOutcome runCommand(CommandId command, const std::string& folder,
                              const std::vector<std::string>& items, OwnerWindow owner);

    // Runs the command on a detached worker thread of its own when its table
    // row says so (else synchronously, as runCommand). The password dialog,
    // when needed, is shown on the calling thread before any thread starts;
    // Cancel starts none. The worker gets copies of the folder, the items and
    // the current password. An exception that escapes the operation on the
    // worker is shown in an error box and ends only that worker. The caller
    // learns nothing of the outcome.
    void runCommandOnWorker(CommandId command, const std::string& folder,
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
    CommandOutcome runOperation(CommandId command, const std::string& folder,
                                const std::vector<std::string>& items, OwnerWindow owner,
                                const CPassword& password);
    void runJob(const CommandJob& job) noexcept;
    void reportNotAvailable(CommandId command, OwnerWindow owner);
    bool isAvailable(CommandId command) const;

    CUi& m_ui;
    CProtectedItemList m_protectedItems;
    CPasswordState m_password;
    bool m_enableInfoChannels = false;
    bool m_includeInternetMenu = false;
    CommandOperations m_operations;
    CommandAvailability m_available{};

    std::mutex m_workersMutex;
    std::condition_variable m_workersDone;
    std::size_t m_runningWorkers = 0;
};

} // namespace zelt
