#pragma once

#include "operations/Commands.h"
#include "operations/Password.h"
#include "operations/SelectionValidation.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <optional>
#include <string>
#include <vector>

namespace zelt {

// encryptdisc, encryptdisccompressed, encryptexedisc, encryptexedisccompressed:
// encrypted copies of the selection (".zlenc" files below the sub-folders of
// their sources, or with `exeForm` one self-decrypting program with a password
// of its own) are made in a temporary folder and handed to the disc-burning
// component. The selection is not changed; the temporary folder is removed in
// every case.
//
// `imageFile`, when not empty, asks the component's engine to save the disc
// image there instead of burning (passed through the engine's options, see
// BurnFolder). Completed when the component reports that it wrote the disc or
// the image (KBRN_GetResult 1), SomeSkipped when it did so with items of the
// selection left out, Aborted otherwise.
CommandOutcome RunDiscCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                              bool compressed, bool exeForm, const std::string& folder,
                              const std::vector<std::string>& items, const CPassword& password,
                              const std::string& imageFile = {});

// Asks for the disc title and hands the contents of `folder` to the
// disc-burning component (libKBRN.so from the helper folder) as a CD data
// project, which runs its own wizard. With `imageFile`, the component's
// options root is a settings file of its own (written in the temporary folder
// and removed afterwards) whose "kbrn" section names the image file.
//
// The component's result: -1 cancelled in the wizard, 0 failed, 1 written;
// nothing when the title dialog was cancelled or the component could not be
// loaded (the user is told).
std::optional<int> BurnFolder(CUi& ui, OwnerWindow owner, const std::string& folder,
                              const std::string& imageFile = {});

} // namespace zelt
