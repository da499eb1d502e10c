/*
 * Checks the ZIP writer by building archives from files in a temporary folder and reading them
 * back with independent tools, Python's zipfile and Info-ZIP's unzip. The fixture pins the time
 * zone, creates the source folder and bundles port and status dialog into the context that
 * CreateZip needs. Other tests check the packed DOS date on its own, and the paths where a missing
 * source, a cancel or a full disk must leave nothing in the target folder.
 */
#include "operations/ZipArchive.h"

#include "tests/operations/OperationsTestSupport.h"
#include "tests/operations/ZipInspection.h"
#include "tests/platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CScopedEnvironment;
using test::CScriptedUi;
using test::CTempDir;
using test::patternBytes;
using test::readFile;
using test::writeFile;

// Sets access and write time to the same whole second. The assertion returns from this helper
// alone, so a failure is recorded while the calling test goes on.
void setLastWrite(const fs::path& path, std::time_t seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ZipArchive : public ::testing::Test
{
protected:
    // POSIX zone strings count west of UTC as positive, which is why the minus sign gives a zone
    // ahead of UTC. The C library has to be told with tzset() that the variable changed.
    void SetUp() override
    {
        // Five hours east of UTC and no daylight saving: a date taken in UTC
        // instead of local time shows.
        m_env.set("TZ", "XYZ-5");
        ::tzset();
        fs::create_directories(m_dir / "src");
    }
    void TearDown() override { ::tzset(); }

    fs::path source(const std::string& name) const { return m_dir / "src" / name; }

    // Names are relative to the src folder, which is passed as the base. The last parameter is the
    // size from which an entry gets zip64 fields; lowering it lets a test reach that path without
    // a huge file.
    bool create(const fs::path& zip, const std::vector<std::string>& names,
                std::uint64_t zip64From = kZip64EntrySize)
    {
        const OperationContext context{m_ui, nullptr, m_status.get()};
        return CreateZip(context, zip.string(), names, (m_dir / "src").string(), zip64From);
    }

    CScopedEnvironment m_env;
    CTempDir m_dir;
    CScriptedUi m_ui;
    // Has to stay below m_ui: members are initialised in declaration order, and this one is made
    // by calling m_ui. The context built in create() borrows the pointer.
    std::unique_ptr<CStatusDialog> m_status = m_ui.createStatusDialog(nullptr);
};

TEST_F(ZipArchive, StoresEveryFileByteForByteAsReadersExpectIt)
{
    struct File
    {
        std::string path; // below src
        std::string data;
        mode_t mode;
        std::string entryName;
        // Expected value of bit 11 of the general purpose flags, which marks a name as UTF-8. It
        // is 0x800 for the name with umlauts and 0 for plain ASCII names.
        unsigned utf8Flag;
    };
    // More than one copy block, an empty file, a name that needs UTF-8, a
    // program, and two files of one name in different folders (both stored,
    // each under its own name only).
    const std::vector<File> files = {
        {"report.txt.zlenc", patternBytes(150000), 0644, "report.txt.zlenc", 0},
        {"empty.zlenc", "", 0600, "empty.zlenc", 0},
        {"Grüße €.zlenc", "umlauts", 0644, "Grüße €.zlenc", 0x800},
        {"Report.exe", "\177ELF program", 0755, "Report.exe", 0},
        {"sub/report.txt.zlenc", "the other one", 0640, "report.txt.zlenc", 0},
    };
    std::vector<std::string> names;
    for (const File& file : files) {
        fs::create_directories(source(file.path).parent_path());
        writeFile(source(file.path), file.data);
        // Set explicitly, because the mode a new file gets depends on the umask of the process
        // running the tests.
        ASSERT_EQ(::chmod(source(file.path).c_str(), file.mode), 0);
        // 2024-02-29 23:59:59 UTC is 2024-03-01 04:59:59 five hours east,
        // stored to two seconds.
        setLastWrite(source(file.path), 1709251199);
        names.push_back(file.path);
    }

    ASSERT_TRUE(create(m_dir / "out.zip", names));

    const test::ZipReading zip = test::readZip(m_dir / "out.zip", m_dir / "read");
    EXPECT_TRUE(zip.pythonOk);
    EXPECT_TRUE(zip.unzipOk);
    // Fatal, because the loop below uses one index for both lists. It also relies on the archive
    // keeping the order in which the names were passed.
    ASSERT_EQ(zip.entries.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        const test::ZipEntry& entry = zip.entries[i];
        EXPECT_EQ(entry.name, files[i].entryName);
        EXPECT_EQ(entry.flags & 0x800, files[i].utf8Flag);
        EXPECT_EQ(entry.method, 0u); // stored
        EXPECT_EQ(entry.system, 3u);
        // The high half of the external attributes holds a Unix mode with the file type, so a 0644
        // file reads back as 0100644.
        EXPECT_EQ(entry.mode, S_IFREG | files[i].mode);
        EXPECT_EQ(entry.dateTime, "2024-03-01 04:59:58");
        EXPECT_FALSE(entry.localZip64);
        // Compared inside EXPECT_TRUE, so that a mismatch does not print 150000 bytes of data.
        EXPECT_TRUE(entry.data == files[i].data);
    }
    EXPECT_TRUE(m_ui.shown().empty());
    // Nothing but the archive beside it.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(m_dir.path())) {
        beside.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order. The "read" entry is the scratch folder that
    // readZip created.
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"out.zip", "read", "src"}));
}

