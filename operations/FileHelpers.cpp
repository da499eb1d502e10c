#include "operations/FileHelpers.h"

#include "operations/ProcessRandom.h"
#include "operations/QuestionKeys.h"
#include "operations/detail/FoldedPrefix.h"
#include "operations/detail/TempNames.h"
#include "platform/LocalText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelt {
namespace {

// One error box of the helpers: its text and caption by key, with the English
// defaults.
struct BoxTexts
{
    std::string_view textKey;
    std::string_view textDefault;
    std::string_view captionKey;
    std::string_view captionDefault;
};

constexpr BoxTexts kOpenFileBox{
    "zelt.openFileError.text",
    "Error opening file '%FILE%'.\n\nPlease make sure that the file is not used by another "
    "application.",
    "zelt.openFileError.caption", "Error opening file"};
constexpr BoxTexts kWriteBox{
    "zelt.writeError.text",
    "Error writing to file %FILE%.\n\nPlease make sure that there is enough free space on the "
    "corresponding hard disk.",
    "zelt.writeError.caption", "Write Error"};
constexpr BoxTexts kReadBox{"zelt.readError.text", "Error reading from file %FILE%.",
                            "zelt.readError.caption", "Read Error"};
constexpr BoxTexts kDeleteFileBox{
    "zelt.deleteFileError.text",
    "Error deleting the file %FILE%.\n\nPlease make sure that the file is not used by another "
    "application.",
    "zelt.deleteError.caption", "Delete Error"};
constexpr BoxTexts kRemoveFolderBox{
    "zelt.removeDirError.text",
    "Error deleting the directory %DIR%.\n\nPlease make sure that the directory is not accessed "
    "by another application.",
    "zelt.deleteError.caption", "Delete Error"};
constexpr BoxTexts kMoveBox{
    "zelt.moveFileError.text",
    "Error moving file %SRC% to %DEST%.\n\nPlease make sure that the file is not used by another "
    "application.",
    "zelt.moveFileError.caption", "Move Error"};
constexpr BoxTexts kAttributesBox{
    "zelt.setFileAttributesError.text",
    "Error setting the attributes of the file or directory '%PATH%'.\n\nPlease make sure that it "
    "is not accessed by another application.",
    "zelt.setFileAttributesError.caption", "Attribute Change Error"};
constexpr BoxTexts kCreateFolderBox{"zelt.createFolderError.text",
                                    "Error creating the folder '%PATH%'.",
                                    "zelt.createFolderError.caption", "Error Creating Folder"};
constexpr BoxTexts kOverwriteBox{
    kOverwriteQuestionKey, "The file '%FILE%' already exists.\n\nDo you want to overwrite it?",
    "zelt.askOverwrite.caption", "Overwrite?"};

using Placeholder = std::pair<std::string_view, std::string_view>;

// Puts every value in place in one pass over the text, so that a path that
// happens to contain another placeholder ("%DEST%" in the source of a move)
// is shown as it is.
std::string fillIn(std::string_view text, std::initializer_list<Placeholder> values)
{
    std::string out;
    std::size_t position = 0;
    while (position < text.size()) {
        const auto found =
            std::find_if(values.begin(), values.end(), [&](const Placeholder& value) {
                return !value.first.empty() && text.substr(position).starts_with(value.first);
            });
        if (found != values.end()) {
            out += found->second;
            position += found->first.size();
        } else {
            out += text[position++];
        }
    }
    return out;
}

MessageAnswer ask(const OperationContext& context, const BoxTexts& box,
                  std::initializer_list<Placeholder> values, MessageButtons buttons,
                  MessageIcon icon = MessageIcon::Error)
{
    const std::string text = fillIn(LocalText(box.textKey, box.textDefault), values);
    const std::string caption = LocalText(box.captionKey, box.captionDefault);
    return context.ui.messageBox(context.owner, box.textKey, text, caption, buttons, icon);
}

// Runs `attempt` until it succeeds or the user stops asking for Retry in an
// Abort / Retry / Ignore box. An answer the box does not have counts as Abort,
// so a confused front end cannot keep a retry loop running.
template <class Attempt>
StepResult retryOrDecide(const OperationContext& context, const BoxTexts& box,
                         std::initializer_list<Placeholder> values, Attempt attempt)
{
    while (!attempt()) {
        switch (ask(context, box, values, MessageButtons::AbortRetryIgnore)) {
        case MessageAnswer::Retry:
            break;
        case MessageAnswer::Ignore:
            return StepResult::Skipped;
        default:
            return StepResult::Aborted;
        }
    }
    return StepResult::Done;
}

// The same for Retry / Cancel boxes: true when the user wants another try.
bool askRetry(const OperationContext& context, const BoxTexts& box, const std::string& path)
{
    return ask(context, box, {{"%FILE%", path}}, MessageButtons::RetryCancel) ==
           MessageAnswer::Retry;
}

bool isSymbolicLink(const std::string& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() ==
           std::filesystem::file_type::symlink;
}

// Gives a read-only file or folder its owner write permission back; failures
// are left to the step that needs the permission. A symbolic link is left
// alone: changing it would change its target.
void clearReadOnly(const std::string& path)
{
    if (isSymbolicLink(path)) {
        return;
    }
    std::error_code error;
    const std::uint32_t attributes = getFileAttributes(path, error);
    if (!error && (attributes & kAttributeReadOnly) != 0) {
        setFileAttributes(path, attributes & ~kAttributeReadOnly, error);
    }
}

// One read(2), resumed when a signal interrupts it: the count, or -1.
ssize_t readOnce(const CFile& file, std::uint8_t* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(file.descriptor(), buffer, size);
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

// Reads until `buffer` is full, the end of the file or an error: the count
// read, or -1 when the first read failed. Bytes read before a later error are
// kept; the error shows again on the next call.
ssize_t readUpTo(const CFile& file, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = readOnce(file, buffer.data() + done, buffer.size() - done);
        if (got < 0) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// The on-disk parent of `path`: only "/" separates folders on disk, "\" is an
// ordinary character of a Linux name.
std::string diskParentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    return folder.ends_with('/') ? folder + name : folder + '/' + name;
}

} // namespace

// ---------------------------------------------------------------------------
// Quiet helpers

bool FileExists(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool IsFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::int64_t FileSize(const CFile& file)
{
    std::error_code error;
    const auto size = file.size(error);
    return size ? static_cast<std::int64_t>(*size) : -1;
}

std::int64_t FileSizeOf(const std::string& path)
{
    std::error_code error;
    const CFile file = CFile::open(path, FileAccess::Read, kShareRead | kShareWrite | kShareDelete,
                                   FileCreation::OpenExisting, error);
    return file.isOpen() ? FileSize(file) : -1;
}

std::int64_t FilePosition(const CFile& file)
{
    const off_t position = ::lseek(file.descriptor(), 0, SEEK_CUR);
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

bool DeleteFileQuiet(const std::string& path)
{
    clearReadOnly(path);
    std::error_code error;
    return deleteFile(path, error) || error == std::errc::no_such_file_or_directory;
}

bool RemoveFolderQuiet(const std::string& path)
{
    clearReadOnly(path);
    std::error_code error;
    return removeFolder(path, error) || error == std::errc::no_such_file_or_directory;
}

bool WipeFileQuiet(const std::string& path, CStatusDialog* status)
{
    if (isSymbolicLink(path)) {
        // Overwriting through a link would destroy the target's data and then
        // leave the target in place; the link itself holds no file data.
        return DeleteFileQuiet(path);
    }
    clearReadOnly(path);
    std::error_code error;
    CFile file =
        CFile::open(path, FileAccess::Write, kShareRead, FileCreation::OpenExisting, error);
    if (!file.isOpen()) {
        return false;
    }
    // The path may have been swapped for a link between the check above and
    // the open: write only when the opened file is still what the name holds.
    struct stat opened
    {};
    struct stat named
    {};
    if (::fstat(file.descriptor(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        S_ISLNK(named.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        return false;
    }
    const auto size = file.size(error);
    if (!size) {
        return false;
    }
    static constexpr std::array<std::uint8_t, kWipeBlockSize> kZeros{};
    std::uint64_t written = 0;
    while (written < *size) {
        const auto block =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWipeBlockSize, *size - written));
        if (!file.write(std::span(kZeros.data(), block), error)) {
            return false;
        }
        written += block;
        if (status != nullptr) {
            status->update(static_cast<double>(written) / static_cast<double>(*size));
        }
    }
    // The zeros must be on the device before the name goes; a deletion that
    // reached the disk before the data would leave the old blocks intact.
    if (!file.sync(error) || !file.close(error)) {
        return false;
    }
    return DeleteFileQuiet(path);
}

bool IsFolderWriteProtected(const std::string& folder)
{
    const std::string probe = MakeTempFile(folder);
    if (probe.empty()) {
        return true;
    }
    DeleteFileQuiet(probe);
    return false;
}

PathParts SplitPath(std::string_view path)
{
    const auto separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) {
        return {{}, std::string(path)};
    }
    return {std::string(path.substr(0, separator)), std::string(path.substr(separator + 1))};
}

std::string StripTrailingSeparator(std::string_view path)
{
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.remove_suffix(1);
    }
    return std::string(path);
}

std::string RelativePath(std::string_view path, std::string_view base)
{
    if (base.size() >= path.size()) {
        return {};
    }
    const auto baseEnd = detail::matchFoldedPrefix(path, base, detail::SeparatorMatch::Exact);
    if (!baseEnd || *baseEnd >= path.size() || (path[*baseEnd] != '\\' && path[*baseEnd] != '/')) {
        return {};
    }
    return std::string(path.substr(*baseEnd + 1));
}

std::string MakeTempFolder(const std::string& parent)
{
    return detail::makeTempPath(parent, "qeltemp_", drawProcessRandom(),
                                detail::TempNameRetry::OnAnyFailure, [](const std::string& path) {
                                    std::error_code error;
                                    createFolder(path, error, 0700);
                                    return error;
                                });
}

std::string MakeTempFile(const std::string& folder)
{
    return detail::makeTempPath(folder, "qel_", drawProcessRandom(),
                                detail::TempNameRetry::OnlyWhenExists, [](const std::string& path) {
                                    std::error_code error;
                                    CFile file = CFile::open(path, FileAccess::Write, kShareNone,
                                                             FileCreation::CreateNew, error, 0600);
                                    if (file.isOpen()) {
                                        file.close(error);
                                    }
                                    return error;
                                });
}

// ---------------------------------------------------------------------------
// Dialog helpers

StepResult OpenFileChecked(const OperationContext& context, CFile& file, const std::string& path,
                           FileAccess access, unsigned share, FileCreation creation, mode_t mode)
{
    file = CFile();
    return retryOrDecide(context, kOpenFileBox, {{"%FILE%", path}}, [&] {
        // Two tries: a sharing conflict may have ended meanwhile.
        for (int attempt = 0; attempt < 2 && !file.isOpen(); ++attempt) {
            std::error_code error;
            file = CFile::open(path, access, share, creation, error, mode);
        }
        return file.isOpen();
    });
}

bool WriteAllChecked(const OperationContext& context, CFile& file,
                     std::span<const std::uint8_t> data, const std::string& path)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(file.descriptor(), data.data() + done, data.size() - done);
        if (put > 0) {
            // A short write is followed by another attempt for the rest; when
            // the disk is full that attempt fails and brings up the box.
            done += static_cast<std::size_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (!askRetry(context, kWriteBox, path)) {
            return false;
        }
    }
    return true;
}

bool ReadFileChecked(const OperationContext& context, CFile& file, std::span<std::uint8_t> buffer,
                     const std::string& path, std::size_t& count)
{
    // Callers take a short count for the end of the file, so the read goes on
    // until the buffer is full or the end is reached.
    for (;;) {
        const ssize_t got = readUpTo(file, buffer);
        if (got >= 0) {
            count = static_cast<std::size_t>(got);
            return true;
        }
        if (!askRetry(context, kReadBox, path)) {
            count = 0;
            return false;
        }
    }
}

bool ReadExactChecked(const OperationContext& context, CFile& file, std::span<std::uint8_t> buffer,
                      const std::string& path)
{
    const std::int64_t start = FilePosition(file);
    for (;;) {
        if (readUpTo(file, buffer) == static_cast<ssize_t>(buffer.size())) {
            return true;
        }
        if (!askRetry(context, kReadBox, path)) {
            return false;
        }
        // Retry reads the whole record again rather than its remainder into
        // the start of the buffer.
        if (start >= 0) {
            ::lseek(file.descriptor(), static_cast<off_t>(start), SEEK_SET);
        }
    }
}

StepResult DeleteFileChecked(const OperationContext& context, const std::string& path, bool wipe)
{
    return retryOrDecide(context, kDeleteFileBox, {{"%FILE%", path}}, [&] {
        return wipe ? WipeFileQuiet(path, context.status) : DeleteFileQuiet(path);
    });
}

StepResult WipeFileChecked(const OperationContext& context, const std::string& path)
{
    return DeleteFileChecked(context, path, true);
}

StepResult RemoveFolderChecked(const OperationContext& context, const std::string& path)
{
    return retryOrDecide(context, kRemoveFolderBox, {{"%DIR%", path}},
                         [&] { return RemoveFolderQuiet(path); });
}

StepResult MoveFileChecked(const OperationContext& context, const std::string& source,
                           const std::string& destination)
{
    return retryOrDecide(context, kMoveBox, {{"%SRC%", source}, {"%DEST%", destination}}, [&] {
        std::error_code error;
        return moveFile(source, destination, error);
    });
}

StepResult SetAttributesChecked(const OperationContext& context, const std::string& path,
                                std::uint32_t attributes)
{
    return retryOrDecide(context, kAttributesBox, {{"%PATH%", path}}, [&] {
        std::error_code error;
        return setFileAttributes(path, attributes, error);
    });
}

StepResult CreateFolderChecked(const OperationContext& context, const std::string& path,
                               mode_t mode)
{
    return retryOrDecide(context, kCreateFolderBox, {{"%PATH%", path}}, [&] {
        std::error_code error;
        return createFolder(path, error, mode);
    });
}

StepResult EnsureFolder(const OperationContext& context, const std::string& path)
{
    const std::string folder = withoutTrailingSlashes(path);
    if (IsFolder(folder)) {
        return StepResult::Done;
    }
    const std::string parent = diskParentOf(folder);
    if (!parent.empty()) {
        const StepResult parentResult = EnsureFolder(context, parent);
        if (parentResult != StepResult::Done) {
            return parentResult;
        }
    }
    return CreateFolderChecked(context, folder);
}

StepResult AskOverwrite(const OperationContext& context, const std::string& path)
{
    if (!FileExists(path)) {
        return StepResult::Done;
    }
    switch (ask(context, kOverwriteBox, {{"%FILE%", path}}, MessageButtons::YesNoCancel,
                MessageIcon::Question)) {
    case MessageAnswer::Yes:
        return StepResult::Done;
    case MessageAnswer::No:
        return StepResult::Skipped;
    default:
        return StepResult::Aborted;
    }
}

StepResult CopyFileInto(const OperationContext& context, CFile& destination,
                        const std::string& destinationPath, const std::string& sourcePath)
{
    CFile source;
    const StepResult opened = OpenFileChecked(context, source, sourcePath, FileAccess::Read,
                                              kShareRead, FileCreation::OpenExisting);
    if (opened != StepResult::Done) {
        return opened;
    }
    const std::int64_t size = FileSize(source);
    std::vector<std::uint8_t> block(kCopyBlockSize);
    std::uint64_t copied = 0;
    for (;;) {
        std::size_t count = 0;
        if (!ReadFileChecked(context, source, block, sourcePath, count) ||
            !WriteAllChecked(context, destination, std::span(block.data(), count),
                             destinationPath)) {
            return StepResult::Skipped;
        }
        copied += count;
        if (context.status != nullptr) {
            context.status->update(
                size > 0 ? static_cast<double>(copied) / static_cast<double>(size) : 1.0);
            if (context.status->isCancelled()) {
                return StepResult::Aborted;
            }
        }
        if (count < kCopyBlockSize) {
            return StepResult::Done;
        }
    }
}

StepResult DeleteFolderTree(const OperationContext& context, const std::string& folder)
{
    const OperationContext quiet = context.withoutStatus();
    std::error_code error;
    const CFileFinder finder(joinPath(folder, "*"), error);
    for (const FindRecord& record : finder.records()) {
        if (record.name == "." || record.name == "..") {
            continue;
        }
        const std::string path = joinPath(folder, record.name);
        // CFileFinder never marks a symbolic link as a folder, so the walk
        // removes a link to a folder without entering it.
        const bool isSubFolder = (record.attributes & kAttributeDirectory) != 0;
        const StepResult result =
            isSubFolder ? DeleteFolderTree(quiet, path) : DeleteFileChecked(quiet, path, false);
        if (result == StepResult::Aborted) {
            return StepResult::Aborted;
        }
    }
    return RemoveFolderChecked(quiet, folder);
}

} // namespace zelt
