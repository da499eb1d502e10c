#pragma once

#include "platform/Files.h"
#include "ui/OwnerWindow.h"
#include "ui/StatusDialog.h"
#include "ui/Ui.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zelt {

// The file helpers every operation works through. Two kinds:
//
// - Quiet helpers try once and report success through their result; their
//   callers decide whether to tell the user anything.
// - Dialog helpers show the system's error box on failure and let the user
//   decide: Abort / Retry / Ignore boxes give a StepResult (Abort -> Aborted,
//   Ignore -> Skipped, Retry tries again and shows the box again on the next
//   failure, without limit); Retry / Cancel boxes give a bool (Cancel ->
//   false). They never give up on their own and never throw (std::bad_alloc
//   aside).
//
// Every box has the error icon and is owned by the context's owner window; its
// text names the full path the helper was given. Paths use "/" on disk; only
// SplitPath, StripTrailingSeparator and RelativePath also take "\" as a
// separator, for names that come from containers and the command line.
//
// Linux has no delete-at-next-restart: where the system would schedule a
// deletion for the next start, the quiet helpers report failure instead.
//
// Helpers are called from the thread that runs the command; the context's
// port may be shared with other threads (the port serialises its calls).

// The result of every step that may ask the user.
enum class StepResult
{
    Aborted = -1, // the user aborted; the whole command stops
    Skipped = 0,  // this item was skipped or failed; the command goes on
    Done = 1,
};

// What a dialog helper needs of the running command: the port to ask through,
// the window that owns its boxes (null: none) and the command's status dialog
// (null: none), which the copying and wiping helpers report progress to.
// `ui` and `status` must outlive every call the context is passed to.
struct OperationContext
{
    CUi& ui;
    OwnerWindow owner = nullptr;
    CStatusDialog* status = nullptr;

    // The same context without progress reporting.
    OperationContext withoutStatus() const { return {ui, owner, nullptr}; }
};

// Block sizes of the copy and the wipe; memory does not grow with file size.
inline constexpr std::size_t kCopyBlockSize = 65536;
inline constexpr std::size_t kWipeBlockSize = 4096;

// ---------------------------------------------------------------------------
// Quiet helpers

// True when `path` names an existing entry that is not a folder (symbolic
// links followed), as opening it as a file would find it.
bool FileExists(const std::string& path);

// True when `path` names an existing folder (symbolic links followed).
bool IsFolder(const std::string& path);

// Size of an open file, or of the file at `path`; -1 on error.
std::int64_t FileSize(const CFile& file);
std::int64_t FileSizeOf(const std::string& path);

// Current position of an open file; -1 on error.
std::int64_t FilePosition(const CFile& file);

// Deletes a file. Its read-only state is cleared first (the owner's write
// permission added) so that a read-only file can be deleted; a symbolic
// link is removed itself and its target left alone. True when the file is
// gone, also when it did not exist.
bool DeleteFileQuiet(const std::string& path);

// Removes an empty folder; true when it is gone, also when it did not exist.
bool RemoveFolderQuiet(const std::string& path);

// Overwrites a file once with zero bytes and deletes it: read-only state
// cleared; the whole file overwritten from offset 0 in kWipeBlockSize blocks,
// reporting bytes written / size to `status` (may be null) after each block;
// the data flushed to the device (fsync); then DeleteFileQuiet. The file
// is neither renamed nor truncated first. A zero-length file is deleted
// without writing. A symbolic link is only removed: its target is not the
// file that was meant. False on any failure; a file that fails after part of
// it was overwritten stays in place, partly overwritten.
//
// Overwriting in place does not reach former copies of the data on every
// storage; see wipeLimitationsOf (WipeLimitations.h).
bool WipeFileQuiet(const std::string& path, CStatusDialog* status);

// True when no file can be created in `folder` (MakeTempFile fails);
// otherwise the probe file is deleted again and the result is false.
bool IsFolderWriteProtected(const std::string& folder);

// A path cut at its last separator ("\" or "/", whichever comes later): the
// folder is the text before it, the name the text after it. Without a
// separator the folder is empty and the name is the whole path.
struct PathParts
{
    std::string folder;
    std::string name;

    bool operator==(const PathParts&) const = default;
};
PathParts SplitPath(std::string_view path);

// `path` without one trailing "\" or "/".
std::string StripTrailingSeparator(std::string_view path);

// The part of `path` below `base`: when `base` is shorter than `path`, the
// path begins with it (letter case ignored, character by character with
// Unicode simple case folding) and the next character is "\" or "/", the rest
// of the path after that separator. Empty in every other case, so a base with
// a trailing separator must be stripped first.
std::string RelativePath(std::string_view path, std::string_view base);

// Creates a new folder "qeltemp_<hex>" in `parent` (mode 0700), trying up to
// 1000 names from one draw of the process-wide generator; any failure moves to
// the next name. The new folder's path, or empty after 1000 failures.
std::string MakeTempFolder(const std::string& parent);

// Creates a new empty file "qel_<hex>" in `folder` (mode 0600) and closes it;
// a name that exists moves to the next of up to 1000 names, any other failure
// ends the search. The new file's path, or empty.
std::string MakeTempFile(const std::string& folder);

// ---------------------------------------------------------------------------
// Dialog helpers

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

} // namespace zelt
