#pragma once

#include "operations/Commands.h"
#include "operations/Password.h"
#include "operations/SelectionValidation.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <string>
#include <vector>

namespace zelt {

// encryptdisc, encryptdisccompressed, encryptexedisc, encryptexedisccompressed:
// encrypted copies of the selection (".zlenc" files, or with `exeForm` one
// self-decrypting program with a password of its own) are made in a
// temporary folder and handed to the disc-burning component. The selection
// is not changed; the temporary folder is removed in every case.
CommandOutcome RunDiscCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                              bool compressed, bool exeForm, const std::string& folder,
                              const std::vector<std::string>& items, const CPassword& password);

} // namespace zelt
