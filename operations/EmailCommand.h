#pragma once

#include "operations/Commands.h"
#include "operations/SelectionValidation.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <string>
#include <vector>

namespace zelt {

// emailcompressed / emailexecompressed (`exeForm`): the selection is encrypted
// with a password of its own into ".zlenc" files or one self-decrypting
// program, stored in a ZIP, and the ZIP is handed to the user's mail program.
// The selection is not changed.
CommandOutcome RunEmailCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                               bool exeForm, const std::string& folder,
                               const std::vector<std::string>& items);

} // namespace zelt
