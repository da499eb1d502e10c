/*
 * Checks the items that stand for real files and folders on disk against values the tests set
 * through POSIX calls. A test creates a file or folder in a temporary directory, fixes its times
 * and mode, constructs the item from that path and compares what the item reports; setTimes,
 * expectedCreation and decode supply the expected or unpacked values. The setup must come before
 * the construction, because the item is built from the path as it then stands. Paths of the wrong
 * kind have to fail in the constructor with a fixed code and message.
 */
#include "container/Win32FileArchiveItem.h"
#include "container/Win32FolderArchiveItem.h"
#include "tests/support/ExpectCError.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using korarc::CWin32FileArchiveItem;
using korarc::CWin32FolderArchiveItem;
using zelt::test::CTempDir;
using zelt::test::writeFile;
using zelt::test::expectCError;

// Seconds from 1900-01-01 to 1970-01-01. Archive times are nanoseconds since 1900, so a Unix time
// gets this added before it is scaled by kNano.
constexpr std::int64_t kEpoch1900 = 2208988800LL;
constexpr std::int64_t kNano = 1000000000LL;

// Sets mtime and atime; returns the archive time of the mtime.
std::int64_t setTimes(const std::filesystem::path& path, std::int64_t mtime, long mtimeNanos,
                      std::int64_t atime)
{
    // utimensat takes the access time first and the modification time second. Swapped entries
    // would still succeed and would show up later as wrong times.
    const timespec times[2] = {{static_cast<time_t>(atime), 0},
                               {static_cast<time_t>(mtime), mtimeNanos}};
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    // For 981173106 s and 123456789 ns this gives 3190161906 s since 1900, that is
    // 3190161906123456789, which still fits a signed 64-bit integer.
    return (mtime + kEpoch1900) * kNano + mtimeNanos;
}

// What the item must report as creation time: the birth time where the file
// system has one, else the last-write time.
std::int64_t expectedCreation(const std::filesystem::path& path, std::int64_t lastWrite)
{
    struct statx info = {};
    EXPECT_EQ(::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info), 0);
    // statx succeeds even where the file system keeps no birth time; the bit missing from stx_mask
    // is the sign that stx_btime must not be used.
    if ((info.stx_mask & STATX_BTIME) == 0) {
        return lastWrite;
    }
    return (info.stx_btime.tv_sec + kEpoch1900) * kNano + info.stx_btime.tv_nsec;
}

struct Decoded
{
    std::uint32_t bits;
    korarc::PosixAttributes posix;
};

// Unpacks the two attribute entries and also checks that there are exactly two, so an additional
// entry on the item fails the tests as well.
Decoded decode(const korarc::CArchiveItemInfo& item)
{
    const auto standard = korarc::findStandardAttributes(item.attributes());
    const auto posix = korarc::findPosixAttributes(item.attributes());
    EXPECT_TRUE(standard.has_value());
    EXPECT_TRUE(posix.has_value());
    EXPECT_EQ(item.attributes().count(), 2U);
    // The EXPECT checks above do not stop the function, and ASSERT cannot be used in one that
    // returns a value. Without this exit an absent entry would be dereferenced.
    if (!standard || !posix) {
        return {};
    }
    EXPECT_EQ(standard->descriptor, std::nullopt) << "no security descriptor on Linux";
    return {standard->bits, *posix};
}

TEST(Win32FileArchiveItem, ReadsSizeTimesAndAttributesOfTheFile)
{
    CTempDir dir;
    struct Case
    {
        const char* name;
        mode_t mode;
        std::uint32_t bits;
    };
    // The read-only bit follows the owner's write permission: 0464 lets the group write and still
    // counts as read-only. Hidden comes from the leading dot. Normal is expected where neither
    // applies, and setgid does not change that.
    const Case cases[] = {
        {"plain.txt", 0640, korarc::kAttributeNormal},
        {"readonly.txt", 0444, korarc::kAttributeReadOnly},
        {".hidden", 0600, korarc::kAttributeHidden},
        {".hidden-readonly", 0400, korarc::kAttributeHidden | korarc::kAttributeReadOnly},
        {"group-writable-only", 0464, korarc::kAttributeReadOnly},
        {"setgid", 02750, korarc::kAttributeNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        writeFile(path, "twelve bytes");
        const std::int64_t lastWrite = setTimes(path, 981173106, 123456789, 1000000000);
        // The mode comes last because the file has to be writable while writeFile fills it. chmod
        // leaves mtime and atime alone, so the times set above still hold, and it is not subject
        // to the umask.
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);

        CWin32FileArchiveItem item(path.string(), std::string("stored\\") + c.name);
        EXPECT_EQ(item.type(), korarc::kItemTypeFile);
        EXPECT_EQ(item.name(), std::string("stored\\") + c.name);
        EXPECT_EQ(item.size(), 12);
        EXPECT_EQ(item.lastWriteTime(), lastWrite);
        EXPECT_EQ(item.lastAccessTime(), (1000000000 + kEpoch1900) * kNano);
        EXPECT_EQ(item.creationTime(), expectedCreation(path, lastWrite));
        const Decoded decoded = decode(item);
        EXPECT_EQ(decoded.bits, c.bits);
        // The expected mode holds permission and setgid bits without a file type, so the item must
        // strip the type bits that stat delivers with them.
        EXPECT_EQ(decoded.posix, (korarc::PosixAttributes{c.mode, ::getuid(), ::getgid()}));
    }
}

