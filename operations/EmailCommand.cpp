#include "operations/EmailCommand.h"

#include "operations/EncryptOperation.h"
#include "operations/FileDialogs.h"
#include "operations/FileHelpers.h"
#include "operations/Password.h"
#include "operations/Paths.h"
#include "operations/SelfDecryptBuilder.h"
#include "operations/ZipArchive.h"
#include "operations/detail/OperationSupport.h"
#include "platform/LocalText.h"
#include "platform/Mail.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelt {

namespace {

constexpr std::string_view kMailFolderPrefix = "mail-";

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    // getpwuid_r: commands run on several threads at once.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

// The name the user wants for the archive, or nothing on Cancel. A name is a
// single file name: one with "/" would put the working files and the ZIP
// outside their folders, and mail programs take the attachment inside a
// quoted, comma-separated list where a comma or a quote cannot go (xdg-email
// refuses such a path). Such a name is refused here, with the reason, rather
// than failing silently at the hand-over.
std::optional<std::string> askArchiveName(const OperationContext& context, bool exeForm)
{
    std::string proposed = LocalText("zelt.email.defaultArchiveName", "My Encrypted Files");
    if (exeForm) {
        std::replace(proposed.begin(), proposed.end(), '.', '_');
    }
    for (;;) {
        std::optional<std::string> name = context.ui.emailName(context.owner, proposed);
        if (!name || name->find_first_of(std::string_view("/,'\"\0", 5)) == std::string::npos) {
            return name;
        }
        detail::showBox(context, "zelt.email.badName.text",
                        "The name '%NAME%' cannot be used for the archive: it must not contain a "
                        "slash (/), a comma or a quotation mark.",
                        "zelt.email.badName.caption", "Invalid name", {{"%NAME%", *name}},
                        MessageButtons::Ok, MessageIcon::Error);
        proposed = std::move(*name);
    }
}

// `path` is a real folder (not a link) of this user.
bool isOwnFolder(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid();
}

// Creates the missing levels of `path` with 0700 and makes its last level
// private. False with errno set.
bool ensurePrivateFolder(const std::string& path)
{
    std::string level;
    std::size_t start = 0;
    while (start < path.size()) {
        const std::size_t end = std::min(path.find('/', start + 1), path.size());
        level = path.substr(0, end);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        start = end;
    }
    // The last level must be ours and not a link someone placed to read the
    // attachments or to have them written elsewhere.
    if (!isOwnFolder(path)) {
        errno = EACCES;
        return false;
    }
    return ::chmod(path.c_str(), 0700) == 0;
}

void removeExpiredMailFolders(const std::string& outgoing,
                              std::chrono::system_clock::time_point now)
{
    namespace fs = std::filesystem;
    const auto expiry = std::chrono::system_clock::to_time_t(now - kOutgoingGracePeriod);
    std::error_code error;
    for (fs::directory_iterator it(outgoing, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        struct stat info
        {};
        if (!name.starts_with(kMailFolderPrefix) || ::lstat(it->path().c_str(), &info) != 0 ||
            !S_ISDIR(info.st_mode) || info.st_mtim.tv_sec >= expiry) {
            continue;
        }
        std::error_code ignored; // what cannot go now goes at a later run
        fs::remove_all(it->path(), ignored);
    }
}

void removeMailFolder(const std::string& mailFolder)
{
    std::error_code ignored;
    std::filesystem::remove_all(mailFolder, ignored);
}

struct Produced
{
    CommandOutcome outcome = CommandOutcome::Aborted;
    std::size_t done = 0;
    std::size_t skipped = 0;
};

// Steps 4 to 7 inside the temporary folder `temp`, which the caller removes.
Produced produceAndMail(CUi& ui, OwnerWindow owner, bool exeForm, const std::string& folder,
                        const std::vector<std::string>& entries, const std::string& name,
                        const std::string& temp)
{
    const OperationContext quiet{ui, owner, nullptr};
    const std::string prepareFolder = joinDiskPath(temp, name + "_prepare");
    if (!exeForm && CreateFolderChecked(quiet, prepareFolder, 0700) != StepResult::Done) {
        return {};
    }
    std::optional<CSecretString> entered = ui.newPassword(owner, true, {});
    if (!entered) {
        return {};
    }
    const CPassword password(*entered);
    entered->clear();

    const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(owner);
    status->show();
    const OperationContext context{ui, owner, status.get()};

    Produced produced;
    std::vector<std::string> zipNames;
    std::string zipSource;
    if (exeForm) {
        const std::string exeName = name + ".exe";
        if (!BuildSelfDecryptingExe(context, true, joinDiskPath(temp, exeName), folder, entries,
                                    password)) {
            return {};
        }
        zipNames.push_back(exeName);
        zipSource = temp;
        produced.done = entries.size();
    } else {
        EncryptSettings settings;
        settings.compressed = true;
        settings.baseFolder = folder;
        settings.outputFolder = prepareFolder;
        settings.flatNames = true;
        EncryptProducts products;
        // Cancel between items lets EncryptItems end "normally"; a mail with
        // part of the selection is not what the user asked for.
        if (!EncryptItems(context, entries, password, settings, &products) ||
            status->isCancelled() || products.names.empty()) {
            return {};
        }
        zipNames = std::move(products.names);
        zipSource = prepareFolder;
        produced.done = products.counts.done;
        produced.skipped = products.counts.skipped;
    }

    const std::string mailFolder = prepareOutgoingMail(context, std::chrono::system_clock::now());
    if (mailFolder.empty()) {
        return {};
    }
    const std::string zipPath = joinDiskPath(mailFolder, name + ".zip");
    if (!CreateZip(context, zipPath, zipNames, zipSource)) {
        removeMailFolder(mailFolder);
        return {};
    }
    if (MailAttachment(owner, zipPath) != kMailSuccess) {
        removeMailFolder(mailFolder);
        return {};
    }
    produced.outcome =
        produced.skipped > 0 ? CommandOutcome::SomeSkipped : CommandOutcome::Completed;
    return produced;
}

} // namespace

std::string outgoingMailFolder()
{
    std::string cache;
    if (const char* variable = std::getenv("XDG_CACHE_HOME");
        variable != nullptr && variable[0] == '/') {
        cache = variable;
    } else if (const std::string home = homeFolder(); !home.empty()) {
        cache = joinDiskPath(withoutTrailingSlashes(home), ".cache");
    } else {
        return {};
    }
    return joinDiskPath(withoutTrailingSlashes(cache), "lockmere/outgoing");
}

std::string prepareOutgoingMail(const OperationContext& context,
                                std::chrono::system_clock::time_point now)
{
    const std::string outgoing = outgoingMailFolder();
    std::string mailFolder;
    const StepResult result =
        RetryOrDecide(context, FileErrorBox::CreateFolder, {{"%PATH%", outgoing}}, [&] {
            if (outgoing.empty()) {
                errno = ENOENT;
                return false;
            }
            if (!ensurePrivateFolder(outgoing)) {
                return false;
            }
            removeExpiredMailFolders(outgoing, now);
            std::string pattern = joinDiskPath(outgoing, std::string(kMailFolderPrefix) + "XXXXXX");
            if (::mkdtemp(pattern.data()) == nullptr) {
                return false;
            }
            mailFolder = std::move(pattern);
            return true;
        });
    return result == StepResult::Done ? mailFolder : std::string();
}

int MailAttachment(OwnerWindow /*owner*/, const std::string& attachmentPath)
{
    return sendMailWithAttachment(attachmentPath);
}

CommandOutcome RunEmailCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                               bool exeForm, const std::string& folder,
                               const std::vector<std::string>& items)
{
    const OperationContext context{ui, owner, nullptr};
    std::vector<std::string> entries = items;
    // emailcompressed: no state check, folders expanded, full paths;
    // emailexecompressed: no state check, folders kept, relative entries.
    const ValidationResult validation = ValidateSelection(context, protectedItems, StateCheck::None,
                                                          folder, entries, exeForm, exeForm);
    if (!validation) {
        return CommandOutcome::Aborted;
    }
    const std::optional<std::string> name = askArchiveName(context, exeForm);
    if (!name) {
        return CommandOutcome::Aborted;
    }
    const std::string temp = MakeTempFolder(tempFolderPath());
    if (temp.empty()) {
        return CommandOutcome::Aborted;
    }
    const Produced produced = produceAndMail(ui, owner, exeForm, folder, entries, *name, temp);
    // The working copies go whatever happened; a failure to remove them is
    // shown by the helpers' boxes.
    DeleteFolderTree(context, temp);
    if (produced.outcome == CommandOutcome::Aborted) {
        return CommandOutcome::Aborted;
    }
    ui.commandFinished(produced.done, produced.skipped);
    return !validation.dropped.empty() ? CommandOutcome::SomeSkipped : produced.outcome;
}

} // namespace zelt
