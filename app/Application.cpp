/*
 * Runs commands for the front end, on the calling thread or on detached workers, around one shared
 * current password. A command passes the table check, then the password step, then a single
 * dispatcher that picks the bound operation; both ways of running meet in that dispatcher. Workers
 * get a private job with copied input, and a counter under a mutex stands in for joining them.
 * Password dialogs for the current password stay on the calling thread, so workers never touch the
 * stored password. Direct decryption goes its own way, with a password that is not stored.
 */
#include "app/Application.h"

#include "operations/DiscCommand.h"
#include "operations/EmailCommand.h"
#include "operations/FileHelpers.h"
#include "operations/OperationContext.h"
#include "operations/Paths.h"
#include "operations/SelfDecryptBuilder.h"
#include "platform/LocalText.h"
#include "platform/Settings.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zelt {

// One worker-thread run: everything the operation needs, copied, so that the
// caller may change or drop its own copies at once.
struct CApplication::CommandJob
{
    // The job is owned by the thread's closure and is destroyed only after the worker count has
    // dropped. It must therefore hold copies, not references into the application object.
    CommandId command;
    std::string folder;
    std::vector<std::string> items;
    OwnerWindow owner;
    CPassword password; // zeroed when the job is destroyed
};

CommandOperations CommandOperations::standard()
{
    // The entries that take two neighbouring flags, as disc does with compressed and exeForm,
    // depend on argument order alone, since swapped bools still compile.
    return {.encrypt = RunEncryptCommand,
            .decrypt = RunDecryptCommand,
            .wipe = RunWipeCommand,
            .selfDecrypt = RunExeCommand,
            .email = RunEmailCommand,
            .disc = [](CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                       bool compressed, bool exeForm, const std::string& folder,
                       const std::vector<std::string>& items, const CPassword& password) {
                return RunDiscCommand(ui, owner, protectedItems, compressed, exeForm, folder, items,
                                      password);
            }};
}

CommandAvailability tableAvailability()
{
    // Starts with every slot false, and each table row then sets the slot of its own command.
    CommandAvailability available{};
    for (const CommandInfo& info : commandTable()) {
        available.at(indexOf(info.command)) = info.available;
    }
    return available;
}

CApplication::CApplication(CUi& ui)
    : CApplication(ui, CProtectedItemList::forThisSystem(), CommandOperations::standard())
{}

CApplication::CApplication(CUi& ui, CProtectedItemList protectedItems, CommandOperations operations,
                           CommandAvailability available)
    : m_ui(ui), m_protectedItems(std::move(protectedItems)), m_operations(std::move(operations)),
      m_available(available)
{
    // Any value other than 0 counts as on, here and for the menu switch below. Both are read only
    // here, so a later change of the setting needs a new object.
    m_enableInfoChannels = readSettingNumber(SettingsHive::Machine, kSettingEnableInfoChannels,
                                             kDefaultEnableInfoChannels) != 0;
    m_includeInternetMenu = readSettingNumber(SettingsHive::Machine, kSettingIncludeInternetMenu,
                                              kDefaultIncludeInternetMenu) != 0;
}

CApplication::~CApplication()
{
    // This must finish before any member is destroyed, because workers still use the port, the
    // protected items, the operations and the mutex. It blocks for as long as the longest running
    // command.
    waitForWorkers();
}

ValidationResult CApplication::validateSelection(OwnerWindow owner, StateCheck stateCheck,
                                                 const std::string& folder,
                                                 std::vector<std::string>& items,
                                                 bool includeFolders, bool relativeOnly) const
{
    return ValidateSelection(OperationContext{m_ui, owner}, m_protectedItems, stateCheck, folder,
                             items, includeFolders, relativeOnly);
}

bool CApplication::EnsurePassword(OwnerWindow owner)
{
    return zelt::EnsurePassword(m_password, m_ui, owner);
}

bool CApplication::EnterPassword(OwnerWindow owner, bool startUpMode)
{
    return zelt::EnterPassword(m_password, m_ui, owner, startUpMode);
}

bool CApplication::startInfoChannels(OwnerWindow /*owner*/)
{
    return true;
}

bool CApplication::hasInfoChannels() const
{
    return false;
}

void CApplication::configureInfoChannels(OwnerWindow /*owner*/) {}

void CApplication::reportNotAvailable(CommandId command, OwnerWindow owner)
{
    // The name is put in after the translation is looked up, so a translated sentence may place
    // %COMMAND% wherever its grammar needs it.
    m_ui.messageBox(owner, "zelt.commandNotAvailable.text",
                    ReplaceAll(LocalText("zelt.commandNotAvailable.text",
                                         "The command \"%COMMAND%\" is not available in this "
                                         "version yet."),
                               "%COMMAND%", commandName(command)),
                    LocalText("zelt.commandNotAvailable.caption", "Not available"),
                    MessageButtons::Ok, MessageIcon::Information);
}

