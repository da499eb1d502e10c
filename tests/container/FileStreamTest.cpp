/*
 * Exercises two readers on real files: one reads a whole file, the other reads a region of a file
 * as one part of a sequence. For the second, setFile names the file and region, setUncachedFile
 * may add a direct descriptor, and beginPart then starts the part and reports a file or region it
 * cannot use. The same calls repeat for further parts until one marked as the last. Positions,
 * lengths and seeks in a part count from the start of its region, not of the file. The test files
 * hold known bytes, so a value read shows whether it came from the right offset.
 */
#include "container/Error.h"
#include "container/Win32FileStream.h"
#include "container/Win32MultiPartFileStream.h"
#include "container/detail/FileDescriptor.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using korarc::CError;
using korarc::CWin32FileStream;
using korarc::CWin32MultiPartFileStream;
using Bytes = std::vector<std::uint8_t>;

// Runs the action and requires a CError with exactly this code and text. A normal return is
// recorded as a failure without ending the test; an exception of another type is not caught here
// and reaches GoogleTest.
void expectError(const std::function<void()>& action, korarc::ErrorCode code,
                 const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "expected code " << static_cast<std::uint32_t>(code) << " \"" << message
                      << "\"";
    } catch (const CError& error) {
        EXPECT_EQ(error.errorCode(), code);
        EXPECT_EQ(error.message(), message);
    }
}

// Byte i holds i modulo 256, so in files of up to 256 bytes each value names its own offset:
// reading 15 means that the read took place at offset 15.
Bytes counting(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// GoogleTest builds a new fixture object for each test, so tests share neither the directory
// object nor the data. The aliases of this class give the same fixture a suite name for each
// stream class.
class FileStreamTest : public ::testing::Test
{
protected:
    std::string writeFile(const std::string& name, const Bytes& bytes)
    {
        const std::filesystem::path path = m_dir / name;
        // The ofstream closes when the function returns, so its buffer has been written out before
        // the caller opens the path.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    zelt::test::CTempDir m_dir;
    const Bytes m_data = counting(100);
};

using Win32FileStream = FileStreamTest;

TEST_F(Win32FileStream, ReadsTheFileAndThenTheRemainderAndThenNothing)
{
    CWin32FileStream stream;
    EXPECT_EQ(stream.length(), -1);
    EXPECT_EQ(stream.position(), -1);
    stream.open(writeFile("a.bin", m_data));
    EXPECT_EQ(stream.length(), 100);
    EXPECT_EQ(stream.position(), 0);
    Bytes out(64);
    EXPECT_EQ(stream.read(out.data(), 64), 64);
    EXPECT_EQ(stream.read(out.data(), 64), 36);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 36), Bytes(m_data.begin() + 64, m_data.end()));
    EXPECT_TRUE(stream.isEnd());
    EXPECT_EQ(stream.read(out.data(), 64), 0);
    EXPECT_EQ(stream.position(), 100);
}

TEST_F(Win32FileStream, SkipsAndSeeksWithinTheFile)
{
    CWin32FileStream stream;
    stream.open(writeFile("a.bin", m_data));
    EXPECT_EQ(stream.skip(10), 10);
    // A null buffer still moves the position: 10 bytes skipped and 5 read this way put the next
    // byte at offset 15.
    EXPECT_EQ(stream.read(nullptr, 5), 5);
    std::uint8_t byte = 0;
    EXPECT_EQ(stream.read(&byte, 1), 1);
    EXPECT_EQ(byte, 15);
    // The position is 16 by now, so 100 - 16 = 84 bytes remain.
    EXPECT_EQ(stream.skip(1000), 84) << "skip is clamped to the end";
    stream.seek(100);
    EXPECT_TRUE(stream.isEnd());
    stream.seek(3);
    EXPECT_EQ(stream.read(&byte, 1), 1);
    EXPECT_EQ(byte, 3);
    // The end itself, 100, is a valid place to seek to, but 101 is not. A refused seek leaves the
    // position at 4, just after the byte read at 3.
    for (const std::int64_t position : {std::int64_t{101}, std::int64_t{-1}}) {
        SCOPED_TRACE(position);
        expectError([&] { stream.seek(position); }, korarc::ErrorCode::InvalidArgument, "");
    }
    EXPECT_EQ(stream.position(), 4);
}

