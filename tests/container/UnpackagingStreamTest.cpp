/*
 * Checks that CUnpackagingStream recovers a payload from a chain of checksummed packages, and that
 * it reports damage, cuts, bad geometry and bad seeks with the exact code and message.
 * buildPackaged() lays out the packages by hand, and one test compares its bytes with those of
 * CPackageWriter. The packaged bytes go into a CMemoryStream, over which the stream is constructed
 * with package, header and trailer sizes and a limit, the number of packaged bytes or -1 if
 * unknown. readToEnd() then drains it, while expectError() runs the actions that have to throw.
 */
#include "container/UnpackagingStream.h"

#include "container/Crc.h"
#include "container/Error.h"
#include "container/PackageWriter.h"
#include "tests/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using korarc::CError;
using korarc::CUnpackagingStream;
using zelt::test::CMemoryStream;
using Bytes = std::vector<std::uint8_t>;

// Neighbouring bytes differ and values repeat only after 256 bytes, so lost, doubled or shifted
// bytes show in short payloads. It starts 3, 10, 17; index 37 gives 262, stored as 6.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return bytes;
}

// Writes the low `bytes` bytes of the value: 8 for the length field, 4 for the CRC.
void appendLe(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A packaged stream built field by field: header = type plus (headerSize - 1)
// reserved bytes, the i64 length on the last package, payload, then the CRC and
// (trailerSize - 4) reserved bytes.
Bytes buildPackaged(const Bytes& payload, std::size_t packageSize, int headerSize = 1,
                    int trailerSize = 4, std::uint8_t lastType = 0x01)
{
    Bytes out;
    std::size_t done = 0;
    for (;;) {
        // With <= a payload that fills its packages exactly ends in a full last package, not in an
        // extra empty one: 32 bytes at size 16 give one full package and a last one of 16. An
        // empty payload still gives one last package, of count 0.
        const bool last = payload.size() - done <= packageSize;
        const std::size_t count = last ? payload.size() - done : packageSize;
        // Both branches are std::uint8_t, so the braces make a single element without narrowing
        // from int.
        Bytes package{last ? lastType : std::uint8_t{0x00}};
        package.resize(static_cast<std::size_t>(headerSize), 0xEE);
        if (last) {
            // Only the last package records its length; the others hold exactly packageSize bytes.
            appendLe(package, count, 8);
        }
        package.insert(package.end(), payload.begin() + static_cast<std::ptrdiff_t>(done),
                       payload.begin() + static_cast<std::ptrdiff_t>(done + count));
        // The CRC covers header, length field and payload. It is computed before it is appended,
        // and the reserved trailer bytes come after it, outside the sum.
        appendLe(package, korarc::crc32Update(0, package.data(), package.size()), 4);
        package.resize(package.size() + static_cast<std::size_t>(trailerSize - 4), 0xDD);
        out.insert(out.end(), package.begin(), package.end());
        done += count;
        if (last) {
            return out;
        }
    }
}

Bytes readToEnd(CUnpackagingStream& stream, std::int32_t blockSize)
{
    Bytes out;
    Bytes block(static_cast<std::size_t>(blockSize));
    // Calls read() even for an empty payload if the end is not yet reported, and that read may
    // return 0.
    while (!stream.isEndOfPart()) {
        const std::int32_t got = stream.read(block.data(), blockSize);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(out.size()), block.begin(),
                   block.begin() + got);
        // A read of 0 is fine only if it brought the stream to its end; otherwise the loop would
        // never finish, so it is reported and left.
        if (got == 0 && !stream.isEndOfPart()) {
            ADD_FAILURE() << "read returned 0 before the end";
            break;
        }
    }
    // Reading on after the end must give 0 rather than an error or bytes that follow the packages.
    EXPECT_EQ(stream.read(block.data(), blockSize), 0) << "nothing after the end";
    return out;
}

// Passes only if the action throws a CError with this code and this exact text. Another exception
// type is not caught here and fails the test through GoogleTest.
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

