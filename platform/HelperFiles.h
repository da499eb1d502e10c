#pragma once

#include <string>
#include <string_view>

namespace zelt {

// Installed helper files: the extractor and the self-decrypting program that
// every self-decrypting program carries ("unsealstart", "unsealer"), the
// language library they pack, and the burning component and engine. They are
// installed in lib/lockmere/ ("helper folder"); an installed program or
// library finds that folder relative to its own.
//
// $LOCKMERE_HELPER_DIR, when set and not empty, names the helper folder
// instead: the build tree's tests set it to the folder the build puts every
// helper in (cmake: lockmere_helper_file).

// The helper folder, without a trailing "/".
std::string helperFolder();

// Where the helper file `name` (a plain file name) is expected: the helper
// folder joined with `name`. Whether it exists is for the caller to find out
// when it opens the file, so that a missing file is reported with its path.
std::string helperFilePath(std::string_view name);

} // namespace zelt
