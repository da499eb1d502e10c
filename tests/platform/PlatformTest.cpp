/*
 * Checks how the platform layer joins arguments into one command line, chooses the temporary
 * folder, finds the file its own code lives in and runs the message pump. The module questions are
 * asked twice, directly from the test program and through platformModuleProbe in a shared library,
 * because the answers must differ.
 */
#include "platform/Platform.h"

#include "tests/platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// With C linkage the linker compares only the name, so this declaration must be kept equal to the
// definition in ModuleProbe.cpp by hand.
extern "C" void platformModuleProbe(std::string* modulePath, bool* isMainProgram,
                                    std::string* languageFolder);

namespace zelt {
namespace {

using test::CScopedEnvironment;

TEST(CommandLine, QuotesPathsButNotSwitchesOrNumbers)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::string expected;
    };
    // The program name is quoted only when it holds a blank. A later argument stays bare only if
    // it is all digits or a switch without blanks: "1024" and "-d" do, while "12a" and "-x y" get
    // quotes. An empty argument becomes a pair of quotes so that it is not lost, and bytes that
    // are not UTF-8 pass through unchanged.
    const Case cases[] = {
        {"program only", {"/usr/bin/lockmere"}, "/usr/bin/lockmere"},
        {"program with blank", {"/opt/my apps/lockmere"}, "\"/opt/my apps/lockmere\""},
        {"decrypt verb", {"lockmere", "-d", "/home/a/x.zlenc"}, "lockmere -d \"/home/a/x.zlenc\""},
        {"path with blanks",
         {"lockmere", "-d", "/home/a/my file.zlenc"},
         "lockmere -d \"/home/a/my file.zlenc\""},
        {"relative name", {"lockmere", "-d", "x.zlenc"}, "lockmere -d \"x.zlenc\""},
        {"container with offsets",
         {"start.exe", "/tmp/a b.bin", "1024", "2048"},
         "start.exe \"/tmp/a b.bin\" 1024 2048"},
        {"empty argument", {"lockmere", ""}, "lockmere \"\""},
        {"switch with blank", {"lockmere", "-x y"}, "lockmere \"-x y\""},
        {"word", {"lockmere", "word"}, "lockmere \"word\""},
        {"mixed digits", {"lockmere", "12a"}, "lockmere \"12a\""},
        {"multibyte path",
         {"lockmere", "-d", "/tmp/Größe.zlenc"},
         "lockmere -d \"/tmp/Größe.zlenc\""},
        {"non-UTF-8 path",
         {"lockmere", "-d", "/tmp/\xFF.zlenc"},
         "lockmere -d \"/tmp/\xFF.zlenc\""},
        {"nothing", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildCommandLine(c.arguments), c.expected);
    }
}

TEST(CommandLine, CapturesThisProcessesArguments)
{
    PlatformInit();
    const std::string& line = GetAppCommandLine();
    // Equal addresses show that both calls return the same stored string, not a fresh copy.
    EXPECT_EQ(&line, &GetAppCommandLine());
    // The test runner is started by its path, which the line begins with.
    const std::string program = std::filesystem::path(executablePath()).filename().string();
    EXPECT_NE(line.find(program), std::string::npos) << line;
    EXPECT_FALSE(line.empty());
    PlatformShutdown();
}

TEST(TempFolder, ComesFromTmpdirWithoutTrailingSlash)
{
    struct Case
    {
        const char* tmpdir; // null: unset
        const char* expected;
    };
    // Stripping slashes must stop at the root, since "/" would otherwise become an empty path.
    const Case cases[] = {
        {nullptr, "/tmp"},          {"", "/tmp"},
        {"/var/tmp", "/var/tmp"},   {"/var/tmp/", "/var/tmp"},
        {"/var/tmp//", "/var/tmp"}, {"/", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpdir != nullptr ? c.tmpdir : "(unset)");
        CScopedEnvironment env;
        if (c.tmpdir != nullptr) {
            env.set("TMPDIR", c.tmpdir);
        } else {
            env.clear("TMPDIR");
        }
        EXPECT_EQ(tempFolderPath(), c.expected);
    }
}

TEST(Module, IsTheTestProgramItself)
{
    const std::string program = executablePath();
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program.front(), '/');
    EXPECT_TRUE(std::filesystem::is_regular_file(program));
    EXPECT_TRUE(isModuleMainProgram());
    // Here the platform code is linked into the program, so module and program are one file.
    EXPECT_EQ(modulePath(), program);
    EXPECT_EQ(moduleFolder(), std::filesystem::path(program).parent_path().string());
}

TEST(Module, IsTheLibraryWhenLinkedIntoOne)
{
    std::string path;
    // Starts with the wrong answer, so the check fails if the probe does not write it.
    bool isMainProgram = true;
    std::string languageFolder;
    platformModuleProbe(&path, &isMainProgram, &languageFolder);
    EXPECT_FALSE(isMainProgram);
    EXPECT_EQ(std::filesystem::path(path).filename(), "libplatform_module_probe.so");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    EXPECT_NE(path, executablePath());
    // An installed library in lib/ finds its texts in share/lockmere/lang.
    const auto installRoot = std::filesystem::path(path).parent_path().parent_path();
    EXPECT_TRUE(languageFolder.ends_with("share/lockmere/lang")) << languageFolder;
    // The texts must be found from the library's place: a library in /x/lib has the root /x and
    // expects /x/share/lockmere/lang.
    EXPECT_EQ(languageFolder.rfind(installRoot.string(), 0), 0U) << languageFolder;
}

TEST(MessagePump, CallsTheInstalledPumpOnly)
{
    PumpPendingMessages(); // nothing installed: nothing happens
    int calls = 0;
    // The pump refers to a local variable and must not stay installed after the test; the second
    // pump below removes itself.
    setPendingMessagePump([&calls] { ++calls; });
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_EQ(calls, 2);
    // A pump may replace itself while it runs.
    setPendingMessagePump([&calls] {
        // The count goes up before the pump is replaced, and the running function must survive its
        // own replacement. The second call then finds no pump, so the total ends at 3.
        ++calls;
        setPendingMessagePump({});
    });
    PumpPendingMessages();
    PumpPendingMessages();
    EXPECT_EQ(calls, 3);
}

} // namespace
} // namespace zelt