bool CApplication::isAvailable(CommandId command) const
{
    // A command needs both its availability flag and a bound operation. The at() call throws for
    // an index outside the array, so callers reject values that are no command first.
    if (!m_available.at(indexOf(command))) {
        return false;
    }
    switch (command) {
    case CommandId::Encrypt:
    case CommandId::EncryptCompressed:
        return static_cast<bool>(m_operations.encrypt);
    case CommandId::Decrypt:
        return static_cast<bool>(m_operations.decrypt);
    case CommandId::Wipe:
        return static_cast<bool>(m_operations.wipe);
    case CommandId::EncryptExe:
    case CommandId::EncryptExeCompressed:
        return static_cast<bool>(m_operations.selfDecrypt);
    case CommandId::EmailCompressed:
    case CommandId::EmailExeCompressed:
        return static_cast<bool>(m_operations.email);
    case CommandId::EncryptDisc:
    case CommandId::EncryptDiscCompressed:
    case CommandId::EncryptExeDisc:
    case CommandId::EncryptExeDiscCompressed:
        return static_cast<bool>(m_operations.disc);
    // Needs no bound operation, since the dispatcher handles it with the object's own password
    // dialog.
    case CommandId::ChangePassword:
        return true;
    }
    return false;
}

CommandOutcome CApplication::runOperation(CommandId command, const std::string& folder,
                                          const std::vector<std::string>& items, OwnerWindow owner,
                                          const CPassword& password)
{
    // The check sits in the dispatcher so that both ways of running report an unavailable command
    // alike. It also keeps the calls below from invoking an empty std::function, which would throw
    // std::bad_function_call.
    if (!isAvailable(command)) {
        reportNotAvailable(command, owner);
        return CommandOutcome::Aborted;
    }
    switch (command) {
    case CommandId::Encrypt:
    case CommandId::EncryptCompressed:
        return m_operations.encrypt(m_ui, owner, m_protectedItems,
                                    command == CommandId::EncryptCompressed, folder, items,
                                    password);
    case CommandId::Decrypt:
        return m_operations.decrypt(m_ui, owner, m_protectedItems, folder, items, password);
    // Wiping takes no password, so the one passed in is ignored here, as it is for the EXE and
    // email forms.
    case CommandId::Wipe:
        return m_operations.wipe(m_ui, owner, m_protectedItems, folder, items);
    case CommandId::EncryptExe:
    case CommandId::EncryptExeCompressed:
        return m_operations.selfDecrypt(m_ui, owner, m_protectedItems,
                                        command == CommandId::EncryptExeCompressed, folder, items);
    case CommandId::EncryptDisc:
    case CommandId::EncryptDiscCompressed:
    case CommandId::EncryptExeDisc:
    case CommandId::EncryptExeDiscCompressed:
        // The two flags split four commands: EncryptDiscCompressed gives compressed true and
        // exeForm false, EncryptExeDisc gives false and true, and EncryptExeDiscCompressed gives
        // true for both.
        return m_operations.disc(m_ui, owner, m_protectedItems,
                                 command == CommandId::EncryptDiscCompressed ||
                                     command == CommandId::EncryptExeDiscCompressed,
                                 command == CommandId::EncryptExeDisc ||
                                     command == CommandId::EncryptExeDiscCompressed,
                                 folder, items, password);
    case CommandId::EmailCompressed:
    case CommandId::EmailExeCompressed:
        return m_operations.email(m_ui, owner, m_protectedItems,
                                  command == CommandId::EmailExeCompressed, folder, items);
    case CommandId::ChangePassword:
        // This writes the stored password, so the command must stay on the calling thread; its
        // table row must not ask for a worker.
        return EnterPassword(owner, false) ? CommandOutcome::Completed : CommandOutcome::Aborted;
    }
    return CommandOutcome::Aborted;
}

CommandOutcome CApplication::runCommand(CommandId command, const std::string& folder,
                                        const std::vector<std::string>& items, OwnerWindow owner)
{
    // Has to come before commandInfo, whose at() would throw for an index outside the table.
    if (!commandAt(indexOf(command))) {
        return CommandOutcome::Aborted;
    }
    const CommandInfo& info = commandInfo(command);
    // A command that cannot run asks for nothing first.
    if (isAvailable(command) && info.needsPassword && !EnsurePassword(owner)) {
        return CommandOutcome::Aborted;
    }
    // Passes the stored password by reference without a copy, which works because the operation
    // ends before this call returns.
    return runOperation(command, folder, items, owner, m_password.password());
}