// Follows the mode bits through a real extraction, where the other test just reads them from the
// archive's directory.
TEST_F(ZipArchive, ProgramUnpackedByUnzipIsStillExecutable)
{
    writeFile(source("Report.exe"), "#!/bin/sh\necho unpacked\n");
    ASSERT_EQ(::chmod(source("Report.exe").c_str(), 0755), 0);
    ASSERT_TRUE(create(m_dir / "out.zip", {"Report.exe"}));

    fs::create_directories(m_dir / "unpacked");
    ASSERT_EQ(test::runShell("unzip -qq " + test::shellQuoted((m_dir / "out.zip").string()) +
                             " -d " + test::shellQuoted((m_dir / "unpacked").string())),
              0);
    struct stat info
    {};
    ASSERT_EQ(::stat((m_dir / "unpacked" / "Report.exe").c_str(), &info), 0);
    // The mask leaves the three execute bits, so the read and write bits that unzip sets do not
    // matter here.
    EXPECT_EQ(info.st_mode & 0111, 0111u);
}

TEST_F(ZipArchive, EntryWithZip64ExtensionsStaysReadable)
{
    // Entries of 4 GiB and more get the zip64 extensions; a lowered threshold
    // makes a small file take that path.
    const std::string data = patternBytes(70000);
    writeFile(source("big.zlenc"), data);
    writeFile(source("small.zlenc"), "small");
    // With the threshold at 10 bytes, the 70000-byte file gets the extensions and the 5-byte file
    // does not, so one archive mixes both kinds of entry.
    ASSERT_TRUE(create(m_dir / "out.zip", {"big.zlenc", "small.zlenc"}, 10));

    const test::ZipReading zip = test::readZip(m_dir / "out.zip", m_dir / "read");
    EXPECT_TRUE(zip.pythonOk);
    EXPECT_TRUE(zip.unzipOk);
    ASSERT_EQ(zip.entries.size(), 2u);
    EXPECT_TRUE(zip.entries[0].localZip64);
    EXPECT_TRUE(zip.entries[0].data == data);
    EXPECT_FALSE(zip.entries[1].localZip64);
    EXPECT_EQ(zip.entries[1].data, "small");
}

