#pragma once

#include "operations/OperationContext.h"
#include "platform/Files.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

// The dialog helpers: file operations that show the system's error box on
// failure and let the user decide (see operations/FileHelpers.h for the rules
// every helper follows).

namespace zelt {

// Opens `path` into `file`. The open is tried twice before the open box
// ("Error opening file") is shown; Retry tries twice again. Done with `file`
// open; otherwise `file` is left closed.
StepResult OpenFileChecked(const OperationContext& context, CFile& file, const std::string& path,
                           FileAccess access, unsigned share, FileCreation creation,
                           mode_t mode = 0666);

// Writes all of `data` at the file's position. After a failed or short write
// the write box ("Write Error") is shown; Retry writes only the bytes not yet
// written, continuing after those already written. False on Cancel.
bool WriteAllChecked(const OperationContext& context, CFile& file,
                     std::span<const std::uint8_t> data, const std::string& path);

// Writes a new file, from its start, in pieces the caller fills in place.
// A long file bypasses the page cache: from kUncachedFrom bytes on, its
// pieces gather in blocks that go to the device directly (O_DIRECT), each on
// a thread of its own while the caller fills the next. That spares copying
// every byte into the cache and the cache's later writeback, which is most
// of what writing a large file costs. A short file, a file system without
// direct writes and the tail of a long file are written the ordinary way; a
// direct write that fails for any reason turns direct writing off for the
// rest of the file and writes its bytes the ordinary way, so that the user
// meets the write box ("Write Error") exactly as with WriteAllChecked.
// Durability still comes from the caller's flush. Memory: two blocks, taken
// when the file first needs them and wiped when the object goes.
class CUncachedWriter
{
public:
    static constexpr std::int64_t kUncachedFrom = 8388608;
    static constexpr std::size_t kBlockSize = 4194304;
    // Direct writes start at offsets and use memory aligned to this.
    static constexpr std::size_t kAlignment = 4096;

    // `file` is empty, open for writing, at position 0, and outlives the
    // object; `path` names it in boxes. Pieces are filled in `piece` (not
    // empty) until direct writing starts; at most kBlockSize of it is used.
    CUncachedWriter(CFile& file, const std::string& path, std::span<std::uint8_t> piece);
    // Waits for a write in flight.
    ~CUncachedWriter();
    CUncachedWriter(const CUncachedWriter&) = delete;
    CUncachedWriter& operator=(const CUncachedWriter&) = delete;

    // Where the next piece goes: room for at least one byte, at most the
    // size of `piece`.
    std::span<std::uint8_t> room();
    // The first `count` bytes of room() hold the next piece. False when the
    // user cancelled a write that failed.
    bool put(const OperationContext& context, std::size_t count);
    // Writes what is still held and turns direct writing off again. False on
    // Cancel.
    bool finish(const OperationContext& context);
    // Waits for a write in flight without writing more: call it before the
    // file is closed or dropped early.
    void stop() noexcept;

private:
    std::uint8_t* block(std::size_t index);
    bool handOn(const OperationContext& context);
    bool settle(const OperationContext& context);
    void endDirect() noexcept;

    struct FreeAligned
    {
        void operator()(std::uint8_t* bytes) const noexcept;
    };

