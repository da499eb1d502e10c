/*
 * Builds one executable that carries an encrypted container together with the programs needed to
 * open it. RunExeCommand cleans the selection, asks for a name and a password and hands both to
 * BuildSelfDecryptingExe, which writes everything to a temporary file. WriteExeHead fills the
 * front of that file, using PackFileIntoExe for each helper, and the container is added behind it.
 * The size of the finished head is the container's offset, so nothing may be added to the head
 * once that size is taken. The file is locked, made executable and verified before it takes its
 * final name.
 */
#include "operations/SelfDecryptBuilder.h"

#include "container/FileDescriptor.h"
#include "container/SelfDecryptLayout.h"
#include "operations/EncryptOperation.h"
#include "operations/FileDialogs.h"
#include "operations/NameProposals.h"
#include "operations/Paths.h"
#include "operations/SafeOutput.h"
#include "operations/detail/OperationSupport.h"
#include "platform/HelperFiles.h"
#include "platform/LocalText.h"

#include <array>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <span>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelt {

namespace {

constexpr std::string_view kErrorCaptionKey = "zelt.Error.caption";
constexpr std::string_view kErrorCaption = "Error";
constexpr std::string_view kExtractorName = "unsealstart";
// The helper's name on disk only; inside the program its record is stored as
// kSelfDecryptStartName.
constexpr std::string_view kUnsealerName = "unsealer";

void showInternalError(const OperationContext& context, std::string_view message)
{
    detail::showBox(context, "zelt.internalError.text", "Internal error (%MSG%).",
                    kErrorCaptionKey, kErrorCaption, {{"%MSG%", message}}, MessageButtons::Ok,
                    MessageIcon::Error);
}

void showSaveError(const OperationContext& context, const std::string& exePath,
                   const std::error_code& error)
{
    detail::showBox(context, "zelt.exe.saveError.text",
                    "The self-decrypting program '%FILE%' could not be saved:\n%REASON%",
                    kErrorCaptionKey, kErrorCaption,
                    {{"%FILE%", exePath}, {"%REASON%", error.message()}}, MessageButtons::Ok,
                    MessageIcon::Error);
}

// Reads errno, so it must be called straight after the failing system call, before anything else
// can overwrite the value.
std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Holds the finished program under its temporary name until it takes its
// final one: the container writer replaced the file at that name, and a
// clean-up run in the same folder must see it held. Makes it executable as
// a new program would be and flushes it.
bool holdAndMakeExecutable(const std::string& path, korarc::CFileDescriptor& held,
                           std::error_code& error)
{
    // O_NOFOLLOW makes the open fail if a symbolic link stands at the temporary name, so the mode
    // change below cannot reach some other file.
    held = korarc::CFileDescriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {};
    // The tests stop at the first failure, which leaves errno describing that call. LOCK_NB
    // reports a lock held elsewhere as an error instead of waiting for it.
    if (!held.isOpen() || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstat(held.get(), &info) != 0) {
        error = lastError();
        return false;
    }
    // The type is read from the open descriptor, so it describes the very file that is locked. No
    // system call has failed here and errno means nothing, hence the explicit error code.
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    // Clears the umask's bits from 0777: a umask of 022 gives 0755. The flush follows the mode
    // change so that it covers the contents and the new mode together.
    if (::fchmod(held.get(), 0777 & ~currentUmask()) != 0 || ::fsync(held.get()) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

// Flushes the folder itself, because a rename changes the folder's entries and flushing the file
// alone does not make its new name durable.
bool syncFolder(const std::string& folder, std::error_code& error)
{
    const korarc::CFileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.isOpen() || ::fsync(fd.get()) != 0) {
        error = lastError();
        return false;
    }
    return true;
}

} // namespace

// Checks run from cheap to costly: the name before the source is opened, the size before memory is
// reserved for it. The record is completed in memory and then written in one go, so a file that
// cannot be read or compressed adds nothing to the program.
bool PackFileIntoExe(const OperationContext& context, CFile& exe, const std::string& exePath,
                     const std::string& sourcePath, std::string_view storedName)
{
    const std::string name = storedName.empty() ? diskNameOf(sourcePath) : std::string(storedName);
    if (!korarc::isAllowedPackedName(name)) {
        showInternalError(context, "the name '" + name + "' cannot be packed");
        return false;
    }
    CFile source;
    if (OpenFileChecked(context, source, sourcePath, FileAccess::Read, kShareRead,
                        FileCreation::OpenExisting) != StepResult::Done) {
        return false;
    }
    const std::int64_t size = FileSize(source);
    if (size < 0) {
        return false;
    }
    // The cast cannot turn a negative size into a huge one, since negative sizes have already
    // returned.
    if (static_cast<std::uint64_t>(size) > korarc::kMaxPackedFileSize) {
        detail::showBox(context, "zelt.exe.packedFileTooLarge.text",
                        "The file '%FILE%' is too large to be carried by a self-decrypting "
                        "program.",
                        kErrorCaptionKey, kErrorCaption, {{"%FILE%", sourcePath}},
                        MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    // An empty file has nothing to read, but it still gets a record.
    if (!data.empty() && !ReadExactChecked(context, source, data, sourcePath)) {
        return false;
    }
    std::vector<std::uint8_t> record;
    const korarc::PackError packed =
        korarc::encodePackedFile(data.data(), data.size(), name, record);
    if (packed != korarc::PackError::None) {
        showInternalError(context, "zlib error");
        return false;
    }
    return WriteAllChecked(context, exe, record, exePath);
}

bool WriteExeHead(const OperationContext& context, CFile& exe, const std::string& exePath)
{
    if (CopyFileInto(context, exe, exePath, helperFilePath(kExtractorName)) != StepResult::Done) {
        return false;
    }
    std::array<std::uint8_t, korarc::kSelfDecryptSeparatorSize> separator{};
    separator.fill(korarc::kSelfDecryptSeparatorByte);
    if (!WriteAllChecked(context, exe, separator, exePath)) {
        return false;
    }
    // The first record is given a fixed name, while the language library keeps the name it has on
    // disk. A failure in the first call skips the second.
    if (!PackFileIntoExe(context, exe, exePath, helperFilePath(kUnsealerName),
                         korarc::kSelfDecryptStartName) ||
        !PackFileIntoExe(context, exe, exePath,
                         helperFilePath(korarc::kSelfDecryptLanguageLibraryName))) {
        return false;
    }
    // Having no current language is not an error: the head is then complete with two records
    // instead of three.
    const std::string languageFile = currentLanguageFile();
    if (languageFile.empty()) {
        return true;
    }
    // Under the name the self-decrypting program's language manager looks
    // for, whatever the letter case of the file found.
    return PackFileIntoExe(context, exe, exePath, languageFile,
                           std::string(kLanguageFilePrefix) + currentLanguageId() +
                               kLanguageFileExtension);
}

bool BuildSelfDecryptingExe(const OperationContext& context, bool compressed,
                            const std::string& exePath, const std::string& baseFolder,
                            const std::vector<std::string>& names, const CPassword& password)
{
    CStatusDialog& status = *context.status;
    if (AskOverwrite(context, exePath) != StepResult::Done) {
        return false;
    }
    // Runs before this build creates its own temporary file in the same folder.
    cleanUpLeftoverOutputs(containingFolderOf(exePath));

    CSafeOutput output;
    std::error_code error;
    if (!output.create(exePath, error)) {
        detail::showBox(context, "zelt.createOutputError.text",
                        "The file '%FILE%' could not be created:\n%REASON%", kErrorCaptionKey,
                        kErrorCaption, {{"%FILE%", exePath}, {"%REASON%", error.message()}},
                        MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    status.beginAction({}, 0.0, 1.0);
    const bool headWritten = WriteExeHead(context, output.file(), exePath);
    status.endAction();
    if (!headWritten) {
        return false;
    }
    // Must be measured after the head is complete and before the container is written; the
    // verification below uses it as the container's start.
    const std::int64_t containerOffset = FileSize(output.file());
    if (containerOffset < 0) {
        showSaveError(context, exePath, lastError());
        return false;
    }

    // The container is appended to a copy of the head, which then takes the
    // head's temporary name. The container writer reads the head through a
    // shared lock; a shared lock still keeps clean-up runs away from it.
    if (::flock(output.file().descriptor(), LOCK_SH) != 0) {
        showSaveError(context, exePath, lastError());
        return false;
    }
    const std::string temporaryPath = output.temporaryPath();
    std::int64_t totalSize = 0;
    status.beginAction({}, 1.0, 2.0);
    const StepResult written = WriteEncryptedFile(context, compressed, temporaryPath, baseFolder,
                                                  names, password, &totalSize, true);
    status.endAction();
    // Cancel is tested separately, so that a cancelled build stops here even when the writer
    // reports Done.
    if (written != StepResult::Done || status.isCancelled()) {
        return false;
    }
    // Declared at function level so that the lock lasts through verification and the final rename.
    korarc::CFileDescriptor held;
    if (!holdAndMakeExecutable(temporaryPath, held, error)) {
        showSaveError(context, exePath, error);
        return false;
    }
    const std::int64_t exeSize = FileSizeOf(temporaryPath);
    status.beginAction({}, 1.0, 2.0);
    // The length passed last leaves out the head and the final eight bytes: a 1000-byte program
    // with a 400-byte head gives 592. totalSize is the value filled in by WriteEncryptedFile
    // above.
    const StepResult verified =
        VerifyEncryptedFile(context, temporaryPath, baseFolder, password, totalSize,
                            containerOffset, exeSize - containerOffset - 8);
    status.endAction();
    if (verified != StepResult::Done) {
        return false;
    }
    // The folder is flushed only after the rename, as the new entry is what has to reach the disk.
    if (!output.putInPlace(error) || !syncFolder(containingFolderOf(exePath), error)) {
        showSaveError(context, exePath, error);
        return false;
    }
    return true;
}

CommandOutcome RunExeCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                             bool compressed, const std::string& folder,
                             const std::vector<std::string>& items)
{
    // The questions come before the status dialog exists, so this context has none.
    // BuildSelfDecryptingExe needs the second context, made below.
    const OperationContext asking{ui, owner, nullptr};
    std::vector<std::string> entries = items;
    // Works on a copy because validation edits the list in place. The two flags keep folders and
    // make entries relative: "/a/docs/x.txt" selected in "/a" becomes "docs/x.txt", the form the
    // builder expects for its names.
    const ValidationResult validation = ValidateSelection(
        asking, protectedItems, StateCheck::None, folder, entries, true, true);
    if (!validation) {
        return CommandOutcome::Aborted;
    }
    // front() is valid here because validation fails when no item is left.
    const std::optional<std::string> name =
        ui.selfDecryptName(owner, proposedExeName(entries.front()));
    // The name dialog's rules keep out separators; a name that still holds
    // one would leave the selection's folder.
    if (!name || name->empty() || name->find('/') != std::string::npos) {
        return CommandOutcome::Aborted;
    }
    std::optional<CSecretString> entered = ui.newPassword(owner, true, {});
    if (!entered) {
        return CommandOutcome::Aborted;
    }
    const CPassword password(*entered);
    // The entered text is cleared as soon as the password object has been built from it, so it is
    // not kept through the long build. The order matters: cleared earlier, the password would be
    // built from nothing.
    entered->clear();

    const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(owner);
    status->show();
    const OperationContext context{ui, owner, status.get()};
    // Trailing slashes are removed before joining: the folder "/a/docs/" and the name "report"
    // give "/a/docs/report.exe".
    const std::string exePath = joinDiskPath(withoutTrailingSlashes(folder), *name + ".exe");
    if (!BuildSelfDecryptingExe(context, compressed, exePath, folder, entries, password)) {
        return CommandOutcome::Aborted;
    }
    ui.commandFinished(1, 0);
    // A program built from less than was selected counts as SomeSkipped, even though the build
    // itself succeeded.
    return validation.dropped.empty() ? CommandOutcome::Completed : CommandOutcome::SomeSkipped;
}

} // namespace zelt
