#pragma once

#include "operations/Commands.h"
#include "operations/OperationContext.h"
#include "operations/Password.h"
#include "operations/SelectionValidation.h"
#include "platform/Files.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <string>
#include <string_view>
#include <vector>

namespace zelt {

// A self-decrypting program is the extractor "unsealstart", eight 0xFF bytes,
// the packed self-decrypting program ("start.exe"), the language library and
// the current language file, then one embedded container (docs/format.md,
// "Self-decrypting program"). The helper files come from the helper folder
// (platform/HelperFiles.h).

// encryptexe / encryptexecompressed: the selection (folders kept, entries
// relative to `folder`) is packed into one self-decrypting program
// "<folder>/<name>.exe" with a password of its own; the selection is not
// changed.
CommandOutcome RunExeCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                             bool compressed, const std::string& folder,
                             const std::vector<std::string>& items);

// Writes the self-decrypting program `exePath`: the extractor, the packed
// helper files, then one embedded container holding `names` (relative to
// `baseFolder`) encrypted with `password`, and verifies the container. True
// when the program was written and verified. Reports progress to the
// context's status dialog (not null).
//
// An existing file at `exePath` raises the overwrite question. The program is
// written under a temporary name beside `exePath` and takes that name only
// when complete and verified, executable (0777 less the umask): a failure,
// Cancel or a failed verification leaves no program and whatever stood at
// `exePath` as it was.
bool BuildSelfDecryptingExe(const OperationContext& context, bool compressed,
                            const std::string& exePath, const std::string& baseFolder,
                            const std::vector<std::string>& names, const CPassword& password);

// Writes the head into the open, empty `exe` (named `exePath` in boxes): the
// extractor, the separator, then the records of the self-decrypting program,
// the language library and, when a language is current, its file. False when
// a step failed or was given up (its box was shown); the caller discards the
// file.
bool WriteExeHead(const OperationContext& context, CFile& exe, const std::string& exePath);

// Appends the record of the file at `sourcePath` to `exe`, stored under
// `storedName` (empty: the source's own file name). The file is read whole and
// compressed in one call. False after a box when it cannot be read, is larger
// than a self-decrypting program may carry, has a name the extractor would
// refuse, or the write is given up.
bool PackFileIntoExe(const OperationContext& context, CFile& exe, const std::string& exePath,
                     const std::string& sourcePath, std::string_view storedName = {});

} // namespace zelt
