#include "app/Application.h"

#include "operations/FileHelpers.h"
#include "platform/LocalText.h"
#include "platform/Settings.h"

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zelt {

namespace {

struct CommandRow
{
    std::size_t index;
    const char* id;
    const char* nameKey;
    const char* nameDefault;
    const char* helpKey;
    const char* helpDefault;
    bool needsSelection;
    bool needsPassword;
    bool runsOnWorker;
};

// The table in the order it has always been built; each row names its index.
constexpr std::array<CommandRow, kCommandCount> kCommandRows{{
    {kCommandEncrypt, "encrypt", "zelt.Command.Encrypt.Name", "Encrypt",
     "zelt.Command.Encrypt.Help", "Encrypts the selected files and deletes the original.", true,
     true, true},
    {kCommandEncryptCompressed, "encryptcompressed", "zelt.Command.EncryptCompressed.Name",
     "Compress and encrypt", "zelt.Command.EncryptCompressed.Help",
     "Compresses and encrypts the selected files and deletes the original.", true, true, true},
    {kCommandDecrypt, "decrypt", "zelt.Command.Decrypt.Name", "Decrypt (and decompress)",
     "zelt.Command.Decrypt.Help",
     "Decrypts the selected files (and decompresses them if they were compressed on "
     "encryption).",
     true, true, true},
    {kCommandWipe, "wipe", "zelt.Command.Wipe.Name", "Wipe", "zelt.Command.Wipe.Help",
     "Deletes the selected files in a secure way.", true, false, true},
    {kCommandEncryptExe, "encryptexe", "zelt.Command.EncryptAsExe.Name", "Encrypt as EXE",
     "zelt.Command.EncryptAsExe.Help",
     "Encrypts the selected files into a single self-decrypting .EXE file.", true, false, true},
    {kCommandEncryptExeCompressed, "encryptexecompressed",
     "zelt.Command.EncryptAsExeCompressed.Name", "Compress and encrypt as EXE",
     "zelt.Command.EncryptAsExeCompressed.Help",
     "Compresses and encrypts the selected files into a single self-decrypting .EXE file.", true,
     false, true},
    {kCommandEncryptDisc, "encryptdisc", "zelt.Command.EncryptDisc.Name", "Encrypt to %DISCTYPES%",
     "zelt.Command.EncryptDisc.Help",
     "Encrypts the selected files and burns them to a %DISCTYPES%.", true, true, true},
    {kCommandEncryptDiscCompressed, "encryptdisccompressed",
     "zelt.Command.EncryptDiscCompressed.Name", "Compress and encrypt to %DISCTYPES%",
     "zelt.Command.EncryptDiscCompressed.Help",
     "Compresses and encrypts the selected files and burns them to a %DISCTYPES%.", true, true,
     true},
    {kCommandEncryptExeDisc, "encryptexedisc", "zelt.Command.EncryptExeToDisc.Name",
     "Encrypt as EXE to %DISCTYPES%", "zelt.Command.EncryptExeToDisc.Help",
     "Encrypts the selected files into a single self-decrypting .EXE file and burns it to "
     "%DISCTYPES%.",
     true, false, true},
    {kCommandEncryptExeDiscCompressed, "encryptexedisccompressed",
     "zelt.Command.EncryptExeToDiscCompressed.Name", "Compress and encrypt as EXE to %DISCTYPES%",
     "zelt.Command.EncryptExeToDiscCompressed.Help",
     "Compresses and encrypts the selected files into a single self-decrypting .EXE file and "
     "burns it to %DISCTYPES%.",
     true, false, true},
    {kCommandChangePassword, "changepassword", "zelt.Command.EnterNewPassword.Name",
     "Enter a new password", "zelt.Command.EnterNewPassword.Help",
     "Changes the password that is used to encrypt and decrypt files from now on.", false, false,
     false},
    {kCommandEmailExeCompressed, "emailexecompressed", "zelt.Command.EmailExeCompressed.Name",
     "Encrypt as zipped EXE and send via email", "zelt.Command.EmailExeCompressed.Help",
     "Encrypts and compresses the selected files into a single self-decrypting .EXE file, "
     "wraps the .EXE in a .ZIP file and then opens an email with the ZIP file as attachment.",
     true, false, true},
    {kCommandEmailCompressed, "emailcompressed", "zelt.Command.EmailCompressed.Name",
     "Encrypt, compress and send via email", "zelt.Command.EmailCompressed.Help",
     "Encrypts and compresses the selected files, puts them in a .ZIP file and then opens an "
     "email with the ZIP file as attachment.",
     true, false, true},
}};

// Every index exactly once, so that no row is left empty or filled twice.
constexpr bool coversEveryCommandOnce()
{
    std::array<bool, kCommandCount> seen{};
    for (const CommandRow& row : kCommandRows) {
        if (row.id == nullptr || row.index >= kCommandCount || seen.at(row.index)) {
            return false;
        }
        seen.at(row.index) = true;
    }
    return true;
}
static_assert(coversEveryCommandOnce());

std::atomic<CApplication*> s_current{nullptr};

} // namespace

// One worker-thread run: everything the operation needs, copied, so that the
// caller may change or drop its own copies at once.
struct CApplication::CommandJob
{
    std::size_t index;
    std::string folder;
    std::vector<std::string> items;
    OwnerWindow owner;
    CPassword password; // zeroed when the job is destroyed
};

CommandOperations CommandOperations::standard()
{
    return {.encrypt = RunEncryptCommand, .decrypt = RunDecryptCommand, .wipe = RunWipeCommand};
}

CApplication::CApplication(CUi& ui)
    : CApplication(ui, CProtectedItemList::forThisSystem(), CommandOperations::standard())
{}

CApplication::CApplication(CUi& ui, CProtectedItemList protectedItems, CommandOperations operations)
    : m_ui(ui), m_protectedItems(std::move(protectedItems)),
      m_discTypes(std::string("CD") + "/DVD"), m_operations(std::move(operations))
{
    for (const CommandRow& row : kCommandRows) {
        CommandInfo& info = m_commands.at(row.index);
        info.id = row.id;
        info.name = ReplaceAll(LocalText(row.nameKey, row.nameDefault), "%DISCTYPES%", m_discTypes);
        info.help = ReplaceAll(LocalText(row.helpKey, row.helpDefault), "%DISCTYPES%", m_discTypes);
        info.needsSelection = row.needsSelection;
        info.needsPassword = row.needsPassword;
        info.runsOnWorker = row.runsOnWorker;
    }
    m_enableInfoChannels = readSettingNumber(SettingsHive::Machine, kSettingEnableInfoChannels,
                                             kDefaultEnableInfoChannels) != 0;
    m_includeInternetMenu = readSettingNumber(SettingsHive::Machine, kSettingIncludeInternetMenu,
                                              kDefaultIncludeInternetMenu) != 0;
    s_current.store(this);
}

CApplication::~CApplication()
{
    waitForWorkers();
    CApplication* self = this;
    s_current.compare_exchange_strong(self, nullptr);
}

CApplication* CApplication::current()
{
    return s_current.load();
}

const CommandInfo& CApplication::command(std::size_t index) const
{
    return m_commands.at(index);
}

std::optional<std::size_t> CApplication::findCommand(std::string_view id) const
{
    for (std::size_t index = 0; index < kCommandCount; ++index) {
        if (m_commands[index].id == id) {
            return index;
        }
    }
    return std::nullopt;
}

bool CApplication::isAvailable(std::size_t index)
{
    switch (index) {
    case kCommandEncrypt:
    case kCommandEncryptCompressed:
    case kCommandDecrypt:
    case kCommandWipe:
    case kCommandChangePassword:
        return true;
    default:
        return false;
    }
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

void CApplication::reportNotAvailable(std::size_t index, OwnerWindow owner)
{
    m_ui.messageBox(owner, "zelt.commandNotAvailable.text",
                    ReplaceAll(LocalText("zelt.commandNotAvailable.text",
                                         "The command \"%COMMAND%\" is not available in this "
                                         "version yet."),
                               "%COMMAND%", m_commands[index].name),
                    LocalText("zelt.commandNotAvailable.caption", "Not available"),
                    MessageButtons::Ok, MessageIcon::Information);
}

CommandOutcome CApplication::runOperation(std::size_t index, const std::string& folder,
                                          const std::vector<std::string>& items, OwnerWindow owner,
                                          const CPassword& password)
{
    switch (index) {
    case kCommandEncrypt:
    case kCommandEncryptCompressed:
        return m_operations.encrypt(m_ui, owner, m_protectedItems,
                                    index == kCommandEncryptCompressed, folder, items, password);
    case kCommandDecrypt:
        return m_operations.decrypt(m_ui, owner, m_protectedItems, folder, items, password);
    case kCommandWipe:
        return m_operations.wipe(m_ui, owner, m_protectedItems, folder, items);
    case kCommandChangePassword:
        return EnterPassword(owner, false) ? CommandOutcome::Completed : CommandOutcome::Aborted;
    default:
        reportNotAvailable(index, owner);
        return CommandOutcome::Aborted;
    }
}

CommandOutcome CApplication::runCommand(std::size_t index, const std::string& folder,
                                        const std::vector<std::string>& items, OwnerWindow owner)
{
    if (index >= kCommandCount) {
        return CommandOutcome::Aborted;
    }
    // A command that cannot run asks for nothing first.
    if (isAvailable(index) && m_commands[index].needsPassword && !EnsurePassword(owner)) {
        return CommandOutcome::Aborted;
    }
    return runOperation(index, folder, items, owner, m_password.password());
}

void CApplication::runCommandOnWorker(std::size_t index, const std::string& folder,
                                      const std::vector<std::string>& items, OwnerWindow owner)
{
    if (index >= kCommandCount) {
        return;
    }
    if (!m_commands[index].runsOnWorker || !isAvailable(index)) {
        runCommand(index, folder, items, owner);
        return;
    }
    if (m_commands[index].needsPassword && !EnsurePassword(owner)) {
        return;
    }
    auto job = std::make_unique<CommandJob>(
        CommandJob{index, folder, items, owner, m_password.password()});
    {
        const std::lock_guard lock(m_workersMutex);
        ++m_runningWorkers;
    }
    try {
        std::thread([this, job = std::move(job)] { runJob(*job); }).detach();
    } catch (const std::system_error&) {
        // No thread could be started: the command does not run, as before
        // when a thread failed to start; the count must not wait for it.
        const std::lock_guard lock(m_workersMutex);
        --m_runningWorkers;
        m_workersDone.notify_all();
    }
}

void CApplication::runJob(const CommandJob& job) noexcept
{
    const auto reportFailure = [&](std::string_view message) {
        m_ui.messageBox(job.owner, "zelt.workerError.text",
                        ReplaceAll(ReplaceAll(LocalText("zelt.workerError.text",
                                                        "The command \"%COMMAND%\" stopped "
                                                        "because of an unexpected error:\n\n%MSG%"),
                                              "%COMMAND%", m_commands[job.index].name),
                                   "%MSG%", message),
                        LocalText("zelt.FatalError.Caption", "Fatal Error"), MessageButtons::Ok,
                        MessageIcon::Error);
    };
    try {
        try {
            runOperation(job.index, job.folder, job.items, job.owner, job.password);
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
    m_workersDone.notify_all();
}

void CApplication::waitForWorkers()
{
    std::unique_lock lock(m_workersMutex);
    m_workersDone.wait(lock, [this] { return m_runningWorkers == 0; });
}

CommandOutcome CApplication::runDirectDecryption(const std::string& path)
{
    if (!startInfoChannels(nullptr)) {
        return CommandOutcome::Aborted;
    }
    const PathParts parts = SplitPath(path);
    if (parts.name.empty()) {
        return CommandOutcome::Aborted;
    }
    std::optional<CSecretString> entered = m_ui.decryptPassword(nullptr);
    if (!entered) {
        return CommandOutcome::Aborted;
    }
    const CPassword password(*entered);
    entered->clear();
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
