#pragma once

#include "operations/Commands.h"
#include "operations/OperationContext.h"
#include "operations/Password.h"
#include "operations/SelectionValidation.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <string>
#include <vector>

namespace zelt {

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
bool BuildSelfDecryptingExe(const OperationContext& context, bool compressed,
                            const std::string& exePath, const std::string& baseFolder,
                            const std::vector<std::string>& names, const CPassword& password);

} // namespace zelt
