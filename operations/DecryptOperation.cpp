#include "operations/DecryptOperation.h"

#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/EncryptedFileReader.h"
#include "container/Error.h"
#include "container/FileDescriptor.h"
#include "container/FileMetadata.h"
#include "operations/EncryptedFileDetection.h"
#include "operations/FileDialogs.h"
#include "operations/Paths.h"
#include "operations/detail/OperationSupport.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace zelt {

namespace {

using detail::showBox;

constexpr std::int32_t kBlockSize = 65536;
constexpr std::string_view kDecryptErrorCaptionKey = "zelt.decryptError.caption";
constexpr std::string_view kDecryptErrorCaption = "Decryption Error";

// A container that this system cannot read although the library raised
// nothing: algorithms it does not know, item data of another length than its
// record says.
struct DamagedContainer : std::exception
{
    const char* what() const noexcept override { return "damaged container"; }
};

// Puts times, ownership and permissions on a file that is still open, so that
// no other file can take its place in between. Failures are not reported: the
// data is what matters, and Linux has no creation time to set anyway.
void restoreFileMetadata(int fd, const korarc::CArchiveItemInfo& item,
                         const korarc::RestoredMetadata& metadata)
{
    korarc::restoreTimes(fd, item.lastAccessTime(), item.lastWriteTime());
    korarc::restorePermissions(fd, metadata);
}

// A folder whose permissions are applied once every item is written: a
// folder without write permission would refuse the files inside it.
struct PendingFolder
{
    std::string path;
    korarc::RestoredMetadata metadata;
};

StepResult restoreFolderMetadata(const OperationContext& context, const PendingFolder& folder)
{
    if (!folder.metadata.posix) {
        return SetAttributesChecked(context, folder.path, folder.metadata.standardBits);
    }
    korarc::CFileDescriptor fd(
        ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.isOpen()) {
        korarc::restorePermissions(fd.get(), folder.metadata);
    }
    return StepResult::Done;
}

struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

FileIdentity identityOf(const std::string& path)
{
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0) {
        return {};
    }
    return {info.st_dev, info.st_ino, true};
}

bool sameFile(const FileIdentity& first, const FileIdentity& second)
{
    return first.known && second.known && first.device == second.device &&
           first.inode == second.inode;
}

double fractionOf(std::int64_t part, std::int64_t whole)
{
    return part > 0 && whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

void showInternalError(const OperationContext& context, std::string_view message)
{
    showBox(context, "zelt.internalError.text", "Internal error (%MSG%).", kDecryptErrorCaptionKey,
            kDecryptErrorCaption, {{"%MSG%", message}}, MessageButtons::Ok, MessageIcon::Error);
}

// The target file of the item being written; removed again unless finished.
class CTargetFile
{
public:
    CTargetFile() = default;
    ~CTargetFile() { discard(); }
    CTargetFile(const CTargetFile&) = delete;
    CTargetFile& operator=(const CTargetFile&) = delete;

    CFile& file() { return m_file; }
    void begin(const std::string& path) { m_path = path; }
    // Closes and removes a file not written in full.
    void discard()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            m_file.close(ignored);
            DeleteFileQuiet(m_path);
            m_path.clear();
        }
    }
    // Closes the complete file.
    void finish()
    {
        std::error_code ignored;
        m_file.close(ignored);
        m_path.clear();
    }

private:
    CFile m_file;
    std::string m_path;
};

// Walks the items of an opened container and writes them below the output
// folder.
class CItemWriter
{
public:
    CItemWriter(const OperationContext& context, korarc::CArchiveReader& reader,
                korarc::CEncryptedFileReader& file, const std::string& outputFolder,
                const FileIdentity& container, std::vector<std::string>* written)
        : m_context(context), m_status(*context.status), m_reader(reader), m_file(file),
          m_outputFolder(outputFolder), m_container(container), m_written(written),
          m_block(kBlockSize)
    {}