// Small, so that short payloads span several packages. Being constexpr, it can also stand in the
// braced std::int32_t and std::int64_t lists without counting as narrowing.
constexpr std::size_t kSize = 16;
// Lies on and next to the package boundaries: 0, 1, 15, 16, 17, 32, 37 and 83 bytes.
const auto kPayloadSizes = std::to_array<std::size_t>(
    {0, 1, kSize - 1, kSize, kSize + 1, 2 * kSize, 2 * kSize + 5, 5 * kSize + 3});
// Below, equal to and just above a package, and larger than any payload here.
const auto kReadSizes = std::to_array<std::int32_t>({1, 3, kSize, kSize + 1, 4096});

TEST(UnpackagingStream, YieldsThePayloadForEverySizeAndReadSize)
{
    for (const std::size_t payloadSize : kPayloadSizes) {
        const Bytes payload = pattern(payloadSize);
        const Bytes packaged = buildPackaged(payload, kSize);
        for (const std::int32_t readSize : kReadSizes) {
            for (const bool limitKnown : {true, false}) {
                SCOPED_TRACE("payload " + std::to_string(payloadSize) + ", reads of " +
                             std::to_string(readSize) + (limitKnown ? ", limit" : ", no limit"));
                CMemoryStream source(packaged);
                source.setMaxReadSize(5); // short reads from below must not matter
                CUnpackagingStream stream(
                    source, kSize, 1, 4,
                    limitKnown ? static_cast<std::int64_t>(packaged.size()) : -1, false);
                // With a limit the payload length is known before anything is read; without one it
                // is reported as -1.
                EXPECT_EQ(stream.length(),
                          limitKnown ? static_cast<std::int64_t>(payloadSize) : -1);
                EXPECT_EQ(readToEnd(stream, readSize), payload);
                EXPECT_EQ(stream.position(), static_cast<std::int64_t>(payloadSize));
                // The source must stand right behind the last trailer, so that a caller can go on
                // reading there.
                EXPECT_EQ(source.position(), static_cast<std::int64_t>(packaged.size()));
            }
        }
    }
}

TEST(UnpackagingStream, EndIsReportedAsSoonAsTheLastPayloadByteIsRead)
{
    const Bytes payload = pattern(kSize + 3);
    const Bytes packaged = buildPackaged(payload, kSize);
    CMemoryStream source(packaged);
    CUnpackagingStream stream(source, kSize, 1, 4, -1, false);
    Bytes out(payload.size());
    // One read has to cross the package boundary and deliver all 19 bytes.
    ASSERT_EQ(stream.read(out.data(), static_cast<std::int32_t>(out.size())),
              static_cast<std::int32_t>(out.size()));
    // Asked right after the last payload byte, with no further read that returns 0.
    EXPECT_TRUE(stream.isEndOfPart());
    EXPECT_EQ(out, payload);
}

TEST(UnpackagingStream, EmptyPayloadIsOnePackageAndReadsAsNothing)
{
    const Bytes packaged = buildPackaged({}, 65536);
    // 1 type byte + 8 length bytes + 4 CRC bytes.
    ASSERT_EQ(packaged.size(), 13U);
    CMemoryStream source(packaged);
    CUnpackagingStream stream(source, 65536, 1, 4, 13, false);
    EXPECT_EQ(stream.length(), 0);
    std::uint8_t byte = 0;
    EXPECT_EQ(stream.read(&byte, 1), 0);
    EXPECT_TRUE(stream.isEndOfPart());
}

// Compares the writer's output byte for byte with buildPackaged() before unpacking it, so that a
// mistake shared by writer and reader would still show. The 50 bytes make three packages of 16 and
// a last one of 2.
TEST(UnpackagingStream, ReadsWhatThePackageWriterWrites)
{
    const Bytes payload = pattern(3 * kSize + 2);
    korarc::CPackageWriter writer(kSize);
    Bytes packaged;
    std::size_t done = 0;
    while (!writer.isLast()) {
        auto space = writer.freeSpace();
        const std::size_t count = std::min(space.size(), payload.size() - done);
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(done), count, space.begin());
        done += count;
        // The end is announced together with the final bytes, not by an extra empty commit.
        writer.commit(count, done == payload.size() ? korarc::PackageEnd::EndOfStream
                                                    : korarc::PackageEnd::None);
        // Collected after each commit, before the loop asks for free space again.
        if (writer.hasFinishedPackage()) {
            packaged.insert(packaged.end(), writer.finishedPackage().begin(),
                            writer.finishedPackage().end());
        }
    }
    EXPECT_EQ(packaged, buildPackaged(payload, kSize));
    CMemoryStream source(packaged);
    CUnpackagingStream stream(source, kSize, 1, 4, static_cast<std::int64_t>(packaged.size()),
                              false);
    EXPECT_EQ(readToEnd(stream, 10), payload);
}

