/*
 * Exercises the file layer on real files in temporary folders: wildcard matching and listing,
 * attributes, time conversion, opening with creation and sharing modes, and moving, deleting and
 * folder calls. Tables of cases drive much of it, each row naming an input and the exact result or
 * error code. Results are checked through the standard library or plain system calls where
 * possible, so a wrong write is not hidden by an equally wrong read. The layer follows Windows
 * conventions on top of Linux, and the tables record where the two meet.
 */
#include "platform/Files.h"

#include "container/ArchiveItem.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

using test::CTempDir;
using test::readFile;
using test::writeFile;

// Views the text's own memory without copying, so the text must outlive the span. The string
// literal passed below does.
std::span<const std::uint8_t> bytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Pins the matching rules: letter case counts, "?" takes one character and not one byte, and "*"
// takes any run, including an empty one.
TEST(Wildcard, MatchesLikeFindFirstFileWithLinuxLetterCase)
{
    struct Case
    {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // Brackets and backslashes are ordinary characters. The pattern "*.*" matches README although
    // it has no dot, while "*." does not. A byte that is not valid UTF-8 counts as one character:
    // "?" takes a lone 0xC3 and leaves the "b" after it. Those strings are split because "b" would
    // otherwise be read as another hex digit of the escape.
    const Case cases[] = {
        {"*", "anything.txt", true},
        {"*", "", true},
        {"*", ".hidden", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.TXT", false},
        {"*.TXT", "a.TXT", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", ".txt", true},
        {"a*", "A", false},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"??", "ab", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"?.txt", "ä.txt", true},
        {"?", "日", true},
        {"??", "日", false},
        {"*本", "日本", true},
        {"Größe*", "Größe.doc", true},
        {"größe*", "Größe.doc", false},
        {"*a*b*c*", "xxaxxbxxcxx", true},
        {"*a*b*c*", "xxaxxcxxbxx", false},
        {"a**b", "ab", true},
        {"*ab", "aaab", true},
        {"*.*", "README", true},
        {"*.*", "a.b", true},
        {"*.", "README", false},
        {"[ab]", "[ab]", true},
        {"[ab]", "a", false},
        {"\\*", "\\x", true}, // a backslash escapes nothing
        {"exact", "exact", true},
        {"exact", "exactly", false},
        {"", "", true},
        {"", "a", false},
        {"?", "\xFF", true},
        {"??", "\xC3", false},
        {"?b",
         "\xC3"
         "b",
         true},
        {"*b",
         "\xE6\x97"
         "b",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches);
    }
}

class FileFinderTest : public ::testing::Test
{
protected:
    // Plants one entry of each kind the finder must tell apart, with names that share the .txt
    // ending across a file, a folder and a link.
    void SetUp() override
    {
        writeFile(m_dir / "a.txt", "12345");
        writeFile(m_dir / "b.TXT", "");
        writeFile(m_dir / ".hidden", "x");
        // Linux file names are bytes, so a name that is not valid UTF-8 can exist and must come
        // back unchanged.
        writeFile(m_dir / "bad\xFFname.txt", "");
        std::filesystem::create_directory(m_dir / "sub.txt");
        std::filesystem::create_directory_symlink(m_dir / "sub.txt", m_dir / "link.txt");
        std::filesystem::create_symlink(m_dir / "absent", m_dir / "dangling");
    }

    // Returns the names in the order the finder gives them, so the sorting is tested too. The
    // error is dropped here; another test checks it.
    std::vector<std::string> names(const std::string& pattern)
    {
        std::error_code error;
        const CFileFinder finder(m_dir.path().string() + "/" + pattern, error);
        std::vector<std::string> found;
        for (const FindRecord& record : finder.records()) {
            found.push_back(record.name);
        }
        return found;
    }

    CTempDir m_dir;
};

TEST_F(FileFinderTest, ListsMatchingEntriesSortedByName)
{
    struct Case
    {
        const char* pattern;
        std::vector<std::string> expected;
    };
    // The folder entries "." and ".." belong to the results for "*" and "*.*". The pattern "*.txt"
    // selects by name alone, so it also returns the folder and the link but not b.TXT.
    const Case cases[] = {
        {"*",
         {".", "..", ".hidden", "a.txt", "b.TXT", "bad\xFFname.txt", "dangling", "link.txt",
          "sub.txt"}},
        {"*.txt", {"a.txt", "bad\xFFname.txt", "link.txt", "sub.txt"}},
        {"?.TXT", {"b.TXT"}},
        {"a.txt", {"a.txt"}},
        {"*.*",
         {".", "..", ".hidden", "a.txt", "b.TXT", "bad\xFFname.txt", "dangling", "link.txt",
          "sub.txt"}},
        {"*.doc", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(names(c.pattern), c.expected);
    }
}

// Links are described as links and not as what they lead to, so a dangling one can be described as
// well.
TEST_F(FileFinderTest, DescribesEachEntryByItself)
{
    std::error_code error;
    const CFileFinder finder(m_dir.path().string() + "/*", error);
    ASSERT_FALSE(error);
    struct Expected
    {
        std::uint32_t attributes;
        std::uint64_t size;
    };
    // The size of a link is the length of the path it stores, which is why the expected size is
    // computed from the target's path. Folders report 0.
    const std::map<std::string, Expected> expected = {
        {"a.txt", {kAttributeNormal, 5}},
        {".hidden", {kAttributeHidden, 1}},
        {"sub.txt", {kAttributeDirectory, 0}},
        {"link.txt", {kAttributeSymlink, (m_dir / "sub.txt").string().size()}},
        {"dangling", {kAttributeSymlink, (m_dir / "absent").string().size()}},
        {".", {kAttributeDirectory, 0}},
    };
    for (const FindRecord& record : finder.records()) {
        const auto found = expected.find(record.name);
        // Entries without an expectation, such as "..", are passed over.
        if (found == expected.end()) {
            continue;
        }
        SCOPED_TRACE(record.name);
        EXPECT_EQ(record.attributes, found->second.attributes);
        EXPECT_EQ(record.size, found->second.size);
        EXPECT_GT(record.times.lastWrite.seconds, 0);
    }
}

// An empty result is an error here and not an empty success, as with FindFirstFile on Windows.
TEST_F(FileFinderTest, ReportsNotFoundForNoMatchOrMissingFolder)
{
    std::error_code error;
    const CFileFinder none(m_dir.path().string() + "/*.doc", error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(none.records().empty());

    const CFileFinder missing(m_dir.path().string() + "/absent/*", error);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    // Here the parent exists but is a file, which must be told apart from a missing one.
    const CFileFinder notFolder(m_dir.path().string() + "/a.txt/*", error);
    EXPECT_EQ(error, std::errc::not_a_directory);
}

// Unlike the finder, this call follows links: linkToFolder comes back as a plain directory without
// the link bit.
TEST(FileAttributes, MapPermissionsTypeAndNameToAttributeBits)
{
    CTempDir dir;
    writeFile(dir / "plain", "");
    writeFile(dir / "locked", "");
    chmod((dir / "locked").c_str(), 0444);
    writeFile(dir / ".dot", "");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory(dir / ".dotfolder");
    chmod((dir / ".dotfolder").c_str(), 0555);
    std::filesystem::create_symlink(dir / "folder", dir / "linkToFolder");
    struct Case
    {
        std::string path;
        std::uint32_t attributes;
    };
    // The normal value stands alone and means that no other bit applies. A trailing slash changes
    // nothing, and a path ending in "." is not hidden, although its last part starts with a dot.
    const Case cases[] = {
        {(dir / "plain").string(), kAttributeNormal},
        {(dir / "locked").string(), kAttributeReadOnly},
        {(dir / ".dot").string(), kAttributeHidden},
        {(dir / "folder").string(), kAttributeDirectory},
        {(dir / "folder").string() + "/", kAttributeDirectory},
        {(dir / ".dotfolder").string(),
         kAttributeDirectory | kAttributeHidden | kAttributeReadOnly},
        {(dir / "linkToFolder").string(), kAttributeDirectory},
        {(dir / "folder" / ".").string(), kAttributeDirectory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::error_code error;
        EXPECT_EQ(getFileAttributes(c.path, error), c.attributes);
        EXPECT_FALSE(error);
    }
    std::error_code error;
    // Failure shows both in the returned value and in the error code.
    EXPECT_EQ(getFileAttributes((dir / "absent").string(), error), kInvalidAttributes);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(FileAttributes, ReadOnlyBitRemovesAndRestoresWritePermission)
{
    CTempDir dir;
    const std::string path = (dir / "file").string();
    writeFile(path, "");
    chmod(path.c_str(), 0664);
    std::error_code error;

    // Asking for hidden succeeds but has no effect, since hiding depends on a leading dot in the
    // name. Reading the attributes back therefore gives read-only alone.
    ASSERT_TRUE(setFileAttributes(path, kAttributeReadOnly | kAttributeHidden, error));
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
    EXPECT_EQ(getFileAttributes(path, error), kAttributeReadOnly);

    // Write permission returns to the owner alone. The file started as 0664, went to 0444 and ends
    // as 0644, so the group's write bit is not restored.
    ASSERT_TRUE(setFileAttributes(path, kAttributeNormal, error));
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);

    EXPECT_FALSE(setFileAttributes((dir / "absent").string(), kAttributeNormal, error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

// Checks both directions on each row, then the inputs outside the range, which are clamped and not
// rejected.
TEST(FileTimes, ConvertBetweenUnixTimeAndNanosecondsSince1900)
{
    struct Case
    {
        const char* name;
        FileTime time;
        std::int64_t nanoseconds;
    };
    // The two epochs lie 2208988800 seconds apart. One second and 5 nanoseconds after 1970 is
    // therefore 2208988801 seconds and 5 nanoseconds after 1900. The last row comes to
    // 9223372036854775800, seven below the largest signed 64-bit value.
    const Case cases[] = {
        {"1900", {-2208988800, 0}, 0},
        {"1970", {0, 0}, 2208988800000000000},
        {"with fraction", {1, 5}, 2208988801000000005},
        {"end of range", {7014383236, 854775800}, korarc::kLatestArchiveTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toNanosecondsSince1900(c.time), c.nanoseconds);
        EXPECT_EQ(fromNanosecondsSince1900(c.nanoseconds), c.time);
    }
    // One nanosecond before 1900: the fraction counts forward from the negative second.
    EXPECT_EQ(toNanosecondsSince1900({-2208988801, 999999999}), 0);
    // One clamping rule with the container's own conversion.
    EXPECT_EQ(toNanosecondsSince1900({7014383236, 854775807}), korarc::kLatestArchiveTime);
    // Multiplying this many seconds by a billion would overflow, so the limit has to be applied
    // before the multiplication.
    EXPECT_EQ(toNanosecondsSince1900({INT64_MAX / 2, 0}), korarc::kLatestArchiveTime);
    EXPECT_EQ(fromNanosecondsSince1900(-1), (FileTime{-2208988800, 0}));
}

TEST(FileTimes, SetsAccessAndWriteTimesToTheNanosecond)
{
    CTempDir dir;
    const std::string path = (dir / "file").string();
    writeFile(path, "");
    std::error_code error;
    // Access and write time differ in both parts, so swapping them or losing the fraction would
    // show.
    const FileTime access{1000000000, 123456789};
    const FileTime write{1200000000, 987654321};
    ASSERT_TRUE(setFileTimes(path, access, write, error));
    const auto times = getFileTimes(path, error);
    ASSERT_TRUE(times);
    EXPECT_EQ(times->lastAccess, access);
    EXPECT_EQ(times->lastWrite, write);
    EXPECT_NE(times->creation.seconds, 0);

    // A fraction has to stay below 1000000000; a full second in that field is refused and not
    // carried over.
    EXPECT_FALSE(setFileTimes(path, {0, 1000000000}, write, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_FALSE(getFileTimes((dir / "absent").string(), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(File, OpensWithEachCreationMode)
{
    struct Case
    {
        const char* name;
        FileCreation creation;
        bool exists;
        bool opens;
        // Left empty in rows where the open succeeds; the check then expects a cleared error code.
        std::errc error;
        std::string contentAfter; // "-" when no file must exist afterwards
    };
    // Each mode is tried with the file absent and present. Where the file was present, "old"
    // afterwards means the content was kept, and an empty string means it was truncated.
    const Case cases[] = {
        {"create new, absent", FileCreation::CreateNew, false, true, {}, ""},
        {"create new, present", FileCreation::CreateNew, true, false, std::errc::file_exists,
         "old"},
        {"create always, absent", FileCreation::CreateAlways, false, true, {}, ""},
        {"create always, present", FileCreation::CreateAlways, true, true, {}, ""},
        {"open existing, absent", FileCreation::OpenExisting, false, false,
         std::errc::no_such_file_or_directory, "-"},
        {"open existing, present", FileCreation::OpenExisting, true, true, {}, "old"},
        {"open always, absent", FileCreation::OpenAlways, false, true, {}, ""},
        {"open always, present", FileCreation::OpenAlways, true, true, {}, "old"},
        {"truncate existing, absent", FileCreation::TruncateExisting, false, false,
         std::errc::no_such_file_or_directory, "-"},
        {"truncate existing, present", FileCreation::TruncateExisting, true, true, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const auto path = dir / "file";
        if (c.exists) {
            writeFile(path, "old");
        }
        std::error_code error;
        // Starts zeroed, so that a failed open can be seen to have left it alone.
        struct stat status
        {};
        CFile file = CFile::open(path.string(), FileAccess::ReadWrite, kShareRead, c.creation,
                                 error, status);
        EXPECT_EQ(file.isOpen(), c.opens);
        EXPECT_EQ(error, c.opens ? std::error_code() : std::make_error_code(c.error));
        // The status given is the opened file's, as it is after a truncation.
        struct stat opened
        {};
        if (file.isOpen() && ::fstat(file.descriptor(), &opened) == 0) {
            EXPECT_EQ(status.st_ino, opened.st_ino);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            // For a truncating mode the expected size is 0 and not 3, which shows that the status
            // is taken after the truncation.
            EXPECT_EQ(status.st_size, static_cast<off_t>(c.contentAfter.size()));
        } else {
            EXPECT_EQ(status.st_ino, ino_t{0});
        }
        // Lets go of the opened file before its path is examined.
        file = CFile();
        if (c.contentAfter == "-") {
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            EXPECT_EQ(readFile(path), c.contentAfter);
        }
    }
}

// Each refusal has its own error code, and none of them may change the file.
TEST(File, RefusesFoldersSpecialFilesAndTruncationWithoutWriteAccess)
{
    CTempDir dir;
    std::filesystem::create_directory(dir / "folder");
    mkfifo((dir / "fifo").c_str(), 0600);
    writeFile(dir / "file", "keep");
    std::error_code error;
    EXPECT_FALSE(CFile::open((dir / "folder").string(), FileAccess::Read, kShareRead,
                             FileCreation::OpenExisting, error)
                     .isOpen());
    EXPECT_EQ(error, std::errc::is_a_directory);
    // A plain read-only open of a fifo blocks until a writer comes. No writer ever comes here, so
    // the call has to refuse without waiting.
    EXPECT_FALSE(CFile::open((dir / "fifo").string(), FileAccess::Read, kShareRead,
                             FileCreation::OpenExisting, error)
                     .isOpen());
    EXPECT_EQ(error, std::errc::invalid_argument);
    // Truncating changes the file, so it needs write access even though the file exists and can be
    // read.
    EXPECT_FALSE(CFile::open((dir / "file").string(), FileAccess::Read, kShareRead,
                             FileCreation::TruncateExisting, error)
                     .isOpen());
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_EQ(readFile(dir / "file"), "keep");
}

TEST(File, SharingModesExcludeConflictingOpeners)
{
    struct Opener
    {
        FileAccess access;
        unsigned share;
    };
    struct Case
    {
        const char* name;
        Opener first;
        Opener second;
        bool secondOpens;
    };
    // In these rows a reader and a writer coexist when either of them shares writing, and the
    // second is refused when neither does. A first opener that shares nothing keeps out even
    // another reader. Sharing deletion does not help a writer in.
    const Case cases[] = {
        {"two readers sharing reading",
         {FileAccess::Read, kShareRead},
         {FileAccess::Read, kShareRead},
         true},
        {"writer after reader sharing only reading",
         {FileAccess::Read, kShareRead},
         {FileAccess::ReadWrite, kShareRead},
         false},
        {"reader after writer sharing reading",
         {FileAccess::Write, kShareRead},
         {FileAccess::Read, kShareRead},
         false},
        {"reader sharing writing after writer",
         {FileAccess::Write, kShareRead},
         {FileAccess::Read, kShareRead | kShareWrite},
         true},
        {"writer sharing all, then reader",
         {FileAccess::Write, kShareRead | kShareWrite},
         {FileAccess::Read, kShareRead},
         true},
        {"exclusive reader, then reader",
         {FileAccess::Read, kShareNone},
         {FileAccess::Read, kShareRead},
         false},
        {"delete sharing changes nothing",
         {FileAccess::Read, kShareRead | kShareDelete},
         {FileAccess::ReadWrite, kShareDelete},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::string path = (dir / "file").string();
        writeFile(path, "data");
        std::error_code error;
        // Stays open while the second one tries, since it lives to the end of the loop body.
        const CFile first =
            CFile::open(path, c.first.access, c.first.share, FileCreation::OpenExisting, error);
        ASSERT_TRUE(first.isOpen());
        // Writers use the create-always mode on purpose: if the conflict were noticed after
        // truncation, the file would be empty when the second open fails.
        const CFile second =
            CFile::open(path, c.second.access, c.second.share,
                        c.second.access == FileAccess::Read ? FileCreation::OpenExisting
                                                            : FileCreation::CreateAlways,
                        error);
        EXPECT_EQ(second.isOpen(), c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(error, kSharingViolation);
            // The refused create-always open truncated nothing.
            EXPECT_EQ(readFile(path), "data");
        }
    }
}

// Follows one open file through its whole life, with each step depending on the position the one
// before left behind.
TEST(File, ReadsWritesSeeksAndSyncs)
{
    CTempDir dir;
    const std::string path = (dir / "file").string();
    std::error_code error;
    CFile file =
        CFile::open(path, FileAccess::ReadWrite, kShareRead, FileCreation::CreateNew, error);
    ASSERT_TRUE(file.isOpen());
    ASSERT_TRUE(file.write(bytes("hello world"), error));
    EXPECT_EQ(file.size(error), 11U);
    // Writing left the position at 11. From 6 there are 5 bytes to read, fewer than the 16 the
    // buffer holds, so the read returns a short count.
    ASSERT_TRUE(file.seek(6, error));
    std::array<std::uint8_t, 16> buffer{};
    EXPECT_EQ(file.read(buffer, error), 5U);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), "world");
    // The end of the file is a count of 0 without an error, which is how callers tell it from a
    // failure.
    EXPECT_EQ(file.read(buffer, error), 0U);
    EXPECT_FALSE(error);
    EXPECT_TRUE(file.sync(error));
    // The largest unsigned value does not fit the signed offsets that the system uses.
    EXPECT_FALSE(file.seek(UINT64_MAX, error));
    EXPECT_EQ(error, std::errc::invalid_argument);
    EXPECT_TRUE(file.close(error));
    EXPECT_FALSE(file.isOpen());
    // Closing a file that is already closed succeeds and does nothing.
    EXPECT_TRUE(file.close(error));
    EXPECT_EQ(readFile(path), "hello world");
}

TEST(FileOperations, DeleteMoveAndFolderCallsReportTheirErrors)
{
    CTempDir dir;
    writeFile(dir / "a", "A");
    writeFile(dir / "b", "B");
    std::filesystem::create_directory(dir / "full");
    writeFile(dir / "full" / "x", "");
    std::error_code error;

    // A move does not replace an existing destination, unlike a plain POSIX rename, which would
    // overwrite it silently.
    EXPECT_FALSE(moveFile((dir / "a").string(), (dir / "b").string(), error));
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(readFile(dir / "b"), "B");
    EXPECT_TRUE(moveFile((dir / "a").string(), (dir / "c").string(), error));
    EXPECT_EQ(readFile(dir / "c"), "A");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
    // Folders move as a whole, with their contents.
    EXPECT_TRUE(moveFile((dir / "full").string(), (dir / "moved").string(), error));
    EXPECT_TRUE(std::filesystem::exists(dir / "moved" / "x"));
    EXPECT_FALSE(moveFile((dir / "absent").string(), (dir / "d").string(), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    EXPECT_TRUE(deleteFile((dir / "c").string(), error));
    EXPECT_FALSE(deleteFile((dir / "c").string(), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    // Files and folders have separate calls: this one refuses a folder, and removeFolder below
    // refuses one that is not empty.
    EXPECT_FALSE(deleteFile((dir / "moved").string(), error));
    EXPECT_EQ(error, std::errc::is_a_directory);

    EXPECT_TRUE(createFolder((dir / "new").string(), error));
    EXPECT_FALSE(createFolder((dir / "new").string(), error));
    EXPECT_EQ(error, std::errc::file_exists);
    // Creates a single level; a missing parent is an error and is not created along the way.
    EXPECT_FALSE(createFolder((dir / "no" / "parent").string(), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(removeFolder((dir / "new").string(), error));
    EXPECT_FALSE(removeFolder((dir / "moved").string(), error));
    EXPECT_EQ(error, std::errc::directory_not_empty);
}

// A rename cannot cross file systems, so the move has to copy the data and then remove the source,
// carrying the times and permissions over itself.
TEST(FileOperations, MovesAFileToAnotherFileSystemByCopying)
{
    // /dev/shm is a tmpfs on every Linux; skip where the test folder shares it.
    struct stat shm
    {};
    CTempDir dir;
    struct stat here
    {};
    // Different device numbers are what make this a real crossing. On a shared device the move
    // could be a plain rename and the test would not reach the copying.
    if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &here) != 0 ||
        shm.st_dev == here.st_dev || access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second file system to move to";
    }
    const std::string source = (dir / "source").string();
    writeFile(source, "payload");
    chmod(source.c_str(), 0640);
    std::error_code error;
    ASSERT_TRUE(setFileTimes(source, {1000, 1}, {2000, 2}, error));
    // The process id keeps runs at the same time apart. The path lies outside the temporary
    // folder, so it is removed by hand at the end.
    const std::string destination = "/dev/shm/lockmere-move-test-" + std::to_string(getpid());
    ASSERT_TRUE(moveFile(source, destination, error)) << error.message();
    EXPECT_FALSE(std::filesystem::exists(source));
    EXPECT_EQ(readFile(destination), "payload");
    // The write time must survive to the nanosecond. The access time is not compared, because
    // reading the file above may have changed it.
    EXPECT_EQ(getFileTimes(destination, error)->lastWrite, (FileTime{2000, 2}));
    EXPECT_EQ(std::filesystem::status(destination).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);

    // The first move removed the source, so it is written anew. The rule against replacing a
    // destination holds for the copying path too, and a refusal leaves both files as they were.
    writeFile(source, "second");
    EXPECT_FALSE(moveFile(source, destination, error));
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(readFile(source), "second");
    EXPECT_EQ(readFile(destination), "payload");
    std::filesystem::remove(destination);
}

} // namespace
} // namespace zelt
