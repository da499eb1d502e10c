#include "operations/DecryptOperation.h"

#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/ByteBuffer.h"
#include "container/EncryptedFileReader.h"
#include "container/Error.h"
#include "container/FileDescriptor.h"
#include "container/FileMetadata.h"
#include "container/KeyCache.h"
#include "operations/EncryptedFileDetection.h"
#include "operations/FileDialogs.h"
#include "operations/FileHelpers.h"
#include "operations/Paths.h"
#include "operations/SafeOutput.h"
#include "operations/detail/OperationSupport.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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
// A file item written in full under its temporary name, not yet flushed nor
// under its name.
// A run of several encrypted files lets at most this many decrypted files
// (each with an open descriptor) of one container wait for a common flush; a
// container holding more places the rest one by one. A batch flushes once this
// many are waiting, so at most twice as many are ever open.
std::size_t maxWaitingFiles()
{
    // A decrypted file waiting holds two descriptors; its encrypted file,
    // once deleted, one more until the closer gets to it.
    return detail::batchFileLimit(3);
}

struct WaitingOutput
{
    std::unique_ptr<CSafeOutput> output;
    std::string target;
    // The file system it lies on, when known without asking (its folder's).
    std::optional<dev_t> device;
};

// An output folder held open for a run, and the file system it lies on.
struct OpenRoot
{
    korarc::CFileDescriptor folder;
    std::optional<dev_t> device;
};

// What a run over many encrypted files learns once and keeps from one file to
// the next, instead of asking the system again for every file.
struct RunState
{
    // Output folders whose leftovers of a killed run were removed.
    std::set<std::string> cleanedFolders;
    // Output folders reached so far, each looked up (and created when
    // missing) once and then kept open without following links (O_PATH),
    // so that every later file of the run lands in the folder checked then.
    // A run over more folders than this starts over with the next one.
    static constexpr std::size_t kMostRoots = 16;
    std::map<std::string, OpenRoot> roots;
    // In a run of many files, the next decrypted file's temporary file is
    // made while one is written, in the folder the last one went to.
    bool makeAhead = false;
    CTemporaryAhead ahead;
    // How many encrypted files after this one go to the same folder.
    std::size_t comingInFolder = 0;

    // The process's descriptor limit is read once.
    std::size_t mostWaiting()
    {
        if (m_mostWaiting == 0) {
            m_mostWaiting = maxWaitingFiles();
        }
        return m_mostWaiting;
    }

private:
    std::size_t m_mostWaiting = 0;
};

// Flushes a complete output and puts it under its name: an existing file is
// replaced only by one that is on the device. The output is discarded when
// this fails.
StepResult placeOutput(const OperationContext& context, CSafeOutput& output,
                       const std::string& target)
{
    StepResult placed = RetryOrDecide(context, FileErrorBox::Write, {{"%FILE%", target}}, [&] {
        std::error_code error;
        return output.file().sync(error);
    });
    if (placed == StepResult::Done) {
        placed = RetryOrDecide(context, FileErrorBox::Move,
                               {{"%SRC%", output.temporaryPath()}, {"%DEST%", target}}, [&] {
                                   std::error_code error;
                                   return output.putInPlace(error);
                               });
    }
    if (placed != StepResult::Done) {
        output.discard();
    }
    return placed;
}

// Called with each file item's target before anything is written for it;
// false when the user aborted what it started.
using BeforeTarget = std::function<bool(const std::string&)>;