TEST_F(Win32FileStream, OpensOnlyExistingRegularFiles)
{
    // Opening a FIFO for reading without O_NONBLOCK waits for a writer, and none comes here, so an
    // open that blocks would hang this test instead of failing it.
    const std::filesystem::path fifo = m_dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(m_dir / "folder");
    for (const std::string& path :
         {(m_dir / "missing").string(), (m_dir / "folder").string(), fifo.string()}) {
        SCOPED_TRACE(path);
        CWin32FileStream stream;
        expectError([&] { stream.open(path); }, korarc::ErrorCode::OpenFailed,
                    "CWin32FileStream: error opening file");
        EXPECT_FALSE(stream.isOpen());
    }
}

TEST_F(Win32FileStream, ReopeningClosesThePreviousFile)
{
    CWin32FileStream stream;
    stream.open(writeFile("a.bin", m_data));
    // Leaves the position at 50, beyond the end of the 3-byte file opened next, so a position
    // carried over would show.
    stream.skip(50);
    stream.open(writeFile("b.bin", counting(3)));
    EXPECT_EQ(stream.length(), 3);
    EXPECT_EQ(stream.position(), 0);
    stream.close();
    EXPECT_FALSE(stream.isOpen());
    std::uint8_t byte = 0;
    // Reading a closed stream gives 0 bytes and no error.
    EXPECT_EQ(stream.read(&byte, 1), 0);
}

TEST_F(Win32FileStream, FileThatShrankAfterOpeningFailsToRead)
{
    const std::string path = writeFile("a.bin", m_data);
    CWin32FileStream stream;
    stream.open(path);
    // The stream still goes by the length of 100 it had at opening. After 32 bytes it expects 68
    // more while the file holds 8, so the second read raises an error rather than returning a
    // short count.
    std::filesystem::resize_file(path, 40);
    Bytes out(64);
    EXPECT_EQ(stream.read(out.data(), 32), 32);
    expectError([&] { stream.read(out.data(), 32); }, korarc::ErrorCode::UnexpectedEnd,
                "CWin32FileStream: read failed");
}

TEST_F(Win32FileStream, IsReleasedThroughItsSourceStreamHandle)
{
    // The test neither closes nor deletes the stream; that is left to the handle. The cast is
    // there to reach open on the concrete class, while length is called through the handle.
    korarc::SourceStreamPtr source(new CWin32FileStream());
    static_cast<CWin32FileStream&>(*source).open(writeFile("a.bin", m_data));
    EXPECT_EQ(source->length(), 100);
}

using Win32MultiPartFileStream = FileStreamTest;

TEST_F(Win32MultiPartFileStream, PartCoversTheRegionSet)
{
    const std::string path = writeFile("c.zlenc", m_data);
    // A region length of -1 means up to the end of the file, and partLength is what length() must
    // report once the part has begun: from offset 8 that is 100 - 8 = 92. An offset past the end
    // gives an empty part, not an error.
    struct Case
    {
        const char* name;
        std::int64_t offset;
        std::int64_t length;
        std::int64_t partLength;
    };
    const auto cases = std::to_array<Case>({
        {"whole file", 0, -1, 100},
        {"from an offset to the end", 8, -1, 92},
        {"inner region", 8, 20, 20},
        {"offset at the end", 100, -1, 0},
        {"offset beyond the end", 150, -1, 0},
        {"empty region", 30, 0, 0},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWin32MultiPartFileStream stream;
        EXPECT_EQ(stream.partIndex(), -1);
        stream.setFile(path, true, c.offset, c.length);
        stream.beginPart(-1);
        EXPECT_EQ(stream.partIndex(), 0);
        EXPECT_EQ(stream.maxPartLength(), -1);
        EXPECT_EQ(stream.length(), c.partLength);
        Bytes out(256);
        const std::int32_t got = stream.read(out.data(), 256);
        ASSERT_EQ(got, c.partLength) << "reading more than remains returns the remainder";
        // For the offset 150 an iterator at m_data.begin() + 150 would be out of range, so the
        // start is held to 100. Nothing is compared in that case, as got is 0.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + got,
                               m_data.begin() + std::min<std::int64_t>(c.offset, 100)));
        EXPECT_EQ(stream.read(out.data(), 256), 0) << "and then nothing, without error";
        EXPECT_TRUE(stream.isEndOfPart());
        EXPECT_TRUE(stream.isEndOfStream());
    }
}

