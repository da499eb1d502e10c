#pragma once

#include "operations/OperationContext.h"
#include "platform/Files.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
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
