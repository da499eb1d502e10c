/*
 * These tests drive CChunkReader over memory streams holding intact or deliberately damaged
 * chunks. Reading goes header, contents, tail: readHeader opens a chunk, and the call that reaches
 * the end of contents of known length also verifies the tail, while contents of unknown length
 * need an explicit endChunk. Error cases compare both code and message, so a failure in the wrong
 * check does not pass for the expected one. The ChunkSearch fixture covers the other direction,
 * finding chunks from the end of the stream by their trailers.
 */
#include "container/ChunkReader.h"

#include "container/Error.h"
#include "tests/container/ChunkTestSupport.h"
#include "tests/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using korarc::CChunkReader;
using korarc::CError;
using zelt::test::buildChunk;
using zelt::test::ChunkPlan;
using zelt::test::CMemoryStream;
using zelt::test::concat;
using zelt::test::counting;
using Bytes = std::vector<std::uint8_t>;

// Runs the action and requires a CError with exactly this code and message. The failures it
// records are non-fatal, so a table loop goes on to its next case. An exception of another type is
// not caught here and fails the whole test.
void expectError(const std::function<void()>& action, korarc::ErrorCode code,
                 const std::string& message)
{
    try {
        action();
        ADD_FAILURE() << "expected \"" << message << "\"";
    } catch (const CError& error) {
        EXPECT_EQ(error.errorCode(), code);
        EXPECT_EQ(error.message(), message);
    }
}

TEST(ChunkReader, WalksChunksAndStopsCleanlyAtTheEnd)
{
    const Bytes first = counting(100);
    CMemoryStream stream(concat({buildChunk({.id = "ARCH", .contents = first}),
                                 buildChunk({.id = "ARCT", .contents = {}})}));
    stream.setMaxReadSize(7); // the reader must collect short reads
    CChunkReader reader(stream);

    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.id(), "ARCH");
    EXPECT_EQ(reader.contentLength(), 100);
    EXPECT_EQ(reader.contentsStart(), 16);
    Bytes contents(100);
    // The contents are split 60 + 40 to show that the tail is left alone until the last content
    // byte is taken.
    reader.read(contents.data(), 60);
    EXPECT_FALSE(reader.isEnded());
    reader.read(contents.data() + 60, 40);
    EXPECT_TRUE(reader.isEnded()) << "the tail is checked by the read that reaches the end";
    EXPECT_EQ(contents, first);
    // 16 header bytes, 100 of contents and 20 of tail put the next header at 136.
    EXPECT_EQ(stream.position(), 136);

    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.id(), "ARCT");
    EXPECT_TRUE(reader.isEnded()) << "an empty chunk ends with its header";
    // Ending exactly between chunks is a normal result and returns false, whereas a header that
    // breaks off partway throws.
    EXPECT_FALSE(reader.readHeader());
}

TEST(ChunkReader, EmptyChunkIsFollowedByAZeroContentsCrc)
{
    const Bytes chunk = buildChunk({.contents = {}});
    // With no contents, just the 16-byte header and the 20-byte tail remain.
    ASSERT_EQ(chunk.size(), 36U);
    EXPECT_EQ(Bytes(chunk.begin() + 16, chunk.begin() + 20), (Bytes{0, 0, 0, 0}));
    CMemoryStream stream(chunk);
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    EXPECT_TRUE(reader.isEnded());
    EXPECT_EQ(stream.position(), 36);
}