    DecryptResult run()
    {
        while (m_reader.nextItem()) {
            const korarc::CArchiveItemInfo& item = m_reader.currentItem();
            // Raises for a name that would leave the output folder, before
            // anything is written under it.
            const std::string relative = korarc::CArchiveItemName::toRelativePath(item.name());
            const std::string target = joinDiskPath(m_outputFolder, relative);
            StepResult result = StepResult::Done;
            if (item.type() == korarc::kItemTypeFile) {
                result = writeFile(item, relative, target);
            } else if (item.type() == korarc::kItemTypeFolder) {
                result = createFolder(item, relative, target);
            } else {
                result = StepResult::Skipped; // a kind this system does not know
            }
            if (result == StepResult::Aborted) {
                return DecryptResult::Aborted;
            }
            m_skippedAny = m_skippedAny || result == StepResult::Skipped;
            if (m_status.isCancelled()) {
                return DecryptResult::Aborted;
            }
        }
        // Inner folders first, so that an outer one loses its write permission last.
        for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder) {
            const StepResult restored = restoreFolderMetadata(m_context, *folder);
            if (restored == StepResult::Aborted) {
                return DecryptResult::Aborted;
            }
            m_skippedAny = m_skippedAny || restored == StepResult::Skipped;
        }
        return m_skippedAny ? DecryptResult::Partial : DecryptResult::Done;
    }

    // Called when the container turned out damaged: the file being written is
    // not complete.
    void discardPartialTarget() { m_target.discard(); }

private:
    StepResult ensureParent(const std::string& target)
    {
        const std::string parent = diskFolderOf(target);
        if (parent.empty() || IsFolder(parent)) {
            return StepResult::Done;
        }
        const StepResult ensured = EnsureFolder(m_context, parent);
        if (ensured == StepResult::Done) {
            noteWritten(parent);
        }
        return ensured;
    }

    StepResult writeFile(const korarc::CArchiveItemInfo& item, const std::string& relative,
                         const std::string& target)
    {
        m_status.setText(detail::localTextWith("zelt.Status.Decrypting",
                                               "Decrypting file '%FILE%'...", "%FILE%", relative));
        const StepResult parent = ensureParent(target);
        if (parent != StepResult::Done) {
            return parent;
        }
        // Writing over the encrypted file being read would destroy both.
        if (sameFile(identityOf(target), m_container)) {
            return StepResult::Skipped;
        }
        const StepResult overwrite = AskOverwrite(m_context, target);
        if (overwrite != StepResult::Done) {
            return overwrite;
        }
        if (detail::isSymbolicLink(target) && !DeleteFileQuiet(target)) {
            return StepResult::Skipped;
        }
        const korarc::RestoredMetadata metadata =
            korarc::restoredMetadataOf(item.attributes(), false);
        // With permissions to restore, the file starts private and gets them
        // once its data is complete.
        const auto createMode = static_cast<mode_t>(korarc::creationMode(metadata, false));
        const StepResult opened =
            OpenFileChecked(m_context, m_target.file(), target, FileAccess::Write, kShareNone,
                            FileCreation::CreateAlways, createMode);
        if (opened != StepResult::Done) {
            return opened;
        }
        m_target.begin(target);

        const std::int64_t itemSize = item.size();
        std::int64_t copied = 0;
        while (!m_reader.isEndOfPart()) {
            const std::int32_t got = m_reader.read(m_block.data(), kBlockSize);
            if (got <= 0) {
                break;
            }
            if (!WriteAllChecked(m_context, m_target.file(),
                                 std::span(m_block.data(), static_cast<std::size_t>(got)),
                                 target)) {
                m_target.discard();
                return StepResult::Aborted;
            }
            copied += got;
            m_status.update(fractionOf(copied, itemSize),
                            fractionOf(m_file.containerPosition(), m_file.containerLength()));
            if (m_status.isCancelled()) {
                m_target.discard();
                return StepResult::Aborted;
            }
        }
        if (itemSize >= 0 && copied != itemSize) {
            throw DamagedContainer();
        }
        restoreFileMetadata(m_target.file().descriptor(), item, metadata);
        m_target.finish();
        noteWritten(target);
        return StepResult::Done;
    }

    StepResult createFolder(const korarc::CArchiveItemInfo& item, const std::string& relative,
                            const std::string& target)
    {
        m_status.setText(detail::localTextWith("zelt.Status.CreatingFolder",
                                               "Creating folder '%PATH%'...", "%PATH%", relative));
        const korarc::RestoredMetadata metadata =
            korarc::restoredMetadataOf(item.attributes(), true);
        if (!IsFolder(target)) {
            StepResult created = ensureParent(target);
            if (created == StepResult::Done) {
                created = CreateFolderChecked(
                    m_context, target, static_cast<mode_t>(korarc::creationMode(metadata, true)));
            }
            if (created != StepResult::Done) {
                return created;
            }
            noteWritten(target);
        }
        m_folders.push_back({target, metadata});
        return StepResult::Done;
    }

    void noteWritten(const std::string& path)
    {
        if (m_written != nullptr) {
            m_written->push_back(path);
        }
    }

    const OperationContext& m_context;
    CStatusDialog& m_status;
    korarc::CArchiveReader& m_reader;
    korarc::CEncryptedFileReader& m_file;
    const std::string& m_outputFolder;
    FileIdentity m_container;
    std::vector<std::string>* m_written;
    std::vector<std::uint8_t> m_block;
    CTargetFile m_target;
    std::vector<PendingFolder> m_folders;
    bool m_skippedAny = false;
};

