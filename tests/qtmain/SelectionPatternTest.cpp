#include "qt/mainwindow/SelectionPattern.h"

#include <gtest/gtest.h>

namespace zelt {
namespace {

TEST(SelectionPattern, MatchesNamesByTheRuleOfThePatternDialog)
{
    struct Case
    {
        const char* name;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        {"a.txt", "*.*", true},
        {"README", "*.*", true}, // "*.*" means every name, dot or not
        {".hidden", "*.*", true},
        {"README", "*.", false},
        {"a.txt", "*.txt", true},
        {"Report.TXT", "*.txt", true},
        {"a.txt.bak", "*.txt", false},
        {"a.tx", "*.txt", false},
        {"a.txt", "?.txt", true},
        {"ab.txt", "?.txt", false},
        {".txt", "?.txt", false},
        {"\xC3\xA4.txt", "?.txt", true},         // one character, two UTF-8 bytes
        {"\xC3\x84RGER.txt", "\xC3\xA4*", true}, // case folded beyond ASCII
        {"aXbXc", "a*b*c", true},
        {"aXbXd", "a*b*c", false},
        {"aaab", "*a*ab", true}, // the star gives back what the rest needs
        {"[a].txt", "[a].txt", true},
        {"a.txt", "[a].txt", false}, // no character classes
        {"x", "", false},
        {"anything", "*", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(matchesSelectionPattern(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)),
                  c.matches);
    }
}

} // namespace
} // namespace zelt
