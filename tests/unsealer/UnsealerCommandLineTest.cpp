#include "unsealer/unsealer/UnsealerCommandLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelt {
namespace {

TEST(UnsealerCommandLine, ReadsTheLastQuotedPathAndTwoNumbers)
{
    struct Case
    {
        const char* line;
        std::optional<UnsealerRun> expected;
    };
    const Case cases[] = {
        {R"("/tmp/x/start.exe" "/home/u/Holiday.exe" 1234567 89012)",
         UnsealerRun{"/home/u/Holiday.exe", 1234567, 89012}},
        // A plain .zlenc: the container starts at 0 and runs to the end.
        {R"(start.exe "/home/u/a b.zlenc" 0 -1)", UnsealerRun{"/home/u/a b.zlenc", 0, -1}},
        // Only the last quoted string counts.
        {R"("start.exe" "/first.exe" "/second/x.exe" 5 6)", UnsealerRun{"/second/x.exe", 5, 6}},
        // White space between the numbers, and anything after them.
        {"start.exe \"/a/x.exe\"  7 \t 8 trailing", UnsealerRun{"/a/x.exe", 7, 8}},
        {R"(start.exe "/a/x.exe" 9223372036854775807 -9223372036854775808)",
         UnsealerRun{"/a/x.exe", 9223372036854775807, -9223372036854775807 - 1}},
        // An empty path is read; the flow refuses its empty folder.
        {R"(start.exe "" 0 -1)", UnsealerRun{"", 0, -1}},
        {"start.exe /a/x.exe 0 -1", std::nullopt},                       // no quote at all
        {R"("/a/x.exe" 0 -1)", std::nullopt},                            // only the program's place
        {R"(start.exe /a/x.exe" 0 -1)", std::nullopt},                   // one quote
        {R"(start.exe "/a/x.exe")", std::nullopt},                       // nothing behind it
        {R"(start.exe "/a/x.exe"0 -1)", std::nullopt},                   // no blank behind it
        {R"(start.exe "/a/x.exe" 12)", std::nullopt},                    // one number
        {R"(start.exe "/a/x.exe" twelve 13)", std::nullopt},             // not a number
        {R"(start.exe "/a/x.exe" 1 9223372036854775808)", std::nullopt}, // beyond 64 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parseUnsealerCommandLine(c.line), c.expected);
    }
}

TEST(UnsealerCommandLine, QuotesTheArgumentsThatAreNoNumbers)
{
    struct Case
    {
        std::vector<const char*> arguments;
        std::string line;
    };
    const Case cases[] = {
        {{"/run/u/x/start.exe", "/home/u/My Files.exe", "4096", "-1"},
         R"("/run/u/x/start.exe" "/home/u/My Files.exe" 4096 -1)"},
        // Already quoted (as the extractor may pass it) stays as it is.
        {{"start.exe", "\"/a.exe\"", "1", "2"}, R"("start.exe" "/a.exe" 1 2)"},
        // A name that only looks numeric at its start is a path.
        {{"start.exe", "12.exe", "1", "2"}, R"("start.exe" "12.exe" 1 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(unsealerCommandLine(c.arguments), c.line);
    }
    // The extractor's arguments come back as it meant them.
    const std::vector<const char*> extractor{"start.exe", "/home/u/12 3.exe", "77", "88"};
    EXPECT_EQ(parseUnsealerCommandLine(unsealerCommandLine(extractor)),
              (UnsealerRun{"/home/u/12 3.exe", 77, 88}));
}

} // namespace
} // namespace zelt