class CItemWriter
{
public:
    // With `deferred`, complete files wait under their temporary names
    // (takeWaiting()) instead of being flushed and renamed one by one.
    // `run`, when not null, is shared with the other files of a run.
    CItemWriter(const OperationContext& context, korarc::CArchiveReader& reader,
                korarc::CEncryptedFileReader& file, const std::string& outputFolder,
                const FileIdentity& container, std::vector<std::string>* written,
                bool deferred = false, BeforeTarget beforeTarget = {}, RunState* run = nullptr)
        : m_context(context), m_status(*context.status), m_reader(reader), m_file(file),
          m_outputFolder(outputFolder), m_container(container), m_written(written),
          m_block(kBlockSize), m_deferred(deferred), m_beforeTarget(std::move(beforeTarget)),
          m_run(run != nullptr ? *run : m_ownRun)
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
        // A folder may lose its write permission below: what waits for a
        // name in it gets it first.
        if (!m_folders.empty() && placeWaiting() == StepResult::Aborted) {
            return DecryptResult::Aborted;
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
    void discardPartialTarget()
    {
        if (m_target) {
            m_target->discard();
        }
    }

    // Flushes and renames every complete file still waiting, one by one:
    // Skipped when one of them was not put in place.
    StepResult placeWaiting()
    {
        std::vector<WaitingOutput> waiting = std::move(m_waiting);
        m_waiting.clear();
        StepResult result = StepResult::Done;
        for (WaitingOutput& item : waiting) {
            const StepResult placed = placeOutput(m_context, *item.output, item.target);
            if (placed == StepResult::Aborted) {
                return placed;
            }
            if (placed == StepResult::Done) {
                noteWritten(item.target);
            } else {
                m_skippedAny = true;
                result = StepResult::Skipped;
            }
        }
        return result;
    }

    std::vector<WaitingOutput> takeWaiting() { return std::move(m_waiting); }

private:
    StepResult openRoot()
    {
        if (m_rootFd >= 0) {
            return StepResult::Done;
        }
        const std::string folder = m_outputFolder.empty() ? std::string(".") : m_outputFolder;
        const auto known = m_run.roots.find(folder);
        if (known != m_run.roots.end()) {
            m_rootFd = known->second.folder.get();
            m_rootDevice = known->second.device;
            return StepResult::Done;
        }
        const StepResult ensured = EnsureFolder(m_context, folder);
        if (ensured != StepResult::Done) {
            return ensured;
        }
        korarc::CFileDescriptor root;
        const StepResult opened =
            RetryOrDecide(m_context, FileErrorBox::CreateFolder, {{"%PATH%", folder}}, [&] {
                root.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
                return root.isOpen();
            });
        if (opened == StepResult::Done) {
            if (m_run.roots.size() >= RunState::kMostRoots) {
                m_run.roots.clear();
            }
            struct stat info
            {};
            m_rootDevice =
                ::fstat(root.get(), &info) == 0 ? std::optional(info.st_dev) : std::nullopt;
            m_rootFd = root.get();
            m_run.roots.emplace(folder, OpenRoot{std::move(root), m_rootDevice});
        }
        return opened;
    }

    // Opens the folder of the first `count` components below the output
    // folder into `fd`, creating missing ones when `create` is set; `fd`
    // stays closed for the output folder itself (folderAt()). A link on the
    // way skips the item (with a message when `item` is not empty).
    StepResult openBeneath(const std::vector<std::string>& components, std::size_t count,
                           bool create, korarc::CFileDescriptor& fd, const std::string& item)
    {
        const StepResult root = openRoot();
        if (root != StepResult::Done) {
            return root;
        }
        fd.reset();
        std::string reached = m_outputFolder;
        for (std::size_t index = 0; index < count; ++index) {
            const std::string& name = components[index];
            reached = joinDiskPath(reached, name);
            korarc::CFileDescriptor next;
            bool link = false;
            const StepResult opened =
                RetryOrDecide(m_context, FileErrorBox::CreateFolder, {{"%PATH%", reached}}, [&] {
                    std::error_code error;
                    bool created = false;
                    next = create ? ensureFolderAt(folderAt(fd), name, kFolderMode, created, error)
                                  : openFolderAt(folderAt(fd), name, error);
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
        return StepResult::Done;
    }

    // The folder openBeneath() reached.
    int folderAt(const korarc::CFileDescriptor& fd) const
    {
        return fd.isOpen() ? fd.get() : m_rootFd;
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
    // adds its own temporary file there. Once per run, not per encrypted
    // file: the files waiting for their batch's flush are this run's own.
    void removeLeftovers(int folder, const std::string& relativeFolder)
    {
        if (m_run.cleanedFolders.insert(joinDiskPath(m_outputFolder, relativeFolder)).second) {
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
        const int at = folderAt(folder);
        // An output waiting for this name must be in place first, so that
        // the question is asked and the later item wins, as when written in
        // turn.
        const auto waits = [&](const WaitingOutput& output) { return output.target == target; };
        if (std::any_of(m_waiting.begin(), m_waiting.end(), waits) &&
            placeWaiting() == StepResult::Aborted) {
            return StepResult::Aborted;
        }
        if (m_beforeTarget && !m_beforeTarget(target)) {
            return StepResult::Aborted;
        }
        // One look at the name, in the folder reached without links, tells
        // both whether it is the encrypted file being read and whether the
        // overwrite question can arise at all.
        struct stat standing
        {};
        const bool looked = ::fstatat(at, components.back().c_str(), &standing, 0) == 0;
        const bool nothingThere = !looked && errno == ENOENT;
        // Writing over the encrypted file being read would destroy both.
        if (looked && sameFile({standing.st_dev, standing.st_ino, true}, m_container)) {
            showBox(m_context, "zelt.decryptError.ownContainer",
                    "The item '%FILE%' was not written: it would replace the encrypted file it "
                    "comes from.",
                    kDecryptErrorCaptionKey, kDecryptErrorCaption, {{"%FILE%", target}},
                    MessageButtons::Ok, MessageIcon::Warning);
            return StepResult::Skipped;
        }
        const StepResult overwrite =
            nothingThere ? StepResult::Done : AskOverwrite(m_context, target);
        if (overwrite != StepResult::Done) {
            return overwrite;
        }
        removeLeftovers(at, diskFolderOf(relative));
        const korarc::RestoredMetadata metadata =
            korarc::restoredMetadataOf(item.attributes(), false);

        // The data goes to a new private file under a temporary name; what
        // stands at the final name stays untouched until that file is complete.
        m_target = std::make_unique<CSafeOutput>();
        // A file made ahead is known by the folder's identity, not its name.
        std::string folderKey;
        struct stat folderInfo
        {};
        if (m_run.makeAhead && ::fstat(at, &folderInfo) == 0) {
            folderKey = std::to_string(folderInfo.st_dev) + ":" + std::to_string(folderInfo.st_ino);
        }
        std::optional<CTemporaryAhead::Made> made;
        if (!folderKey.empty()) {
            made = m_run.ahead.take(folderKey);
            m_run.ahead.prepare(folderKey, m_run.comingInFolder, at);
        }
        if (made) {
            m_target->adopt(std::move(made->folder), diskFolderOf(target), components.back(),
                            std::move(made->name), std::move(made->file));
        } else {
            const StepResult opened =
                RetryOrDecide(m_context, FileErrorBox::OpenFile, {{"%FILE%", target}}, [&] {
                    std::error_code error;
                    return m_target->createAt(
                        korarc::CFileDescriptor(::fcntl(at, F_DUPFD_CLOEXEC, 0)),
                        diskFolderOf(target), components.back(), error);
                });
            if (opened != StepResult::Done) {
                return opened;
            }
        }

        const std::int64_t itemSize = item.size();
        std::int64_t copied = 0;
        // The device takes a large file while it is decrypted, so that the
        // flush before its rename finds little left to write.
        CBackgroundWriteback writeback(m_target->file(), 0);
        CUncachedWriter writer(m_target->file(), target, m_block.span());
        const auto abandon = [&] {
            writer.stop();
            writeback.stop();
            m_target->discard();
            return StepResult::Aborted;
        };
        for (;;) {
            const std::span<std::uint8_t> room = writer.room();
            const std::int32_t got =
                m_reader.isEndOfPart()
                    ? 0
                    : m_reader.read(room.data(), static_cast<std::int32_t>(room.size()));
            if (got <= 0) {
                break;
            }
            if (!writer.put(m_context, static_cast<std::size_t>(got))) {
                return abandon();
            }
            copied += got;
            writeback.written(copied);
            m_status.update(fractionOf(copied, itemSize),
                            fractionOf(m_file.containerPosition(), m_file.containerLength()));
            if (m_status.isCancelled()) {
                return abandon();
            }
        }
        if (!writer.finish(m_context)) {
            return abandon();
        }
        // The file may be closed from here on (placed, or kept waiting).
        writeback.stop();
        if (itemSize >= 0 && copied != itemSize) {
            throw DamagedContainer();
        }
        restoreFileMetadata(m_target->file().descriptor(), item, metadata);
        if (m_deferred) {
            // A file in the output folder itself lies on the folder's file system.
            m_waiting.push_back(
                {std::move(m_target), target, folder.isOpen() ? std::nullopt : m_rootDevice});
            if (m_waiting.size() < m_run.mostWaiting()) {
                return StepResult::Done;
            }
            // Every waiting file holds a descriptor: a container of
            // thousands of files would run out of them.
            m_deferred = false;
            return placeWaiting() == StepResult::Aborted ? StepResult::Aborted : StepResult::Done;
        }
        // A file replaced by one that is not on the device yet could be lost
        // with both versions in a crash.
        const StepResult placed = placeOutput(m_context, *m_target, target);
        if (placed != StepResult::Done) {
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
            ::openat(folderAt(path), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
    korarc::CByteBuffer m_block;
    int m_rootFd = -1; // the output folder, held open by m_run
    std::optional<dev_t> m_rootDevice;
    std::unique_ptr<CSafeOutput> m_target;
    bool m_deferred;
    BeforeTarget m_beforeTarget;
    std::vector<WaitingOutput> m_waiting;
    std::vector<PendingFolder> m_folders;
    RunState m_ownRun; // for a writer outside a run
    RunState& m_run;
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

namespace {

// DecryptFile; with `waiting`, a container decrypted in full leaves its
// complete files there under their temporary names, for the caller to flush
// and rename with others. `beforeTarget` sees each file item's target first.
DecryptResult decryptFileInto(const OperationContext& context, const std::string& path,
                              const std::string& outputFolder, CPassword password,
                              std::int64_t offset, std::int64_t length,
                              std::vector<std::string>* written,
                              std::vector<WaitingOutput>* waiting, const BeforeTarget& beforeTarget,
                              RunState* run, std::int64_t* containerSize = nullptr)
{
    assert(context.status != nullptr);
    // One open serves the signature, the identity, the size and the reading
    // of the container; a file that does not open so goes the way with the
    // open box.
    korarc::OpenedFile opened = korarc::openForReading(path);
    switch (DetectEncryptedFile(context, opened, path,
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

    const FileIdentity container = opened.isOpen()
                                       ? FileIdentity{static_cast<dev_t>(opened.device),
                                                      static_cast<ino_t>(opened.inode), true}
                                       : identityOf(path);
    if (containerSize != nullptr) {
        *containerSize = opened.isOpen() ? opened.size : FileSizeOf(path);
    }
    const korarc::EncryptedFileRegion region{offset, length};
    std::unique_ptr<CItemWriter> writer;
    try {
        const auto reader =
            opened.isOpen()
                ? std::make_unique<korarc::CEncryptedFileReader>(std::move(opened), region)
                : std::make_unique<korarc::CEncryptedFileReader>(path, region);
        korarc::CEncryptedFileReader& file = *reader;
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
        korarc::CArchiveReader items(false, file.readAheadPayload());
        writer = std::make_unique<CItemWriter>(context, items, file, outputFolder, container,
                                               written, waiting != nullptr, beforeTarget, run);
        DecryptResult result = writer->run();
        if (waiting != nullptr && result == DecryptResult::Done) {
            *waiting = writer->takeWaiting();
        } else {
            // Items finished before an abort or a skip stay, as when written
            // in turn.
            const StepResult placed = writer->placeWaiting();
            if (placed == StepResult::Aborted) {
                result = DecryptResult::Aborted;
            } else if (placed == StepResult::Skipped && result == DecryptResult::Done) {
                result = DecryptResult::Partial;
            }
        }
        writer.reset();
        return result;
    } catch (const korarc::CError&) {
    } catch (const DamagedContainer&) {
    }
    if (writer) {
        writer->discardPartialTarget();
        const StepResult placed = writer->placeWaiting();
        writer.reset();
        if (placed == StepResult::Aborted) {
            return DecryptResult::Aborted;
        }
    }
    return reportDamaged(context, path);
}

} // namespace

DecryptResult DecryptFile(const OperationContext& context, const std::string& path,
                          const std::string& outputFolder, CPassword password, std::int64_t offset,
                          std::int64_t length, std::vector<std::string>* written)
{
    return decryptFileInto(context, path, outputFolder, std::move(password), offset, length,
                           written, nullptr, {}, nullptr);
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

    // Files decrypted in full into their own folder wait in a batch, their
    // decrypted files still under temporary names. A flush of a file system
    // costs about as much for many files as for one, so the steps every file
    // takes in turn are taken for the batch at once: every decrypted file
    // flushed, then put under its name (an existing file is replaced only by
    // one on the device), the folders flushed, and only then the encrypted
    // files deleted. A crash costs at most a batch of work, never data.
    struct Pending
    {
        std::string path;
        std::string outputFolder;
        std::vector<std::string> written;
        std::vector<WaitingOutput> outputs;
    };
    RunState run;
    run.makeAhead = paths.size() > 1;
    const std::size_t batchFiles = run.mostWaiting();
    // Room for a batch, the closer's files and the files made ahead.
    detail::reserveDescriptors(3 * batchFiles + 2 * CTemporaryAhead::kDefaultStock + 16);
    constexpr std::int64_t kBatchBytes = std::int64_t{32} * 1024 * 1024;
    std::vector<Pending> pending;
    std::int64_t pendingBytes = 0;
    std::size_t pendingFiles = 0; // decrypted files waiting, each with a descriptor
    CBackgroundCloser closer(batchFiles);
    // False when the user aborted a step.
    const auto flush = [&]() {
        std::vector<Pending> batch = std::move(pending);
        pending.clear();
        pendingBytes = 0;
        pendingFiles = 0;
        const OperationContext quiet = context.withoutStatus();
        // A batch of one flushes its own files and entries: a flush of the
        // whole file system would wait for everything else written there.
        // One descriptor per file system is enough, the earliest opened: a
        // write-back error on it since then fails the flush. Where the file
        // system is known already, the others are left out unasked.
        std::vector<int> files;
        std::set<dev_t> devices;
        for (const Pending& item : batch) {
            for (const WaitingOutput& output : item.outputs) {
                if (!output.device || devices.insert(*output.device).second) {
                    files.push_back(output.output->file().descriptor());
                }
            }
        }
        const bool filesSynced = batch.size() > 1 && detail::syncFileSystems(files);
        std::vector<bool> placed(batch.size(), true);
        for (std::size_t n = 0; n < batch.size(); ++n) {
            for (WaitingOutput& output : batch[n].outputs) {
                // Without the common flush each file is flushed on its own.
                const StepResult result =
                    filesSynced ? RetryOrDecide(quiet, FileErrorBox::Move,
                                                {{"%SRC%", output.output->temporaryPath()},
                                                 {"%DEST%", output.target}},
                                                [&] {
                                                    std::error_code error;
                                                    return output.output->putInPlace(error);
                                                })
                                : placeOutput(quiet, *output.output, output.target);
                if (result == StepResult::Aborted) {
                    return false;
                }
                if (result == StepResult::Done) {
                    batch[n].written.push_back(output.target);
                } else {
                    output.output->discard();
                    placed[n] = false;
                }
            }
            batch[n].outputs.clear();
        }
        // Every file was flushed before it took its name; one flush of each
        // file system puts the names (the folders) on the device as well.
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
        for (std::size_t n = 0; n < batch.size(); ++n) {
            const Pending& item = batch[n];
            if (item.path.empty()) {
                continue; // the files of a run that stopped: its encrypted file stays
            }
            if (!placed[n]) {
                count(false); // the box of the failed step has said why
                continue;
            }
            // Only what is on the device may replace the encrypted file; a
            // flush that failed once proves nothing when repeated.
            if (!synced || !present(item.written)) {
                showBox(quiet, "zelt.decryptKept.notFlushed",
                        "The encrypted file '%FILE%' was kept: the decrypted files could not be "
                        "written to the disk for certain, so they may not survive a power "
                        "failure.",
                        kDecryptErrorCaptionKey, kDecryptErrorCaption, {{"%FILE%", item.path}},
                        MessageButtons::Ok, MessageIcon::Warning);
                count(false);
                continue;
            }
            // Held by a descriptor of its own, the deleted file frees its
            // blocks when that is closed, on the closer's thread, rather
            // than in the deletion itself.
            korarc::CFileDescriptor held(
                ::open(item.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            const StepResult deleted = DeleteFileChecked(quiet, item.path, false);
            if (held.isOpen()) {
                closer.close(CFile::adopt(std::move(held)));
            }
            if (deleted == StepResult::Aborted) {
                return false;
            }
            count(deleted == StepResult::Done);
        }
        return true;
    };
    const auto stop = [&](bool result) { return flush() && result; };
    // A file item that is to take the name of a decrypted file still waiting
    // finds it in place: the overwrite question is asked, and the later one
    // wins, as when written in turn.
    const BeforeTarget beforeTarget = [&](const std::string& target) {
        const bool waits = std::any_of(pending.begin(), pending.end(), [&](const Pending& item) {
            return std::any_of(
                item.outputs.begin(), item.outputs.end(),
                [&](const WaitingOutput& output) { return output.target == target; });
        });
        return !waits || flush();
    };

    const auto outputFolderOf = [&](std::size_t index) {
        const bool ownFolder = index >= outputFolders.size() || outputFolders[index].empty();
        return ownFolder ? diskFolderOf(paths[index]) : outputFolders[index];
    };
    std::vector<std::size_t> comingInFolder(paths.size(), 0);
    for (std::size_t index = paths.size(); index-- > 1;) {
        if (outputFolderOf(index - 1) == outputFolderOf(index)) {
            comingInFolder[index - 1] = comingInFolder[index] + 1;
        }
    }

    for (std::size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        const bool ownFolder = index >= outputFolders.size() || outputFolders[index].empty();
        const std::string outputFolder = outputFolderOf(index);
        run.comingInFolder = comingInFolder[index];

        status.beginAction({}, 1.0, fileCount);
        std::vector<std::string> written;
        // A single file gains nothing from waiting: its batch would be itself.
        std::vector<WaitingOutput> waiting;
        const bool deferred = ownFolder && paths.size() > 1;
        std::int64_t containerSize = -1;
        const DecryptResult result =
            decryptFileInto(context, path, outputFolder, CPassword(password), 0, -1, &written,
                            deferred ? &waiting : nullptr, beforeTarget, &run, &containerSize);
        if (status.isCancelled() || result == DecryptResult::Aborted) {
            status.endAction();
            // Complete files of a run that stops are put in place all the
            // same; their encrypted files stay.
            if (!waiting.empty()) {
                pending.push_back({{}, outputFolder, std::move(written), std::move(waiting)});
            }
            return stop(false);
        }
        const bool done = result == DecryptResult::Done;
        status.endAction();
        if (done && ownFolder) {
            pendingBytes += std::max<std::int64_t>(containerSize, 0);
            pendingFiles += std::max<std::size_t>(waiting.size(), 1);
            pending.push_back({path, outputFolder, std::move(written), std::move(waiting)});
            if ((pendingFiles >= batchFiles || pendingBytes >= kBatchBytes) && !flush()) {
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