DecryptResult reportDamaged(const OperationContext& context, const std::string& path)
{
    showBox(context, "zelt.decryptError.corrupted",
            "There was an error while decrypting the file '%FILE%'. It is possible that the file "
            "has been corrupted.",
            kDecryptErrorCaptionKey, kDecryptErrorCaption, {{"%FILE%", path}}, MessageButtons::Ok,
            MessageIcon::Error);
    return DecryptResult::Skipped;
}

// Flushes what DecryptFile wrote below `outputFolder`: every file and folder,
// and every folder between them and the output folder (whose entries name
// them), the output folder included.
bool syncWritten(const std::vector<std::string>& written, const std::string& outputFolder)
{
    std::vector<std::string> files;
    std::set<std::string> folders;
    folders.insert(outputFolder.empty() ? std::string(".") : outputFolder);
    // Only entries below the output folder were made by this decryption.
    for (const std::string& path : written) {
        if (IsFolder(path)) {
            folders.insert(path);
        } else {
            files.push_back(path);
        }
        for (std::string parent = diskFolderOf(path);
             !parent.empty() && !exactRelativePath(parent, outputFolder).empty();
             parent = diskFolderOf(parent)) {
            folders.insert(parent);
        }
    }
    return detail::syncToDevice(files, {folders.begin(), folders.end()});
}

} // namespace

