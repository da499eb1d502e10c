#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zelt::detail {

// How the two path separators compare in a folded prefix walk.
enum class SeparatorMatch
{
    Exact,        // "/" matches only "/", "\" only "\"
    AnySeparator, // "/" and "\" match each other
};

// Whether `text` begins with `prefix` with letter case ignored, and where that
// prefix ends in `text`. Both are walked one UTF-8 character at a time, each
// decoded on its own, so the end is known even where folding changes a
// character's length in bytes: two well-formed characters match when their
// simple case foldings are equal; where either side is ill-formed, the bytes
// of the two sequences must be equal. Gives the offset in `text` just behind
// the prefix, or nothing when `text` runs out first or a character differs.
std::optional<std::size_t> matchFoldedPrefix(std::string_view text, std::string_view prefix,
                                             SeparatorMatch separators);

} // namespace zelt::detail
