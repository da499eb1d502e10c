// The project's engine end to end: libKBRN.so, libpyrnexau.so and
// lockmere-burn from the helper folder, with xorriso making real images.
// Nothing is burnt: a drive is only ever a stand-in program.

#include "burner/Kbrn.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Standard input from /dev/null: the engine then finds no terminal to ask on.
class NoTerminal
{
public:
    // Keeps a copy of the real standard input, then puts /dev/null in its place. dup2 does not
    // carry the close-on-exec flag over to the new descriptor, so child processes get the replaced
    // input as well.
    NoTerminal() : m_saved(::dup(STDIN_FILENO))
    {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
    }
    // Puts the saved input back before closing the copy; the other way round there would be
    // nothing left to restore from.
    ~NoTerminal()
    {
        ::dup2(m_saved, STDIN_FILENO);
        ::close(m_saved);
    }
    // A copy would restore and close the same saved descriptor a second time.
    NoTerminal(const NoTerminal&) = delete;
    NoTerminal& operator=(const NoTerminal&) = delete;

private:
    int m_saved;
};

// Runs the engine on a small source tree under controlled surroundings. Each test writes an
// options file, calls burn(), and then looks at the result, the captured messages and the folders.
// m_dir holds the source, output and options, while m_temp becomes TMPDIR, so that a test can tell
// whether temporary files were left over.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeTree();
        ::setenv("TMPDIR", m_temp.path().c_str(), 1);
        // No desktop: a run without an image file would otherwise ask in a
        // window.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (const char* value = std::getenv(name)) {
                // The value is copied before the variable is removed, as the pointer from getenv
                // need not stay valid after that. Variables that were not set are not recorded, so
                // TearDown does not create them.
                m_desktop.emplace_back(name, value);
                ::unsetenv(name);
            }
        }
    }
    void TearDown() override
    {
        ::unsetenv("TMPDIR");
        for (const auto& [name, value] : m_desktop) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
    }

    void writeTree()
    {
        zelt::test::writeFile(m_source / "top.zlenc", "top");
        // 5000 bytes need three sectors of 2048 bytes, so this file covers more than the
        // single-sector case.
        zelt::test::writeFile(m_source / "sub/inner.zlenc", std::string(5000, 'i'));
        zelt::test::writeFile(m_source / "sub/deeper/deep.zlenc", "deep");
    }

    void writeOptions(const std::string& lines)
    {
        // The group name matches the last two parts of the registry key that burn() sets; the
        // lines below it are the values of that key.
        zelt::test::writeFile(m_options, "[Tarvelin Lockmere 2/kbrn]\n" + lines);
    }

    // The disc commands' project on the source tree; the result and what
    // lockmere-burn said.
    std::pair<int32_t, std::string> burn(const char* title, int32_t projectType = 1)
    {
        KBRN_HANDLE project = KBRN_CreateW(nullptr);
        EXPECT_NE(project, nullptr) << "libKBRN.so finds its engine beside itself";
        if (project == nullptr) {
            // 99 is a result no test expects, so a project that was not created also fails the
            // caller's own check.
            return {99, ""};
        }
        const std::string options = m_options.string();
        // The structure holds just a pointer into the string above, so both have to live until the
        // project is destroyed.
        KBRN_OptionsFile file{KBRN_OPTIONS_FILE_MAGIC, options.c_str()};
        KBRN_SetOptionsRegistryKeyBase(project, &file);
        KBRN_SetOptionsRegistryKeyW(project, u"Software\\Tarvelin\\Tarvelin Lockmere 2\\kbrn");
        KBRN_SetEnableDataDiscProject(project, 1);
        KBRN_DataDisc_SetIncludeFilesPage(project, 0);
        KBRN_SetProjectType(project, projectType);
        KBRN_DataDisc_SetDiscTitleA(project, title);
        KBRN_DataDisc_AddFilesAndFoldersA(project, (m_source.string() + "/*").c_str(), "", 1);
        int32_t result = 99;
        // Capturing starts before the engine runs and ends after standard input is back, so the
        // messages of the whole run are returned with the result.
        testing::internal::CaptureStderr();
        {
            NoTerminal noTerminal;
            KBRN_Execute(project);
            result = KBRN_GetResult(project);
        }
        const std::string said = testing::internal::GetCapturedStderr();
        KBRN_Destroy(project);
        return {result, said};
    }

    std::vector<std::string> namesIn(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives its entries in no fixed order; sorting lets the tests compare
        // with a plain list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A folder (named `name` below the test's folder) holding a stand-in for
    // xorriso that answers the calls matching `pattern` (a shell case
    // pattern on the arguments) with `answer` and hands every other call to
    // the real one.
    std::string standInXorriso(const std::string& name, const std::string& pattern,
                               const std::string& answer)
    {
        // Looked up with the PATH of the moment, before a test changes it. The script needs the
        // full path, because a bare name would find the script itself again and loop.
        const std::string real = zelt::test::outputOf("command -v xorriso");
        const fs::path folder = m_dir / name;
        fs::create_directories(folder);
        const fs::path script = folder / "xorriso";
        // The arguments are joined with a space at both ends, so a pattern such as " -as cdrecord
        // " matches whole words even at the start or end. The answer has to exit by itself;
        // otherwise the script would go on to run the real program after it. Only the first line
        // of the lookup is used, without its newline.
        zelt::test::writeFile(script, "#!/bin/sh\ncase \" $* \" in " + pattern + ")\n  " + answer +
                                          ";;\nesac\nexec " + real.substr(0, real.find('\n')) +
                                          " \"$@\"\n");
        fs::permissions(script, fs::perms::owner_all);
        // The script's folder comes first and so wins over an installed xorriso; the system
        // folders stay for the other tools.
        return folder.string() + ":/usr/bin:/bin";
    }

    std::vector<std::pair<std::string, std::string>> m_desktop;
    zelt::test::CTempDir m_dir;
    zelt::test::CTempDir m_temp;
    // Members are initialised in the order of their declaration, so the three paths must stay
    // below m_dir.
    fs::path m_source = m_dir / "source";
    fs::path m_out = m_dir / "out";
    fs::path m_options = m_dir / "options.conf";
};

