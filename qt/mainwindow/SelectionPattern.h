#pragma once

#include <QString>

namespace zelt {

// The rule of "Select by pattern", applied to one name of the shown folder:
//
// - "*" stands for any run of characters, the empty one included, dots
//   included; "?" for exactly one character (one Unicode code point).
// - Letter case does not count (full Unicode case folding), as names compare
//   in the list.
// - "*.*" matches every name, also one without a dot ("README"), because
//   users of the pattern dialog type it to mean "all files", as the
//   systems they know it from treat it.
// - Every other character stands for itself; there are no character classes
//   and no escapes, so "[" and "\" in a name are matched literally.
bool matchesSelectionPattern(const QString& name, const QString& pattern);

} // namespace zelt
