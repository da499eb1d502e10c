#include "operations/detail/FoldedPrefix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelt::detail {
namespace {

TEST(FoldedPrefix, FindsWhereTheCaselessPrefixEnds)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string prefix;
        SeparatorMatch separators;
        std::optional<std::size_t> end;
    };
    const Case cases[] = {
        {"empty prefix", "abc", "", SeparatorMatch::Exact, 0},
        {"ASCII case", "/Home/Anna/x", "/home/ANNA", SeparatorMatch::Exact, 10},
        {"text runs out", "/home", "/home/anna", SeparatorMatch::Exact, std::nullopt},
        {"different letter", "/home/anne", "/home/anna", SeparatorMatch::Exact, std::nullopt},
        // U+00C4 and U+00E4 take two bytes each.
        {"two-byte letters", "/\xC3\x84rger/x", "/\xC3\xA4RGER", SeparatorMatch::Exact, 7},
        // KELVIN SIGN (three bytes) folds to "k" (one byte): the end lies in
        // the text's own bytes.
        {"lengths differ", "/\xE2\x84\xAAiwi/x", "/kiwi", SeparatorMatch::Exact, 7},
        {"prefix longer in bytes", "/kiwi/x", "/\xE2\x84\xAAIWI", SeparatorMatch::Exact, 5},
        // CAPITAL SHARP S folds simply to U+00DF, never to "ss".
        {"simple folding only", "/gro\xC3\x9F/x", "/GRO\xE1\xBA\x9E", SeparatorMatch::Exact, 6},
        {"no full folding", "/gross", "/gro\xC3\x9F", SeparatorMatch::Exact, std::nullopt},
        {"separators exact", "C:\\Daten\\a", "C:/daten", SeparatorMatch::Exact, std::nullopt},
        {"separators alike", "C:\\Daten\\a", "C:/daten", SeparatorMatch::AnySeparator, 8},
        {"separator is no letter", "/a-b", "/a/b", SeparatorMatch::AnySeparator, std::nullopt},
        {"same ill-formed bytes", "/a\xFF\xFE/x", "/A\xFF\xFE", SeparatorMatch::Exact, 4},
        {"other ill-formed bytes", "/a\xFF/x", "/a\xFE", SeparatorMatch::Exact, std::nullopt},
        // An ill-formed sequence never matches a character, even one whose
        // folding would.
        {"ill-formed against letter", "/\xC3", "/\xC3\xA4", SeparatorMatch::Exact, std::nullopt},
        // A cut sequence ends before the byte that cuts it, which is then a
        // character of its own.
        {"letter after a cut sequence", "/\xE2\x84x", "/\xE2\x84X", SeparatorMatch::Exact, 4},
        {"cut sequence equal", "/\xE2\x84/x", "/\xE2\x84", SeparatorMatch::Exact, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(matchFoldedPrefix(c.text, c.prefix, c.separators), c.end);
    }
}

} // namespace
} // namespace zelt::detail
