/*
 * Carries out file operations and, when one fails, asks the user how to go on. Steps on whole
 * files and folders loop in retryOrDecide, which ends in Done, Skipped or Aborted; reads and
 * writes loop around askRetry, which offers only Retry and Cancel. Both reach the front end
 * through ask, which fills paths into a localized text. The reason shown comes from errno, so it
 * is taken right after the failed step. CUncachedWriter builds on the checked writes: the caller
 * alternates room and put, two blocks take turns between caller and device, and finish writes the
 * tail.
 */
#include "operations/FileDialogs.h"

#include "container/Secret.h"
#include "operations/FileHelpers.h"
#include "operations/Paths.h"
#include "operations/QuestionKeys.h"
#include "operations/detail/StartedTask.h"
#include "platform/LocalText.h"
#include "ui/SystemReason.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <initializer_list>
#include <new>
#include <string_view>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zelt {
namespace {

// One error box of the helpers: its text and caption by key, with the English
// defaults.
struct BoxTexts
{
    // The views do not own their text; the boxes below point them at constants that live as long
    // as the program.
    std::string_view textKey;
    std::string_view textDefault;
    std::string_view captionKey;
    std::string_view captionDefault;
};

// The placeholder names in a text must match those its callers pass to fillIn, because a name
// without a value is shown to the user as it stands.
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
// Shares its caption key with kDeleteFileBox, so the two default captions have to stay the same.
// The placeholder here is %DIR%, not %FILE%.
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
// Belongs to AskOverwrite, which asks it as a Yes / No / Cancel question; it reports no failure,
// so no system reason is set for it.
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
        // The first placeholder in the list that matches at this position wins. An empty name has
        // to be ruled out: it would match everywhere and move the position by 0, so the loop would
        // never end.
        const auto found =
            std::find_if(values.begin(), values.end(), [&](const Placeholder& value) {
                return !value.first.empty() && text.substr(position).starts_with(value.first);
            });
        if (found != values.end()) {
            out += found->second;
            // Only the position in the template moves on; the value just added to the output is
            // not scanned. With %SRC% standing for "/a/%DEST%", the output keeps "/a/%DEST%" and
            // the scan goes on after %SRC%.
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
    // Values go in after the lookup, so a translated text has to keep the placeholders spelled
    // exactly as in the default.
    const std::string text = fillIn(LocalText(box.textKey, box.textDefault), values);
    const std::string caption = LocalText(box.captionKey, box.captionDefault);
    // The text key goes along with the finished text, which differs with language and path, while
    // the key stays the same for a given box.
    return context.ui.messageBox(context.owner, box.textKey, text, caption, buttons, icon);
}

// Runs `attempt` until it succeeds or the user stops asking for Retry in an
// Abort / Retry / Ignore box. An answer the box does not have counts as Abort,
// so a confused front end cannot keep a retry loop running.
template <class Attempt>
StepResult retryOrDecide(const OperationContext& context, const BoxTexts& box,
                         std::initializer_list<Placeholder> values, Attempt attempt)
{
    for (;;) {
        errno = 0; // so that a failure without a system error shows no stale one
        if (attempt()) {
            break;
        }
        // Has to come straight after the failed attempt, as later calls may change errno. The
        // scope lasts until the end of this round and so covers the box shown below.
        const CSystemReasonScope reason(errno);
        switch (ask(context, box, values, MessageButtons::AbortRetryIgnore)) {
        case MessageAnswer::Retry:
            // Leaves only the switch; the loop then clears errno and tries again.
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
bool askRetry(const OperationContext& context, const BoxTexts& box, const std::string& path,
              int error)
{
    // An error of 0 stands for a failure without a system reason, such as a record that ended too
    // early.
    const CSystemReasonScope reason(error);
    // Only %FILE% is filled in, so this suits boxes whose text names a single file that way, as
    // the read and write boxes do.
    return ask(context, box, {{"%FILE%", path}}, MessageButtons::RetryCancel) ==
           MessageAnswer::Retry;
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
    // An empty buffer never enters the loop and gives 0, which is the same count as at the end of
    // the file.
    std::size_t done = 0;
    while (done < buffer.size()) {
        // Each read asks only for what is missing. For a buffer of 100 bytes where the first read
        // gives 60, the second asks for 40 and puts them at index 60.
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

} // namespace

StepResult OpenFileChecked(const OperationContext& context, CFile& file, const std::string& path,
                           FileAccess access, unsigned share, FileCreation creation, mode_t mode)
{
    // Drops whatever the caller's object held before, so that the loop below starts with a closed
    // file and a failure cannot leave an earlier file in it.
    file = CFile();
    return retryOrDecide(context, kOpenFileBox, {{"%FILE%", path}}, [&] {
        // Two tries: a sharing conflict may have ended meanwhile.
        for (int attempt = 0; attempt < 2 && !file.isOpen(); ++attempt) {
            std::error_code error;
            // The error code is not looked at: success is judged by isOpen, and the reason in the
            // box is the errno that the last try leaves behind.
            file = CFile::open(path, access, share, creation, error, mode);
        }
        return file.isOpen();
    });
}

bool WriteAllChecked(const OperationContext& context, CFile& file,
                     std::span<const std::uint8_t> data, const std::string& path)
{
    // Counts the bytes already accepted and survives a Retry. If 6 of 10 bytes were written before
    // the disk filled up, Retry goes on with the last 4. On Cancel those 6 stay in the file;
    // nothing is taken back.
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
            // A signal came before any byte was written, so the same bytes are tried again without
            // a box.
            continue;
        }
        // A write that returns 0 sets no errno, so 0 is passed rather than a stale value.
        if (!askRetry(context, kWriteBox, path, put < 0 ? errno : 0)) {
            return false;
        }
    }
    return true;
}

void CUncachedWriter::FreeAligned::operator()(std::uint8_t* bytes) const noexcept
{
    // The blocks come from posix_memalign, whose memory must go back through free and not through
    // delete.
    std::free(bytes);
}

CUncachedWriter::CUncachedWriter(CFile& file, const std::string& path,
                                 std::span<std::uint8_t> piece)
    : m_file(file), m_path(path), m_piece(piece.first(std::min(piece.size(), kBlockSize)))
{}

CUncachedWriter::~CUncachedWriter()
{
    // Must come before the wipe: the write in flight still reads its block, and clearing it too
    // early would put cleared bytes into the file.
    stop();
    for (auto& block : m_blocks) {
        if (block) {
            // Wipes the whole block rather than the bytes now held, because earlier rounds may
            // have filled it further. The caller's piece is not wiped here.
            korarc::cleanseMemory(block.get(), kBlockSize);
        }
    }
}

void CUncachedWriter::stop() noexcept
{
    if (m_pending.valid()) {
        // Waits without taking the result, so the future stays valid and a failed write goes
        // unreported here. A write that was deferred for want of a thread runs inside this wait.
        m_pending.wait();
    }
}

std::span<std::uint8_t> CUncachedWriter::room()
{
    if (m_direct) {
        // In direct mode the caller fills the block itself, right behind the bytes already held,
        // which saves a copy. The limit keeps the piece inside the block: with 4,194,000 bytes
        // held, 304 are left.
        return {m_blocks[m_filling].get() + m_held, std::min(m_piece.size(), kBlockSize - m_held)};
    }
    return m_piece;
}

bool CUncachedWriter::put(const OperationContext& context, std::size_t count)
{
    if (m_direct) {
        // The piece already lies in the block, so counting it is enough; a block goes to the
        // device only when it is full.
        m_held += count;
        return m_held < kBlockSize || handOn(context);
    }
    // The ordinary writes end at an aligned offset past kUncachedFrom, where
    // direct writing takes over.
    std::size_t head = count;
    // The offset in the file after this piece. It decides whether the piece reaches the point
    // where direct writing may begin.
    const std::int64_t end = m_written + static_cast<std::int64_t>(count);
    if (!m_directFailed && end >= kUncachedFrom) {
        constexpr auto alignment = static_cast<std::int64_t>(kAlignment);
        // Rounds up to the next multiple of kAlignment, but not below kUncachedFrom. With
        // 8,388,000 bytes written and a piece of 65,536, the result is 8,388,608: the first 608
        // bytes are written the ordinary way and 64,928 are left to start the first block.
        const std::int64_t from =
            std::max((m_written + alignment - 1) / alignment * alignment, kUncachedFrom);
        if (from <= end) {
            head = static_cast<std::size_t>(from - m_written);
        }
    }
    if (head > 0 && !WriteAllChecked(context, m_file, std::span(m_piece.data(), head), m_path)) {
        return false;
    }
    m_written += static_cast<std::int64_t>(head);
    // Either direct writing is not due yet, or the piece ends exactly at the switching point. In
    // the second case the next piece starts there with a head of 0.
    if (head == count) {
        return true;
    }
    const std::span<std::uint8_t> rest = m_piece.subspan(head, count - head);
    // F_SETFL replaces the file's status flags, so the present ones are read first and O_DIRECT is
    // added to them.
    const int flags = ::fcntl(m_file.descriptor(), F_GETFL);
    if (flags < 0 || ::fcntl(m_file.descriptor(), F_SETFL, flags | O_DIRECT) != 0) {
        // Remembers the refusal, so that later pieces do not try the switch again. The bytes past
        // the aligned offset still have to be written here, since the head covered only those
        // before it.
        m_directFailed = true;
        if (!WriteAllChecked(context, m_file, rest, m_path)) {
            return false;
        }
        m_written += static_cast<std::int64_t>(rest.size());
        return true;
    }
    m_direct = true;
    // These bytes still lie in the caller's piece, which is not used while direct writing is on;
    // block takes the memory on first use.
    std::copy(rest.begin(), rest.end(), block(m_filling));
    m_held = rest.size();
    return true;
}

std::uint8_t* CUncachedWriter::block(std::size_t index)
{
    // Memory is taken on first need, so a file that ends before direct writing starts costs no
    // block at all.
    if (!m_blocks[index]) {
        void* memory = nullptr;
        if (::posix_memalign(&memory, kAlignment, kBlockSize) != 0) {
            // posix_memalign reports failure through its return value; it is turned into the
            // exception that new would throw.
            throw std::bad_alloc();
        }
        m_blocks[index].reset(static_cast<std::uint8_t*>(memory));
    }
    return m_blocks[index].get();
}

bool CUncachedWriter::handOn(const OperationContext& context)
{
    // The write before has to be finished first. Writes go to the file's current position, not to
    // a given offset, so two at once could land in the wrong order.
    if (!settle(context)) {
        return false;
    }
    // Taken before m_held is reset, because the span needs the old count. The reset makes the next
    // room start at the front of a block.
    const std::span<const std::uint8_t> full(m_blocks[m_filling].get(), m_held);
    m_held = 0;
    if (!m_direct) {
        // The write before failed: the rest of the file goes the ordinary way.
        if (!WriteAllChecked(context, m_file, full, m_path)) {
            return false;
        }
        m_written += static_cast<std::int64_t>(full.size());
        return true;
    }
    // The device takes this block while the caller fills the other one.
    const int descriptor = m_file.descriptor();
    // Captures the descriptor and the span by value, so the thread does not read the members that
    // this object goes on changing.
    const auto write = [descriptor, full] { return ::write(descriptor, full.data(), full.size()); };
    // Without a thread the block is written when it is settled.
    m_pending = detail::startOrDefer(write);
    m_pendingBlock = full;
    // Switches between 0 and 1. The block now being written must not be touched until settle or
    // stop has waited for it.
    m_filling = 1 - m_filling;
    // Makes sure that the other block exists before returning, because room takes its pointer
    // without allocating.
    block(m_filling);
    return true;
}

bool CUncachedWriter::settle(const OperationContext& context)
{
    if (!m_pending.valid()) {
        return true;
    }
    // Taking the result leaves the future invalid, so a block is settled only once and a second
    // call returns at once.
    const ssize_t put = m_pending.get();
    const std::span<const std::uint8_t> pending = m_pendingBlock;
    m_pendingBlock = {};
    // A short direct write counts as a failure too. If 1 MiB of a 4 MiB block was taken, the file
    // stands behind that 1 MiB and the other 3 MiB follow the ordinary way; after -1 the whole
    // block is written again. Its errno may belong to the other thread, so the reason has to come
    // from this new attempt.
    if (put < 0 || static_cast<std::size_t>(put) != pending.size()) {
        // Whatever went wrong, the ordinary way either writes the rest or
        // brings up the write box with the reason.
        endDirect();
        m_directFailed = true;
        if (!WriteAllChecked(context, m_file,
                             pending.subspan(put > 0 ? static_cast<std::size_t>(put) : 0),
                             m_path)) {
            return false;
        }
    }
    m_written += static_cast<std::int64_t>(pending.size());
    return true;
}

bool CUncachedWriter::finish(const OperationContext& context)
{
    if (!settle(context)) {
        return false;
    }
    if (m_direct) {
        // The tail is seldom a multiple of kAlignment, which a direct write needs, so the flag
        // goes before the tail is written.
        endDirect();
    }
    // The tail is held even when settling the last block has just ended
    // direct writing.
    if (m_held > 0 &&
        !WriteAllChecked(context, m_file, std::span(m_blocks[m_filling].get(), m_held), m_path)) {
        return false;
    }
    m_written += static_cast<std::int64_t>(m_held);
    m_held = 0;
    return true;
}

void CUncachedWriter::endDirect() noexcept
{
    m_direct = false;
    const int flags = ::fcntl(m_file.descriptor(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(m_file.descriptor(), F_SETFL, flags & ~O_DIRECT);
    }
}

bool ReadFileChecked(const OperationContext& context, CFile& file, std::span<std::uint8_t> buffer,
                     const std::string& path, std::size_t& count)
{
    // Callers take a short count for the end of the file, so the read goes on
    // until the buffer is full or the end is reached.
    for (;;) {
        // A count of 0 is a success as well; the box appears only when a read fails before it has
        // delivered a byte.
        const ssize_t got = readUpTo(file, buffer);
        if (got >= 0) {
            count = static_cast<std::size_t>(got);
            return true;
        }
        if (!askRetry(context, kReadBox, path, errno)) {
            count = 0;
            return false;
        }
    }
}

bool ReadExactChecked(const OperationContext& context, CFile& file, std::span<std::uint8_t> buffer,
                      const std::string& path)
{
    // Noted before the first read, since a partial read moves the position. A negative value means
    // that there is no position to go back to, and Retry then reads on from where the file stands.
    const std::int64_t start = FilePosition(file);
    for (;;) {
        errno = 0; // a short record is no system error
        if (readUpTo(file, buffer) == static_cast<ssize_t>(buffer.size())) {
            return true;
        }
        if (!askRetry(context, kReadBox, path, errno)) {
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
    // Each Retry calls the chosen helper afresh with the same path. The status is handed on only
    // for the wipe.
    return retryOrDecide(context, kDeleteFileBox, {{"%FILE%", path}}, [&] {
        return wipe ? WipeFileQuiet(path, context.status) : DeleteFileQuiet(path);
    });
}

StepResult WipeFileChecked(const OperationContext& context, const std::string& path)
{
    return DeleteFileChecked(context, path, true);
}

StepResult wipeHeldFileChecked(const OperationContext& context, const std::string& path,
                               const CFile& held)
{
    return retryOrDecide(context, kDeleteFileBox, {{"%FILE%", path}},
                         [&] { return wipeHeldFileQuiet(path, held, context.status); });
}

StepResult RemoveFolderChecked(const OperationContext& context, const std::string& path)
{
    return retryOrDecide(context, kRemoveFolderBox, {{"%DIR%", path}},
                         [&] { return RemoveFolderQuiet(path); });
}

StepResult MoveFileChecked(const OperationContext& context, const std::string& source,
                           const std::string& destination)
{
    // Both paths are passed because the move text names both; the reason shown is the errno the
    // attempt leaves, not the error code.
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
    // Trailing slashes go first, so that the parent is worked out from the last real part of the
    // path.
    const std::string folder = withoutTrailingSlashes(path);
    if (IsFolder(folder)) {
        return StepResult::Done;
    }
    const std::string parent = diskFolderOf(folder);
    if (!parent.empty()) {
        // Works upwards until a folder exists or no parent is left, then creates on the way back.
        // If only /a exists, /a/b/c leads to /a/b being created first and /a/b/c after it.
        const StepResult parentResult = EnsureFolder(context, parent);
        if (parentResult != StepResult::Done) {
            // Skipped ends the work here too, as a folder cannot be created inside a parent that
            // is missing.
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
    // Done means that the caller may go on, whether the user agreed or there was nothing to
    // overwrite.
    case MessageAnswer::Yes:
        return StepResult::Done;
    case MessageAnswer::No:
        return StepResult::Skipped;
    // Cancel and any answer the box does not offer end the operation, so an unexpected answer
    // never permits an overwrite.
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
    // Used only for the progress share. A size of 0 or less would make the division meaningless,
    // so the share is then reported as 1.0.
    const std::int64_t size = FileSize(source);
    std::vector<std::uint8_t> block(kCopyBlockSize);
    std::uint64_t copied = 0;
    for (;;) {
        std::size_t count = 0;
        if (!ReadFileChecked(context, source, block, sourcePath, count) ||
            !WriteAllChecked(context, destination, std::span(block.data(), count),
                             destinationPath)) {
            // Reading or writing was given up with Cancel. What was copied so far stays in the
            // destination for the caller to deal with.
            return StepResult::Skipped;
        }
        copied += count;
        if (context.status != nullptr) {
            context.status->update(
                size > 0 ? static_cast<double>(copied) / static_cast<double>(size) : 1.0);
            // Checked after each block and before the test for the end, so a cancel during the
            // last block gives Aborted although all its bytes are written.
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
    // Takes the status away for the whole walk, since sub-folders are handed this same context.
    const OperationContext quiet = context.withoutStatus();
    std::error_code error;
    const CFileFinder finder(joinDiskPath(folder, "*"), error);
    for (const FindRecord& record : finder.records()) {
        // These two entries name the folder itself and its parent; following them would lead the
        // walk round in a circle or out of the tree.
        if (record.name == "." || record.name == "..") {
            continue;
        }
        const std::string path = joinDiskPath(folder, record.name);
        // CFileFinder never marks a symbolic link as a folder, so the walk
        // removes a link to a folder without entering it.
        const bool isSubFolder = (record.attributes & kAttributeDirectory) != 0;
        const StepResult result =
            isSubFolder ? DeleteFolderTree(quiet, path) : DeleteFileChecked(quiet, path, false);
        // Only Aborted stops the loop. A skipped entry stays on disk while its neighbours are
        // still deleted, and the folder itself is tried at the end all the same.
        if (result == StepResult::Aborted) {
            return StepResult::Aborted;
        }
    }
    return RemoveFolderChecked(quiet, folder);
}

StepResult RetryOrDecide(const OperationContext& context, FileErrorBox box,
                         std::initializer_list<Placeholder> values,
                         const std::function<bool()>& attempt)
{
    // Gives the pointer a valid target even for a value outside the cases below.
    const BoxTexts* texts = &kOpenFileBox;
    switch (box) {
    case FileErrorBox::OpenFile:
        texts = &kOpenFileBox;
        break;
    case FileErrorBox::Write:
        texts = &kWriteBox;
        break;
    case FileErrorBox::Move:
        texts = &kMoveBox;
        break;
    case FileErrorBox::CreateFolder:
        texts = &kCreateFolderBox;
        break;
    }
    // The attempt should leave its reason in errno, which is cleared before each try and read
    // right after a failure.
    return retryOrDecide(context, *texts, values, attempt);
}

} // namespace zelt
