#include "operations/EncryptOperation.h"

#include "container/AESCipher.h"
#include "container/ArchiveItemList.h"
#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/ArchivingStream.h"
#include "container/DecryptingStream.h"
#include "container/EncryptedFile.h"
#include "container/EncryptingStream.h"
#include "container/Error.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "container/SecureRandomSource.h"
#include "container/Win32FileArchiveItem.h"
#include "container/Win32FolderArchiveItem.h"
#include "container/Win32MultiPartFileStream.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "operations/EncryptedFileDetection.h"
#include "operations/detail/OperationSupport.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <optional>

namespace zelt {

namespace {

using detail::showBox;

constexpr std::int32_t kBlockSize = 65536;
constexpr std::int32_t kSaltSize = 16;
constexpr std::int32_t kIterations = 2048;
constexpr int kAes256 = 2;

constexpr std::string_view kErrorCaptionKey = "zelt.Error.caption";
constexpr std::string_view kErrorCaption = "Error";

// Everything one container is made of, built for one WriteEncryptedFile call.
// The members are declared so that each is destroyed before what it uses.
struct EncryptChain
{
    explicit EncryptChain(bool compressed)
    {
        if (compressed) {
            groupCompressor = std::make_unique<korarc::CZLibCompressor>();
            indexCompressor = std::make_unique<korarc::CZLibCompressor>();
        } else {
            groupCompressor = std::make_unique<korarc::CXorCompressor>();
            indexCompressor = std::make_unique<korarc::CXorCompressor>();
        }
    }

    std::vector<std::unique_ptr<korarc::CArchiveItemBase>> items;
    korarc::CArchiveItemList list;
    std::unique_ptr<korarc::CCompressor> groupCompressor;
    std::unique_ptr<korarc::CCompressor> indexCompressor;
    std::unique_ptr<korarc::CArchivingStream> archive;
    korarc::CAESCipher contentCipher{kAes256};
    korarc::CAESCipher recordCipher{kAes256};
    korarc::CSHA1Hash hash;
    korarc::CPBKDF2KeyDeriver deriver{kSaltSize, kIterations};
    korarc::CSecureRandomSource random;
    std::unique_ptr<korarc::CEncryptingStream> stream;
};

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
                    kErrorCaptionKey, kErrorCaption,
                    {{"%FILE%", detail::joinDiskPath(baseFolder, name)}}, MessageButtons::Ok,
                    MessageIcon::Error);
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
    return detail::syncToDevice({outputPath}, {detail::containingFolderOf(outputPath)});
}

} // namespace

