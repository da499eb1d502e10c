#pragma once

#include "ui/Ui.h"
#include "unsealer/unsealer/UnsealerCommandLine.h"

namespace zelt {

// The exit codes of the self-decrypting program.
inline constexpr int kUnsealerSucceeded = 0;
inline constexpr int kUnsealerFailed = 2;

// One pass of the self-decrypting program's flow through `ui`: the container
// folder must not be empty (else nothing is shown); the initial-password
// dialog; the destination dialog, starting with the container's folder (its
// entry with one trailing "/" or "\" removed, "/" itself aside); then DecryptFile of the
// container into it with a status dialog, the wrong-password dialog offered
// without Skip File. "Done." is shown, and kUnsealerSucceeded returned, only
// when every item was decrypted; every other end gives kUnsealerFailed.
int runUnsealer(CUi& ui, const UnsealerRun& run);

} // namespace zelt