// A part of a file opened already, with bytes of its start read already: the
// part reads the same as one opened by name, however far those bytes go.
TEST_F(Win32MultiPartFileStream, PartOfAnOpenFileStartsFromTheBytesReadAlready)
{
    const std::string path = writeFile("c.zlenc", m_data);
    // `given` is how many bytes from the start of the part are handed over as read already. With
    // 60 given for a part of 20, the surplus 40 must not appear in the output.
    struct Case
    {
        const char* name;
        std::int64_t length;
        std::size_t given;
        std::int64_t partLength;
    };
    const auto cases = std::to_array<Case>({
        {"fewer than the part", -1, 30, 92},
        {"none", -1, 0, 92},
        {"more than the part", 20, 60, 20},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat info
        {};
        korarc::detail::CFileDescriptor file =
            korarc::detail::openRegularFileForReading(path.c_str(), info);
        ASSERT_TRUE(file.isOpen());
        CWin32MultiPartFileStream stream;
        stream.setFile(std::move(file), static_cast<std::int64_t>(info.st_size), true, 8, c.length,
                       std::span(m_data).subspan(8, c.given));
        stream.beginPart(-1);
        EXPECT_EQ(stream.length(), c.partLength);
        Bytes out;
        // Blocks of 7 do not divide 30, so with full reads the fifth one asks for bytes 28 to 34
        // and crosses from the given bytes to those still in the file.
        std::array<std::uint8_t, 7> block{};
        for (std::int32_t got = 0; (got = stream.read(block.data(), 7)) > 0;) {
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
        EXPECT_EQ(out, Bytes(m_data.begin() + 8, m_data.begin() + 8 + c.partLength));
        EXPECT_TRUE(stream.isEndOfStream());
    }
}

TEST_F(Win32MultiPartFileStream, SeeksWithinThePart)
{
    CWin32MultiPartFileStream stream;
    stream.setFile(writeFile("c.zlenc", m_data), true, 10, 50);
    stream.beginPart(-1);
    EXPECT_TRUE(stream.isSeekable());
    // The part covers file offsets 10 to 59, so 50 is its end although the file goes on to 100.
    stream.seek(50);
    EXPECT_TRUE(stream.isEndOfPart());
    EXPECT_EQ(stream.totalPosition(), 50);
    stream.seek(5);
    std::uint8_t byte = 0;
    ASSERT_EQ(stream.read(&byte, 1), 1);
    EXPECT_EQ(byte, 15);
    // The byte at 5 has been read, so the position is 6 and 50 - 6 = 44 bytes remain.
    EXPECT_EQ(stream.skip(100), 44);
    EXPECT_EQ(stream.read(nullptr, 1), 0);
    for (const std::int64_t position : {std::int64_t{51}, std::int64_t{-1}}) {
        SCOPED_TRACE(position);
        expectError([&] { stream.seek(position); }, korarc::ErrorCode::InvalidArgument, "");
    }
    EXPECT_EQ(stream.position(), 50);
}

TEST_F(Win32MultiPartFileStream, FollowsPartsUntilTheLastOne)
{
    CWin32MultiPartFileStream stream;
    stream.setFile(writeFile("part1", counting(10)), false, 0, -1);
    stream.beginPart(4096);
    EXPECT_EQ(stream.maxPartLength(), 4096);
    Bytes out(32);
    EXPECT_EQ(stream.read(out.data(), 32), 10);
    EXPECT_TRUE(stream.isEndOfPart());
    EXPECT_FALSE(stream.isEndOfStream()) << "another part follows";

    // The next file has to be set before beginPart moves on to it. Its 7 bytes from offset 2 on
    // make a part of 5; position() starts again at 0 while totalPosition() carries on to 10 + 5 =
    // 15.
    stream.setFile(writeFile("part2", counting(7)), true, 2, -1);
    stream.beginPart(-1);
    EXPECT_EQ(stream.partIndex(), 1);
    EXPECT_EQ(stream.position(), 0);
    EXPECT_EQ(stream.read(out.data(), 32), 5);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(stream.totalPosition(), 15);
    EXPECT_TRUE(stream.isEndOfStream());

    expectError([&] { stream.beginPart(-1); }, korarc::ErrorCode::NoMoreParts,
                "CWin32MultiPartFileStream: no more parts");
}

TEST_F(Win32MultiPartFileStream, FailedOpenLeavesTheStreamClosed)
{
    const std::string path = writeFile("c.zlenc", m_data);
    struct Case
    {
        const char* name;
        std::string path;
        std::int64_t offset;
        std::int64_t length;
    };
    // setFile takes these values without complaint, and beginPart refuses them. In the last case
    // 10 + INT64_MAX does not fit a signed 64-bit integer, so the region has no end that could be
    // represented.
    const auto cases = std::to_array<Case>({
        {"missing file", (m_dir / "missing").string(), 0, -1},
        {"folder", m_dir.path().string(), 0, -1},
        {"negative offset", path, -8, -1},
        {"negative length", path, 0, -2},
        {"region beyond the i64 range", path, 10, INT64_MAX},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWin32MultiPartFileStream stream;
        // A good part is begun first so that the failure has something to drop: length() must fall
        // from 100 to 0. It is marked as not the last, or the second beginPart would raise
        // NoMoreParts instead.
        stream.setFile(path, false, 0, -1);
        stream.beginPart(-1);
        stream.setFile(c.path, true, c.offset, c.length);
        expectError([&] { stream.beginPart(-1); }, korarc::ErrorCode::OpenFailed,
                    "CWin32MultiPartFileStream: error opening file");
        EXPECT_EQ(stream.length(), 0);
        std::uint8_t byte = 0;
        EXPECT_EQ(stream.read(&byte, 1), 0);
    }
}

TEST_F(Win32MultiPartFileStream, RegionBeyondTheFileFailsToRead)
{
    CWin32MultiPartFileStream stream;
    stream.setFile(writeFile("c.zlenc", m_data), true, 90, 20);
    // The region runs from 90 to 110 in a file of 100 bytes, and beginPart accepts it. The lack
    // shows on reading, where a request for all 20 bytes fails as a whole instead of returning the
    // 10 that exist.
    stream.beginPart(-1);
    Bytes out(20);
    expectError([&] { stream.read(out.data(), 20); }, korarc::ErrorCode::UnexpectedEnd,
                "CWin32MultiPartFileStream: read failed");
}

// The same file opened with O_DIRECT; closed where the file system has no
// direct reads.
korarc::detail::CFileDescriptor openDirect(const std::string& path)
{
    return korarc::detail::CFileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
}

// Each test below runs both ways: reading the ordinary way, and through a
// descriptor opened with O_DIRECT, served from the stream's aligned window.
class Win32MultiPartFileStreamReads : public FileStreamTest,
                                      public ::testing::WithParamInterface<bool>
{
protected:
    // Sets the stream to the region of the file at `path`, read directly
    // where the parameter says so; false where that cannot be had here.
    bool setRegion(CWin32MultiPartFileStream& stream, const std::string& path, std::int64_t offset,
                   std::int64_t length)
    {
        stream.setFile(path, true, offset, length);
        if (GetParam()) {
            korarc::detail::CFileDescriptor direct = openDirect(path);
            if (!direct.isOpen()) {
                // beginPart has not been called at this point, so the caller must skip its test
                // and not read from the stream.
                return false;
            }
            stream.setUncachedFile(std::move(direct));
        }
        stream.beginPart(-1);
        return true;
    }
};

TEST_P(Win32MultiPartFileStreamReads, ReadsOfAnySizeAndPlaceGiveTheFilesBytes)
{
    // Larger than the direct window twice and the read-ahead window many
    // times, and no pattern that repeats at a power of two, so that a byte
    // from the wrong place shows.
    constexpr std::int64_t kWindow = 1048576; // the direct window
    Bytes data(2 * kWindow + 123);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Moving by 256 leaves the low byte of i * 7 unchanged but alters i >> 8, and moving by
        // 65536 alters i >> 16 in the same way. Bytes 0, 256 and 65536 are thus 0, 1 and 1.
        data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 8) ^ (i >> 16));
    }
    // An odd offset makes part positions differ from file offsets, so a mix-up of the two or a
    // missed alignment changes the bytes read.
    constexpr std::int64_t kOffset = 5;
    const auto last = static_cast<std::int64_t>(data.size()) - kOffset;
    CWin32MultiPartFileStream stream;
    if (!setRegion(stream, writeFile("c.zlenc", data), kOffset, -1)) {
        GTEST_SKIP() << "no direct reads on this file system";
    }
    struct Step
    {
        std::int64_t seekTo; // -1: read on from where the last step ended
        std::int32_t size;
    };
    // The steps run in order on one stream, and those with -1 depend on where the one before
    // ended. For the end of the direct window, part position 1048565 is file offset 1048570, so
    // the 12 bytes lie six on each side of 1048576.
    const auto steps = std::to_array<Step>({
        {-1, 16}, // a header field
        {-1, 4},
        {-1, 8000},                  // a package body inside what was read ahead
        {65530, 4},                  // up to the end of a window
        {65530, 12},                 // across the end of a window
        {-1, 4095},                  // small, starting a new window
        {-1, 70000},                 // large, partly inside the window
        {20, 3},                     // back before the window
        {20, 65536},                 // large from a place a small read just covered
        {kWindow - kOffset - 6, 12}, // across the end of the direct window
        {100, static_cast<std::int32_t>(kWindow + 4097)}, // longer than the direct window
        {last - 100, 100},                                // to the last byte of the part
    });
    Bytes out(kWindow + 4097);
    for (const Step& step : steps) {
        if (step.seekTo >= 0) {
            stream.seek(step.seekTo);
        }
        const std::int64_t from = stream.position();
        SCOPED_TRACE(testing::Message() << "read of " << step.size << " at " << from);
        // A short read would shift the start of the steps that read on, so it ends the test at
        // once.
        ASSERT_EQ(stream.read(out.data(), step.size), step.size);
        EXPECT_TRUE(
            std::equal(out.begin(), out.begin() + step.size, data.begin() + kOffset + from));
    }
    EXPECT_TRUE(stream.isEndOfPart());
}

