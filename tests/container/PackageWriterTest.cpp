/*
 * Checks how a payload stream is framed into packages, and the arithmetic that converts between
 * payload and packaged sizes. A caller asks the writer for free space, fills some of it and
 * commits the count, with an end mark on the final commit; a package is finished when it is full
 * or when an end is given. Finished packages have to be collected before free space is requested
 * again, because that discards them. Expected bytes are assembled separately by a helper, and the
 * size functions are checked against fixed values and a brute-force search.
 */
#include "container/PackageWriter.h"

#include "container/ChunkFormat.h"
#include "container/Crc.h"
#include "container/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

namespace {

using korarc::CPackageWriter;
using korarc::PackageEnd;
using Bytes = std::vector<std::uint8_t>;

// Counts 1, 2, 3 and so on, wrapping from 255 to 0, so that lost or swapped neighbouring bytes
// show up in a comparison.
Bytes pattern(std::size_t size)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

// One package laid out field by field, independently of the writer.
Bytes expectedPackage(const std::uint8_t* payload, std::size_t size, int type)
{
    // Bit 0 of the type marks a last package, which carries its payload size as 8 little-endian
    // bytes. Other packages are always full and need no size, so the overhead is 1 + 4 = 5 bytes
    // for them and 1 + 8 + 4 = 13 for a last one.
    Bytes package{static_cast<std::uint8_t>(type)};
    if ((type & 1) != 0) {
        for (int i = 0; i < 8; ++i) {
            package.push_back(
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(size) >> (8 * i)));
        }
    }
    package.insert(package.end(), payload, payload + size);
    // The checksum covers everything before it: type, size field if present, and payload.
    const std::uint32_t crc = korarc::crc32Update(0, package.data(), package.size());
    for (int i = 0; i < 4; ++i) {
        package.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    }
    return package;
}

// Feeds payload through the writer in commits of at most `step` bytes, the
// last commit carrying `end`, and collects the packages.
Bytes packageWithWriter(const Bytes& payload, std::int64_t packageSize, std::size_t step,
                        PackageEnd end = PackageEnd::EndOfStream)
{
    CPackageWriter writer(packageSize);
    Bytes out;
    std::size_t done = 0;
    // The body runs at least once because an empty payload still needs a commit that carries the
    // end.
    do {
        auto space = writer.freeSpace();
        // The remaining space caps the count too, so a commit never crosses a package boundary: 9
        // bytes with package size 8 and step 100 go in as 8 and 1.
        const std::size_t count = std::min({step, space.size(), payload.size() - done});
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(done), count, space.begin());
        done += count;
        writer.commit(count, done == payload.size() ? end : PackageEnd::None);
        if (writer.hasFinishedPackage()) {
            const auto package = writer.finishedPackage();
            out.insert(out.end(), package.begin(), package.end());
        }
    } while (!writer.isLast());
    return out;
}

TEST(PackageWriter, LaysOutFullAndLastPackagesWhateverTheCommitSizes)
{
    constexpr std::int64_t kSize = 8;
    struct Case
    {
        const char* name;
        std::size_t payloadSize;
    };
    const auto cases = std::to_array<Case>({
        {"empty", 0},
        {"one byte", 1},
        {"S-1", 7},
        {"S", 8},
        {"S+1", 9},
        {"2S", 16},
        {"2S+3", 19},
    });
    for (const Case& c : cases) {
        const Bytes payload = pattern(c.payloadSize);
        Bytes expected;
        std::size_t done = 0;
        // Strictly greater, so a payload ending on a boundary puts its final full block in the
        // last package. With size 8, 16 bytes become 8 + 8 with no empty package after them, and
        // 19 become 8 + 8 + 3, or 13 + 13 + 16 = 42 packaged bytes.
        while (payload.size() - done > kSize) {
            const Bytes full = expectedPackage(payload.data() + done, kSize, 0x00);
            expected.insert(expected.end(), full.begin(), full.end());
            done += kSize;
        }
        const Bytes last = expectedPackage(payload.data() + done, payload.size() - done, 0x01);
        expected.insert(expected.end(), last.begin(), last.end());
        for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{100}}) {
            SCOPED_TRACE(std::string(c.name) + ", commits of " + std::to_string(step));
            EXPECT_EQ(packageWithWriter(payload, kSize, step), expected);
            EXPECT_EQ(static_cast<std::int64_t>(expected.size()),
                      korarc::packagedSize(static_cast<std::int64_t>(c.payloadSize), kSize));
        }
    }
}

TEST(PackageWriter, EmptyStreamIsOneThirteenBytePackage)
{
    const Bytes out = packageWithWriter({}, 65536, 1);
    // Asserted, since the reads below go up to offset 12: type at 0, size at 1 to 8, checksum at 9
    // to 12.
    ASSERT_EQ(out.size(), 13U);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(korarc::getI64(out.data() + 1), 0);
    EXPECT_EQ(korarc::getU32(out.data() + 9), korarc::crc32Update(0, out.data(), 9));
}

TEST(PackageWriter, PayloadOfExactlySWithEndIsOneLastPackage)
{
    const Bytes out = packageWithWriter(pattern(16), 16, 16);
    ASSERT_EQ(out.size(), 16U + 13U);
    EXPECT_EQ(out[0], 0x01);
    EXPECT_EQ(korarc::getI64(out.data() + 1), 16);
}

