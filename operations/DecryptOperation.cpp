#include "operations/DecryptOperation.h"

#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/EncryptedFileReader.h"
#include "container/Error.h"
#include "container/FileDescriptor.h"
#include "container/FileMetadata.h"
#include "container/KeyCache.h"
#include "operations/EncryptedFileDetection.h"
#include "operations/FileDialogs.h"
#include "operations/Paths.h"
#include "operations/SafeOutput.h"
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
// Folders are created as any new folder; stored permissions follow at the end.
const auto kFolderMode = static_cast<mode_t>(korarc::creationMode({}, true));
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
    if (!metadata.posix) {
        // The file was created private; without stored permissions it gets
        // those of any new file.
        ::fchmod(fd, 0666 & ~currentUmask());
    }
    korarc::restoreTimes(fd, item.lastAccessTime(), item.lastWriteTime());
    korarc::restorePermissions(fd, metadata);
}

// A folder whose permissions are applied once every item is written: a
// folder without write permission would refuse the files inside it.
struct PendingFolder
{
    std::vector<std::string> components; // below the output folder
    korarc::RestoredMetadata metadata;
};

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

std::vector<std::string> componentsOf(const std::string& relative)
{
    std::vector<std::string> components;
    std::size_t begin = 0;
    while (begin <= relative.size()) {
        const std::size_t end = std::min(relative.find('/', begin), relative.size());
        if (end > begin) {
            components.push_back(relative.substr(begin, end - begin));
        }
        begin = end + 1;
    }
    return components;
}

// Walks the items of an opened container and writes them below the output
// folder. Every folder on the way is opened by descriptor without following
// a link, so a link inside the output folder cannot lead a write elsewhere;
// the output folder itself, the user's choice, may be reached through one.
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
                result = createFolder(item, relative);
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
        // (Reverse iterators, not std::views::reverse, which clang's fuzz builds
        // cannot compile with this standard library.)
        for (auto folder = m_folders.rbegin(); folder != m_folders.rend(); ++folder) {
            restoreFolderMetadata(*folder);
        }
        return m_skippedAny ? DecryptResult::Partial : DecryptResult::Done;
    }

    // Called when the container turned out damaged: the file being written is
    // not complete.
    void discardPartialTarget() { m_target.discard(); }

