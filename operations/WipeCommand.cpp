#include "operations/Commands.h"
#include "operations/FileDialogs.h"
#include "operations/Paths.h"
#include "operations/QuestionKeys.h"
#include "operations/WipeLimitations.h"
#include "operations/detail/CommandSelection.h"
#include "operations/detail/OperationSupport.h"
#include "platform/LocalText.h"

#include <filesystem>
#include <sys/stat.h>

namespace zelt {

namespace {

// Entries listed in the confirmation; the rest is summed up as "...".
constexpr std::size_t kListedEntries = 20;

struct WipeEntry
{
    std::string path;
    bool folder = false;
    bool kept = false; // a folder that must stay because something inside it stays
};

// Whether the entry itself is a folder; a link to a folder is not one.
bool isRealFolder(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whether the folder still holds anything; an unreadable folder counts as
// empty, so that its removal reports why it failed.
bool holdsEntries(const std::string& folder)
{
    std::error_code error;
    const std::filesystem::directory_iterator listing(folder, error);
    return !error && listing != std::filesystem::directory_iterator();
}

// Keeps every folder of the list that holds `path`, at any depth.
void keepFoldersAbove(std::vector<WipeEntry>& entries, const std::string& path)
{
    for (WipeEntry& entry : entries) {
        if (entry.folder && !RelativePath(path, entry.path).empty()) {
            entry.kept = true;
        }
    }
}

bool confirmWipe(const OperationContext& context, const std::vector<WipeEntry>& entries)
{
    std::string text = LocalText(kWipeConfirmationKey,
                                 "Really wipe these files?\n\nCAUTION: If you proceed then these "
                                 "files will be lost forever!!!");
    text += "\n\n";
    for (std::size_t index = 0; index < entries.size() && index < kListedEntries; ++index) {
        text += entries[index].path;
        text += '\n';
    }
    if (entries.size() > kListedEntries) {
        text += "...\n";
    }
    // Enter alone must not wipe: the default is No.
    return context.ui.messageBoxWithDefault(context.owner, kWipeConfirmationKey, text,
                                            LocalText("zelt.reallyWipe.caption", "Really wipe?"),
                                            MessageButtons::YesNo, MessageIcon::Warning,
                                            MessageAnswer::No) == MessageAnswer::Yes;
}

// Overwriting in place does not reach every former copy on every storage.
// The first file where that is so is named in a warning of its own; it
// informs and asks nothing, so that unattended front ends still wipe.
void warnAboutLimitations(const OperationContext& context, const std::vector<WipeEntry>& entries)
{
    for (const WipeEntry& entry : entries) {
        if (entry.folder) {
            continue;
        }
        const WipeLimitations limitations = wipeLimitationsOf(entry.path);
        if (limitations.any()) {
            context.ui.messageBox(context.owner, kWipeWarningKey,
                                  wipeWarningText(entry.path, limitations), wipeWarningCaption(),
                                  MessageButtons::Ok, MessageIcon::Warning);
            return;
        }
    }
}

} // namespace

CommandOutcome RunWipeCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                              const std::string& folder, const std::vector<std::string>& items)
{
    const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(owner);
    status->show();
    const OperationContext context{ui, owner, status.get()};

    const detail::ValidatedSelection selection =
        detail::validateForCommand(context, protectedItems, kWipeSelection, folder, items);
    if (!selection.valid) {
        return CommandOutcome::Aborted;
    }
    std::vector<WipeEntry> entries;
    entries.reserve(selection.items.size());
    for (const std::string& path : selection.items) {
        entries.push_back({path, isRealFolder(path)});
    }

    warnAboutLimitations(context, entries);
    if (!confirmWipe(context, entries)) {
        return CommandOutcome::Aborted;
    }

    const auto entryCount = static_cast<double>(entries.size());
    bool skippedAny = selection.someDropped;
    for (const WipeEntry& entry : entries) {
        if (entry.folder) {
            continue;
        }
        if (hasOtherNames(entry.path)) {
            detail::showBox(context, "zelt.hardLinked.wipeText",
                            "The file '%FILE%' has other names (hard links). Wiping it would "
                            "destroy the data under those names too. It will be left as it is.",
                            "zelt.Error.caption", "Error", {{"%FILE%", entry.path}},
                            MessageButtons::Ok, MessageIcon::Error);
            skippedAny = true;
            keepFoldersAbove(entries, entry.path);
            continue;
        }
        status->beginAction(detail::localTextWith("zelt.Status.wipingFile",
                                                  "Wiping file '%FILE%'...", "%FILE%", entry.path),
                            1.0, entryCount);
        const StepResult wiped = DeleteFileChecked(context, entry.path, true);
        status->endAction();
        if (wiped == StepResult::Aborted) {
            return CommandOutcome::Aborted;
        }
        if (wiped == StepResult::Skipped) {
            skippedAny = true;
            keepFoldersAbove(entries, entry.path);
        }
    }
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!entry->folder || entry->kept) {
            continue;
        }
        // Entries the selection dropped (links, FIFOs, ...) stay, and so does
        // their folder, as for a kept file: there is nothing to ask.
        if (holdsEntries(entry->path)) {
            skippedAny = true;
            keepFoldersAbove(entries, entry->path);
            continue;
        }
        status->beginAction(detail::localTextWith("zelt.Status.deletingFolder",
                                                  "Deleting folder '%PATH%'...", "%PATH%",
                                                  entry->path),
                            1.0, entryCount);
        const StepResult removed = RemoveFolderChecked(context, entry->path);
        status->endAction();
        if (removed == StepResult::Aborted) {
            return CommandOutcome::Aborted;
        }
        if (removed == StepResult::Skipped) {
            skippedAny = true;
            keepFoldersAbove(entries, entry->path);
        }
    }
    return skippedAny ? CommandOutcome::SomeSkipped : CommandOutcome::Completed;
}

} // namespace zelt