    CFile& m_file;
    const std::string& m_path;
    std::span<std::uint8_t> m_piece;
    std::array<std::unique_ptr<std::uint8_t, FreeAligned>, 2> m_blocks;
    std::size_t m_filling = 0;                    // the block pieces go to
    std::size_t m_held = 0;                       // bytes gathered in it
    std::future<ssize_t> m_pending;               // the write in flight
    std::span<const std::uint8_t> m_pendingBlock; // and what it writes
    std::int64_t m_written = 0;                   // bytes handed to the file and settled
    bool m_direct = false;
    bool m_directFailed = false;
};

// One read of up to buffer.size() bytes; any successful read (short, or 0 at
// the end) gives true and its count. A failed read shows the read box ("Read
// Error") and, on Retry, reads again from where the file stood before the
// failed read. False on Cancel.
bool ReadFileChecked(const OperationContext& context, CFile& file, std::span<std::uint8_t> buffer,
                     const std::string& path, std::size_t& count);

// A read that must fill `buffer` exactly; anything else (also a short read at
// the end of the file) shows the read box. Retry reads again from the current
// position. False on Cancel.
bool ReadExactChecked(const OperationContext& context, CFile& file, std::span<std::uint8_t> buffer,
                      const std::string& path);

// WipeFileQuiet (reporting to the context's status dialog) when `wipe` is set,
// else DeleteFileQuiet; on failure the delete box ("Delete Error").
StepResult DeleteFileChecked(const OperationContext& context, const std::string& path, bool wipe);

// DeleteFileChecked with the wipe.
StepResult WipeFileChecked(const OperationContext& context, const std::string& path);

// wipeHeldFileQuiet (reporting to the context's status dialog); on failure the
// delete box ("Delete Error").
StepResult wipeHeldFileChecked(const OperationContext& context, const std::string& path,
                               const CFile& held);

// RemoveFolderQuiet; on failure the remove-folder box ("Delete Error").
StepResult RemoveFolderChecked(const OperationContext& context, const std::string& path);

// Moves a file or folder to `destination`, which must not exist (see
// zelt::moveFile); on failure the move box ("Move Error").
StepResult MoveFileChecked(const OperationContext& context, const std::string& source,
                           const std::string& destination);

// Applies attribute bits (see zelt::setFileAttributes); on failure the
// attributes box ("Attribute Change Error").
StepResult SetAttributesChecked(const OperationContext& context, const std::string& path,
                                std::uint32_t attributes);

// Creates one folder; on failure the create-folder box ("Error Creating
// Folder").
StepResult CreateFolderChecked(const OperationContext& context, const std::string& path,
                               mode_t mode = 0777);

// Done when `path` is a folder; otherwise makes sure its parent exists the
// same way (a result other than Done is returned) and creates it with
// CreateFolderChecked. A trailing separator is ignored.
StepResult EnsureFolder(const OperationContext& context, const std::string& path);

// Done when nothing exists at `path` (FileExists); otherwise the overwrite
// question ("Overwrite?", Yes / No / Cancel, question icon): Yes -> Done, No ->
// Skipped, Cancel -> Aborted.
StepResult AskOverwrite(const OperationContext& context, const std::string& path);

// Appends the file at `sourcePath` to the open `destination` (named
// `destinationPath` in boxes) in kCopyBlockSize blocks, reporting bytes
// copied / source size to the status dialog after each block. The source is
// opened with OpenFileChecked (its result is returned when it is not Done) and
// closed in every case. A read or write the user gives up gives Skipped;
// Cancel in the status dialog gives Aborted.
StepResult CopyFileInto(const OperationContext& context, CFile& destination,
                        const std::string& destinationPath, const std::string& sourcePath);

// Deletes `folder` with everything in it: sub-folders first (symbolic links
// are removed as entries, never followed), every file with DeleteFileChecked
// (no wipe, no progress), then the folder itself with RemoveFolderChecked,
// whose result is returned. Aborted from any step stops at once; Skipped goes
// on.
StepResult DeleteFolderTree(const OperationContext& context, const std::string& folder);

// The Abort / Retry / Ignore boxes of the helpers above, for steps that an
// operation carries out itself (on descriptors) but reports as they do.
enum class FileErrorBox
{
    OpenFile,     // "Error opening file", %FILE%
    Write,        // "Write Error", %FILE%
    Move,         // "Move Error", %SRC% and %DEST%
    CreateFolder, // "Error Creating Folder", %PATH%
};

// Runs `attempt` until it succeeds, showing `box` with `values` put in after
// each failure (and the system's reason, from errno, where the front end shows
// one): Retry tries again, Ignore gives Skipped, any other answer Aborted.
StepResult
RetryOrDecide(const OperationContext& context, FileErrorBox box,
              std::initializer_list<std::pair<std::string_view, std::string_view>> values,
              const std::function<bool()>& attempt);

} // namespace zelt
