#include "operations/EncryptOperation.h"

#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/ByteBuffer.h"
#include "container/EncryptedFileReader.h"
#include "container/EncryptedFileWriter.h"
#include "container/Error.h"
#include "container/FileDescriptor.h"
#include "container/KeyCache.h"
#include "operations/EncryptedFileDetection.h"
#include "operations/FileDialogs.h"
#include "operations/Paths.h"
#include "operations/SafeOutput.h"
#include "operations/detail/OperationSupport.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace zelt {

namespace {

using detail::showBox;

constexpr std::int32_t kBlockSize = 65536;

constexpr std::string_view kErrorCaptionKey = "zelt.Error.caption";
constexpr std::string_view kErrorCaption = "Error";

bool isReadError(const korarc::CError& error)
{
    switch (error.errorCode()) {
    case korarc::ErrorCode::EndOfStream:
    case korarc::ErrorCode::UnexpectedEnd:
    case korarc::ErrorCode::OpenFailed:
    case korarc::ErrorCode::SeekFailed:
    case korarc::ErrorCode::FileInfo:
        return true;
    default:
        return false;
    }
}

void showWriterError(const OperationContext& context, const korarc::CError& error,
                     const std::string& itemName)
{
    if (!isReadError(error)) {
        showBox(context, "zelt.internalError.text", "Internal error (%MSG%).", kErrorCaptionKey,
                kErrorCaption, {{"%MSG%", error.message()}}, MessageButtons::Ok,
                MessageIcon::Error);
    } else if (itemName.empty()) {
        showBox(context, "zelt.readInputError.unknownText", "Error reading an input file.",
                kErrorCaptionKey, kErrorCaption, {}, MessageButtons::Ok, MessageIcon::Error);
    } else {
        showBox(context, "zelt.readInputError.text", "Error reading input file '%FILE%'.",
                kErrorCaptionKey, kErrorCaption, {{"%FILE%", itemName}}, MessageButtons::Ok,
                MessageIcon::Error);
    }
}

// A Linux name may hold "\", which a stored name cannot: readers split there.
// The item is refused before anything is written, so nothing is lost.
bool refuseUnstorableNames(const OperationContext& context, const std::string& baseFolder,
                           const std::vector<std::string>& names)
{
    for (const std::string& name : names) {
        if (name.find('\\') != std::string::npos) {
            showBox(context, "zelt.unstorableName.text",
                    "The name of '%FILE%' contains a backslash (\\), which an encrypted file "
                    "cannot store. It will be left unencrypted.",
                    kErrorCaptionKey, kErrorCaption, {{"%FILE%", joinDiskPath(baseFolder, name)}},
                    MessageButtons::Ok, MessageIcon::Error);
            return true;
        }
        // A name a reader would not take back as a path below its output
        // folder ("c:notes.txt" reads as a drive) refuses this item only.
        if (!korarc::CArchiveItemName::isValidStoredName(name)) {
            showBox(context, "zelt.unsafeItemName.text",
                    "The name of '%FILE%' cannot be stored in an encrypted file: it would be "
                    "read back as a drive or a path outside the folder. It will be left "
                    "unencrypted.",
                    kErrorCaptionKey, kErrorCaption, {{"%FILE%", joinDiskPath(baseFolder, name)}},
                    MessageButtons::Ok, MessageIcon::Error);
            return true;
        }
    }
    return false;
}

double fractionOf(std::int64_t part, std::int64_t whole)
{
    return part > 0 && whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// How one item compared with its source.
enum class Comparison
{
    Equal,
    Differs,   // different bytes or size, an unreadable source, or Cancel
    NotOpened, // the user answered Ignore to the open error
    Aborted,   // the user answered Abort to the open error
};

// Reads up to buffer.size() bytes at `offset` without moving the file's
// position: the count read, or nothing when a read failed. Once `needed`
// bytes are there, a read that comes back short ends it.
std::optional<std::size_t> readFullyAt(const CFile& file, std::span<std::uint8_t> buffer,
                                       std::int64_t offset, std::size_t needed)
{
    std::size_t done = 0;
    while (done < needed) {
        const ssize_t got = ::pread(file.descriptor(), buffer.data() + done, buffer.size() - done,
                                    static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// A source the run holds open (and locked) from its reading to its wipe.
struct HeldSource
{
    const std::string& path;
    const CFile& file;
};

// Compares the data of the reader's current item with the file at `path`;
// with `held` for that path, with the file the run holds, which is the one
// it will wipe, without opening it again.
Comparison compareItem(const OperationContext& context, korarc::CArchiveReader& reader,
                       std::int64_t itemSize, const std::string& path,
                       korarc::CByteBuffer& itemBlock, korarc::CByteBuffer& fileBlock,
                       const HeldSource* held)
{
    CFile opened;
    const bool useHeld = held != nullptr && held->path == path && held->file.isOpen();
    if (!useHeld) {
        // The run holds the source locked since it read it; a lock taken
        // here would conflict with its own.
        const StepResult result =
            OpenFileChecked(context, opened, path, FileAccess::Read, kShareRead | kShareWrite,
                            FileCreation::OpenExisting);
        if (result != StepResult::Done) {
            return result == StepResult::Aborted ? Comparison::Aborted : Comparison::NotOpened;
        }
    }
    const CFile& source = useHeld ? held->file : opened;
    std::int64_t compared = 0;
    // Whether the last read asked for a byte more than the item gave and
    // found the file's end instead: then the file is no longer than the item.
    bool endSeen = false;
    while (!reader.isEndOfPart()) {
        const std::int32_t got = reader.read(itemBlock.data(), kBlockSize);
        if (got <= 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(got);
        const std::size_t asked = std::min(count + 1, fileBlock.size());
        const auto read = readFullyAt(source, std::span(fileBlock.data(), asked), compared, count);
        if (!read || *read < count ||
            !std::equal(itemBlock.begin(), itemBlock.begin() + got, fileBlock.begin())) {
            return Comparison::Differs;
        }
        endSeen = asked > count && *read == count;
        compared += got;
        context.status->update(fractionOf(compared, itemSize));
        if (context.status->isCancelled()) {
            return Comparison::Differs; // an incomplete comparison proves nothing
        }
    }
    // A source that grew since it was written is not what the container holds.
    if ((itemSize >= 0 && compared != itemSize) || (!endSeen && FileSize(source) != compared)) {
        return Comparison::Differs;
    }
    return Comparison::Equal;
}

StepResult verificationFailed(const OperationContext& context, const std::string& path)
{
    showBox(context, "zelt.verificationFailed.text",
            "The verification of the encrypted version of the file '%FILE%' has failed. It will "
            "be left unencrypted.",
            "zelt.verificationFailed.caption", "Verification failed", {{"%FILE%", path}},
            MessageButtons::Ok, MessageIcon::Error);
    return StepResult::Skipped;
}

// The permission bits a new output gets when no single source gives them.
mode_t defaultOutputMode()
{
    // The mask cannot be read without setting it, which would race with other
    // threads; the process status shows it.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("Umask:")) {
            try {
                return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (const std::exception&) {
                break;
            }
        }
    }
    return 0644;
}

// The files a run of many outputs makes ahead, and where the next one goes.
struct OutputsAhead
{
    CTemporaryAhead& files;
    std::string nextOutputPath;   // empty for the last item
    std::size_t nextInFolder = 0; // outputs from the next one on in its folder
    bool folderThere = false;     // an earlier output of the run went to this one's folder
};

// Opens the output under its temporary name: a stand-alone file after the
// overwrite question, an embedded one as a copy of its host, which stays as it
// is until the commit. `hostSize` receives where the appended data starts, -1
// for a stand-alone file; `hostMode` the host's permission bits.
StepResult openOutput(const OperationContext& context, CSafeOutput& output,
                      const std::string& outputPath, bool embedded, std::int64_t& hostSize,
                      mode_t& hostMode, const OutputsAhead* ahead)
{
    hostSize = -1;
    if (!embedded) {
        const StepResult overwrite = AskOverwrite(context, outputPath);
        if (overwrite != StepResult::Done) {
            return overwrite;
        }
    } else {
        // The open box names what is missing.
        CFile probe;
        const StepResult opened = OpenFileChecked(context, probe, outputPath, FileAccess::Read,
                                                  kShareRead, FileCreation::OpenExisting);
        if (opened != StepResult::Done) {
            return opened;
        }
        struct stat host
        {};
        if (::fstat(probe.descriptor(), &host) == 0) {
            hostMode = host.st_mode & 07777;
        }
    }
    std::error_code error;
    // A file made ahead in the folder, keyed by the path it was opened by.
    std::optional<CTemporaryAhead::Made> made;
    if (ahead != nullptr && !embedded) {
        made = ahead->files.take(containingFolderOf(outputPath));
        if (!ahead->nextOutputPath.empty()) {
            ahead->files.prepare(containingFolderOf(ahead->nextOutputPath), ahead->nextInFolder);
        }
    }
    const bool madeAhead = made.has_value();
    if (madeAhead) {
        output.adopt(std::move(made->folder), diskFolderOf(outputPath), diskNameOf(outputPath),
                     std::move(made->name), std::move(made->file));
    }
    while (!madeAhead && !output.create(outputPath, error)) {
        const MessageAnswer answer =
            showBox(context, "zelt.createOutputError.text",
                    "The file '%FILE%' could not be created:\n%REASON%", kErrorCaptionKey,
                    kErrorCaption, {{"%FILE%", outputPath}, {"%REASON%", error.message()}},
                    MessageButtons::AbortRetryIgnore, MessageIcon::Error);
        if (answer == MessageAnswer::Abort) {
            return StepResult::Aborted;
        }
        if (answer != MessageAnswer::Retry) {
            return StepResult::Skipped;
        }
    }
    if (embedded) {
        const StepResult copied =
            CopyFileInto(context, output.file(), output.temporaryPath(), outputPath);
        if (copied != StepResult::Done) {
            return StepResult::Aborted;
        }
        hostSize = FileSize(output.file());
        if (hostSize < 0) {
            return StepResult::Aborted;
        }
    }
    return StepResult::Done;
}

// Reads every item's metadata into the writer, the status showing how many
// are done. `currentName` names the item being added, for the read-error box.
// `sourceDescriptor`, where not -1, is open on the only item, a regular file.
StepResult addItems(CStatusDialog& status, korarc::CEncryptedFileWriter& writer,
                    const std::string& baseFolder, const std::vector<std::string>& names,
                    std::string& currentName, int sourceDescriptor)
{
    for (std::size_t index = 0; index < names.size(); ++index) {
        currentName = names[index];
        const std::string fullPath = joinDiskPath(baseFolder, names[index]);
        const std::string storedName = korarc::CArchiveItemName::fromRelativePath(names[index]);
        if (sourceDescriptor >= 0 && names.size() == 1) {
            writer.addOpenFile(fullPath, storedName, sourceDescriptor);
        } else {
            writer.addItem(fullPath, storedName, IsFolder(fullPath));
        }
        status.update(fractionOf(static_cast<std::int64_t>(index + 1),
                                 static_cast<std::int64_t>(names.size())));
        if (status.isCancelled()) {
            return StepResult::Aborted;
        }
    }
    currentName.clear();
    return StepResult::Done;
}

// Moves `prefix`, then the writer's bytes, to the output, which holds
// `position` bytes already, naming each item in the status as its data
// passes. `currentName` follows the item being read. An output of its own
// (position 0) is written past the page cache once it is large
// (CUncachedWriter): only the verify reads it back, from the device.
StepResult copyToOutput(const OperationContext& context, korarc::CEncryptedFileWriter& writer,
                        CSafeOutput& output, std::int64_t position,
                        std::span<const std::uint8_t> prefix, const std::string& outputPath,
                        const std::vector<std::string>& names, std::string& currentName)
{
    CStatusDialog& status = *context.status;
    const std::int64_t total = writer.totalSize();
    korarc::CByteBuffer block(kBlockSize);
    std::optional<CUncachedWriter> uncached;
    if (position == 0) {
        uncached.emplace(output.file(), outputPath, std::span(block.data(), block.size()));
    }
    // Where the next piece goes: `block` when written here.
    const auto room = [&] {
        return uncached ? uncached->room() : std::span(block.data(), block.size());
    };
    const auto put = [&](std::span<const std::uint8_t> piece) {
        return uncached ? uncached->put(context, piece.size())
                        : WriteAllChecked(context, output.file(), piece, outputPath);
    };
    // The first item is named at once: small items pass within one block,
    // before the writer's index could show them.
    std::int64_t shownItem = -1;
    // The device takes the output while the rest is encrypted and verified,
    // so that the flush before its rename finds little left to write.
    CBackgroundWriteback writeback(output.file(), position);
    if (!names.empty()) {
        status.setText(detail::localTextWith("zelt.Status.Encrypting", "Encrypting '%FILE%'...",
                                             "%FILE%", names.front()));
        shownItem = 0;
    }
    // The prefix goes out with the first block, in one write.
    assert(prefix.size() < static_cast<std::size_t>(kBlockSize));
    std::copy(prefix.begin(), prefix.end(), room().data());
    std::size_t pending = prefix.size();
    while (!writer.isFinished()) {
        const std::span<std::uint8_t> space = room();
        const std::int32_t got =
            writer.read(space.data() + pending, static_cast<std::int32_t>(space.size() - pending));
        const std::int64_t itemIndex = writer.currentItemIndex();
        std::int64_t itemSize = 0;
        if (itemIndex >= 0 && static_cast<std::size_t>(itemIndex) < names.size()) {
            currentName = names[static_cast<std::size_t>(itemIndex)];
            itemSize = writer.itemSize(static_cast<std::size_t>(itemIndex));
            if (itemIndex != shownItem) {
                status.setText(detail::localTextWith(
                    "zelt.Status.Encrypting", "Encrypting '%FILE%'...", "%FILE%", currentName));
                shownItem = itemIndex;
            }
        }
        status.update(fractionOf(writer.bytesOfCurrentItem(), itemSize),
                      fractionOf(writer.bytesOfAllItems(), total));
        if (status.isCancelled()) {
            return StepResult::Aborted;
        }
        if (got <= 0) {
            break; // the writer reports its end with the last bytes
        }
        const std::size_t count = pending + static_cast<std::size_t>(got);
        pending = 0;
        if (!put(space.first(count))) {
            return StepResult::Aborted;
        }
        position += static_cast<std::int64_t>(count);
        writeback.written(position);
    }
    if (pending > 0 && !put(room().first(pending))) {
        return StepResult::Aborted;
    }
    if (uncached && !uncached->finish(context)) {
        return StepResult::Aborted;
    }
    if (!writer.isFinished()) {
        // The writer stopped short of its end without saying why.
        showWriterError(context,
                        korarc::CError(korarc::ErrorCode::WrongState,
                                       "CEncryptingStream: end of part not yet reached."),
                        {});
        return StepResult::Aborted;
    }
    return StepResult::Done;
}

// WriteEncryptedFile up to the commit: the complete output is left open under
// its temporary name. `hostMode` receives the host's permission bits in the
// embedded form. `sourceDescriptor`: see addItems. `ahead`, where given,
// makes the next output's temporary file meanwhile.
StepResult writeUncommitted(const OperationContext& context, CSafeOutput& output, bool compressed,
                            const std::string& outputPath, const std::string& baseFolder,
                            const std::vector<std::string>& names, const CPassword& password,
                            std::int64_t* totalSize, bool embedded, mode_t& hostMode,
                            int sourceDescriptor = -1, const OutputsAhead* ahead = nullptr)
{
    assert(context.status != nullptr);

    const std::string outputFolder = diskFolderOf(outputPath);
    if (!outputFolder.empty() && (ahead == nullptr || !ahead->folderThere)) {
        const StepResult ensured = EnsureFolder(context, outputFolder);
        if (ensured != StepResult::Done) {
            return ensured;
        }
    }
    if (refuseUnstorableNames(context, baseFolder, names)) {
        return StepResult::Skipped;
    }

    std::int64_t hostSize = -1;
    const StepResult opened =
        openOutput(context, output, outputPath, embedded, hostSize, hostMode, ahead);
    if (opened != StepResult::Done) {
        return opened;
    }
    std::unique_ptr<korarc::CEncryptedFileWriter> writer;
    std::string currentName; // the item being added or read, for the read-error box
    try {
        writer = std::make_unique<korarc::CEncryptedFileWriter>(compressed, hostSize);
        if (addItems(*context.status, *writer, baseFolder, names, currentName, sourceDescriptor) !=
            StepResult::Done) {
            return StepResult::Aborted;
        }
        if (totalSize != nullptr) {
            *totalSize = writer->totalSize();
        }
        writer->start(password.utf8CString(), context.keys);
        if (copyToOutput(context, *writer, output, std::max<std::int64_t>(hostSize, 0),
                         korarc::CEncryptedFileWriter::signature(), outputPath, names,
                         currentName) != StepResult::Done) {
            return StepResult::Aborted;
        }
    } catch (const korarc::CError& error) {
        // Only the item the archive writer was reading is named; a failure of
        // the encryption layer itself names none.
        if (writer && writer->isStarted()) {
            const std::int64_t itemIndex = writer->currentItemIndex();
            currentName = itemIndex >= 0 && static_cast<std::size_t>(itemIndex) < names.size()
                              ? names[static_cast<std::size_t>(itemIndex)]
                              : std::string();
        }
        writer.reset();
        showWriterError(context, error, currentName);
        return StepResult::Aborted;
    }
    writer.reset();
    return StepResult::Done;
}

// Another descriptor of the open `file` for a reader to take over, with what
// it is open on; closed when that cannot be had.
korarc::OpenedFile reopened(const CFile& file)
{
    korarc::OpenedFile opened;
    opened.descriptor = korarc::CFileDescriptor(::fcntl(file.descriptor(), F_DUPFD_CLOEXEC, 0));
    struct stat info
    {};
    if (!opened.isOpen() || ::fstat(opened.descriptor.get(), &info) != 0) {
        return {};
    }
    opened.size = static_cast<std::int64_t>(info.st_size);
    opened.device = static_cast<std::uint64_t>(info.st_dev);
    opened.inode = static_cast<std::uint64_t>(info.st_ino);
    // An output long enough for CUncachedWriter to have written blocks of it
    // past the page cache is read back from the device the same way: through
    // the very file (its descriptor's link in /proc), not through a name.
    // Where O_DIRECT cannot be had, it is read the ordinary way.
    if (opened.size >=
        CUncachedWriter::kUncachedFrom + static_cast<std::int64_t>(CUncachedWriter::kBlockSize)) {
        const std::string link = "/proc/self/fd/" + std::to_string(opened.descriptor.get());
        korarc::CFileDescriptor direct(::open(link.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
        struct stat directInfo
        {};
        if (direct.isOpen() && ::fstat(direct.get(), &directInfo) == 0 &&
            directInfo.st_dev == info.st_dev && directInfo.st_ino == info.st_ino) {
            opened.uncached = std::move(direct);
        }
    }
    return opened;
}

// VerifyEncryptedFile reading `path` and naming `shownPath` in its boxes: an
// output still under its temporary name is known to the user by its final
// name. `output`, where given, is open on `path`: the output this run has
// just written, read back through its own descriptor.
StepResult verifyShown(const OperationContext& context, const std::string& path,
                       const std::string& shownPath, const std::string& baseFolder,
                       const CPassword& password, std::int64_t totalSize, std::int64_t offset,
                       std::int64_t length, const HeldSource* held = nullptr,
                       const CFile* output = nullptr)
{
    assert(context.status != nullptr);
    CStatusDialog& status = *context.status;

    // An output this run has just written and still holds needs no open box
    // of its own: the reader below refuses anything but a current container.
    const EncryptedFileKind kind =
        output != nullptr
            ? EncryptedFileKind::Current
            : DetectEncryptedFile(context, path,
                                  static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)));
    switch (kind) {
    case EncryptedFileKind::Aborted:
        return StepResult::Aborted;
    case EncryptedFileKind::Skipped:
        return StepResult::Skipped;
    case EncryptedFileKind::Current:
        break;
    default:
        return verificationFailed(context, shownPath);
    }

    korarc::CByteBuffer itemBlock(kBlockSize);
    korarc::CByteBuffer fileBlock(kBlockSize);
    try {
        korarc::CEncryptedFileReader file =
            output != nullptr ? korarc::CEncryptedFileReader(reopened(*output), {offset, length})
                              : korarc::CEncryptedFileReader(path, {offset, length});
        if (!file.hasKnownAlgorithms() ||
            file.unlock(password.utf8CString(), context.keys) != korarc::UnlockResult::Unlocked) {
            return verificationFailed(context, shownPath);
        }
        korarc::CArchiveReader reader(false, file.readAheadPayload());
        while (reader.nextItem()) {
            const korarc::CArchiveItemInfo& item = reader.currentItem();
            if (item.type() == korarc::kItemTypeFile) {
                const std::string sourcePath =
                    joinDiskPath(baseFolder, korarc::CArchiveItemName::toRelativePath(item.name()));
                status.beginAction(detail::localTextWith(
                                       "zelt.Status.Verifying", "Verifying '%FILE%'...", "%FILE%",
                                       korarc::CArchiveItemName::toRelativePath(item.name())),
                                   static_cast<double>(std::max<std::int64_t>(item.size(), 0)),
                                   static_cast<double>(totalSize));
                const Comparison compared = compareItem(context, reader, item.size(), sourcePath,
                                                        itemBlock, fileBlock, held);
                status.endAction();
                switch (compared) {
                case Comparison::Equal:
                    break;
                case Comparison::Differs:
                    return verificationFailed(context, shownPath);
                case Comparison::NotOpened:
                    return StepResult::Skipped;
                case Comparison::Aborted:
                    return StepResult::Aborted;
                }
            } else {
                std::int64_t skipped = 0;
                while (!reader.isEndOfPart()) {
                    const std::int32_t got = reader.read(itemBlock.data(), kBlockSize);
                    if (got <= 0) {
                        break;
                    }
                    skipped += got;
                    status.update(fractionOf(skipped, item.size()));
                }
            }
            if (status.isCancelled()) {
                return StepResult::Done;
            }
        }
    } catch (const korarc::CError&) {
        return verificationFailed(context, shownPath);
    }
    return StepResult::Done;
}

// The complete output could not be flushed or put under its name: whatever
// that name held stays, and so does the source.
StepResult commitFailed(const OperationContext& context, const std::string& outputPath,
                        const std::error_code& error)
{
    showBox(context, "zelt.saveOutputError.text",
            "The file '%FILE%' could not be saved:\n%REASON%\nThe unencrypted file is kept.",
            kErrorCaptionKey, kErrorCaption,
            {{"%FILE%", outputPath}, {"%REASON%", error.message()}}, MessageButtons::Ok,
            MessageIcon::Error);
    return StepResult::Skipped;
}

// Why an item is left as it is before anything is written for it.
void refuseItem(const OperationContext& context, std::string_view textKey,
                std::string_view textDefault, const std::string& path)
{
    showBox(context, textKey, textDefault, kErrorCaptionKey, kErrorCaption, {{"%FILE%", path}},
            MessageButtons::Ok, MessageIcon::Error);
}

// The longest name a folder entry can have where `folder` lies.
std::size_t longestNameIn(const std::string& folder)
{
    const long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
}

// A source held open with an exclusive advisory lock from its reading to its
// wipe, so that a second run reaching it reports it in use instead of reading
// it while this one zeroes it.
enum class Hold
{
    Held,    // locked, and still the file its name holds
    NotHeld, // not a regular file, or it cannot be opened: the writer reports why
    InUse,   // another run holds it
};

// A source about to be wiped is held open for writing too where it may be,
// so that its zeros need no second open; `writable` says whether it is.
// `opened` receives what the held descriptor is open on.
Hold holdSource(const std::string& path, bool forWiping, CFile& held, bool& writable,
                struct stat& opened)
{
    writable = false;
    struct stat named
    {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return Hold::NotHeld;
    }
    std::error_code error;
    // The status comes with the open, taken under the lock: see below.
    if (forWiping) {
        held = CFile::open(path, FileAccess::ReadWrite, kShareNone, FileCreation::OpenExisting,
                           error, opened);
        writable = held.isOpen();
    }
    // Without write permission (a read-only file, a busy program) the wipe
    // opens it for writing later, as it does for a file it does not hold.
    if (!held.isOpen() && error != kSharingViolation) {
        held = CFile::open(path, FileAccess::Read, kShareNone, FileCreation::OpenExisting, error,
                           opened);
    }
    if (error == kSharingViolation) {
        return Hold::InUse;
    }
    if (!held.isOpen()) {
        held = CFile();
        writable = false;
        return Hold::NotHeld;
    }
    // A run that held it until it wiped it leaves a file with no name: the
    // name now holds another file or none.
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || opened.st_nlink == 0) {
        held = CFile();
        writable = false;
        return Hold::InUse;
    }
    return Hold::Held;
}

// A batch of verified outputs whose sources are wiped together. A flush of a
// file system costs about as much for many files as for one, so the steps
// every file takes in turn are taken for the whole batch at once: every
// output flushed, then put under its name, the folders flushed, and only then
// the sources zeroed, flushed and deleted. The order of the steps for each
// file is what it is for one: nothing is wiped before its verified copy and
// its name are on the device. A batch ends at detail::batchFileLimit() files or
// kBatchBytes bytes, whichever comes first, so that a crash costs at most one
// batch of work to redo, never data.
//
// A full batch takes those steps on a thread of its own while the next batch
// is written, as far as they go without a question: what failed there (an
// output that could not be put in place, a source whose quiet wipe failed) is
// left to the run's thread, which shows the boxes and counts the items when
// it takes the batch back, before the next batch starts its steps or when the
// run ends.
class CEncryptBatch
{
public:
    static constexpr std::int64_t kBatchBytes = std::int64_t{32} * 1024 * 1024;

    struct Item
    {
        std::string path;
        std::string name;
        std::string outputPath;
        std::string outputName;
        CFile held;
        std::unique_ptr<CSafeOutput> output;
        mode_t mode = 0;
        bool heldWritable = false; // `held` is open for writing too
        dev_t device = 0;          // what `held` is open on, when held
        ino_t inode = 0;
    };

    CEncryptBatch(const OperationContext& context, const EncryptSettings& settings,
                  EncryptProducts* products)
        : m_context(context), m_settings(settings), m_products(products),
          m_batchFiles(detail::batchFileLimit(kDescriptorsPerFile)), m_closer(m_batchFiles)
    {
        // Room for two batches, the closer's files and the files made ahead.
        detail::reserveDescriptors(kDescriptorsPerFile * m_batchFiles +
                                   2 * CTemporaryAhead::kDefaultStock + 16);
    }

    ~CEncryptBatch()
    {
        // A run left by an exception: the steps begun are finished, the
        // questions not asked (sources of failed steps stay).
        if (m_finisher.joinable()) {
            m_finisher.join();
        }
    }

    CEncryptBatch(const CEncryptBatch&) = delete;
    CEncryptBatch& operator=(const CEncryptBatch&) = delete;

    // Takes a written and verified output, still under its temporary name.
    // False when the user aborted a step of a batch taken back.
    bool add(Item item, std::int64_t bytes)
    {
        m_items.push_back(std::move(item));
        m_bytes += std::max<std::int64_t>(bytes, 0);
        if (m_items.size() >= m_batchFiles || m_bytes >= kBatchBytes) {
            return start();
        }
        return true;
    }

    // Whether an output waiting in a batch will take the name `outputPath`.
    bool holds(const std::string& outputPath) const
    {
        return std::any_of(m_items.begin(), m_items.end(),
                           [&](const Item& item) { return item.outputPath == outputPath; }) ||
               std::find(m_finishingOutputs.begin(), m_finishingOutputs.end(), outputPath) !=
                   m_finishingOutputs.end();
    }

    // Puts every output waiting in place and wipes the sources, and returns
    // once that is done. False when the user aborted a step: the items not
    // yet handled keep their sources (an output already in place stays,
    // complete and verified).
    bool flush() { return start() && takeBack(); }

private:
    // Each file of a batch holds its source and its output open; a batch
    // finishing beside the one being written holds as many, and its
    // sources may still wait for the closer.
    static constexpr std::size_t kDescriptorsPerFile = 5;

    enum class Wipe
    {
        Kept,   // the source stays (its output is not in place)
        Zeroed, // zeros written, not yet flushed
        Done,
        Checked, // a quiet step failed: the wipe with its boxes is to follow
    };

    // A batch taking its steps on the finisher's thread, and what came of
    // them. Only that thread touches it until it is joined.
    struct Finishing
    {
        std::vector<Item> items;
        std::vector<bool> placed;
        std::vector<std::error_code> failures; // why an output is not in place
        std::vector<Wipe> states;
        std::exception_ptr exception;
    };

    static std::error_code lastError() { return {errno, std::generic_category()}; }

    // Hands the batch waiting to the finisher, once the one before is taken
    // back. False when the user aborted a step of that one.
    bool start()
    {
        if (!takeBack()) {
            return false;
        }
        std::vector<Item> items = std::move(m_items);
        m_items.clear();
        m_bytes = 0;
        if (items.empty()) {
            return true;
        }
        if (items.size() == 1) {
            return finishOne(items.front());
        }
        m_finishingOutputs.clear();
        for (const Item& item : items) {
            m_finishingOutputs.push_back(item.outputPath);
        }
        m_finishing = std::make_unique<Finishing>();
        m_finishing->items = std::move(items);
        m_finisher = std::thread([this, finishing = m_finishing.get()] {
            // What the run's thread would have met: it meets it on taking
            // the batch back.
            try {
                finishQuietly(*finishing);
            } catch (...) {
                finishing->exception = std::current_exception();
            }
        });
        return true;
    }

    // The steps of a batch that need no question, on the finisher's thread.
    void finishQuietly(Finishing& batch)
    {
        std::vector<Item>& items = batch.items;
        batch.placed.assign(items.size(), false);
        batch.failures.assign(items.size(), {});
        batch.states.assign(items.size(), Wipe::Kept);
        std::vector<bool>& placed = batch.placed;
        // One descriptor of an output on each file system, outliving the
        // renames, for the flushes of those file systems.
        std::vector<korarc::CFileDescriptor> outputs;
        std::vector<int> outputDescriptors;
        std::set<dev_t> devices;
        for (std::size_t n = 0; n < items.size(); ++n) {
            CFile& file = items[n].output->file();
            struct stat info
            {};
            placed[n] = file.isOpen() && ::fchmod(file.descriptor(), items[n].mode) == 0 &&
                        ::fstat(file.descriptor(), &info) == 0;
            if (!placed[n]) {
                batch.failures[n] = lastError();
                continue;
            }
            if (devices.insert(info.st_dev).second) {
                outputs.emplace_back(::dup(file.descriptor()));
                outputDescriptors.push_back(outputs.back().get());
            }
        }
        // A flush failed: no output of the batch may be relied on.
        const auto failAll = [&] {
            for (std::size_t n = 0; n < items.size(); ++n) {
                if (placed[n]) {
                    batch.failures[n] = std::make_error_code(std::errc::io_error);
                    placed[n] = false;
                }
            }
        };
        // Every output on the device before any of them replaces a name.
        if (!detail::syncFileSystems(outputDescriptors)) {
            failAll();
        }
        for (std::size_t n = 0; n < items.size(); ++n) {
            std::error_code error;
            if (placed[n] && !items[n].output->putInPlace(error)) {
                placed[n] = false;
                batch.failures[n] = error;
            }
        }
        // A name is on the device only with its folder.
        if (!detail::syncFileSystems(outputDescriptors)) {
            failAll();
        }
        for (Item& item : items) {
            item.output->discard();
        }
        if (m_settings.wipeSources) {
            wipeQuietly(batch);
        }
    }

    // The quiet wipe of the sources of the outputs in place: every source
    // zeroed, one flush, then the names. A source without a held descriptor
    // (nothing this run could lock), or whose step fails, is left for the
    // wipe with its boxes.
    void wipeQuietly(Finishing& batch)
    {
        std::vector<Item>& items = batch.items;
        std::vector<Wipe>& states = batch.states;
        for (std::size_t n = 0; n < items.size(); ++n) {
            if (!batch.placed[n]) {
                continue;
            }
            Item& item = items[n];
            states[n] = item.held.isOpen() &&
                                zeroHeldFileQuiet(item.path, item.held, nullptr, item.heldWritable)
                            ? Wipe::Zeroed
                            : Wipe::Checked;
        }
        // One descriptor per file system, the earliest opened: a flush
        // reports the write errors since its descriptor was opened.
        std::vector<int> zeroed;
        std::set<dev_t> devices;
        for (std::size_t n = 0; n < items.size(); ++n) {
            if (states[n] == Wipe::Zeroed && devices.insert(items[n].device).second) {
                zeroed.push_back(items[n].held.descriptor());
            }
        }
        const bool zerosFlushed = detail::syncFileSystems(zeroed);
        for (std::size_t n = 0; n < items.size(); ++n) {
            if (states[n] != Wipe::Zeroed) {
                continue;
            }
            if (!zerosFlushed) {
                states[n] = Wipe::Checked;
            } else if (deleteNameOfQuiet(items[n].path, items[n].device, items[n].inode)) {
                states[n] = Wipe::Done;
                // Its blocks are freed when it is closed: on the closer's
                // threads.
                m_closer.close(std::move(items[n].held));
            } else {
                states[n] = Wipe::Checked;
            }
        }
    }

    // Takes the batch on the finisher's thread back once its steps are
    // done: the boxes of what failed there, the wipes with boxes, the counts.
    // False when the user aborted a step.
    bool takeBack()
    {
        if (!m_finisher.joinable()) {
            return true;
        }
        m_finisher.join();
        const std::unique_ptr<Finishing> batch = std::move(m_finishing);
        m_finishingOutputs.clear();
        if (batch->exception) {
            std::rethrow_exception(batch->exception);
        }
        std::vector<Item>& items = batch->items;
        for (std::size_t n = 0; n < items.size(); ++n) {
            if (!batch->placed[n]) {
                commitFailed(m_context, items[n].outputPath, batch->failures[n]);
            } else if (m_products != nullptr) {
                m_products->paths.push_back(items[n].outputPath);
                m_products->names.push_back(items[n].outputName);
            }
        }
        if (!m_settings.wipeSources) {
            for (std::size_t n = 0; n < items.size(); ++n) {
                count(batch->placed[n]);
            }
            return true;
        }
        CStatusDialog& status = *m_context.status;
        for (std::size_t n = 0; n < items.size(); ++n) {
            switch (batch->states[n]) {
            case Wipe::Kept:
                count(false);
                break;
            case Wipe::Done:
                // Said as it would have been said while it happened.
                status.beginAction(deletingText(items[n]), 0.0, 0.0);
                status.endAction();
                count(true);
                break;
            default: {
                const StepResult wiped = wipeChecked(items[n]);
                if (wiped == StepResult::Aborted) {
                    // An item the run stopped at is neither done nor
                    // skipped; those after it were wiped or kept already.
                    for (std::size_t later = n + 1; later < items.size(); ++later) {
                        if (batch->states[later] == Wipe::Done) {
                            count(true);
                        }
                    }
                    return false;
                }
                count(wiped == StepResult::Done);
                break;
            }
            }
        }
        return true;
    }

    // A batch of one (a large file) flushes its own file and folder: a flush
    // of the whole file system would wait for everything else written there.
    bool finishOne(Item& item)
    {
        std::error_code error;
        const bool placed = item.output->commit(item.mode, error);
        if (!placed) {
            commitFailed(m_context, item.outputPath, error);
        }
        item.output->discard();
        if (placed && m_products != nullptr) {
            m_products->paths.push_back(item.outputPath);
            m_products->names.push_back(item.outputName);
        }
        if (!m_settings.wipeSources || !placed) {
            count(placed && !m_settings.wipeSources);
            return true;
        }
        const StepResult wiped = wipeChecked(item);
        if (wiped == StepResult::Aborted) {
            return false;
        }
        count(wiped == StepResult::Done);
        return true;
    }

    void count(bool done)
    {
        if (m_products != nullptr) {
            ++(done ? m_products->counts.done : m_products->counts.skipped);
        }
    }

    static std::string deletingText(const Item& item)
    {
        return detail::localTextWith("zelt.Status.deletingUnencrypted",
                                     "Deleting unencrypted version of file '%FILE%'...", "%FILE%",
                                     item.name);
    }

    // The wipe of one source with the boxes of a failure, for a step that
    // failed quietly: it starts again from the zeros.
    StepResult wipeChecked(const Item& item)
    {
        CStatusDialog& status = *m_context.status;
        status.beginAction(deletingText(item), 0.0, 0.0);
        const StepResult wiped = item.held.isOpen()
                                     ? wipeHeldFileChecked(m_context, item.path, item.held)
                                     : WipeFileChecked(m_context, item.path);
        status.endAction();
        return wiped;
    }

    const OperationContext& m_context;
    const EncryptSettings& m_settings;
    EncryptProducts* m_products;
    std::size_t m_batchFiles;
    std::vector<Item> m_items;
    std::int64_t m_bytes = 0;
    CBackgroundCloser m_closer;
    // The batch on the finisher's thread, and the names its outputs take.
    std::unique_ptr<Finishing> m_finishing;
    std::vector<std::string> m_finishingOutputs;
    std::thread m_finisher;
};

} // namespace

StepResult WriteEncryptedFile(const OperationContext& context, bool compressed,
                              const std::string& outputPath, const std::string& baseFolder,
                              const std::vector<std::string>& names, const CPassword& password,
                              std::int64_t* totalSize, bool embedded)
{
    CSafeOutput output;
    mode_t mode = defaultOutputMode();
    const StepResult written = writeUncommitted(context, output, compressed, outputPath, baseFolder,
                                                names, password, totalSize, embedded, mode);
    if (written != StepResult::Done) {
        return written;
    }
    std::error_code error;
    if (!output.commit(mode, error)) {
        commitFailed(context, outputPath, error);
        return StepResult::Aborted;
    }
    return StepResult::Done;
}

StepResult VerifyEncryptedFile(const OperationContext& context, const std::string& path,
                               const std::string& baseFolder, const CPassword& password,
                               std::int64_t totalSize, std::int64_t offset, std::int64_t length)
{
    return verifyShown(context, path, path, baseFolder, password, totalSize, offset, length);
}

namespace {

// Where an item of a run is read from and written to.
struct ItemPlace
{
    std::string base;       // the folder its stored name is relative to
    std::string storedName; // relative to `base`
    std::string outputName; // relative to the output folder
    std::string outputPath;
};

ItemPlace placeOf(const std::string& path, const EncryptSettings& settings)
{
    const std::string folder = diskFolderOf(path);
    const std::string name = diskNameOf(path);
    const std::string outputFolder =
        settings.outputFolder.empty() ? folder : withoutTrailingSlashes(settings.outputFolder);
    std::string relative = exactRelativePath(path, withoutTrailingSlashes(settings.baseFolder));
    ItemPlace place{settings.baseFolder, relative, {}, {}};
    if (relative.empty()) {
        place.base = folder;
        place.storedName = name;
        relative = name;
    } else if (settings.flatNames) {
        place.base = folder;
        place.storedName = name;
    }
    place.outputName = relative + ".zlenc";
    place.outputPath = joinDiskPath(outputFolder, place.outputName);
    return place;
}

} // namespace

bool EncryptItems(const OperationContext& given, const std::vector<std::string>& paths,
                  const CPassword& password, const EncryptSettings& settings,
                  EncryptProducts* products)
{
    assert(given.status != nullptr);
    // One salt and one derivation for every output of the run, and none
    // again for their verification.
    detail::keepFreedMemoryForReuse();
    korarc::CKeyCache runKeys;
    OperationContext context = given;
    if (context.keys == nullptr) {
        context.keys = &runKeys;
    }
    CStatusDialog& status = *context.status;
    const double stepShare = settings.wipeSources ? 3.0 : 2.0;
    const auto itemCount = static_cast<double>(paths.size());
    std::set<std::string> cleanedFolders;
    // Output folders found or made for an earlier item: not looked at again.
    std::set<std::string> foldersThere;
    std::map<std::string, std::size_t> longestNames;
    // Read once: the mask does not change during a run.
    const mode_t defaultMode = defaultOutputMode();
    CEncryptBatch batch(context, settings, products);
    // Every way out finishes the items already verified, as a run without
    // batches would have done before it came this far.
    const auto stop = [&](bool result) { return batch.flush() && result; };

    CTemporaryAhead filesAhead;
    // Where each output goes, and how many outputs in a row from it on go
    // to the same folder: as many temporary files are made there ahead.
    std::vector<ItemPlace> places;
    places.reserve(paths.size());
    for (const std::string& path : paths) {
        places.push_back(placeOf(path, settings));
    }
    std::vector<std::size_t> inFolder(paths.size() + 1, 0);
    for (std::size_t index = paths.size(); index-- > 0;) {
        const bool sameAsNext =
            index + 1 < paths.size() && containingFolderOf(places[index].outputPath) ==
                                            containingFolderOf(places[index + 1].outputPath);
        inFolder[index] = 1 + (sameAsNext ? inFolder[index + 1] : 0);
    }
    for (std::size_t index = 0; index < paths.size(); ++index) {
        const std::string& path = paths[index];
        if (status.isCancelled()) {
            return stop(true);
        }
        const std::string name = diskNameOf(path);
        const ItemPlace& place = places[index];
        const std::string& base = place.base;
        const std::string& storedName = place.storedName;
        const std::string& outputName = place.outputName;
        const std::string& outputPath = place.outputPath;
        const std::string outputParent = containingFolderOf(outputPath);
        const OutputsAhead ahead{
            filesAhead, index + 1 < paths.size() ? places[index + 1].outputPath : std::string(),
            inFolder[index + 1], foldersThere.contains(outputParent)};

        status.beginAction({}, 1.0, itemCount);
        const auto finishItem = [&](bool done) {
            if (products != nullptr) {
                ++(done ? products->counts.done : products->counts.skipped);
            }
            status.endAction();
        };
        const auto skipItem = [&](std::string_view textKey, std::string_view textDefault) {
            refuseItem(context, textKey, textDefault, path);
            status.advance(1.0, 1.0);
            finishItem(false);
        };

        // Asked once per folder: the limit is its file system's.
        const auto known = longestNames.find(outputParent);
        const std::size_t longest =
            known != longestNames.end()
                ? known->second
                : longestNames.emplace(outputParent, longestNameIn(outputParent)).first->second;
        if (diskNameOf(outputPath).size() > longest) {
            skipItem("zelt.nameTooLong.text",
                     "The name of '%FILE%' is too long to add the ending '.zlenc'. It will be "
                     "left unencrypted.");
            continue;
        }
        CFile held;
        bool heldWritable = false;
        struct stat source
        {};
        const Hold hold = holdSource(path, settings.wipeSources, held, heldWritable, source);
        if (hold == Hold::InUse) {
            skipItem("zelt.fileInUse.text",
                     "The file '%FILE%' is being encrypted or wiped by another run of this "
                     "program. It will be left as it is.");
            continue;
        }
        // A held file is the one its name holds, so its count of names is
        // the name's.
        if (settings.wipeSources &&
            (hold == Hold::Held ? source.st_nlink > 1 : hasOtherNames(path))) {
            skipItem("zelt.hardLinked.text",
                     "The file '%FILE%' has other names (hard links). Wiping it would destroy "
                     "the data under those names too. It will be left unencrypted.");
            continue;
        }
        const mode_t mode = held.isOpen() ? source.st_mode & 0666 : defaultMode;
        // The leftovers of a killed run go before this run adds its own
        // temporary files to a folder, also the one made ahead for the next
        // item: a clean-up beside that thread could take the file it has
        // just created for a leftover before it is locked.
        for (const std::string& folder :
             {outputParent, ahead.nextOutputPath.empty()
                                ? std::string()
                                : containingFolderOf(ahead.nextOutputPath)}) {
            if (!folder.empty() && cleanedFolders.insert(folder).second) {
                cleanUpLeftoverOutputs(folder);
            }
        }

        // Two items of one run may share an output name (flat names in one
        // output folder): the later one must find the earlier one's output
        // in place, so that the overwrite question is asked and no source is
        // wiped whose only copy another output then replaces.
        if (batch.holds(outputPath) && !batch.flush()) {
            status.endAction();
            return false;
        }
        std::int64_t total = 0;
        auto output = std::make_unique<CSafeOutput>();
        const std::string sourcePath = joinDiskPath(base, storedName);
        // The writer reads the held file itself rather than opening its name.
        const int sourceDescriptor = held.isOpen() && sourcePath == path ? held.descriptor() : -1;
        status.beginAction({}, 1.0, stepShare);
        mode_t hostMode = 0;
        const StepResult written =
            writeUncommitted(context, *output, settings.compressed, outputPath, base, {storedName},
                             password, &total, false, hostMode, sourceDescriptor, &ahead);
        status.endAction();
        if (written == StepResult::Aborted) {
            status.endAction();
            return stop(false);
        }
        if (written == StepResult::Done) {
            foldersThere.insert(outputParent);
        }
        if (written == StepResult::Skipped) {
            status.advance(stepShare - 1.0, stepShare);
            finishItem(false);
            continue;
        }
        if (status.isCancelled()) {
            status.endAction();
            return stop(false);
        }

        status.beginAction({}, 1.0, stepShare);
        const HeldSource heldSource{sourcePath, held};
        const StepResult verified =
            verifyShown(context, output->temporaryPath(), outputPath, base, password, total, 0, -1,
                        &heldSource, &output->file());
        status.endAction();
        if (verified == StepResult::Aborted) {
            status.endAction();
            return stop(false);
        }
        if (verified == StepResult::Done) {
            // Counted once its batch is through.
            status.endAction();
            if (!batch.add({path, name, outputPath, outputName, std::move(held), std::move(output),
                            mode, heldWritable, source.st_dev, source.st_ino},
                           total)) {
                return false;
            }
        } else {
            // Without the wipe an unverified copy is kept where the output's
            // name is free: the box has said what it is.
            if (!settings.wipeSources) {
                std::error_code error;
                output->commit(mode, error, false);
            }
            output->discard();
            if (settings.wipeSources) {
                status.advance(1.0, stepShare);
            }
            finishItem(false);
        }
        if (status.isCancelled()) {
            return stop(false);
        }
    }
    return stop(true);
}

} // namespace zelt