TEST_F(EngineTest, WritesAVerifiedImageWithTheTitle)
{
    fs::create_directories(m_out);
    const fs::path image = m_out / "disc.iso";
    writeOptions("imageFile=string:" + image.string() + "\n");
    // The title is split after the last hex escape, which would otherwise take in the "e" that
    // follows as another digit.
    const auto [result, said] = burn("Gr\xc3\xbc\xc3\x9f"
                                     "e Backup");
    ASSERT_EQ(result, 1) << said;
    EXPECT_EQ(namesIn(m_out), std::vector<std::string>{"disc.iso"})
        << "no temporary output is left";
    EXPECT_TRUE(namesIn(m_temp.path()).empty());

    const std::string listing = zelt::test::outputOf("xorriso -indev stdio:'" + image.string() +
                                                     "' -find / -type f 2>/dev/null");
    EXPECT_EQ(listing, "'/sub/deeper/deep.zlenc'\n'/sub/inner.zlenc'\n'/top.zlenc'\n");
    const fs::path extracted = m_dir / "extracted";
    // xorriso refuses to copy files from an image to disk unless this is allowed first with
    // -osirrox on.
    zelt::test::outputOf("xorriso -osirrox on -indev stdio:'" + image.string() + "' -extract / '" +
                         extracted.string() + "' >/dev/null 2>&1");
    EXPECT_EQ(zelt::test::readFile(extracted / "sub/inner.zlenc"), std::string(5000, 'i'));
    EXPECT_EQ(zelt::test::readFile(extracted / "sub/deeper/deep.zlenc"), "deep");

    const std::string bytes = zelt::test::readFile(image);
    // Sector 16 of an ISO 9660 image holds the primary volume descriptor, with a volume name of 32
    // bytes at offset 40. The title is in upper case there, with an underscore for each character
    // the plain character set lacks: 12 characters and 20 spaces.
    EXPECT_EQ(bytes.substr(16 * 2048 + 40, 32), "GR__E_BACKUP" + std::string(20, ' '));
    // The Joliet descriptor in the next sector keeps the title as typed, in 16-bit units with the
    // high byte first. Twelve characters and four spaces are 16 units, which fill the same 32
    // bytes; U+00FC becomes the bytes 00 FC.
    const std::u16string joliet = u"Gr\u00fc\u00dfe Backup    ";
    std::string expected;
    for (const char16_t unit : joliet) {
        expected += static_cast<char>(unit >> 8);
        expected += static_cast<char>(unit & 0xFF);
    }
    EXPECT_EQ(bytes.substr(17 * 2048 + 40, 32), expected);
}

