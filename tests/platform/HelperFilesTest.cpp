/*
 * Checks where helperFilePath looks for a helper: in the folder named by LOCKMERE_HELPER_DIR, or,
 * when that is unset or empty, in a lockmere folder below the running program's prefix.
 */
#include "platform/HelperFiles.h"
#include "platform/Platform.h"

#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace zelt {
namespace {

TEST(HelperFiles, TheOverrideNamesTheFolder)
{
    struct Case
    {
        const char* overrideValue;
        const char* expectedPath;
    };
    // Trailing slashes go before the name is joined on, yet "/" must still give "/unsealstart".
    const Case cases[] = {
        {"/opt/helpers", "/opt/helpers/unsealstart"},
        {"/opt/helpers///", "/opt/helpers/unsealstart"},
        {"/", "/unsealstart"},
    };
    for (const Case& c : cases) {
        test::CScopedEnvironment environment;
        environment.set("LOCKMERE_HELPER_DIR", c.overrideValue);
        EXPECT_EQ(helperFilePath("unsealstart"), c.expectedPath) << c.overrideValue;
    }
}

TEST(HelperFiles, AnInstalledProgramLooksInLibLockmere)
{
    // The cast gives both list elements one type, which the deduction needs.
    for (const char* emptyOverride : {static_cast<const char*>(nullptr), ""}) {
        test::CScopedEnvironment environment;
        if (emptyOverride == nullptr) {
            environment.clear("LOCKMERE_HELPER_DIR");
        } else {
            environment.set("LOCKMERE_HELPER_DIR", emptyOverride);
        }
        // The test program stands where an installed program would (bin/).
        const auto prefix = std::filesystem::path(executablePath()).parent_path().parent_path();
        const std::string path = helperFilePath("libKBRN.so");
        // With position 0, rfind matches only at the start, so this is a prefix test.
        EXPECT_EQ(path.rfind(prefix.string(), 0), 0U) << path;
        EXPECT_TRUE(path.ends_with("/lockmere/libKBRN.so")) << path;
        // An unresolved "bin/../lib" would pass both checks above.
        EXPECT_EQ(path.find("/../"), std::string::npos) << path;
    }
}

} // namespace
} // namespace zelt