DecryptResult DecryptFile(const OperationContext& context, const std::string& path,
                          const std::string& outputFolder, CPassword password, std::int64_t offset,
                          std::int64_t length, std::vector<std::string>* written)
{
    assert(context.status != nullptr);
    switch (DetectEncryptedFile(context, path,
                                static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)))) {
    case EncryptedFileKind::Aborted:
        return DecryptResult::Aborted;
    case EncryptedFileKind::Skipped:
        return DecryptResult::Skipped;
    case EncryptedFileKind::Plain:
        return showBox(context, "zelt.FileNotEncrypted.text", "The file '%FILE%' is not encrypted.",
                       "zelt.FileNotEncrypted.title", "File not encrypted", {{"%FILE%", path}},
                       MessageButtons::OkCancel, MessageIcon::Warning) == MessageAnswer::Ok
                   ? DecryptResult::Skipped
                   : DecryptResult::Aborted;
    case EncryptedFileKind::Legacy:
        return LegacyDecrypt(context, path, outputFolder, password);
    case EncryptedFileKind::Current:
        break;
    }

    std::unique_ptr<CItemWriter> writer;
    try {
        korarc::CEncryptedFileReader file(path, {offset, length});
        if (!file.hasKnownAlgorithms()) {
            throw DamagedContainer();
        }
        while (file.unlock(password.utf8CString()) != korarc::UnlockResult::Unlocked) {
            const WrongPasswordResult answer = context.ui.wrongPassword(context.owner, path);
            switch (answer.choice) {
            case WrongPasswordChoice::Ok:
                password.assignUtf8(answer.password.view());
                break;
            case WrongPasswordChoice::SkipFile:
                return DecryptResult::Skipped;
            case WrongPasswordChoice::Cancel:
                return DecryptResult::Aborted;
            }
        }
        korarc::CArchiveReader reader(false, file.payload());
        writer = std::make_unique<CItemWriter>(context, reader, file, outputFolder,
                                               identityOf(path), written);
        const DecryptResult result = writer->run();
        writer.reset();
        return result;
    } catch (const korarc::CError&) {
    } catch (const DamagedContainer&) {
    }
    if (writer) {
        writer->discardPartialTarget();
        writer.reset();
    }
    return reportDamaged(context, path);
}

DecryptResult LegacyDecrypt(const OperationContext& context, const std::string& /*path*/,
                            const std::string& /*outputFolder*/, const CPassword& /*password*/)
{
    // The legacy decrypter is a Windows program driven through its windows;
    // there is no such program or window model here.
    showInternalError(context, "Could not start legacy decrypt process.");
    return DecryptResult::Skipped;
}

bool DecryptItems(const OperationContext& context, const std::vector<std::string>& paths,
                  const std::vector<std::string>& outputFolders, const CPassword& password,
                  ItemCounts* counts)
{
    assert(context.status != nullptr);
    CStatusDialog& status = *context.status;
    const auto fileCount = static_cast<double>(paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        const bool ownFolder = index >= outputFolders.size() || outputFolders[index].empty();
        const std::string outputFolder = ownFolder ? diskFolderOf(path) : outputFolders[index];

        status.beginAction({}, 1.0, fileCount);
        std::vector<std::string> written;
        const DecryptResult result =
            DecryptFile(context, path, outputFolder, CPassword(password), 0, -1, &written);
        if (status.isCancelled() || result == DecryptResult::Aborted) {
            status.endAction();
            return false;
        }
        bool done = result == DecryptResult::Done;
        if (done && ownFolder) {
            // Only what is on the device may replace the encrypted file.
            done = syncWritten(written, outputFolder);
            if (done) {
                const StepResult deleted = DeleteFileChecked(context.withoutStatus(), path, false);
                if (deleted == StepResult::Aborted) {
                    status.endAction();
                    return false;
                }
                done = deleted == StepResult::Done;
            }
        }
        if (counts != nullptr) {
            ++(done ? counts->done : counts->skipped);
        }
        status.endAction();
    }
    return true;
}

bool checkOutputFolder(CUi& ui, const std::string& folder, OwnerWindow dialog)
{
    const OperationContext context{ui, dialog, nullptr};
    if (folder.empty()) {
        showBox(context, "zelt.COutputDirDialog.noDir", "Please enter a folder path.",
                "zelt.COutputDirDialog.caption", "No path", {}, MessageButtons::Ok,
                MessageIcon::Warning);
        return false;
    }
    if (EnsureFolder(context, folder) != StepResult::Done) {
        return false;
    }
    if (IsFolderWriteProtected(withoutTrailingSlashes(folder))) {
        showBox(context, "zelt.CDestDirDialog.readOnlyDir",
                "The folder you have selected cannot be written to. Please select a different "
                "folder.",
                "zelt.CDestDirDialog.readOnlyDir.caption", "Cannot write to folder", {},
                MessageButtons::Ok, MessageIcon::Warning);
        return false;
    }
    return true;
}

} // namespace zelt
