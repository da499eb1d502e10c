#pragma once

#include "operations/Password.h"
#include "operations/SelectionValidation.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <string>
#include <vector>

namespace zelt {

// The commands that encrypt, decrypt and wipe a selection. Each opens its own
// status dialog (owned by `owner`, which may be null), validates the
// selection made in `folder` (may be empty; `items` are full paths) against
// `protectedItems`, talks to the user only through `ui`, and never throws
// (std::bad_alloc aside). They run on the calling thread; several may run at
// once on different threads with the same port and protected-item list.
// Symbolic links in the selection are dropped by the validation, and no
// folder expansion enters a linked folder.

// What a command achieved, for front ends that report it (the CLI's exit code
// is its value).
enum class CommandOutcome
{
    Completed = 0,   // every item done
    SomeSkipped = 1, // ran to its end, but some items were skipped or failed
    Aborted = 2,     // Abort or Cancel, or nothing valid to work on
};

// encrypt / encryptcompressed: every file of the selection (folders replaced
// by the files in them, files already encrypted dropped) becomes
// "<file>.zlenc" beside it, written, read back and compared, flushed to the
// device and only then the source wiped. A source whose copy fails
// verification stays as it was and the copy is removed.
CommandOutcome RunEncryptCommand(CUi& ui, OwnerWindow owner,
                                 const CProtectedItemList& protectedItems, bool compressed,
                                 const std::string& folder, const std::vector<std::string>& items,
                                 const CPassword& password);

// decrypt: every encrypted file of the selection (folders replaced by their
// files, files that are not encrypted dropped) is decrypted beside itself and
// then deleted. Files in folders that cannot be written to go to a folder the
// user chooses once per command (CUi::outputFolder; Cancel decrypts nothing),
// below it in the sub-folder they have below `folder`; their encrypted files
// stay.
CommandOutcome RunDecryptCommand(CUi& ui, OwnerWindow owner,
                                 const CProtectedItemList& protectedItems,
                                 const std::string& folder, const std::vector<std::string>& items,
                                 const CPassword& password);

// wipe: after the user confirms ("Really wipe?", listing the first 20
// entries), every file of the selection and of the selected folders is
// overwritten once with zeros, flushed and deleted, then the folders are
// removed, inner ones first. A file the user keeps (Ignore) keeps every
// selected folder above it. Where overwriting in place cannot reach older
// copies of the data (copy-on-write file systems, shared extents, flash
// storage) the user is told so first. Files are never opened through a
// symbolic link.
CommandOutcome RunWipeCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                              const std::string& folder, const std::vector<std::string>& items);

} // namespace zelt