TEST(ChunkReader, RejectsDamagedHeaders)
{
    const Bytes good = buildChunk({.contents = counting(8)});
    struct Case
    {
        const char* name;
        Bytes bytes;
        korarc::ErrorCode code;
        const char* message;
    };
    // buildChunk computes the header CRC over the forged length, so the length cases pass the CRC
    // check and reach the length check. The first of them passes -3 because buildChunk takes -2 to
    // mean the real size, and -1 is the valid mark for an unknown length.
    const auto cases = std::to_array<Case>({
        {"5 bytes", Bytes(good.begin(), good.begin() + 5), korarc::ErrorCode::UnexpectedEnd,
         "CChunkReader: Unexpected end of chunk header."},
        {"15 bytes", Bytes(good.begin(), good.begin() + 15), korarc::ErrorCode::UnexpectedEnd,
         "CChunkReader: Unexpected end of chunk header."},
        {"header CRC", buildChunk({.contents = counting(8), .breakHeaderCrc = true}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Chunk header CRC check failed."},
        {"flipped id bit",
         [&] {
             Bytes b = good;
             // Changes the second id byte from E to e without updating the stored CRC, which
             // covers the id as well as the length.
             b[1] ^= 0x20;
             return b;
         }(),
         korarc::ErrorCode::Corrupt, "CChunkReader: Chunk header CRC check failed."},
        {"length -2", buildChunk({.contents = counting(8), .headerLength = -2 - 1}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length."},
        {"most negative length", buildChunk({.contents = counting(8), .headerLength = INT64_MIN}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length."},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryStream stream(c.bytes);
        CChunkReader reader(stream);
        expectError([&] { reader.readHeader(); }, c.code, c.message);
    }
}

// Each case damages one field behind the contents (or the contents) of a chunk
// of 100 bytes, which is then read to its end with buffers.
TEST(ChunkReader, RejectsDamagedChunkEnds)
{
    const Bytes contents = counting(100);
    const Bytes good = buildChunk({.contents = contents});
    struct Case
    {
        const char* name;
        Bytes bytes;
        korarc::ErrorCode code;
        const char* message;
    };
    // The contents start at 16 and the contents CRC at 116, so cutting at 16 + 99 loses one
    // content byte, and 116 + 3 leaves three of the four CRC bytes. Forged trailer ids and lengths
    // come with a matching trailer CRC, so those cases get past the CRC check to the comparison
    // with the header.
    const auto cases = std::to_array<Case>({
        {"flipped content bit",
         [&] {
             Bytes b = good;
             // Offset 66 is content byte 50, well inside the data and away from the fields.
             b[16 + 50] ^= 0x04;
             return b;
         }(),
         korarc::ErrorCode::Corrupt, "CFilterStream: Chunk contents CRC check failed."},
        {"contents CRC field", buildChunk({.contents = contents, .breakContentsCrc = true}),
         korarc::ErrorCode::Corrupt, "CFilterStream: Chunk contents CRC check failed."},
        {"contents cut short", Bytes(good.begin(), good.begin() + 16 + 99),
         korarc::ErrorCode::UnexpectedEnd, "CChunkReader: unexpected end of part."},
        {"contents CRC cut short", Bytes(good.begin(), good.begin() + 116 + 3),
         korarc::ErrorCode::UnexpectedEnd, "CFilterStream: Unexpected end of part"},
        {"trailer cut short", Bytes(good.begin(), good.end() - 1), korarc::ErrorCode::UnexpectedEnd,
         "CChunkReader: Unexpected end of chunk trailer."},
        {"trailer CRC", buildChunk({.contents = contents, .breakTrailerCrc = true}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Chunk trailer CRC check failed."},
        {"trailer id", buildChunk({.contents = contents, .trailerId = "TESt"}),
         korarc::ErrorCode::Corrupt,
         "CChunkReader: chunk trailer id does not match chunk header id."},
        {"trailer length 99", buildChunk({.contents = contents, .trailerLength = 99}),
         korarc::ErrorCode::Corrupt,
         "CChunkReader: invalid chunk content length in chunk trailer."},
        {"trailer length -1", buildChunk({.contents = contents, .trailerLength = -1}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length."},
        {"header -1, trailer -1",
         buildChunk({.contents = contents, .headerLength = -1, .trailerLength = -1}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length."},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryStream stream(c.bytes);
        CChunkReader reader(stream);
        ASSERT_TRUE(reader.readHeader());
        expectError(
            [&] {
                Bytes out(100);
                // With a known length this read already checks the tail and throws. Just the last
                // case gets through it, and endChunk then finds the trailer's -1.
                reader.read(out.data(), 100);
                reader.endChunk(); // for the header of unknown length
            },
            c.code, c.message);
    }
}

TEST(ChunkReader, ContentsCrcIsCheckedOnlyWhenEveryByteWasRead)
{
    Bytes bytes = buildChunk({.contents = counting(100)});
    // Damages content byte 10. The cases below differ in whether that byte, and all the others,
    // pass through the CRC.
    bytes[16 + 10] ^= 0x01;
    struct Case
    {
        const char* name;
        std::function<void(CChunkReader&)> consume;
        bool detected;
    };
    // The contents CRC can be compared only if it was computed over all 100 bytes. Reading into a
    // buffer or skipping feeds it, while a null buffer or a seek leaves a gap, and the reader then
    // accepts the chunk without that comparison. In the null-buffer case the first 20 bytes,
    // including the damaged byte 10, are passed over, and the remaining 80 still bring the chunk
    // to its end.
    const auto cases = std::to_array<Case>({
        {"read with buffers",
         [](CChunkReader& r) {
             Bytes out(100);
             r.read(out.data(), 100);
         },
         true},
        {"skip through scratch", [](CChunkReader& r) { r.skip(100); }, true},
        {"skipToEnd", [](CChunkReader& r) { r.skipToEnd(); }, true},
        {"null buffer over the damage",
         [](CChunkReader& r) {
             Bytes out(100);
             r.read(nullptr, 20);
             r.read(out.data(), 80);
         },
         false},
        {"seek past the damage",
         [](CChunkReader& r) {
             Bytes out(100);
             r.seek(50);
             r.read(out.data(), 50);
         },
         false},
        {"seek to the end", [](CChunkReader& r) { r.seek(100); }, false},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryStream stream(bytes);
        CChunkReader reader(stream);
        ASSERT_TRUE(reader.readHeader());
        if (c.detected) {
            expectError([&] { c.consume(reader); }, korarc::ErrorCode::Corrupt,
                        "CFilterStream: Chunk contents CRC check failed.");
        } else {
            c.consume(reader);
            // Leaving out the contents CRC comparison does not keep the chunk open, so the next
            // header could be read.
            EXPECT_TRUE(reader.isEnded());
        }
    }
}

TEST(ChunkReader, HeaderOfUnknownLengthTakesTheTrailersLength)
{
    const Bytes contents = counting(100);
    // The second chunk checks that endChunk consumes the whole tail of the first.
    CMemoryStream stream(
        concat({buildChunk({.id = "ARCD", .contents = contents, .headerLength = -1}),
                buildChunk({.id = "ARCI", .contents = counting(3)})}));
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.contentLength(), -1);
    Bytes out(100);
    reader.read(out.data(), 100);
    EXPECT_FALSE(reader.isEnded()) << "nothing tells the reader where unknown contents stop";
    // The caller has to stop exactly behind the contents, since the tail is read from the current
    // position. The length stored there, 100, then replaces the -1 from the header.
    reader.endChunk();
    EXPECT_TRUE(reader.isEnded());
    EXPECT_EQ(reader.contentLength(), 100);
    EXPECT_EQ(out, contents);
    ASSERT_TRUE(reader.readHeader());
    EXPECT_EQ(reader.id(), "ARCI");
}

TEST(ChunkReader, ReadingBeyondTheContentsFailsBeforeConsumingAnything)
{
    CMemoryStream stream(buildChunk({.contents = counting(10)}));
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    // Leaves 4 of the 10 bytes, so a request for 5 is one too many.
    reader.skip(6);
    Bytes out(5);
    expectError([&] { reader.read(out.data(), 5); }, korarc::ErrorCode::UnexpectedEnd,
                "CChunkReader: unexpected end of chunk.");
    expectError([&] { reader.skip(5); }, korarc::ErrorCode::UnexpectedEnd,
                "CChunkReader: unexpected end of chunk.");
    // Both failed calls must leave the position at 6, which is 16 + 6 = 22 in the underlying
    // stream. The check therefore comes before any bytes are taken.
    EXPECT_EQ(reader.position(), 6);
    EXPECT_EQ(stream.position(), 22);
    // The reader remains usable after the errors, and a request for exactly the remaining 4 bytes
    // ends the chunk.
    reader.read(out.data(), 4);
    EXPECT_TRUE(reader.isEnded());
}

TEST(ChunkReader, DecodesFieldsAndStrings)
{
    Bytes contents;
    // As a signed 32-bit value these bits are -2.
    zelt::test::appendLe(contents, 0xFFFFFFFEU, 4);
    // The top bit is set, so a detour through a signed or narrower type would show.
    zelt::test::appendLe(contents, 0x8000000000000001ULL, 8);
    zelt::test::appendLe(contents, 4, 4);
    contents.insert(contents.end(), {'z', 'l', 'i', 'b'});
    // An empty string is a length of 0 with no bytes behind it.
    zelt::test::appendLe(contents, 0, 4);
    CMemoryStream stream(buildChunk({.contents = contents}));
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    // The calls must follow the order in which the fields were written. They take 4 + 8 + 8 + 4 =
    // 24 bytes, which ends the chunk.
    EXPECT_EQ(reader.readI32(), -2);
    EXPECT_EQ(reader.readU64(), 0x8000000000000001ULL);
    const std::string name = reader.readString();
    EXPECT_EQ(name, "zlib");
    EXPECT_EQ(name.c_str()[4], '\0');
    EXPECT_EQ(reader.readString(), "");
    EXPECT_TRUE(reader.isEnded());
}

TEST(ChunkReader, RejectsBadStringLengths)
{
    struct Case
    {
        const char* name;
        std::uint32_t length;
        std::int64_t headerLength; // -2: the contents' size
        korarc::ErrorCode code;
        const char* message;
    };
    // 0x80000000 is the smallest length refused outright, and 0x7FFFFFFF still counts as a length.
    // The length 9 passes that check but exceeds the 4 content bytes left. In the chunk of unknown
    // length, only those 4 bytes and the 20-byte tail follow, so the stream runs out.
    const auto cases = std::to_array<Case>({
        {"top bit set", 0x80000000U, -2, korarc::ErrorCode::Corrupt,
         "CChunkReader: Invalid string length."},
        {"all bits set", 0xFFFFFFFFU, -2, korarc::ErrorCode::Corrupt,
         "CChunkReader: Invalid string length."},
        {"beyond the chunk", 9, -2, korarc::ErrorCode::UnexpectedEnd,
         "CChunkReader: unexpected end of chunk."},
        // With an unknown chunk length a forged length runs into the end of the
        // stream, having allocated no more than was read.
        {"huge in a chunk of unknown length", 0x7FFFFFFFU, -1, korarc::ErrorCode::UnexpectedEnd,
         "CChunkReader: unexpected end of part."},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes contents;
        zelt::test::appendLe(contents, c.length, 4);
        contents.insert(contents.end(), {'a', 'b', 'c', 'd'});
        CMemoryStream stream(buildChunk({.contents = contents, .headerLength = c.headerLength}));
        CChunkReader reader(stream);
        ASSERT_TRUE(reader.readHeader());
        expectError([&] { reader.readString(); }, c.code, c.message);
    }
}

TEST(ChunkReader, SkipToEndNeedsAKnownLength)
{
    CMemoryStream stream(concat({buildChunk({.contents = counting(5000)}),
                                 buildChunk({.contents = counting(5), .headerLength = -1})}));
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    // Starting from position 3 shows that skipToEnd covers the rest and not the full length.
    reader.skip(3);
    reader.skipToEnd();
    EXPECT_TRUE(reader.isEnded());
    reader.skipToEnd(); // already at the end: nothing to do
    ASSERT_TRUE(reader.readHeader());
    // The second header carries -1, so the reader has no end to skip to and refuses.
    expectError([&] { reader.skipToEnd(); }, korarc::ErrorCode::NotSupported,
                "CChunkReader: can't skip to end of chunk because chunk length is unknown.");
}

TEST(ChunkReader, SeeksInsideTheContents)
{
    const Bytes contents = counting(50);
    // The leading chunk takes 16 + 2 + 20 = 38 bytes, so the second one's contents start at 54. A
    // seek that forgot to add the contents' start would land in the wrong place.
    CMemoryStream stream(
        concat({buildChunk({.contents = {1, 2}}), buildChunk({.contents = contents})}));
    CChunkReader reader(stream);
    ASSERT_TRUE(reader.readHeader());
    reader.skipToEnd();
    ASSERT_TRUE(reader.readHeader());
    // The position equal to the length is valid and ends the chunk just as reading to it would.
    reader.seek(50);
    EXPECT_TRUE(reader.isEnded());
    // Seeking back reopens a chunk that had already ended.
    reader.seek(10);
    EXPECT_FALSE(reader.isEnded());
    EXPECT_EQ(reader.position(), 10);
    Bytes out(40);
    reader.read(out.data(), 40);
    EXPECT_EQ(out, Bytes(contents.begin() + 10, contents.end()));
    EXPECT_TRUE(reader.isEnded());
    // Reading to the end a second time must again leave the stream behind the tail, here at the
    // end of the stream.
    EXPECT_FALSE(reader.readHeader());
}

TEST(ChunkReader, RejectsBadSeeks)
{
    struct Case
    {
        const char* name;
        std::int64_t headerLength; // -2: the contents' size; -3: no header read
        std::int64_t position;
    };
    // Positions 0 to 10 are valid for 10 bytes, so -1 and 11 are the nearest bad ones. INT64_MAX
    // would overflow if the contents' start were added before the range check. With an unknown
    // length, or no header read, even position 0 is refused.
    const auto cases = std::to_array<Case>({
        {"negative", -2, -1},
        {"past the length", -2, 11},
        {"far past the length", -2, INT64_MAX},
        {"unknown length", -1, 0},
        {"before any header", -3, 0},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The -3 belongs to this table alone. buildChunk would write it as a real length, so it is
        // replaced by -2 before the call.
        CMemoryStream stream(
            buildChunk({.contents = counting(10),
                        .headerLength = c.headerLength == -3 ? -2 : c.headerLength}));
        CChunkReader reader(stream);
        if (c.headerLength != -3) {
            ASSERT_TRUE(reader.readHeader());
        }
        expectError([&] { reader.seek(c.position); }, korarc::ErrorCode::InvalidArgument,
                    "CChunkReader: invalid seek position.");
    }
}

TEST(ChunkReader, ReadTrailerTakesIdAndLengthFromTheEnd)
{
    // The header says -1, so the 33 expected below can come from nowhere but the trailer.
    const Bytes chunk = buildChunk({.id = "ENCT", .contents = counting(33), .headerLength = -1});
    CMemoryStream stream(chunk);
    // readTrailer reads forward from the current position, so the caller first places the stream
    // on the last 16 bytes: trailer CRC, length and id.
    stream.seek(static_cast<std::int64_t>(chunk.size()) - 16);
    CChunkReader reader(stream);
    reader.readTrailer();
    EXPECT_EQ(reader.id(), "ENCT");
    EXPECT_EQ(reader.contentLength(), 33);

    // One byte less than a trailer needs.
    CMemoryStream shortStream(Bytes(chunk.end() - 15, chunk.end()));
    CChunkReader shortReader(shortStream);
    expectError([&] { shortReader.readTrailer(); }, korarc::ErrorCode::UnexpectedEnd,
                "CChunkReader: Unexpected end of chunk trailer.");
}

// Four chunks back to back, taking 43, 336, 43 and 36 bytes, so they start at 0, 43, 379 and 422.
// The bytes are constant and each test builds its own streams from them, so no position carries
// over.
class ChunkSearch : public ::testing::Test
{
protected:
    // ENCH (known length), ENCD (header -1), ENCT, then an unknown lower-case id.
    const Bytes m_bytes =
        concat({buildChunk({.id = "ENCH", .contents = counting(7)}),
                buildChunk({.id = "ENCD", .contents = counting(300), .headerLength = -1}),
                buildChunk({.id = "ENCT", .contents = counting(7)}),
                buildChunk({.id = "xtra", .contents = {}})});
};

TEST_F(ChunkSearch, FindsEachChunkWalkingBackwards)
{
    struct Case
    {
        const char* id;
        std::int64_t position;
        std::int64_t length;
    };
    // Each position is the sum of the chunks in front, where a chunk takes its contents plus 36
    // bytes. ENCD reports -1 because its length is asked for after its header was read, although
    // the search needs the 300 in its trailer to find where it starts.
    const auto cases = std::to_array<Case>(
        {{"xtra", 43 + 336 + 43, 0}, {"ENCT", 43 + 336, 7}, {"ENCD", 43, -1}, {"ENCH", 0, 7}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CMemoryStream stream(m_bytes);
        CChunkReader reader(stream);
        // The result is 1 for a chunk that was found, 0 for one that is not there and -1 for a
        // stream that cannot be searched.
        ASSERT_EQ(reader.findChunkBackwards(c.id), 1);
        EXPECT_EQ(stream.position(), c.position);
        EXPECT_EQ(reader.id(), "") << "the reader is reset; the caller reads the header next";
        ASSERT_TRUE(reader.readHeader());
        EXPECT_EQ(reader.id(), c.id);
        EXPECT_EQ(reader.contentLength(), c.length);
    }
}

TEST_F(ChunkSearch, ReportsMissingChunksAndStreamsItCannotSearch)
{
    {
        CMemoryStream stream(m_bytes);
        CChunkReader reader(stream);
        EXPECT_EQ(reader.findChunkBackwards("ARCH"), 0);
    }
    {
        CMemoryStream stream(m_bytes);
        // Walking backwards takes both seeking and a known length, so losing either one gives -1
        // and not an exception.
        stream.setSeekable(false);
        CChunkReader reader(stream);
        EXPECT_EQ(reader.findChunkBackwards("ENCT"), -1);
    }
    {
        CMemoryStream stream(m_bytes);
        stream.setLengthKnown(false);
        CChunkReader reader(stream);
        EXPECT_EQ(reader.findChunkBackwards("ENCT"), -1);
    }
    // The smallest chunk takes 36 bytes. The 35-byte stream is the last chunk without its first
    // byte: its trailer is intact, but no whole chunk fits, so the answer is 0.
    for (const std::size_t size : {std::size_t{0}, std::size_t{35}}) {
        SCOPED_TRACE(size);
        CMemoryStream stream(
            Bytes(m_bytes.end() - static_cast<std::ptrdiff_t>(size), m_bytes.end()));
        CChunkReader reader(stream);
        EXPECT_EQ(reader.findChunkBackwards("xtra"), 0);
    }
}

TEST_F(ChunkSearch, StopsAtTheStartWhenGarbageLeadsTheChunks)
{
    // The walk passes all four chunks and arrives at offset 20. Fewer than 36 bytes remain there,
    // so it stops without reading the filler as a trailer.
    CMemoryStream stream(concat({Bytes(20, 0x5A), m_bytes}));
    CChunkReader reader(stream);
    EXPECT_EQ(reader.findChunkBackwards("ARCH"), 0) << "20 bytes cannot hold a chunk";
}

TEST_F(ChunkSearch, RejectsForgedTrailers)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        korarc::ErrorCode code;
        const char* message;
    };
    // A chunk with 4 content bytes takes 40 bytes, so a trailer length of 5 would put its start at
    // -1. INT64_MAX would overflow once the 36 bytes around the contents are added. The broken
    // trailer stands last because the walk meets that chunk first, before the intact ones.
    const auto cases = std::to_array<Case>({
        {"length reaching before the start",
         concat({buildChunk({.contents = counting(4), .trailerLength = 5})}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length."},
        {"huge length", concat({buildChunk({.contents = counting(4), .trailerLength = INT64_MAX})}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Invalid chunk content length."},
        {"broken trailer CRC",
         concat({m_bytes, buildChunk({.contents = {}, .breakTrailerCrc = true})}),
         korarc::ErrorCode::Corrupt, "CChunkReader: Chunk trailer CRC check failed."},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryStream stream(c.bytes);
        CChunkReader reader(stream);
        expectError([&] { reader.findChunkBackwards("ARCH"); }, c.code, c.message);
    }
}

} // namespace
