/*
 * These tests read a chunk's contents as an ordinary stream. Each one puts chunk bytes in a memory
 * stream, opens a CChunkReader on it, calls readHeader, and only then wraps the reader in a
 * CChunkContentStream. The wrapper and the reader share one position, so reading the content
 * stream to its end also ends the chunk in the reader. The last test stacks a CUnpackagingStream
 * on top to run the whole chain.
 */
#include "container/ChunkContentStream.h"

#include "container/ChunkReader.h"
#include "container/Error.h"
#include "container/PackageWriter.h"
#include "container/UnpackagingStream.h"
#include "tests/container/ChunkTestSupport.h"
#include "tests/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using korarc::CChunkContentStream;
using korarc::CChunkReader;
using zelt::test::buildChunk;
using zelt::test::CMemoryStream;
using zelt::test::concat;
using zelt::test::counting;
using Bytes = std::vector<std::uint8_t>;

TEST(ChunkContentStream, PresentsTheContentsOfAChunkOfKnownLength)
{
    const Bytes contents = counting(1000);
    // The second chunk proves that ending the first one leaves the stream exactly behind its tail,
    // where the next header starts.
    CMemoryStream stream(
        concat({buildChunk({.contents = contents}), buildChunk({.id = "NEXT", .contents = {}})}));
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    CChunkContentStream content(reader);
    EXPECT_EQ(content.length(), 1000);
    EXPECT_TRUE(content.isSeekable());
    // With 1000 bytes, 999 leaves a last block of one byte, and 4096 asks for more than the chunk
    // holds, so the read has to be cut at the contents' end.
    for (const std::int32_t blockSize : {1, 7, 999, 4096}) {
        SCOPED_TRACE(blockSize);
        // The previous round ended the chunk, so this also shows that a finished chunk can be
        // rewound and read again.
        content.seek(0);
        EXPECT_EQ(zelt::test::readAll(content, blockSize), contents)
            << "reads stop at the chunk's end";
        EXPECT_TRUE(content.isEndOfPart());
        EXPECT_EQ(content.position(), 1000);
        EXPECT_TRUE(reader.isEnded());
    }
    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.id(), "NEXT");
}

TEST(ChunkContentStream, SkipKeepsTheChunkCrcCheckedAndNullReadDoesNot)
{
    Bytes bytes = buildChunk({.contents = counting(100)});
    // The header takes 16 bytes, so this flips one bit in content byte 5 and leaves the header and
    // trailer valid. Only the contents CRC can notice it.
    bytes[16 + 5] ^= 0x40;
    {
        CMemoryStream stream(bytes);
        CChunkReader reader(stream);
        ASSERT_TRUE(reader.readHeader());
        CChunkContentStream content(reader);
        EXPECT_THROW(content.skip(200), korarc::CError);
    }
    {
        CMemoryStream stream(bytes);
        CChunkReader reader(stream);
        ASSERT_TRUE(reader.readHeader());
        CChunkContentStream content(reader);
        // A null buffer moves the position without feeding the CRC, so the damage goes unreported.
        // The request for 200 is cut to the 100 bytes present.
        EXPECT_EQ(content.read(nullptr, 200), 100);
        EXPECT_TRUE(content.isEndOfPart());
    }
}

TEST(ChunkContentStream, UnknownLengthIsNeitherBoundedNorSeekable)
{
    CMemoryStream stream(buildChunk({.contents = counting(20), .headerLength = -1}));
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    CChunkContentStream content(reader);
    EXPECT_EQ(content.length(), -1);
    EXPECT_FALSE(content.isSeekable());
    EXPECT_FALSE(content.isEndOfPart());
    Bytes out(20);
    EXPECT_EQ(content.read(out.data(), 20), 20);
    // All 20 bytes are consumed, yet with a header length of -1 the stream cannot tell that the
    // contents stop here.
    EXPECT_FALSE(content.isEndOfPart());
    EXPECT_THROW(content.seek(0), korarc::CError);
}

TEST(ChunkContentStream, IsNotSeekableOverAnUnseekableStream)
{
    CMemoryStream stream(buildChunk({.contents = counting(20)}));
    stream.setSeekable(false);
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    CChunkContentStream content(reader);
    EXPECT_FALSE(content.isSeekable());
}

// The archive readers' chain: packages inside a chunk, read and sought through
// the content stream.
TEST(ChunkContentStream, CarriesAPackagedStream)
{
    const Bytes payload = counting(70);
    Bytes packaged;
    korarc::CPackageWriter writer(16);
    std::size_t done = 0;
    while (!writer.isLast()) {
        auto space = writer.freeSpace();
        const std::size_t count = std::min(space.size(), payload.size() - done);
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(done), count, space.begin());
        done += count;
        // The commit that brings done to 70 carries the end mark, and the loop runs until the
        // writer reports its last package.
        writer.commit(count, done == payload.size() ? korarc::PackageEnd::EndOfStream
                                                    : korarc::PackageEnd::None);
        if (writer.hasFinishedPackage()) {
            packaged.insert(packaged.end(), writer.finishedPackage().begin(),
                            writer.finishedPackage().end());
        }
    }
    CMemoryStream stream(buildChunk({.id = "ARId", .contents = packaged}));
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    CChunkContentStream content(reader);
    korarc::CUnpackagingStream data(content, 16, 1, 4, content.length(), false);
    EXPECT_EQ(data.length(), 70);
    // Seeking to 33 leaves 37 bytes, read as blocks of 10, 10, 10 and 7.
    data.seek(33);
    EXPECT_EQ(zelt::test::readAll(data, 10), Bytes(payload.begin() + 33, payload.end()));
    EXPECT_TRUE(data.isEndOfPart());
    EXPECT_TRUE(reader.isEnded());
}

} // namespace
