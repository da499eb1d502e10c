#pragma once

#include "container/Secret.h"

// The user-interface port hands passwords across in the container library's
// secret holder, so that a password typed in any front end reaches the key
// derivation without passing through a buffer that is not zeroed.

namespace zelt {

using korarc::CCleansingAllocator;
using korarc::cleanseMemory;
using korarc::CSecretString;

} // namespace zelt