private:
    StepResult openRoot()
    {
        if (m_root.isOpen()) {
            return StepResult::Done;
        }
        const std::string folder = m_outputFolder.empty() ? std::string(".") : m_outputFolder;
        const StepResult ensured = EnsureFolder(m_context, folder);
        if (ensured != StepResult::Done) {
            return ensured;
        }
        return RetryOrDecide(m_context, FileErrorBox::CreateFolder, {{"%PATH%", folder}}, [&] {
            m_root.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            return m_root.isOpen();
        });
    }

    // Opens the folder of the first `count` components below the output
    // folder into `fd`, creating missing ones when `create` is set. A link on
    // the way skips the item (with a message when `item` is not empty).
    StepResult openBeneath(const std::vector<std::string>& components, std::size_t count,
                           bool create, korarc::CFileDescriptor& fd, const std::string& item)
    {
        const StepResult root = openRoot();
        if (root != StepResult::Done) {
            return root;
        }
        fd.reset(::fcntl(m_root.get(), F_DUPFD_CLOEXEC, 0));
        std::string reached = m_outputFolder;
        for (std::size_t index = 0; index < count && fd.isOpen(); ++index) {
            const std::string& name = components[index];
            reached = joinDiskPath(reached, name);
            korarc::CFileDescriptor next;
            bool link = false;
            const StepResult opened =
                RetryOrDecide(m_context, FileErrorBox::CreateFolder, {{"%PATH%", reached}}, [&] {
                    std::error_code error;
                    bool created = false;
                    next = create ? ensureFolderAt(fd.get(), name, kFolderMode, created, error)
                                  : openFolderAt(fd.get(), name, error);
                    if (created) {
                        noteWritten(reached);
                    }
                    link = error == std::errc::too_many_symbolic_link_levels;
                    // Only a failure to create is the user's to decide.
                    return next.isOpen() || link || !create;
                });
            if (opened != StepResult::Done) {
                return opened;
            }
            if (link) {
                if (!item.empty()) {
                    reportLinkOnTheWay(item, reached);
                }
                return StepResult::Skipped;
            }
            if (!next.isOpen()) {
                return StepResult::Skipped;
            }
            fd = std::move(next);
        }
        return fd.isOpen() ? StepResult::Done : StepResult::Skipped;
    }

    void reportLinkOnTheWay(const std::string& item, const std::string& link)
    {
        showBox(m_context, "zelt.decryptError.linkOnTheWay",
                "The item '%FILE%' was not written: '%LINK%' in the output folder is a symbolic "
                "link, and decrypted items are never written through links.",
                kDecryptErrorCaptionKey, kDecryptErrorCaption, {{"%FILE%", item}, {"%LINK%", link}},
                MessageButtons::Ok, MessageIcon::Warning);
    }

    // Leftovers of a killed run are removed once per folder, before this run
    // adds its own temporary file there.
    void removeLeftovers(int folder, const std::string& relativeFolder)
    {
        if (m_cleanedFolders.insert(relativeFolder).second) {
            removeLeftoverOutputsAt(folder);
        }
    }

    StepResult writeFile(const korarc::CArchiveItemInfo& item, const std::string& relative,
                         const std::string& target)
    {
        m_status.setText(detail::localTextWith("zelt.Status.Decrypting",
                                               "Decrypting file '%FILE%'...", "%FILE%", relative));
        const std::vector<std::string> components = componentsOf(relative);
        korarc::CFileDescriptor folder;
        const StepResult parent =
            openBeneath(components, components.size() - 1, true, folder, target);
        if (parent != StepResult::Done) {
            return parent;
        }
        // Writing over the encrypted file being read would destroy both.
        if (sameFile(identityOf(target), m_container)) {
            showBox(m_context, "zelt.decryptError.ownContainer",
                    "The item '%FILE%' was not written: it would replace the encrypted file it "
                    "comes from.",
                    kDecryptErrorCaptionKey, kDecryptErrorCaption, {{"%FILE%", target}},
                    MessageButtons::Ok, MessageIcon::Warning);
            return StepResult::Skipped;
        }
        const StepResult overwrite = AskOverwrite(m_context, target);
        if (overwrite != StepResult::Done) {
            return overwrite;
        }
        removeLeftovers(folder.get(), diskFolderOf(relative));
        const korarc::RestoredMetadata metadata =
            korarc::restoredMetadataOf(item.attributes(), false);

        // The data goes to a new private file under a temporary name; what
        // stands at the final name stays untouched until that file is complete.
        const StepResult opened =
            RetryOrDecide(m_context, FileErrorBox::OpenFile, {{"%FILE%", target}}, [&] {
                std::error_code error;
                return m_target.createAt(
                    korarc::CFileDescriptor(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0)),
                    diskFolderOf(target), components.back(), error);
            });
        if (opened != StepResult::Done) {
            return opened;
        }

        const std::int64_t itemSize = item.size();
        std::int64_t copied = 0;
        // The device takes a large file while it is decrypted, so that the
        // flush before its rename finds little left to write.
        CBackgroundWriteback writeback(m_target.file(), 0);
        while (!m_reader.isEndOfPart()) {
            const std::int32_t got = m_reader.read(m_block.data(), kBlockSize);
            if (got <= 0) {
                break;
            }
            if (!WriteAllChecked(m_context, m_target.file(),
                                 std::span(m_block.data(), static_cast<std::size_t>(got)),
                                 target)) {
                writeback.stop();
                m_target.discard();
                return StepResult::Aborted;
            }
            copied += got;
            writeback.written(copied);
            m_status.update(fractionOf(copied, itemSize),
                            fractionOf(m_file.containerPosition(), m_file.containerLength()));
            if (m_status.isCancelled()) {
                writeback.stop();
                m_target.discard();
                return StepResult::Aborted;
            }
        }
        if (itemSize >= 0 && copied != itemSize) {
            throw DamagedContainer();
        }
        restoreFileMetadata(m_target.file().descriptor(), item, metadata);
        // A file replaced by one that is not on the device yet could be lost
        // with both versions in a crash.
        StepResult placed =
            RetryOrDecide(m_context, FileErrorBox::Write, {{"%FILE%", target}}, [&] {
                std::error_code error;
                return m_target.file().sync(error);
            });
        if (placed == StepResult::Done) {
            placed = RetryOrDecide(m_context, FileErrorBox::Move,
                                   {{"%SRC%", m_target.temporaryPath()}, {"%DEST%", target}}, [&] {
                                       std::error_code error;
                                       return m_target.putInPlace(error);
                                   });
        }
        if (placed != StepResult::Done) {
            m_target.discard();
            return placed;
        }
        noteWritten(target);
        return StepResult::Done;
    }

    StepResult createFolder(const korarc::CArchiveItemInfo& item, const std::string& relative)
    {
        m_status.setText(detail::localTextWith("zelt.Status.CreatingFolder",
                                               "Creating folder '%PATH%'...", "%PATH%", relative));
        const std::vector<std::string> components = componentsOf(relative);
        korarc::CFileDescriptor folder;
        const StepResult created = openBeneath(components, components.size(), true, folder,
                                               joinDiskPath(m_outputFolder, relative));
        if (created != StepResult::Done) {
            return created;
        }
        m_folders.push_back({components, korarc::restoredMetadataOf(item.attributes(), true)});
        return StepResult::Done;
    }

    // Best effort, as for files: the folder and what it holds are there.
    void restoreFolderMetadata(const PendingFolder& pending)
    {
        korarc::CFileDescriptor path;
        if (openBeneath(pending.components, pending.components.size(), false, path, {}) !=
            StepResult::Done) {
            return;
        }
        // fchmod needs a descriptor opened for reading, not an O_PATH one.
        const korarc::CFileDescriptor folder(
            ::openat(path.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.isOpen()) {
            korarc::restorePermissions(folder.get(), pending.metadata);
        }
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
    korarc::CFileDescriptor m_root;
    CSafeOutput m_target;
    std::vector<PendingFolder> m_folders;
    std::set<std::string> m_cleanedFolders;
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
        while (file.unlock(password.utf8CString(), context.keys) !=
               korarc::UnlockResult::Unlocked) {
            const WrongPasswordResult answer = context.ui.wrongPassword(context.owner, path, true);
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
        korarc::CArchiveReader reader(false, file.readAheadPayload());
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

bool DecryptItems(const OperationContext& given, const std::vector<std::string>& paths,
                  const std::vector<std::string>& outputFolders, const CPassword& password,
                  ItemCounts* counts)
{
    assert(given.status != nullptr);
    // Files one command wrote share their salt: one derivation opens them all.
    detail::keepFreedMemoryForReuse();
    korarc::CKeyCache runKeys;
    OperationContext context = given;
    if (context.keys == nullptr) {
        context.keys = &runKeys;
    }
    CStatusDialog& status = *context.status;
    const auto fileCount = static_cast<double>(paths.size());
    const auto count = [&](bool done) {
        if (counts != nullptr) {
            ++(done ? counts->done : counts->skipped);
        }
    };

    // Files decrypted in full into their own folder wait in a batch: their
    // outputs are flushed together (each folder once), and only then are the
    // encrypted files deleted, so that a crash costs at most a batch of work.
    struct Pending
    {
        std::string path;
        std::string outputFolder;
        std::vector<std::string> written;
    };
    constexpr std::size_t kBatchFiles = 64;
    constexpr std::int64_t kBatchBytes = std::int64_t{32} * 1024 * 1024;
    std::vector<Pending> pending;
    std::int64_t pendingBytes = 0;
    // False when the user aborted a deletion.
    const auto flush = [&]() {
        std::vector<Pending> batch = std::move(pending);
        pending.clear();
        pendingBytes = 0;
        // Every file was flushed before it took its name; one flush of each
        // file system puts the names (the folders) on the device as well. A
        // batch of one flushes its own entries: a flush of the whole file
        // system would wait for everything else written there.
        std::vector<korarc::CFileDescriptor> folders;
        std::vector<int> descriptors;
        if (batch.size() > 1) {
            std::set<std::string> names;
            for (const Pending& item : batch) {
                names.insert(item.outputFolder.empty() ? std::string(".") : item.outputFolder);
            }
            for (const std::string& folder : names) {
                folders.emplace_back(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                descriptors.push_back(folders.back().get());
            }
        }
        const bool synced = batch.size() == 1
                                ? syncWritten(batch.front().written, batch.front().outputFolder)
                                : detail::syncFileSystems(descriptors);
        // A written entry that is gone was not flushed with the others.
        const auto present = [](const std::vector<std::string>& entries) {
            return std::all_of(entries.begin(), entries.end(), [](const std::string& entry) {
                struct stat info
                {};
                return ::lstat(entry.c_str(), &info) == 0;
            });
        };
        for (const Pending& item : batch) {
            // Only what is on the device may replace the encrypted file; a
            // flush that failed once proves nothing when repeated.
            if (!synced || !present(item.written)) {
                showBox(context.withoutStatus(), "zelt.decryptKept.notFlushed",
                        "The encrypted file '%FILE%' was kept: the decrypted files could not be "
                        "written to the disk for certain, so they may not survive a power "
                        "failure.",
                        kDecryptErrorCaptionKey, kDecryptErrorCaption, {{"%FILE%", item.path}},
                        MessageButtons::Ok, MessageIcon::Warning);
                count(false);
                continue;
            }
            const StepResult deleted = DeleteFileChecked(context.withoutStatus(), item.path, false);
            if (deleted == StepResult::Aborted) {
                return false;
            }
            count(deleted == StepResult::Done);
        }
        return true;
    };
    const auto stop = [&](bool result) { return flush() && result; };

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
            return stop(false);
        }
        const bool done = result == DecryptResult::Done;
        status.endAction();
        if (done && ownFolder) {
            pendingBytes += std::max<std::int64_t>(FileSizeOf(path), 0);
            pending.push_back({path, outputFolder, std::move(written)});
            if ((pending.size() >= kBatchFiles || pendingBytes >= kBatchBytes) && !flush()) {
                return false;
            }
        } else {
            count(done);
        }
    }
    return stop(true);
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
