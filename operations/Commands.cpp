/*
 * Carries an encrypt or decrypt request from the user's selection to a CommandOutcome, leaving the
 * work on file contents to EncryptItems and DecryptItems. Both commands open a status dialog,
 * bundle it with the port and the owner into an OperationContext, narrow the selection through
 * validateForCommand, process what is left and let outcomeOf turn the counts into the result.
 * Decryption first settles an output folder for each file. A command keeps its state in local
 * variables, so nothing carries over to the next one.
 */
#include "operations/Commands.h"

#include "operations/DecryptOperation.h"
#include "operations/EncryptOperation.h"
#include "operations/FileDialogs.h"
#include "operations/Paths.h"
#include "operations/detail/CommandSelection.h"
#include "operations/detail/OperationSupport.h"

#include <map>

namespace zelt {

namespace detail {

ValidatedSelection validateForCommand(const OperationContext& context,
                                      const CProtectedItemList& protectedItems,
                                      const SelectionSettings& settings, const std::string& folder,
                                      const std::vector<std::string>& items)
{
    ValidatedSelection selection;
    // The validation works on this copy, and the commands go on with it instead of the caller's
    // list.
    selection.items = items;
    const ValidationResult result =
        ValidateSelection(context, protectedItems, settings.stateCheck, folder, selection.items,
                          settings.includeFolders, settings.relativeOnly);
    selection.valid = result.valid;
    selection.someDropped = !result.dropped.empty();
    return selection;
}

} // namespace detail

namespace {

// Dropped entries are not part of the counts, so they are passed separately: 5 files done, 0
// skipped and one entry dropped reports 5 and 0 to the user but still gives SomeSkipped. An
// aborted run reports no counts.
CommandOutcome outcomeOf(CUi& ui, bool ranToEnd, bool someDropped, const ItemCounts& counts)
{
    if (!ranToEnd) {
        return CommandOutcome::Aborted;
    }
    ui.commandFinished(counts.done, counts.skipped);
    return someDropped || counts.skipped > 0 ? CommandOutcome::SomeSkipped
                                             : CommandOutcome::Completed;
}

// The output folder of a file in a write-protected folder: the chosen folder,
// and below it the sub-folder the file has below the selection's folder (for
// a file outside it, the whole of its folder's path).
std::string outputFolderBelow(const std::string& chosen, const std::string& path,
                              const std::string& selectionFolder)
{
    std::string relative = exactRelativePath(path, withoutTrailingSlashes(selectionFolder));
    // An empty result means the file lies outside the selection's folder.
    if (relative.empty()) {
        relative = path;
    }
    // With "/out" chosen and "/cd" as the selection's folder, "/cd/a/x.zlenc" goes to "/out/a",
    // while "/mnt/b/y.zlenc" from outside goes to "/out/mnt/b".
    std::string subFolder = diskFolderOf(relative);
    while (!subFolder.empty() && subFolder.front() == '/') {
        subFolder.erase(0, 1);
    }
    return subFolder.empty() ? chosen : joinDiskPath(chosen, subFolder);
}

} // namespace

CommandOutcome RunEncryptCommand(CUi& ui, OwnerWindow owner,
                                 const CProtectedItemList& protectedItems, bool compressed,
                                 const std::string& folder, const std::vector<std::string>& items,
                                 const CPassword& password)
{
    // The context holds only a plain pointer to the dialog, so this owner has to outlive every use
    // of the context.
    const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(owner);
    status->show();
    const OperationContext context{ui, owner, status.get()};

    const detail::ValidatedSelection selection =
        detail::validateForCommand(context, protectedItems, kEncryptSelection, folder, items);
    if (!selection.valid) {
        return CommandOutcome::Aborted;
    }
    EncryptSettings settings;
    settings.compressed = compressed;
    settings.wipeSources = true;
    EncryptProducts products;
    const bool ranToEnd = EncryptItems(context, selection.items, password, settings, &products);
    return outcomeOf(ui, ranToEnd, selection.someDropped, products.counts);
}

CommandOutcome RunDecryptCommand(CUi& ui, OwnerWindow owner,
                                 const CProtectedItemList& protectedItems,
                                 const std::string& folder, const std::vector<std::string>& items,
                                 const CPassword& password)
{
    const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(owner);
    status->show();
    const OperationContext context{ui, owner, status.get()};

    const detail::ValidatedSelection selection =
        detail::validateForCommand(context, protectedItems, kDecryptSelection, folder, items);
    if (!selection.valid) {
        return CommandOutcome::Aborted;
    }

    // Runs parallel to selection.items: DecryptItems pairs the two by index, so each pass of the
    // loop below must add exactly one entry or leave the function.
    std::vector<std::string> outputFolders;
    std::string chosen; // asked for at most once per command
    // Whether a folder can be written to is a property of the folder, probed
    // once for all the files selected in it.
    std::map<std::string, bool> writable;
    // All folders are settled before the first file is decrypted, so leaving from inside this loop
    // leaves every encrypted file as it was.
    for (const std::string& path : selection.items) {
        const std::string folderOfPath = containingFolderOf(path);
        const auto known = writable.find(folderOfPath);
        const bool canWrite =
            known != writable.end()
                ? known->second
                : writable.emplace(folderOfPath, !IsFolderWriteProtected(folderOfPath))
                      .first->second;
        if (canWrite) {
            // An empty entry stands for the file's own folder, and only then does DecryptItems
            // delete the encrypted file.
            outputFolders.emplace_back();
            continue;
        }
        if (chosen.empty()) {
            const auto answer =
                ui.outputFolder(owner, [&ui](const std::string& entry, OwnerWindow dialog) {
                    return checkOutputFolder(ui, entry, dialog);
                });
            if (!answer) {
                return CommandOutcome::Aborted;
            }
            chosen = withoutTrailingSlashes(*answer);
        }
        std::string output = outputFolderBelow(chosen, path, folder);
        const StepResult ensured = EnsureFolder(context, output);
        if (ensured != StepResult::Done) {
            return ensured == StepResult::Aborted ? CommandOutcome::Aborted
                                                  : CommandOutcome::SomeSkipped;
        }
        outputFolders.push_back(std::move(output));
    }

    ItemCounts counts;
    const bool ranToEnd = DecryptItems(context, selection.items, outputFolders, password, &counts);
    return outcomeOf(ui, ranToEnd, selection.someDropped, counts);
}

} // namespace zelt