TEST(PackageWriter, FullPackageCommittedWithoutEndIsFollowedByAnEmptyLastPackage)
{
    CPackageWriter writer(4);
    auto space = writer.freeSpace();
    ASSERT_EQ(space.size(), 4U);
    std::fill(space.begin(), space.end(), std::uint8_t{0xAB});
    // Filling the package finishes it even without an end mark. It is already framed as a full
    // package, so an end that comes later needs a package of its own.
    writer.commit(4);
    ASSERT_TRUE(writer.hasFinishedPackage());
    EXPECT_FALSE(writer.isLast());
    EXPECT_EQ(writer.finishedPackage().size(), 4U + 5U);

    EXPECT_EQ(writer.freeSpace().size(), 4U) << "a finished package is discarded";
    writer.commit(0, PackageEnd::EndOfStream);
    ASSERT_TRUE(writer.isLast());
    const auto last = writer.finishedPackage();
    EXPECT_EQ(Bytes(last.begin(), last.end()), expectedPackage(nullptr, 0, 0x01));
}

TEST(PackageWriter, EndOfPartMarksTheLastPackageAsContinued)
{
    const Bytes payload = pattern(5);
    EXPECT_EQ(packageWithWriter(payload, 4, 4, PackageEnd::EndOfPart), [&] {
        Bytes expected = expectedPackage(payload.data(), 4, 0x00);
        // Type 0x03 is the last-package bit plus bit 1, which EndOfPart sets in addition.
        const Bytes last = expectedPackage(payload.data() + 4, 1, 0x03);
        expected.insert(expected.end(), last.begin(), last.end());
        return expected;
    }());
}

TEST(PackageWriter, ResetDropsThePackageBeingAssembled)
{
    CPackageWriter writer(8);
    writer.freeSpace()[0] = 0x55;
    writer.commit(1);
    writer.reset();
    EXPECT_FALSE(writer.hasFinishedPackage());
    EXPECT_EQ(writer.freeSpace().size(), 8U);
    writer.commit(0, PackageEnd::EndOfStream);
    // 13 bytes means an empty payload; had the byte committed before reset() survived, the package
    // would have 14.
    EXPECT_EQ(writer.finishedPackage().size(), 13U);
}

TEST(PackageWriter, RejectsPackageSizeBelowOne)
{
    // The third value, 2 to the power of 40, is positive, so the constructor enforces an upper
    // limit as well.
    for (const std::int64_t size : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(size);
        try {
            CPackageWriter writer(size);
            FAIL() << "no error";
        } catch (const korarc::CError& error) {
            EXPECT_EQ(error.errorCode(), korarc::ErrorCode::InvalidArgument);
            EXPECT_EQ(error.message(), "CPackageWriter: invalid package size.");
        }
    }
}

TEST(PackageSize, FollowsTheFramingFormula)
{
    struct Case
    {
        std::int64_t payload;
        std::int64_t packageSize;
        std::int64_t packaged;
    };
    // For n packages the packaged size is the payload + 5 * (n - 1) + 13, where an empty payload
    // counts as one package. 131072 bytes at 65536 make two: 131072 + 5 + 13 = 131090.
    const auto cases = std::to_array<Case>({
        {0, 65536, 13},
        {1, 65536, 14},
        {65536, 65536, 65549},
        {65537, 65536, 65536 + 5 + 1 + 13},
        {131072, 65536, 131090},
        {10, 1, 10 * 5 + 10 + 8},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(korarc::packagedSize(c.payload, c.packageSize), c.packaged);
        EXPECT_EQ(korarc::maxPayloadSize(c.packaged, c.packageSize), c.payload);
    }
    EXPECT_EQ(korarc::packagedSize(-1, 16), -1);
    EXPECT_EQ(korarc::packagedSize(1, 0), -1);
    EXPECT_EQ(korarc::packagedSize(INT64_MAX - 8, 1), -1) << "overflow is reported, not wrapped";
}

// The payload derived from a byte count must be the largest one whose packaged
// form fits, for every count, including those no packaged stream has.
TEST(PackageSize, MaxPayloadIsTheLargestThatFits)
{
    for (const std::int64_t packageSize : {1, 3, 4, 7}) {
        for (std::int64_t total = 0; total < 120; ++total) {
            // Stays 0 for totals below 13, where not even an empty stream fits, so
            // maxPayloadSize() has to return 0 there and not -1. With package size 4, a payload of
            // 4 takes 17 bytes and one of 5 takes 23, so totals 17 to 22 all give 4.
            std::int64_t largest = 0;
            // Packaging adds at least 13 bytes, so payloads up to 199 reach well past the largest
            // total of 119.
            for (std::int64_t payload = 0; payload < 200; ++payload) {
                if (korarc::packagedSize(payload, packageSize) <= total) {
                    largest = payload;
                }
            }
            SCOPED_TRACE("S=" + std::to_string(packageSize) + " T=" + std::to_string(total));
            EXPECT_EQ(korarc::maxPayloadSize(total, packageSize), largest);
        }
    }
    EXPECT_EQ(korarc::maxPayloadSize(-1, 16), -1);
    EXPECT_EQ(korarc::maxPayloadSize(100, 0), -1);
    EXPECT_GT(korarc::maxPayloadSize(INT64_MAX, 65536), 0);
}

} // namespace