// Checks the packed date directly, including the clamping at both ends of the range. It does not
// use the fixture, so it sets the time zone itself.
TEST(ZipDosTime, IsLocalTimeToTwoSecondsWithinTheDosRange)
{
    CScopedEnvironment env;
    env.set("TZ", "XYZ-5");
    ::tzset();
    struct Case
    {
        const char* name;
        std::int64_t seconds;
        unsigned year, month, day, hour, minute, second;
    };
    // The first DOS second is 1980-01-01 00:00:00 local time, five hours before 315532800, hence
    // 315514800. Earlier times clamp to it, and times after 2107 clamp to the last even second of
    // that year.
    const Case cases[] = {
        {"crosses midnight into the next day", 1709251199, 2024, 3, 1, 4, 59, 58},
        {"even second kept", 1709251198, 2024, 3, 1, 4, 59, 58},
        {"first DOS second", 315514800, 1980, 1, 1, 0, 0, 0},
        {"before 1980", 0, 1980, 1, 1, 0, 0, 0},
        {"before 1970", -86400 * 400, 1980, 1, 1, 0, 0, 0},
        {"last DOS year", 4354819199 - 5 * 3600, 2107, 12, 31, 23, 59, 58},
        {"after 2107", 7258118400, 2107, 12, 31, 23, 59, 58},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t dos = dosDateTimeOf(c.seconds);
        // The packed value holds, from the top, 7 bits of years since 1980, 4 of month, 5 of day,
        // 5 of hour, 6 of minute and 5 of half seconds. The year 2024 is stored as 44, and second
        // 58 as 29.
        EXPECT_EQ(dos >> 25, c.year - 1980);
        EXPECT_EQ(dos >> 21 & 0xF, c.month);
        EXPECT_EQ(dos >> 16 & 0x1F, c.day);
        EXPECT_EQ(dos >> 11 & 0x1F, c.hour);
        EXPECT_EQ(dos >> 5 & 0x3F, c.minute);
        EXPECT_EQ((dos & 0x1F) * 2, c.second);
    }
    // The variable has to go before tzset() runs, or the C library would read the five-hour zone
    // again.
    env.clear("TZ");
    ::tzset();
}

TEST_F(ZipArchive, FailureOrCancelLeavesNoArchiveBehind)
{
    writeFile(source("a.zlenc"), patternBytes(300000));
    // A file system of 64 KiB cannot take the 300000 bytes of a.zlenc, so writing fails partway
    // through.
    test::CTmpfsMount small(m_dir / "small", "size=64k");
    struct Case
    {
        const char* name;
        fs::path zip;
        std::vector<std::string> names;
        std::optional<MessageAnswer> answer; // to the one box expected
        std::string caption;
        bool cancel = false;
        bool needsMount = false;
    };
    // The two missing-source cases differ in order: in one a good file was named before the
    // failure, in the other it follows. Even Ignore must not produce an archive that lacks a
    // requested file.
    const Case cases[] = {
        {"missing source, Abort",
         m_dir / "out" / "a.zip",
         {"a.zlenc", "missing.zlenc"},
         MessageAnswer::Abort,
         "Error opening file"},
        {"missing source, Ignore",
         m_dir / "out" / "a.zip",
         {"missing.zlenc", "a.zlenc"},
         MessageAnswer::Ignore,
         "Error opening file"},
        {"Cancel while copying", m_dir / "out" / "a.zip", {"a.zlenc"}, std::nullopt, "", true},
        {"disk full",
         m_dir / "small" / "a.zip",
         {"a.zlenc"},
         MessageAnswer::Ok,
         "Write Error",
         false,
         true},
    };
    fs::create_directories(m_dir / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsMount && !small.mounted()) {
            continue; // mounting needs root
        }
        CScriptedUi ui;
        if (c.answer) {
            ui.answer(*c.answer);
        }
        if (c.cancel) {
            ui.cancelStatusAt(1);
        }
        const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(nullptr);
        const OperationContext context{ui, nullptr, status.get()};
        EXPECT_FALSE(CreateZip(context, c.zip.string(), c.names, (m_dir / "src").string()));
        const auto boxes = ui.messageBoxes();
        // Fatal, since boxes[0] is read next. It also pins the number of boxes: one error is
        // reported once, and a cancel is not reported at all.
        ASSERT_EQ(boxes.size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(boxes[0].caption, c.caption);
            // A write error has to name the archive, while an open error has to name the source
            // that could not be read.
            EXPECT_NE(
                boxes[0].text.find(c.caption == "Write Error" ? c.zip.string() : "missing.zlenc"),
                std::string::npos);
        }
        // An empty folder rules out a partial archive as well as a leftover temporary file under
        // another name. It also means the next case starts clean.
        EXPECT_TRUE(fs::is_empty(c.zip.parent_path()));
    }
}

} // namespace
} // namespace zelt