TEST_F(EngineTest, FailuresSayWhyAndLeaveNothingBehind)
{
    fs::create_directories(m_out);
    const fs::path noPrograms = m_dir / "no-programs";
    fs::create_directories(noPrograms);
    const fs::path image = m_out / "disc.iso";
    struct Case
    {
        const char* name;
        std::string options;
        std::string path; // empty: as it is
        bool fullTarget;
        int32_t projectType;
        int32_t result;
        const char* message;
    };
    // Result 0 stands for a failed run and -1 for one in which nothing was confirmed. In the
    // comparison row the script reports differences but exits with 0, so the failure has to be
    // read from its output and not from its exit status. The scripts are written while this list
    // is built, when PATH still leads to the real xorriso.
    const std::vector<Case> cases{
        {"missing xorriso", "imageFile=string:" + image.string() + "\n", noPrograms.string(), false,
         1, 0, "xorriso"},
        {"full target", "imageFile=string:" + image.string() + "\n", "", true, 1, 0,
         "could not be written"},
        {"too large for a CD", "imageFile=string:" + image.string() + "\ncdCapacity=number:10\n",
         "", false, 1, 0, "more than a CD holds"},
        {"failing burn", "drive=string:/dev/stand-in\nconfirmBurn=number:1\n",
         standInXorriso("drive", "*\" -as cdrecord \"*",
                        "echo 'xorriso : FAILURE : Cannot open the drive' >&2; exit 5"),
         false, 1, 0, "Burning the disc in the drive /dev/stand-in failed"},
        {"image differs from the files", "imageFile=string:" + image.string() + "\n",
         standInXorriso("compare", "*\" -compare_r \"*",
                        "echo \"- '/x' (DISK) : CONTENT : differs\"; echo 'Differences detected.'; "
                        "exit 0"),
         false, 1, 0, "does not hold the same data as the files"},
        {"nothing confirmed and no image file", "drive=string:/dev/stand-in\n", "", false, 1, -1,
         "Nothing was written"},
        {"image folder missing", "imageFile=string:" + (m_dir / "nowhere/disc.iso").string() + "\n",
         "", false, 1, 0, "could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOptions(c.options);
        // Filled only for rows with a path of their own, and gone at the end of the pass, so that
        // the next row does not run with it.
        std::optional<zelt::test::CScopedEnvironment> path;
        if (!c.path.empty()) {
            path.emplace("PATH", c.path);
        }
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        if (c.fullTarget) {
            // Going over the file size limit normally ends a process by signal. With the signal
            // ignored, which started programs inherit along with the limit, the write fails with
            // an error instead, much as on a full disk.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = saved;
            // Just the soft limit is lowered to 64 KiB. The hard limit stays, so the old value can
            // be set again without special rights.
            small.rlim_cur = 64 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &small);
        }
        const auto [result, said] = burn("Backup", c.projectType);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        // The default comes back after the limit has been raised again, so no write of the test
        // itself can meet the signal in between.
        std::signal(SIGXFSZ, SIG_DFL);
        EXPECT_EQ(result, c.result);
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        // Whatever the reason for the failure, neither a partial image nor a temporary file may
        // remain.
        EXPECT_TRUE(namesIn(m_out).empty());
        EXPECT_TRUE(namesIn(m_temp.path()).empty());
    }
    // After the whole series the source files must still be as written, since a failed run may not
    // touch them.
    EXPECT_EQ(zelt::test::readFile(m_source / "top.zlenc"), "top");
    EXPECT_EQ(zelt::test::readFile(m_source / "sub/inner.zlenc"), std::string(5000, 'i'));
}

// An image file that is already there makes the run fail instead of being replaced, and no second
// file appears beside it.
TEST_F(EngineTest, ExistingImageFileIsLeftAsItWas)
{
    fs::create_directories(m_out);
    const fs::path image = m_out / "disc.iso";
    zelt::test::writeFile(image, "precious");
    writeOptions("imageFile=string:" + image.string() + "\n");
    const auto [result, said] = burn("Backup");
    EXPECT_EQ(result, 0);
    EXPECT_NE(said.find("exists already"), std::string::npos) << said;
    EXPECT_EQ(zelt::test::readFile(image), "precious");
    EXPECT_EQ(namesIn(m_out), std::vector<std::string>{"disc.iso"});
}

TEST_F(EngineTest, ADataDiscProjectIsNotLimitedToACd)
{
    fs::create_directories(m_out);
    writeOptions("imageFile=string:" + (m_out / "disc.iso").string() + "\ncdCapacity=number:10\n");
    // Project type 2 with the same capacity setting that makes type 1 fail as too large for a CD
    // above.
    EXPECT_EQ(burn("Backup", 2).first, 1);
}

TEST_F(EngineTest, ImageFileMayBeAFileUrlButNoOtherUrl)
{
    fs::create_directories(m_out);
    // The path is absolute, so the address has three slashes in a row, and the image must end up
    // at the plain path behind the scheme.
    writeOptions("imageFile=string:file://" + (m_out / "url.iso").string() + "\n");
    const auto [saved, savedSaid] = burn("Backup");
    EXPECT_EQ(saved, 1) << savedSaid;
    EXPECT_TRUE(fs::is_regular_file(m_out / "url.iso"));

    writeOptions("imageFile=string:https://example.org/disc.iso\n");
    const auto [refused, refusedSaid] = burn("Backup");
    EXPECT_EQ(refused, 0);
    EXPECT_NE(refusedSaid.find("cannot be used as an image file"), std::string::npos)
        << refusedSaid;
    // The refused address left no file behind; the image of the first run is still the only one.
    EXPECT_EQ(namesIn(m_out), std::vector<std::string>{"url.iso"});
}

} // namespace