// The limit is unknown here, so the end comes from the last package's type and length alone. The
// packaged data is 21 + 17 = 38 bytes, which leaves the source at 3 + 38 = 41, just before the
// 0xFF.
TEST(UnpackagingStream, StartsAtTheSourcePositionAndStopsAtItsLastPackage)
{
    const Bytes payload = pattern(20);
    Bytes bytes{0xA1, 0xA2, 0xA3};
    const Bytes packaged = buildPackaged(payload, kSize);
    bytes.insert(bytes.end(), packaged.begin(), packaged.end());
    bytes.push_back(0xFF); // whatever follows the packaged data stays unread
    CMemoryStream source(bytes);
    source.seek(3);
    CUnpackagingStream stream(source, kSize, 1, 4, -1, false);
    EXPECT_EQ(readToEnd(stream, 7), payload);
    EXPECT_EQ(source.position(), static_cast<std::int64_t>(3 + packaged.size()));
}

// Bit 0 marks the last package and bit 1 (0x02) carries the flag, so 0x01 and 0x03 differ in the
// flag only. buildPackaged() sums over the type given, so the CRC matches in all four cases.
TEST(UnpackagingStream, ContinuationFlagIsBitOneOfTheLastTypeUnlessInverted)
{
    struct Case
    {
        std::uint8_t lastType;
        bool invert;
        bool expected;
    };
    const auto cases = std::to_array<Case>(
        {{0x01, false, false}, {0x03, false, true}, {0x01, true, true}, {0x03, true, false}});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lastType) + (c.invert ? " inverted" : ""));
        const Bytes packaged = buildPackaged(pattern(kSize + 1), kSize, 1, 4, c.lastType);
        CMemoryStream source(packaged);
        CUnpackagingStream stream(source, kSize, 1, 4, -1, c.invert);
        // The flag sits in the last package's type byte, so the stream is read to its end before
        // it is asked for.
        readToEnd(stream, 64);
        EXPECT_EQ(stream.continuationFlag(), c.expected);
    }
}

// With header 3 and trailer 7 a full package takes 26 bytes and the last one 3 + 8 + 9 + 7 = 27,
// so a length worked out with the smallest sizes 1 and 4 would come out wrong.
TEST(UnpackagingStream, ReadsLargerRecordedHeaderAndTrailerSizes)
{
    const Bytes payload = pattern(2 * kSize + 9);
    const Bytes packaged = buildPackaged(payload, kSize, 3, 7);
    CMemoryStream source(packaged);
    CUnpackagingStream stream(source, kSize, 3, 7, static_cast<std::int64_t>(packaged.size()),
                              false);
    EXPECT_EQ(stream.length(), static_cast<std::int64_t>(payload.size()));
    EXPECT_EQ(readToEnd(stream, 5), payload);
    // Seeks back from the end to byte 18, the third byte of the second package; 14 bytes of that
    // package and the 9 of the last one remain.
    stream.seek(kSize + 2);
    Bytes rest(payload.size() - kSize - 2);
    ASSERT_EQ(stream.read(rest.data(), static_cast<std::int32_t>(rest.size())),
              static_cast<std::int32_t>(rest.size()));
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), payload.begin() + kSize + 2));
}