void CApplication::runCommandOnWorker(CommandId command, const std::string& folder,
                                      const std::vector<std::string>& items, OwnerWindow owner)
{
    if (!commandAt(indexOf(command))) {
        return;
    }
    const CommandInfo& info = commandInfo(command);
    // An unavailable command also goes through runCommand, which asks for no password and lets the
    // dispatcher show the report.
    if (!info.runsOnWorker || !isAvailable(command)) {
        runCommand(command, folder, items, owner);
        return;
    }
    if (info.needsPassword && !EnsurePassword(owner)) {
        return;
    }
    // The job is built before the count goes up, so running out of memory here leaves no worker
    // counted that never started.
    auto job = std::make_unique<CommandJob>(
        CommandJob{command, folder, items, owner, m_password.password()});
    {
        const std::lock_guard lock(m_workersMutex);
        // Counted before the thread exists. If the worker counted itself, waitForWorkers could see
        // 0 in between and let the object be destroyed under it.
        ++m_runningWorkers;
    }
    try {
        // A detached thread cannot be joined, so the count is the only sign that it is done. The
        // closure owns the job and frees it when the thread ends.
        std::thread([this, job = std::move(job)] { runJob(*job); }).detach();
    } catch (const std::system_error&) {
        // No thread could be started: the command does not run, as before
        // when a thread failed to start; the count must not wait for it.
        const std::lock_guard lock(m_workersMutex);
        --m_runningWorkers;
        m_workersDone.notify_all();
    }
}

// Nothing may escape a thread function, or std::terminate ends the process. The inner try turns a
// failed operation into an error box, and the outer one covers a failure of the box itself. Either
// way control reaches the count at the end, without which the destructor would wait forever.
void CApplication::runJob(const CommandJob& job) noexcept
{
    const auto reportFailure = [&](std::string_view message) {
        // The command name goes in first and the message last, so a %COMMAND% that happens to
        // stand in the error text is shown as it is.
        m_ui.messageBox(job.owner, "zelt.workerError.text",
                        ReplaceAll(ReplaceAll(LocalText("zelt.workerError.text",
                                                        "The command \"%COMMAND%\" stopped "
                                                        "because of an unexpected error:\n\n%MSG%"),
                                              "%COMMAND%", commandName(job.command)),
                                   "%MSG%", message),
                        LocalText("zelt.FatalError.Caption", "Fatal Error"), MessageButtons::Ok,
                        MessageIcon::Error);
    };
    try {
        try {
            runOperation(job.command, job.folder, job.items, job.owner, job.password);
        } catch (const std::exception& error) {
            reportFailure(error.what());
        } catch (...) {
            reportFailure("?");
        }
    } catch (...) {
        // Even the box failed (no memory): the worker ends quietly rather
        // than taking the whole process with it.
    }
    const std::lock_guard lock(m_workersMutex);
    --m_runningWorkers;
    // Notifying with the lock held keeps the waiter from returning, and the destructor from
    // freeing the condition variable, until this call is over.
    m_workersDone.notify_all();
}

void CApplication::waitForWorkers()
{
    std::unique_lock lock(m_workersMutex);
    // The condition returns at once when the count is 0 and goes back to waiting after a spurious
    // wake-up.
    m_workersDone.wait(lock, [this] { return m_runningWorkers == 0; });
}

CommandOutcome CApplication::runDirectDecryption(const std::string& path)
{
    if (!startInfoChannels(nullptr)) {
        return CommandOutcome::Aborted;
    }
    // For "C:\docs\a.txt" the name is a.txt and the run goes on; "C:\docs\" has no name and ends
    // before any dialog.
    const PathParts parts = SplitPath(path);
    if (parts.name.empty()) {
        return CommandOutcome::Aborted;
    }
    std::optional<CSecretString> entered = m_ui.decryptPassword(nullptr);
    if (!entered) {
        return CommandOutcome::Aborted;
    }
    const CPassword password(*entered);
    // The typed text has served its purpose once the password is built, so it is cleared before
    // the decryption, which may take long.
    entered->clear();
    // Calls the operation directly, past the dispatcher and its availability check. The single
    // item is the full path, not just the name.
    const CommandOutcome outcome =
        m_operations.decrypt(m_ui, nullptr, m_protectedItems, parts.folder, {path}, password);
    if (outcome == CommandOutcome::Completed) {
        m_ui.messageBox(nullptr, "zelt.decryptDone.text",
                        LocalText("zelt.decryptDone.text", "Decryption successful."),
                        LocalText("zelt.decryptDone.caption", "Done."), MessageButtons::Ok,
                        MessageIcon::Information);
    }
    return outcome;
}

} // namespace zelt
