#pragma once

#include "ui/OwnerWindow.h"
#include "ui/StatusDialog.h"
#include "ui/Ui.h"

namespace korarc {
class CKeyCache;
}

namespace zelt {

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
    // The record keys this command has derived (null: none kept). The
    // commands that handle many containers make one for their run, so that one
    // password and salt is derived once; it must outlive every call.
    korarc::CKeyCache* keys = nullptr;

    // The same context without progress reporting.
    OperationContext withoutStatus() const { return {ui, owner, nullptr, keys}; }
};

} // namespace zelt
