#pragma once

#include "container/FileDescriptor.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

// Creating files and folders beneath a folder held open, so that no symbolic
// link met on the way can redirect a write, and replacing a file only by a
// complete one. Names are single components (no "/"), resolved against the
// descriptor of their folder.

namespace zelt::detail {

// The prefix of the temporary names that complete files wait under; a name
// that starts with it and is not locked by a running writer is a leftover of
// a killed run.
inline constexpr std::string_view kPartialFilePrefix = ".zelt-partial-";

// Opens the folder `name` inside the folder open at `parent` without
// following a link, as an O_PATH descriptor (enough to create, rename and
// remove entries inside it, and needing no read permission). `error` is
// too_many_symbolic_link_levels when `name` is a symbolic link, whatever it points to.
korarc::CFileDescriptor openFolderAt(int parent, const std::string& name, std::error_code& error);

// As openFolderAt; a missing folder is created first with `mode` (the umask
// applies). `created` tells whether this call created it.
korarc::CFileDescriptor ensureFolderAt(int parent, const std::string& name, mode_t mode,
                                       bool& created, std::error_code& error);

// Creates a new file under a fresh temporary name in the folder open at
// `folder` (exclusively, mode 0600, locked while open so that
// removeLeftoverPartials in another run leaves it alone); `name` receives
// the name.
korarc::CFileDescriptor createPartialAt(int folder, std::string& name, std::error_code& error);

// Puts the temporary file `partial` in place of `name` in one step
// (rename): whatever stood at `name`, a file or a link, is replaced as an
// entry, never written through.
bool replaceAt(int folder, const std::string& partial, const std::string& name,
               std::error_code& error);

// Removes the temporary files that killed runs left in the folder open at
// `folder`. Best effort.
void removeLeftoverPartials(int folder) noexcept;

// The process's umask, read without changing it where the system allows.
mode_t currentUmask() noexcept;

} // namespace zelt::detail