// One damaged field per case; the packaged stream is 2 full packages of 16 and
// a last package of 5 (offsets: full packages at 0 and 21, the last at 42, its
// length field at 43, its payload at 51, its CRC at 56; 60 bytes in all).
TEST(UnpackagingStream, RejectsDamagedPackagedStreams)
{
    constexpr std::int64_t kTotal = 60;
    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::int64_t limit; // -2: the damaged stream's own size
        bool skipInstead;   // consume with a null buffer
        korarc::ErrorCode code;
        const char* message;
    };
    // The type bit case flips 0x04 at offset 21, which leaves the last-package bit clear, so the
    // package is still taken as a full one and only the CRC tells. The length field covers 43 to
    // 50: 0x80 in its top byte makes it negative, and 17 in its low byte exceeds the package size
    // of 16. Limit 42 ends exactly after the two full packages, where a last one would have to
    // begin.
    const auto cases = std::to_array<Case>({
        {"payload bit read", [](Bytes& b) { b[30] ^= 0x10; }, -1, false, korarc::ErrorCode::Corrupt,
         "CUnpackagingStream: CRC error."},
        {"type bit read", [](Bytes& b) { b[21] ^= 0x04; }, -1, false, korarc::ErrorCode::Corrupt,
         "CUnpackagingStream: CRC error."},
        {"last payload bit read", [](Bytes& b) { b[52] ^= 0x01; }, kTotal, false,
         korarc::ErrorCode::Corrupt, "CUnpackagingStream: CRC error."},
        {"CRC byte read", [](Bytes& b) { b[57] ^= 0x80; }, kTotal, false,
         korarc::ErrorCode::Corrupt, "CUnpackagingStream: CRC error."},
        {"negative length", [](Bytes& b) { b[50] = 0x80; }, -1, false, korarc::ErrorCode::Corrupt,
         "CUnpackagingStream: last package has invalid size."},
        {"length above S", [](Bytes& b) { b[43] = 17; }, -1, false, korarc::ErrorCode::Corrupt,
         "CUnpackagingStream: last package has invalid size."},
        {"length beyond the limit", [](Bytes&) {}, kTotal - 1, false, korarc::ErrorCode::Corrupt,
         "CUnpackagingStream: last package has invalid size."},
        {"limit beyond the last package", [](Bytes& b) { b.push_back(0); }, -2, false,
         korarc::ErrorCode::Corrupt, "CUnpackagingStream: last package ends too early."},
        {"cut in a full payload", [](Bytes& b) { b.resize(30); }, -1, false,
         korarc::ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream."},
        {"cut in a full payload, skipped", [](Bytes& b) { b.resize(30); }, -1, true,
         korarc::ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream."},
        {"cut in a full CRC", [](Bytes& b) { b.resize(19); }, -1, false,
         korarc::ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream."},
        {"cut before the next type", [](Bytes& b) { b.resize(21); }, -1, false,
         korarc::ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream."},
        {"cut in the length field", [](Bytes& b) { b.resize(47); }, -1, false,
         korarc::ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream."},
        {"cut in the last CRC", [](Bytes& b) { b.resize(58); }, -1, false,
         korarc::ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream."},
        {"limit inside a full package", [](Bytes&) {}, 30, false, korarc::ErrorCode::UnexpectedEnd,
         "CUnpackagingStream: unexpected end of stream."},
        {"no last package within the limit", [](Bytes&) {}, 42, false,
         korarc::ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream."},
        {"limit 0", [](Bytes&) {}, 0, false, korarc::ErrorCode::UnexpectedEnd,
         "CUnpackagingStream: unexpected end of stream."},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packaged = buildPackaged(pattern(37), kSize);
        // The offsets in the cases are valid only for this exact size.
        ASSERT_EQ(static_cast<std::int64_t>(packaged.size()), kTotal);
        c.damage(packaged);
        // Computed after the damage, so the byte added in that case counts towards the limit.
        const std::int64_t limit =
            c.limit == -2 ? static_cast<std::int64_t>(packaged.size()) : c.limit;
        CMemoryStream source(packaged);
        // Constructed outside expectError(): even with limit 0 or a bad length the constructor
        // must not throw, and the error has to come from reading.
        CUnpackagingStream stream(source, kSize, 1, 4, limit, false);
        expectError(
            [&] {
                // 7 does not divide 16, so reads start and end inside packages and cross their
                // boundaries.
                Bytes block(7);
                while (!stream.isEndOfPart()) {
                    // A null buffer makes read() skip the bytes. If the stream reaches its end
                    // without throwing, expectError() records the failure.
                    stream.read(c.skipInstead ? nullptr : block.data(), 7);
                }
            },
            c.code, c.message);
    }
}

// The CRC of a package is checked only if its payload was read in full. Here the first package is
// read, the damaged second one skipped as a whole, and the last one read and checked.
TEST(UnpackagingStream, DamagedBytesSkippedWithoutBufferPassUnchecked)
{
    Bytes packaged = buildPackaged(pattern(37), kSize);
    packaged[30] ^= 0x10; // inside the second full package
    CMemoryStream source(packaged);
    CUnpackagingStream stream(source, kSize, 1, 4, -1, false);
    Bytes first(kSize);
    ASSERT_EQ(stream.read(first.data(), kSize), static_cast<std::int32_t>(kSize));
    EXPECT_EQ(stream.skip(kSize), static_cast<std::int32_t>(kSize));
    Bytes rest(5);
    EXPECT_EQ(stream.read(rest.data(), 5), 5);
    EXPECT_TRUE(stream.isEndOfPart());
}

// Refused are package sizes below 1, a header without room for the type byte, a trailer too short
// for the 4 CRC bytes, sizes of 65, and a package size of INT64_MAX.
TEST(UnpackagingStream, RejectsGeometryItCannotRead)
{
    struct Case
    {
        std::int64_t packageSize;
        std::int32_t headerSize;
        std::int32_t trailerSize;
    };
    const auto cases = std::to_array<Case>({{0, 1, 4},
                                            {-5, 1, 4},
                                            {16, 0, 4},
                                            {16, 1, 3},
                                            {16, 65, 4},
                                            {16, 1, 65},
                                            {INT64_MAX, 1, 4}});
    // The source is empty, so InvalidArgument instead of UnexpectedEnd shows that the geometry is
    // checked before any data is needed.
    CMemoryStream source(Bytes{});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.packageSize) + "/" + std::to_string(c.headerSize) + "/" +
                     std::to_string(c.trailerSize));
        expectError(
            [&] {
                CUnpackagingStream stream(source, c.packageSize, c.headerSize, c.trailerSize, -1,
                                          false);
            },
            korarc::ErrorCode::InvalidArgument, "CUnpackagingStream: invalid package geometry.");
    }
}

// Seeks to every boundary of a payload of two full packages and a partial one,
// then reads the rest with several read sizes; after the seek the packages
// read in full are CRC-checked again.
TEST(UnpackagingStream, SeeksToEveryPackageBoundary)
{
    // 37 ends in a partial package, 32 in a full last one, where the end of the payload is also a
    // package boundary.
    for (const std::size_t payloadSize : {2 * kSize + 5, 2 * kSize}) {
        const Bytes payload = pattern(payloadSize);
        const Bytes packaged = buildPackaged(payload, kSize);
        const auto length = static_cast<std::int64_t>(payloadSize);
        const auto positions =
            std::to_array<std::int64_t>({0, 1, kSize - 1, kSize, kSize + 1, 2 * kSize - 1,
                                         2 * kSize, 2 * kSize + 3, length - 1, length});
        for (const std::int64_t position : positions) {
            // 2 * kSize + 3 = 35 lies beyond the shorter payload of 32.
            if (position > length) {
                continue;
            }
            for (const std::int32_t readSize : kReadSizes) {
                SCOPED_TRACE("payload " + std::to_string(payloadSize) + ", seek to " +
                             std::to_string(position) + ", reads of " + std::to_string(readSize));
                CMemoryStream source(packaged);
                CUnpackagingStream stream(source, kSize, 1, 4,
                                          static_cast<std::int64_t>(packaged.size()), false);
                Bytes head(9);
                // Standing at 9, in the middle of the first package, makes the seeks go backwards
                // for 0 and 1 and forwards for the others.
                stream.read(head.data(), 9); // start from somewhere else
                stream.seek(position);
                EXPECT_EQ(stream.position(), position);
                const Bytes rest = readToEnd(stream, readSize);
                // The form of std::equal with four iterators also compares the lengths, so too few
                // or too many bytes fail without reading past either range.
                EXPECT_TRUE(
                    std::equal(rest.begin(), rest.end(), payload.begin() + position, payload.end()))
                    << "got " << rest.size() << " bytes";
                EXPECT_EQ(static_cast<std::int64_t>(rest.size()), length - position);
            }
        }
    }
}

TEST(UnpackagingStream, ChecksCrcOfPackagesAfterTheOneSoughtInto)
{
    Bytes packaged = buildPackaged(pattern(2 * kSize + 5), kSize);
    packaged[30] ^= 0x01; // second full package
    CMemoryStream source(packaged);
    CUnpackagingStream stream(source, kSize, 1, 4, static_cast<std::int64_t>(packaged.size()),
                              false);
    // Lands inside the intact first package. Reading on then takes in the damaged second one in
    // full, and its CRC fails.
    stream.seek(3);
    expectError([&] { readToEnd(stream, 64); }, korarc::ErrorCode::Corrupt,
                "CUnpackagingStream: CRC error.");

    CMemoryStream again(packaged);
    CUnpackagingStream skipping(again, kSize, 1, 4, static_cast<std::int64_t>(packaged.size()),
                                false);
    skipping.seek(kSize + 1); // the damaged package is partly skipped: unchecked
    // From 17, one byte into the second package, 37 - 17 = 20 bytes remain, which is kSize + 4.
    EXPECT_EQ(readToEnd(skipping, 64).size(), kSize + 4);
}

TEST(UnpackagingStream, RejectsBadSeeks)
{
    const Bytes packaged = buildPackaged(pattern(20), kSize);
    const auto limit = static_cast<std::int64_t>(packaged.size());
    {
        CMemoryStream source(packaged);
        CUnpackagingStream stream(source, kSize, 1, 4, limit, false);
        ASSERT_TRUE(stream.isSeekable());
        // 21 is the first position refused for a payload of 20, since seeking to the length itself
        // is allowed. INT64_MAX checks that working out the package's offset does not overflow
        // before the range is checked.
        for (const std::int64_t position : {std::int64_t{-1}, std::int64_t{21}, INT64_MAX}) {
            SCOPED_TRACE(position);
            expectError([&] { stream.seek(position); }, korarc::ErrorCode::InvalidArgument,
                        "CUnpackagingStream: invalid seek position.");
        }
    }
    {
        CMemoryStream source(packaged);
        CUnpackagingStream stream(source, kSize, 1, 4, -1, false);
        EXPECT_FALSE(stream.isSeekable()) << "payload length unknown";
        // Even position 0 is refused, and as NotSupported, so seekability is checked before the
        // position.
        expectError([&] { stream.seek(0); }, korarc::ErrorCode::NotSupported,
                    "CUnpackagingStream: Seek is not supported");
    }
    {
        CMemoryStream source(packaged);
        // A known limit is not enough: the source below must be seekable as well.
        source.setSeekable(false);
        CUnpackagingStream stream(source, kSize, 1, 4, limit, false);
        EXPECT_FALSE(stream.isSeekable());
        expectError([&] { stream.seek(0); }, korarc::ErrorCode::NotSupported,
                    "CUnpackagingStream: Seek is not supported");
    }
}

TEST(UnpackagingStream, ResetStartsANewPackagedStreamAtTheSourcePosition)
{
    Bytes bytes = buildPackaged(pattern(3), kSize);
    const std::size_t first = bytes.size();
    const Bytes second = buildPackaged(pattern(20), kSize);
    bytes.insert(bytes.end(), second.begin(), second.end());
    CMemoryStream source(bytes);
    // The limit covers the first packaged stream only, 1 + 8 + 3 + 4 = 16 bytes.
    CUnpackagingStream stream(source, kSize, 1, 4, static_cast<std::int64_t>(first), false);
    EXPECT_EQ(readToEnd(stream, 64), pattern(3));
    // Draining the first stream left the source at the start of the second, where reset() begins
    // anew. Only the limit is passed again; the geometry stays as constructed.
    stream.reset(static_cast<std::int64_t>(second.size()));
    EXPECT_FALSE(stream.isEndOfPart());
    EXPECT_EQ(stream.length(), 20);
    // Positions now count from the start of the second stream, not from the start of the source:
    // 17 is one byte into its last package, so the final 3 bytes are left.
    stream.seek(17);
    const Bytes payload = pattern(20);
    EXPECT_EQ(readToEnd(stream, 64), Bytes(payload.begin() + 17, payload.end()));
}

} // namespace
