#include "operations/EncryptOperation.h"

#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/EncryptedFileReader.h"
#include "container/EncryptedFileWriter.h"
#include "container/Error.h"
#include "operations/EncryptedFileDetection.h"
#include "operations/FileDialogs.h"
#include "operations/Paths.h"
#include "operations/detail/OperationSupport.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <optional>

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
    }
    return false;
}

double fractionOf(std::int64_t part, std::int64_t whole)
{
    return part > 0 && whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The output being written: closed and removed again unless it is kept.
class COutputFile
{
public:
    explicit COutputFile(std::string path) : m_path(std::move(path)) {}
    ~COutputFile()
    {
        if (!m_kept) {
            std::error_code ignored;
            m_file.close(ignored);
            DeleteFileQuiet(m_path);
        }
    }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    CFile& file() { return m_file; }
    // Closes the complete file and keeps it.
    void keep()
    {
        std::error_code ignored;
        m_file.close(ignored);
        m_kept = true;
    }
    // Nothing was opened: there is nothing to remove.
    void release() { m_kept = true; }

private:
    std::string m_path;
    CFile m_file;
    bool m_kept = false;
};

// Reads up to buffer.size() bytes, going on after short reads: the count read,
// or nothing when a read failed.
std::optional<std::size_t> readFully(CFile& file, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        std::error_code error;
        const std::size_t got = file.read(buffer.subspan(done), error);
        if (error) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

// How one item compared with its source.
enum class Comparison
{
    Equal,
    Differs,   // different bytes or size, an unreadable source, or Cancel
    NotOpened, // the user answered Ignore to the open error
    Aborted,   // the user answered Abort to the open error
};

// Compares the data of the reader's current item with the file at `path`.
Comparison compareItem(const OperationContext& context, korarc::CArchiveReader& reader,
                       std::int64_t itemSize, const std::string& path,
                       std::vector<std::uint8_t>& itemBlock, std::vector<std::uint8_t>& fileBlock)
{
    CFile source;
    const StepResult opened = OpenFileChecked(context, source, path, FileAccess::Read, kShareRead,
                                              FileCreation::OpenExisting);
    if (opened != StepResult::Done) {
        return opened == StepResult::Aborted ? Comparison::Aborted : Comparison::NotOpened;
    }
    std::int64_t compared = 0;
    while (!reader.isEndOfPart()) {
        const std::int32_t got = reader.read(itemBlock.data(), kBlockSize);
        if (got <= 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(got);
        const auto read = readFully(source, std::span(fileBlock.data(), count));
        if (!read || *read != count ||
            !std::equal(itemBlock.begin(), itemBlock.begin() + got, fileBlock.begin())) {
            return Comparison::Differs;
        }
        compared += got;
        context.status->update(fractionOf(compared, itemSize));
        if (context.status->isCancelled()) {
            return Comparison::Differs; // an incomplete comparison proves nothing
        }
    }
    // A source that grew since it was written is not what the container holds.
    if ((itemSize >= 0 && compared != itemSize) || FileSize(source) != compared) {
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

// The encrypted copy and the folder entry naming it must be on the device
// before the source is wiped: a crash in between must leave one of the two.
bool syncVerifiedOutput(const std::string& outputPath)
{
    return detail::syncToDevice({outputPath}, {containingFolderOf(outputPath)});
}

// Opens the output: a stand-alone file is created (after the overwrite
// question), an embedded one is appended to its host. `hostSize` receives
// where the appended data starts, -1 for a stand-alone file.
StepResult openOutput(const OperationContext& context, COutputFile& output,
                      const std::string& outputPath, bool embedded, std::int64_t& hostSize)
{
    hostSize = -1;
    if (!embedded) {
        const StepResult overwrite = AskOverwrite(context, outputPath);
        if (overwrite != StepResult::Done) {
            output.release();
            return overwrite;
        }
        // A link standing at the output's name is replaced, not written through.
        if (detail::isSymbolicLink(outputPath) && !DeleteFileQuiet(outputPath)) {
            output.release();
            return StepResult::Skipped;
        }
        const StepResult opened =
            OpenFileChecked(context, output.file(), outputPath, FileAccess::Write, kShareNone,
                            FileCreation::CreateAlways);
        if (opened != StepResult::Done) {
            output.release();
        }
        return opened;
    }
    const StepResult opened = OpenFileChecked(context, output.file(), outputPath, FileAccess::Write,
                                              kShareNone, FileCreation::OpenExisting);
    if (opened != StepResult::Done) {
        output.release();
        return opened;
    }
    std::error_code error;
    hostSize = FileSize(output.file());
    if (hostSize < 0 || !output.file().seek(static_cast<std::uint64_t>(hostSize), error)) {
        return StepResult::Aborted;
    }
    return StepResult::Done;
}

// Reads every item's metadata into the writer, the status showing how many
// are done. `currentName` names the item being added, for the read-error box.
StepResult addItems(CStatusDialog& status, korarc::CEncryptedFileWriter& writer,
                    const std::string& baseFolder, const std::vector<std::string>& names,
                    std::string& currentName)
{
    for (std::size_t index = 0; index < names.size(); ++index) {
        currentName = names[index];
        const std::string fullPath = joinDiskPath(baseFolder, names[index]);
        writer.addItem(fullPath, korarc::CArchiveItemName::fromRelativePath(names[index]),
                       IsFolder(fullPath));
        status.update(fractionOf(static_cast<std::int64_t>(index + 1),
                                 static_cast<std::int64_t>(names.size())));
        if (status.isCancelled()) {
            return StepResult::Aborted;
        }
    }
    currentName.clear();
    return StepResult::Done;
}

// Moves the writer's bytes to the output, naming each item in the status as
// its data passes. `currentName` follows the item being read.
StepResult copyToOutput(const OperationContext& context, korarc::CEncryptedFileWriter& writer,
                        COutputFile& output, const std::string& outputPath,
                        const std::vector<std::string>& names, std::string& currentName)
{
    CStatusDialog& status = *context.status;
    const std::int64_t total = writer.totalSize();
    std::vector<std::uint8_t> block(kBlockSize);
    // The first item is named at once: small items pass within one block,
    // before the writer's index could show them.
    std::int64_t shownItem = -1;
    if (!names.empty()) {
        status.setText(detail::localTextWith("zelt.Status.Encrypting", "Encrypting '%FILE%'...",
                                             "%FILE%", names.front()));
        shownItem = 0;
    }
    while (!writer.isFinished()) {
        const std::int32_t got = writer.read(block.data(), kBlockSize);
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
        if (!WriteAllChecked(context, output.file(),
                             std::span(block.data(), static_cast<std::size_t>(got)), outputPath)) {
            return StepResult::Aborted;
        }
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

} // namespace

StepResult WriteEncryptedFile(const OperationContext& context, bool compressed,
                              const std::string& outputPath, const std::string& baseFolder,
                              const std::vector<std::string>& names, const CPassword& password,
                              std::int64_t* totalSize, bool embedded)
{
    assert(context.status != nullptr);

    const std::string outputFolder = diskFolderOf(outputPath);
    if (!outputFolder.empty()) {
        const StepResult ensured = EnsureFolder(context, outputFolder);
        if (ensured != StepResult::Done) {
            return ensured;
        }
    }
    if (refuseUnstorableNames(context, baseFolder, names)) {
        return StepResult::Skipped;
    }

    COutputFile output(outputPath);
    std::int64_t hostSize = -1;
    const StepResult opened = openOutput(context, output, outputPath, embedded, hostSize);
    if (opened != StepResult::Done) {
        return opened;
    }
    if (!WriteAllChecked(context, output.file(), korarc::CEncryptedFileWriter::signature(),
                         outputPath)) {
        return StepResult::Aborted;
    }

    std::unique_ptr<korarc::CEncryptedFileWriter> writer;
    std::string currentName; // the item being added or read, for the read-error box
    try {
        writer = std::make_unique<korarc::CEncryptedFileWriter>(compressed, hostSize);
        if (addItems(*context.status, *writer, baseFolder, names, currentName) !=
            StepResult::Done) {
            return StepResult::Aborted;
        }
        if (totalSize != nullptr) {
            *totalSize = writer->totalSize();
        }
        writer->start(password.utf8CString());
        if (copyToOutput(context, *writer, output, outputPath, names, currentName) !=
            StepResult::Done) {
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
    output.keep();
    return StepResult::Done;
}

StepResult VerifyEncryptedFile(const OperationContext& context, const std::string& path,
                               const std::string& baseFolder, const CPassword& password,
                               std::int64_t totalSize, std::int64_t offset, std::int64_t length)
{
    assert(context.status != nullptr);
    CStatusDialog& status = *context.status;

    switch (DetectEncryptedFile(context, path,
                                static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)))) {
    case EncryptedFileKind::Aborted:
        return StepResult::Aborted;
    case EncryptedFileKind::Skipped:
        return StepResult::Skipped;
    case EncryptedFileKind::Current:
        break;
    default:
        return verificationFailed(context, path);
    }

    std::vector<std::uint8_t> itemBlock(kBlockSize);
    std::vector<std::uint8_t> fileBlock(kBlockSize);
    try {
        korarc::CEncryptedFileReader file(path, {offset, length});
        if (!file.hasKnownAlgorithms() ||
            file.unlock(password.utf8CString()) != korarc::UnlockResult::Unlocked) {
            return verificationFailed(context, path);
        }
        korarc::CArchiveReader reader(false, file.payload());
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
                const Comparison compared =
                    compareItem(context, reader, item.size(), sourcePath, itemBlock, fileBlock);
                status.endAction();
                switch (compared) {
                case Comparison::Equal:
                    break;
                case Comparison::Differs:
                    return verificationFailed(context, path);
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
        return verificationFailed(context, path);
    }
    return StepResult::Done;
}

bool EncryptItems(const OperationContext& context, const std::vector<std::string>& paths,
                  const CPassword& password, const EncryptSettings& settings,
                  EncryptProducts* products)
{
    assert(context.status != nullptr);
    CStatusDialog& status = *context.status;
    const double stepShare = settings.wipeSources ? 3.0 : 2.0;
    const auto itemCount = static_cast<double>(paths.size());

    for (const std::string& path : paths) {
        if (status.isCancelled()) {
            return true;
        }
        const std::string folder = diskFolderOf(path);
        const std::string name = diskNameOf(path);
        const std::string outputFolder =
            settings.outputFolder.empty() ? folder : withoutTrailingSlashes(settings.outputFolder);
        std::string relative = exactRelativePath(path, withoutTrailingSlashes(settings.baseFolder));
        std::string base = settings.baseFolder;
        std::string storedName = relative;
        if (relative.empty()) {
            base = folder;
            storedName = name;
            relative = name;
        } else if (settings.flatNames) {
            base = folder;
            storedName = name;
        }
        const std::string outputName = relative + ".zlenc";
        const std::string outputPath = joinDiskPath(outputFolder, outputName);

        status.beginAction({}, 1.0, itemCount);
        const auto finishItem = [&](bool done) {
            if (products != nullptr) {
                ++(done ? products->counts.done : products->counts.skipped);
            }
            status.endAction();
        };

        std::int64_t total = 0;
        status.beginAction({}, 1.0, stepShare);
        const StepResult written = WriteEncryptedFile(context, settings.compressed, outputPath,
                                                      base, {storedName}, password, &total, false);
        status.endAction();
        if (written == StepResult::Aborted) {
            status.endAction();
            return false;
        }
        if (written == StepResult::Skipped) {
            status.advance(stepShare - 1.0, stepShare);
            finishItem(false);
            continue;
        }
        if (status.isCancelled()) {
            status.endAction();
            return false;
        }

        status.beginAction({}, 1.0, stepShare);
        StepResult verified =
            VerifyEncryptedFile(context, outputPath, base, password, total, 0, -1);
        status.endAction();
        if (verified == StepResult::Aborted) {
            status.endAction();
            return false;
        }
        if (verified == StepResult::Done && settings.wipeSources &&
            !syncVerifiedOutput(outputPath)) {
            verified = verificationFailed(context, outputPath);
        }
        if (verified == StepResult::Done && products != nullptr) {
            products->paths.push_back(outputPath);
            products->names.push_back(outputName);
        }

        bool done = verified == StepResult::Done;
        if (settings.wipeSources) {
            if (verified != StepResult::Done) {
                DeleteFileQuiet(outputPath);
                status.advance(1.0, stepShare);
            } else {
                status.beginAction(
                    detail::localTextWith("zelt.Status.deletingUnencrypted",
                                          "Deleting unencrypted version of file '%FILE%'...",
                                          "%FILE%", name),
                    1.0, stepShare);
                const StepResult wiped = WipeFileChecked(context, path);
                status.endAction();
                if (status.isCancelled() || wiped == StepResult::Aborted) {
                    status.endAction();
                    return false;
                }
                done = wiped == StepResult::Done;
            }
        }
        finishItem(done);
        if (status.isCancelled()) {
            return false;
        }
    }
    return true;
}

} // namespace zelt