StepResult WriteEncryptedFile(const OperationContext& context, bool compressed,
                              const std::string& outputPath, const std::string& baseFolder,
                              const std::vector<std::string>& names, const CPassword& password,
                              std::int64_t* totalSize, bool embedded)
{
    assert(context.status != nullptr);
    CStatusDialog& status = *context.status;

    const std::string outputFolder = detail::diskFolderOf(outputPath);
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
    std::int64_t start = 0;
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
            return opened;
        }
    } else {
        const StepResult opened =
            OpenFileChecked(context, output.file(), outputPath, FileAccess::Write, kShareNone,
                            FileCreation::OpenExisting);
        if (opened != StepResult::Done) {
            output.release();
            return opened;
        }
        std::error_code error;
        start = FileSize(output.file());
        if (start < 0 || !output.file().seek(static_cast<std::uint64_t>(start), error)) {
            return StepResult::Aborted;
        }
    }

    if (!WriteAllChecked(context, output.file(), korarc::kFileSignature, outputPath)) {
        return StepResult::Aborted;
    }

    std::unique_ptr<EncryptChain> chain;
    std::string currentName; // the item being built or read, for the read-error box
    try {
        chain = std::make_unique<EncryptChain>(compressed);
        std::int64_t total = 0;
        for (std::size_t index = 0; index < names.size(); ++index) {
            currentName = names[index];
            const std::string storedName = korarc::CArchiveItemName::fromRelativePath(names[index]);
            const std::string fullPath = detail::joinDiskPath(baseFolder, names[index]);
            if (IsFolder(fullPath)) {
                chain->items.push_back(
                    std::make_unique<korarc::CWin32FolderArchiveItem>(fullPath, storedName));
            } else {
                chain->items.push_back(
                    std::make_unique<korarc::CWin32FileArchiveItem>(fullPath, storedName));
            }
            chain->list.add(*chain->items.back());
            total += std::max<std::int64_t>(chain->items.back()->size(), 0);
            status.update(fractionOf(static_cast<std::int64_t>(index + 1),
                                     static_cast<std::int64_t>(names.size())));
            if (status.isCancelled()) {
                return StepResult::Aborted;
            }
        }
        currentName.clear();
        if (totalSize != nullptr) {
            *totalSize = total;
        }

        chain->archive = std::make_unique<korarc::CArchivingStream>(
            false, chain->list, *chain->groupCompressor, *chain->indexCompressor);
        chain->stream = std::make_unique<korarc::CEncryptingStream>(
            *chain->archive, chain->contentCipher, chain->hash, chain->random,
            korarc::CEncryptingStream::kDefaultPackageSize);
        chain->stream->addKeyRecord(chain->recordCipher, chain->deriver, password.utf8CString());
        chain->stream->prepare();
        chain->stream->beginPart(-1);

        std::vector<std::uint8_t> block(kBlockSize);
        // The first item is named at once: small items pass within one block,
        // before the writer's index could show them.
        std::int64_t shownItem = -1;
        if (!names.empty()) {
            status.setText(detail::localTextWith("zelt.Status.Encrypting", "Encrypting '%FILE%'...",
                                                 "%FILE%", names.front()));
            shownItem = 0;
        }
        std::int64_t containerBytes = 0;
        while (!chain->stream->isEndOfPart()) {
            const std::int32_t got = chain->stream->read(block.data(), kBlockSize);
            const std::int64_t itemIndex = chain->archive->currentItemIndex();
            std::int64_t itemSize = 0;
            if (itemIndex >= 0 && static_cast<std::size_t>(itemIndex) < names.size()) {
                currentName = names[static_cast<std::size_t>(itemIndex)];
                itemSize = chain->items[static_cast<std::size_t>(itemIndex)]->size();
                if (itemIndex != shownItem) {
                    status.setText(detail::localTextWith(
                        "zelt.Status.Encrypting", "Encrypting '%FILE%'...", "%FILE%", currentName));
                    shownItem = itemIndex;
                }
            }
            status.update(fractionOf(chain->archive->bytesOfCurrentItem(), itemSize),
                          fractionOf(chain->archive->bytesOfAllItems(), total));
            if (status.isCancelled()) {
                return StepResult::Aborted;
            }
            if (got <= 0) {
                break; // the stream reports its end with the last bytes
            }
            if (!WriteAllChecked(context, output.file(),
                                 std::span(block.data(), static_cast<std::size_t>(got)),
                                 outputPath)) {
                return StepResult::Aborted;
            }
            containerBytes += got;
        }
        if (!chain->stream->isEndOfPart()) {
            // The stream stopped short of its trailer without saying why.
            showWriterError(context,
                            korarc::CError(korarc::ErrorCode::WrongState,
                                           "CEncryptingStream: end of part not yet reached."),
                            {});
            return StepResult::Aborted;
        }

        if (embedded) {
            korarc::CEmbeddedContainerWriter trailer(start);
            trailer.addContainerBytes(containerBytes);
            const auto count = trailer.countField();
            if (!WriteAllChecked(context, output.file(), count, outputPath)) {
                return StepResult::Aborted;
            }
        }
    } catch (const korarc::CError& error) {
        // Only the item the archive writer was reading is named; a failure of
        // the encryption layer itself names none.
        if (chain && chain->archive) {
            const std::int64_t itemIndex = chain->archive->currentItemIndex();
            currentName = itemIndex >= 0 && static_cast<std::size_t>(itemIndex) < names.size()
                              ? names[static_cast<std::size_t>(itemIndex)]
                              : std::string();
        }
        chain.reset();
        showWriterError(context, error, currentName);
        return StepResult::Aborted;
    }
    chain.reset();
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
        korarc::CWin32MultiPartFileStream file;
        file.setFile(path, true, offset + static_cast<std::int64_t>(korarc::kSignatureSize),
                     length < 0 ? -1 : length - static_cast<std::int64_t>(korarc::kSignatureSize));
        korarc::CDecryptingStream stream(file);
        stream.readHeader();
        const auto cipher = detail::aesCipherForKeySize(stream.keySize());
        if (!detail::hasKnownAlgorithms(stream) || !cipher) {
            return verificationFailed(context, path);
        }
        korarc::CSHA1Hash hash;
        stream.setCipher(*cipher);
        stream.setHash(hash);
        if (!detail::unlockWithPassword(stream, password.utf8CString())) {
            return verificationFailed(context, path);
        }
        stream.beginPart(-1);
        korarc::CArchiveReader reader(false, stream);
        while (reader.nextItem()) {
            const korarc::CArchiveItemInfo& item = reader.currentItem();
            if (item.type() == korarc::kItemTypeFile) {
                const std::string sourcePath = detail::joinDiskPath(
                    baseFolder, korarc::CArchiveItemName::toRelativePath(item.name()));
                status.beginAction(detail::localTextWith("zelt.Status.Verifying",
                                                         "Verifying '%FILE%'...", "%FILE%",
                                                         sourcePath),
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
        const std::string folder = detail::diskFolderOf(path);
        const std::string name = detail::diskNameOf(path);
        const std::string outputFolder =
            settings.outputFolder.empty() ? folder
                                          : detail::withoutTrailingSlashes(settings.outputFolder);
        std::string relative =
            detail::exactRelativePath(path, detail::withoutTrailingSlashes(settings.baseFolder));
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
        const std::string outputPath = detail::joinDiskPath(outputFolder, outputName);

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