TEST(Win32FileArchiveItem, StreamsTheFileContents)
{
    CTempDir dir;
    const std::string contents(70000, 'x');
    writeFile(dir / "data", contents);
    CWin32FileArchiveItem item((dir / "data").string(), "data");
    const korarc::SourceStreamPtr stream = item.createStream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->length(), 70000);
    std::string read(70000, '\0');
    // One call has to deliver the full 70000 bytes, and the stream must report its end right after
    // it, without a further read that returns 0.
    EXPECT_EQ(stream->read(read.data(), 70000), 70000);
    EXPECT_EQ(read, contents);
    EXPECT_TRUE(stream->isEnd());
}

TEST(Win32FileArchiveItem, ReportsWhatCannotBeOpenedAsAFile)
{
    CTempDir dir;
    std::filesystem::create_directory(dir / "folder");
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    // The constructor must therefore refuse it without waiting, or the test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::filesystem::path paths[] = {dir / "missing", dir / "folder", dir / "fifo"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        expectCError([&] { CWin32FileArchiveItem item(path.string(), "x"); },
                     korarc::ErrorCode::OpenFailed, "CWin32FileArchiveItem: Error opening file.");
    }
    // Root may read a file of mode 0, so the permission case would see no error when the tests run
    // as root.
    if (::geteuid() != 0) {
        writeFile(dir / "secret", "s");
        ASSERT_EQ(::chmod((dir / "secret").c_str(), 0), 0);
        expectCError([&] { CWin32FileArchiveItem item((dir / "secret").string(), "x"); },
                     korarc::ErrorCode::OpenFailed, "CWin32FileArchiveItem: Error opening file.");
    }
}

TEST(Win32FolderArchiveItem, ReadsTimesAndAttributesOfTheFolder)
{
    CTempDir dir;
    struct Case
    {
        const char* path;
        mode_t mode;
        std::uint32_t bits;
    };
    // The directory bit is present in each case and hidden or read-only is added to it. The path
    // ".trailing/" ends in a slash, so the hidden check must look at the last real component and
    // not at the empty text behind the slash.
    const Case cases[] = {
        {"plain", 0755, korarc::kAttributeDirectory},
        {".config", 0700, korarc::kAttributeDirectory | korarc::kAttributeHidden},
        {"locked", 0555, korarc::kAttributeDirectory | korarc::kAttributeReadOnly},
        {".trailing/", 0750, korarc::kAttributeDirectory | korarc::kAttributeHidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string path = dir.path().string() + "/" + c.path;
        std::filesystem::create_directory(path);
        const std::int64_t lastWrite = setTimes(path, 1500000000, 5, 1600000000);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);

        CWin32FolderArchiveItem item(path, "dir");
        EXPECT_EQ(item.type(), korarc::kItemTypeFolder);
        EXPECT_EQ(item.size(), 0);
        EXPECT_EQ(item.lastWriteTime(), lastWrite);
        EXPECT_EQ(item.lastAccessTime(), (1600000000 + kEpoch1900) * kNano);
        EXPECT_EQ(item.creationTime(), expectedCreation(path, lastWrite));
        const Decoded decoded = decode(item);
        EXPECT_EQ(decoded.bits, c.bits);
        EXPECT_EQ(decoded.posix, (korarc::PosixAttributes{c.mode, ::getuid(), ::getgid()}));
        // Folders get no stream of their own: the error text names the base class, whose
        // createStream is the one that answers.
        expectCError([&] { item.createStream(); }, korarc::ErrorCode::NotSupported,
                     "CArchiveItemBase: createStream not supported.");
    }
}

TEST(Win32FolderArchiveItem, ReportsPathsThatAreNoFolders)
{
    CTempDir dir;
    writeFile(dir / "file", "f");
    // A regular file is refused with the same FileInfo error as a missing path, so a caller cannot
    // tell the two apart by code or message.
    const std::filesystem::path paths[] = {dir / "missing", dir / "file"};
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        expectCError([&] { CWin32FolderArchiveItem item(path.string(), "x"); },
                     korarc::ErrorCode::FileInfo,
                     "CWin32FolderArchiveItem: Error accessing folder information.");
    }
}

} // namespace