TEST_P(Win32MultiPartFileStreamReads, FileShorterThanItsRegionFailsOnlyWhereItEnds)
{
    CWin32MultiPartFileStream stream;
    if (!setRegion(stream, writeFile("c.zlenc", m_data), 90, 20)) {
        GTEST_SKIP() << "no direct reads on this file system";
    }
    Bytes out(10);
    // The file holds offsets 90 to 99 of the region, and these ten must arrive even if the stream
    // tried to read further ahead. The next byte is the first to fail.
    ASSERT_EQ(stream.read(out.data(), 10), 10);
    EXPECT_EQ(out[0], 90);
    EXPECT_EQ(out[9], 99);
    expectError([&] { stream.read(out.data(), 1); }, korarc::ErrorCode::UnexpectedEnd,
                "CWin32MultiPartFileStream: read failed");
}

INSTANTIATE_TEST_SUITE_P(Ways, Win32MultiPartFileStreamReads, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             // GoogleTest builds the test names from these strings, which must be
                             // unique and made of letters and digits.
                             return param.param ? "Direct" : "Ordinary";
                         });

// Read through a direct descriptor, a file that is not in the page cache
// stays out of it, small reads and all: only the device is read.
TEST_F(Win32MultiPartFileStream, DirectReadsLeaveTheFileOutOfThePageCache)
{
    // The 77 bytes beyond three whole windows leave a tail that does not fill a block, so the end
    // of the file is reached at an unaligned size.
    const Bytes data = counting(3 * 1048576 + 77);
    const std::string path = writeFile("c.zlenc", data);
    {
        // Writing the file left its pages in the cache. POSIX_FADV_DONTNEED does not drop pages
        // that still wait to be written, so fdatasync has to come first.
        const korarc::detail::CFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(file.isOpen());
        ::fdatasync(file.get());
        ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_DONTNEED);
    }
    korarc::detail::CFileDescriptor direct = openDirect(path);
    // The count must be 0 before the stream reads, or pages left over from writing would be
    // mistaken for pages that the reads brought in.
    if (!direct.isOpen() || zelt::test::cachedPages(path, 0, data.size()) != 0) {
        GTEST_SKIP() << "no direct reads, or no way to leave the cache, on this file system";
    }
    CWin32MultiPartFileStream stream;
    stream.setFile(path, true, 8, -1);
    stream.setUncachedFile(std::move(direct));
    stream.beginPart(-1);
    Bytes out;
    std::array<std::uint8_t, 9> header{};
    // With 9 bytes taken from offset 8, the large reads that follow start at file offset 17, which
    // is not aligned as O_DIRECT commonly requires.
    ASSERT_EQ(stream.read(header.data(), 9), 9);
    out.insert(out.end(), header.begin(), header.end());
    Bytes block(262144);
    for (std::int32_t got = 0;
         (got = stream.read(block.data(), static_cast<std::int32_t>(block.size()))) > 0;) {
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 8, data.end()));
    EXPECT_EQ(out.size(), data.size() - 8);
    EXPECT_EQ(zelt::test::cachedPages(path, 0, data.size()), 0U);
}

TEST_F(Win32MultiPartFileStream, HasNoPlanningLogic)
{
    CWin32MultiPartFileStream stream;
    // Starting from 7 makes the -1 written through the pointer visible. A null pointer is accepted
    // as well when the count is not wanted.
    std::int32_t count = 7;
    EXPECT_EQ(stream.remainingFit(-1, &count), -1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(stream.remainingFit(-1, nullptr), -1);
    EXPECT_EQ(stream.partLengthFor(1000), -1);
    EXPECT_EQ(stream.minPartLength(), -1);
}

} // namespace
