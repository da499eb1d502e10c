#pragma once

#include "operations/FileHelpers.h"
#include "operations/ItemCounts.h"
#include "operations/OperationContext.h"
#include "operations/Password.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zelt {

// The decrypt operation: turns encrypted files back into the files and
// folders they hold, restoring their times (last write and last access), their
// POSIX permissions (and, when running as root, their ownership) or, for
// containers without them, the read-only attribute; then removes the
// encrypted file, once everything written is flushed to the device.
//
// Names read from a container are checked before anything is written under
// them: a name that is empty, absolute, holds a drive letter, a "." or ".."
// component or a NUL writes nothing and the container is reported as
// damaged. Items are created beneath the output folder without following
// any link on the way: an item whose way holds a symbolic link is skipped
// with a message of its own. A file is never written through a symbolic link
// standing at its name: once the user has agreed to replace what stands
// there, the link itself is replaced.
//
// Every file is written under a temporary name (".zelt-partial-" and hex
// digits, mode 0600, locked while written) in the folder of its final name,
// flushed, and only then renamed over that name; a file the user agreed to
// overwrite stays as it was until then, and its other hard links keep the
// old data. The first write into a folder removes temporary files that a
// killed run left there. Folders are created with the normal mode (0777 less
// the umask); their stored permissions are applied once every item is
// written.
//
// Every function here talks to the user through the context's port only,
// never throws (std::bad_alloc aside) and needs a status dialog in the
// context (not null).

// What became of one encrypted file.
enum class DecryptResult
{
    Aborted = -1, // the user aborted; the whole command stops
    Skipped = 0,  // not encrypted, wrong password skipped, damaged, legacy failure
    Done = 1,     // every item written; the encrypted file may be removed
    Partial = 2,  // read to the end, but some item was skipped: the encrypted file stays
};

// Decrypts the container of the file at `path` (its signature at `offset`,
// `length` bytes from there, -1 for the rest of the file) into
// `outputFolder`. `password` is this call's own copy: when no key record
// accepts it, the wrong-password dialog asks for another (OK: tried from the
// first record again, without limit; Skip File: Skipped; Cancel: Aborted), and
// the new one serves only this file.
//
// Each item goes to the output folder joined with its stored name. A file
// item raises the overwrite question when its target exists; No skips it.
// Missing folders above a target are created. A failed write or Cancel
// deletes the temporary file being written and gives Aborted; damage found
// in the middle of an item (a library error) deletes it too, shows "There
// was an error while decrypting the file ..." and gives Skipped. Items
// finished before stay in every case, and so does the file at the name of
// the item that was not finished.
//
// `written`, when not null, receives every file written in full and every
// folder created, so that the caller can flush them before removing `path`.
DecryptResult DecryptFile(const OperationContext& context, const std::string& path,
                          const std::string& outputFolder, CPassword password,
                          std::int64_t offset = 0, std::int64_t length = -1,
                          std::vector<std::string>* written = nullptr);

// Files of the older format need the legacy decrypter, a Windows program that
// cannot run here: the user is told "Internal error (Could not start legacy
// decrypt process.)." and the file is Skipped; nothing is changed.
DecryptResult LegacyDecrypt(const OperationContext& context, const std::string& path,
                            const std::string& outputFolder, const CPassword& password);

// The per-file driver. For each path, each an equal share of the progress:
// DecryptFile with a fresh copy of `password` into the path's entry of
// `outputFolders` (missing or empty: the file's own folder). A file decrypted
// in full into its own folder is then deleted (a plain delete, after the
// files written and their folders are flushed to the device; when that flush
// fails the file stays, and a message says why); a file decrypted elsewhere
// stays. The flushes and deletions are done for batches of up to 256 files or
// 32 MiB of encrypted files at once, and for what is pending when the run ends
// or stops. In a run of more than one file, the decrypted files of a batch
// whose encrypted files go wait under their temporary names: all of them are
// flushed together (each file system once; should that fail, each file on its
// own), then put under their names, then the folders flushed, then the
// encrypted files deleted. An item that is to take a name a waiting file will
// take puts the waiting ones in place first. One key derivation serves every
// file of one password and salt.
//
// True unless a step was aborted or the user cancelled. `counts` may be null:
// a file counts as done when it was decrypted in full (and, in its own
// folder, removed).
bool DecryptItems(const OperationContext& context, const std::vector<std::string>& paths,
                  const std::vector<std::string>& outputFolders, const CPassword& password,
                  ItemCounts* counts = nullptr);

// The rules of the output-folder dialog's OK, for CUi::outputFolder: an empty
// entry gives "Please enter a folder path." ("No path"); a missing folder is
// created level by level (with the file helpers' error box; a failure keeps
// the dialog open); a folder in which no file can be created gives "The
// folder you have selected cannot be written to. Please select a different
// folder." ("Cannot write to folder"). Boxes are owned by `dialog`. True when
// the folder can be used.
bool checkOutputFolder(CUi& ui, const std::string& folder, OwnerWindow dialog);

} // namespace zelt
