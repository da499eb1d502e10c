/*
 * Drives CArchivingStream over in-memory items and checks the bytes, planned lengths, errors and
 * progress it yields. A test fills an ItemSet, hands its list and two compressors (one for the
 * groups, one for the indexes) to a stream, begins a part and reads it to its end. The bytes are
 * then taken apart from the outside in: splitChunks gives the chunks of the part, splitGroups the
 * groups inside ARCD, XOR decoding or inflating the plain group stream, and splitInner the item
 * records and data in it. As an argument, a part length of -1 sets no limit; as a result, it means
 * the length is not known.
 */
#include "container/ArchivingStream.h"

#include "testing/ArchiveTestSource.h"

#include "container/ArchiveItemRecord.h"
#include "container/ParallelZLibCompressor.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "tests/container/ArchiveTestSupport.h"
#include "tests/support/ExpectCError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using korarc::CArchiveItemList;
using korarc::CArchivingStream;
using korarc::CXorCompressor;
using korarc::CZLibCompressor;
using zelt::test::CMemoryArchiveItem;
using zelt::test::expectCError;
using namespace zelt::test::archive;

constexpr std::int32_t kFile = korarc::kItemTypeFile;
constexpr std::int32_t kFolder = korarc::kItemTypeFolder;

// The archive header fields read straight from ARCH/ARCT contents.
struct ParsedHeader
{
    std::string groupMethod;
    std::string indexMethod;
    std::uint64_t id = 0;
    std::int32_t partIndex = 0;
    // ARCH comes first in the part and holds -1 here; ARCT has the same layout and carries the
    // real count.
    std::int32_t partCount = 0;
    std::uint64_t groupPackageSize = 0;
    std::uint32_t groupHeader = 0;
    std::uint32_t groupTrailer = 0;
    std::uint64_t itemPackageSize = 0;
    std::uint32_t itemHeader = 0;
    std::uint32_t itemTrailer = 0;
    // Like partCount, -1 in ARCH and filled in only by ARCT.
    std::int32_t indexStartPart = 0;
};

// Reads two length-prefixed strings, then a fixed block of 52 bytes. With "xor" as both methods
// the strings take 7 bytes each, so the whole header is 7 + 7 + 52 = 66 bytes.
ParsedHeader parseHeader(const Bytes& contents)
{
    ParsedHeader header;
    std::size_t at = 0;
    // Each call moves `at` past the string it returns, so the two calls below must stay in the
    // order of the fields.
    const auto string = [&] {
        const std::uint32_t length = korarc::getU32(contents.data() + at);
        std::string text(reinterpret_cast<const char*>(contents.data() + at + 4), length);
        at += 4 + length;
        return text;
    };
    header.groupMethod = string();
    header.indexMethod = string();
    // Checks that the fixed fields fill the rest exactly, so a field added to or dropped from the
    // format shows up here. EXPECT is used because gtest's ASSERT macros need a function that
    // returns void.
    EXPECT_EQ(contents.size() - at, 52U);
    header.id = korarc::getU64(contents.data() + at);
    header.partIndex = korarc::getI32(contents.data() + at + 8);
    header.partCount = korarc::getI32(contents.data() + at + 12);
    header.groupPackageSize = korarc::getU64(contents.data() + at + 16);
    header.groupHeader = korarc::getU32(contents.data() + at + 24);
    header.groupTrailer = korarc::getU32(contents.data() + at + 28);
    header.itemPackageSize = korarc::getU64(contents.data() + at + 32);
    header.itemHeader = korarc::getU32(contents.data() + at + 40);
    header.itemTrailer = korarc::getU32(contents.data() + at + 44);
    header.indexStartPart = korarc::getI32(contents.data() + at + 48);
    return header;
}

// Reduces chunks to their ids so that one comparison checks presence, order and absence of extras.
std::vector<std::string> ids(const std::vector<RawChunk>& chunks)
{
    std::vector<std::string> out;
    for (const RawChunk& chunk : chunks) {
        out.push_back(chunk.id);
    }
    return out;
}

// The order matters beyond the comparison: the tests pick chunks by position, with 1 for the
// groups, 2 for the part's index, 3 for the global index and 4 for the trailer.
const std::vector<std::string> kPartLayout{"ARCH", "ARCD", "ARCI", "ARGI", "ARCT"};

TEST(ArchivingStream, WritesAnEmptyArchiveAsHeaderEndCodeIndexesAndTrailer)
{
    ItemSet set;
    CXorCompressor group;
    CXorCompressor index;
    CArchivingStream stream(false, set.list, group, index);
    const Bytes bytes = produce(stream);

    const std::vector<RawChunk> chunks = splitChunks(bytes);
    ASSERT_EQ(ids(chunks), kPartLayout);
    const ParsedHeader arch = parseHeader(chunks[0].contents);
    EXPECT_EQ(arch.groupMethod, "xor");
    EXPECT_EQ(arch.indexMethod, "xor");
    EXPECT_NE(arch.id, 0U);
    EXPECT_EQ(arch.id, stream.archiveId());
    EXPECT_EQ(arch.partIndex, 0);
    // The header goes out before the end is reached, so the part count and the start of the index
    // are still open; the trailer below has 1 and 0 in their place.
    EXPECT_EQ(arch.partCount, -1);
    EXPECT_EQ(arch.groupPackageSize, 65536U);
    EXPECT_EQ(arch.groupHeader, 1U);
    EXPECT_EQ(arch.groupTrailer, 4U);
    EXPECT_EQ(arch.itemPackageSize, 65536U);
    EXPECT_EQ(arch.itemHeader, 1U);
    EXPECT_EQ(arch.itemTrailer, 4U);
    EXPECT_EQ(arch.indexStartPart, -1);
    const ParsedHeader arct = parseHeader(chunks[4].contents);
    EXPECT_EQ(arct.id, arch.id);
    EXPECT_EQ(arct.partCount, 1);
    EXPECT_EQ(arct.indexStartPart, 0);
    // The trailer differs from the header in values but not in size, since both hold the same
    // method names and the same fixed fields.
    EXPECT_EQ(chunks[0].contents.size(), chunks[4].contents.size());

    // ARCD: header length unknown, contents just the end code (no group).
    EXPECT_EQ(chunks[1].headerLength, -1);
    EXPECT_EQ(chunks[1].contents, Bytes(8, 0));
    // The indexes: one empty packaged stream each; ARGI with its piece fields.
    const Bytes emptyStream = packaged({});
    // One empty packaged stream is 13 bytes: 8 of its own plus the 1-byte header and 4-byte
    // trailer of its single package.
    EXPECT_EQ(chunks[2].headerLength, 13);
    EXPECT_EQ(chunks[2].contents, emptyStream);
    Bytes argi;
    appendLe(argi, 0, 4);
    appendLe(argi, 0xFFFFFFFF, 4);
    argi.insert(argi.end(), emptyStream.begin(), emptyStream.end());
    appendLe(argi, 0, 4);
    appendLe(argi, 1, 4);
    EXPECT_EQ(chunks[3].contents, argi);
    // An archive without items is the smallest part there is, which is what minPartLength has to
    // report.
    EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), stream.minPartLength());
}

TEST(ArchivingStream, WritesAnEmptyFileAsRecordAndOneEmptyPackage)
{
    ItemSet set;
    CMemoryArchiveItem& item = set.add(kFile, "dir\\empty.txt");
    // Three different values, so that times written in the wrong order would change the record.
    item.setTimes(11, 22, 33);
    korarc::addStandardAttributes(item.mutableAttributes(), {korarc::kAttributeNormal, {}});
    CXorCompressor group;
    CXorCompressor index;
    CArchivingStream stream(false, set.list, group, index);
    const Bytes bytes = produce(stream);
    // The size 0 is enough to write the item; its data stream is not opened.
    EXPECT_EQ(item.streamsCreated(), 0);

    const std::vector<RawChunk> chunks = splitChunks(bytes);
    ASSERT_EQ(ids(chunks), kPartLayout);
    const std::vector<Bytes> groups = splitGroups(chunks[1].contents);
    ASSERT_EQ(groups.size(), 1U);
    const std::vector<InnerChunk> inner = splitInner(xorDecode(groups[0]));
    ASSERT_EQ(inner.size(), 2U);
    EXPECT_EQ(inner[0].id, "ARIT");
    EXPECT_EQ(inner[1].id, "ARId");
    EXPECT_EQ(inner[1].headerLength, -1);
    EXPECT_TRUE(inner[1].contents.empty());
    // A chunk costs 36 bytes around its contents, and the empty data still takes one 13-byte
    // packaged stream. The record here has 113 bytes, so the group stream is 113 + 36 + 13 + 36 =
    // 198 bytes long.
    EXPECT_EQ(groups[0].size(), inner[0].contents.size() + 36 + 13 + 36);

    // The expected record is built by hand, field by field in little-endian order, instead of
    // through the record class, so a change to the on-disk format cannot pass unnoticed.
    Bytes record;
    appendLe(record, 1, 4);
    appendString(record, "dir\\empty.txt");
    appendLe(record, 11, 8);
    appendLe(record, 22, 8);
    appendLe(record, 33, 8);
    appendLe(record, 0, 4);  // first part
    appendLe(record, 16, 8); // group offset: behind ARCD's header
    appendLe(record, 0, 8);  // offset in group
    appendLe(record, 0, 8);  // data offset
    appendLe(record, 0xFFFFFFFFFFFFFFFF, 8);
    appendLe(record, 0, 8); // size
    appendLe(record, 1, 4);
    // One attribute entry: an 8-byte id, the length of its payload (8), and the payload as two
    // 4-byte fields.
    record.insert(record.end(), {'S', 't', 'n', 'd', 'W', 'i', 'n', 'd'});
    appendLe(record, 8, 4);
    appendLe(record, 0x80, 4);
    appendLe(record, 0xFFFFFFFF, 4);
    EXPECT_EQ(inner[0].contents, record);

    // Both indexes hold the same record, and only that.
    std::size_t at = 0;
    const std::vector<InnerChunk> partIndex =
        splitInner(xorDecode(unpackage(chunks[2].contents, at)));
    ASSERT_EQ(partIndex.size(), 1U);
    EXPECT_EQ(partIndex[0].contents, record);
    // ARGI has two 4-byte fields in front of its packaged stream, so unpacking starts at byte 8
    // here and at 0 for ARCI.
    at = 8;
    const std::vector<InnerChunk> globalIndex =
        splitInner(xorDecode(unpackage(chunks[3].contents, at)));
    ASSERT_EQ(globalIndex.size(), 1U);
    EXPECT_EQ(globalIndex[0].contents, record);
}

TEST(ArchivingStream, NeverAsksFoldersOrEmptyFilesForAStream)
{
    // The references are read after further items were added, so ItemSet has to keep its items at
    // fixed addresses.
    ItemSet set;
    const CMemoryArchiveItem& folder = set.add(kFolder, "dir");
    const CMemoryArchiveItem& empty = set.add(kFile, "dir\\empty");
    const CMemoryArchiveItem& full = set.add(kFile, "dir\\full", Bytes(3, 7));
    CXorCompressor group;
    CXorCompressor index;
    CArchivingStream stream(false, set.list, group, index);
    produce(stream);
    EXPECT_EQ(folder.streamsCreated(), 0);
    EXPECT_EQ(empty.streamsCreated(), 0);
    // The one item with data is opened exactly once, which also rules out a separate pass to
    // measure it.
    EXPECT_EQ(full.streamsCreated(), 1);
}

// Item sets for the length plan; each entry is {type, name, size}.
struct PlannedItem
{
    std::int32_t type;
    std::string name;
    std::size_t size;
};

// One row of the length plan. The last three members default to the usual sizes, so a row names
// them only when it tests other ones, in the order in which the constructor takes them.
struct LengthCase
{
    const char* name;
    std::vector<PlannedItem> items;
    std::uint64_t groupLimit = CArchivingStream::kGroupInputLimit;
    std::int64_t groupPackage = 65536;
    std::int64_t itemPackage = 65536;
};

// The rows sit around the points where the layout changes: one byte either side of a 65536-byte
// package, data past the group limit, no data at all, and packages so small that their overhead
// outweighs the contents.
std::vector<LengthCase> lengthCases()
{
    constexpr std::size_t kMiB = 1024 * 1024;
    return {
        {"empty archive", {}},
        {"empty file", {{kFile, "e", 0}}},
        {"one byte", {{kFile, "b", 1}}},
        {"65535 bytes", {{kFile, "x", 65535}}},
        {"65536 bytes", {{kFile, "x", 65536}}},
        {"65537 bytes", {{kFile, "x", 65537}}},
        {"8 MiB + 1 byte", {{kFile, "big", 8 * kMiB + 1}}},
        {"8 MiB + 1 in several items across groups",
         {{kFile, "a", 3 * kMiB}, {kFile, "b", 5 * kMiB}, {kFile, "c", 1}, {kFile, "d", 0}}},
        {"folders", {{kFolder, "d", 0}, {kFolder, "d\\e", 0}, {kFile, "d\\e\\f", 10}}},
        {"long names", {{kFile, std::string(5000, 'n'), 3}, {kFolder, std::string(70000, 'm'), 0}}},
        {"small group limit", {{kFile, "a", 300}, {kFile, "b", 800}, {kFile, "c", 1}}, 1000},
        {"group limit 0: one item per group", {{kFile, "a", 5}, {kFolder, "b", 0}}, 0},
        {"tiny packages",
         {{kFile, "a", 1000}, {kFile, "b", 64}, {kFolder, "c", 0}},
         CArchivingStream::kGroupInputLimit,
         1,
         2},
        // With a "PosixMod" entry the record of "p" is a 141-byte chunk; these
        // sizes make the group stream exactly one and two packages long.
        {"group stream of exactly one package", {{kFile, "p", 65346}}},
        {"group stream of exactly two packages", {{kFile, "p", 130877}}},
    };
}

// XOR output is as long as its input, so the length of the part follows from names, attributes and
// reported sizes alone. The test takes the planned length first and then compares it with the
// bytes really read.
TEST(ArchivingStream, PlansTheExactLengthOfXorArchivesWithoutReadingData)
{
    for (const LengthCase& c : lengthCases()) {
        SCOPED_TRACE(c.name);
        ItemSet set;
        for (const PlannedItem& planned : c.items) {
            CMemoryArchiveItem& item = set.add(planned.type, planned.name, noise(planned.size));
            // The attributes enlarge each record, so the plan has to count them as well as the
            // names.
            korarc::addPosixAttributes(item.mutableAttributes(), {0640, 1, 2});
        }
        CXorCompressor group;
        CXorCompressor index;
        CArchivingStream stream(false, set.list, group, index, c.groupLimit, c.groupPackage,
                                c.itemPackage);
        // Must be asked before beginPart: the plan covers what is still to be written, and after
        // the part it drops to 0.
        const std::int64_t planned = stream.partLengthFor(-1);
        std::int32_t count = 0;
        EXPECT_EQ(stream.remainingFit(-1, &count), planned);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(stream.length(), -1) << "no part yet";
        stream.beginPart(-1);
        EXPECT_EQ(stream.length(), planned);
        // Has to stand before the read loop, because reading opens the items' streams.
        for (const auto& item : set.items) {
            EXPECT_EQ(item->streamsCreated(), 0) << "planning reads no data";
        }
        Bytes bytes;
        // 4099 does not divide 65536, so the reads do not line up with the packages and a block
        // can end anywhere inside one.
        Bytes block(4099);
        while (!stream.isEndOfPart()) {
            const std::int32_t got =
                stream.read(block.data(), static_cast<std::int32_t>(block.size()));
            bytes.insert(bytes.end(), block.begin(), block.begin() + got);
        }
        EXPECT_EQ(static_cast<std::int64_t>(bytes.size()), planned);
        EXPECT_EQ(stream.position(), planned);
        EXPECT_EQ(stream.totalPosition(), planned);
        // With everything written nothing remains to fit, so the answer is 0 and not -1.
        EXPECT_EQ(stream.remainingFit(-1, nullptr), 0);
        EXPECT_EQ(ids(splitChunks(bytes)), kPartLayout);
    }
}

// The size of zlib output depends on the data, so one zlib compressor, in either place, is enough
// to make the length unknown. Callers get -1 then and have to read to the end to learn it.
TEST(ArchivingStream, LeavesTheLengthOpenWhenItDependsOnTheData)
{
    ItemSet set;
    set.add(kFile, "a", Bytes(100, 1));
    CXorCompressor xorGroup;
    CXorCompressor xorIndex;
    CZLibCompressor zlibGroup;
    CZLibCompressor zlibIndex;
    struct Case
    {
        const char* name;
        korarc::CCompressor& group;
        korarc::CCompressor& index;
    };
    // Each row swaps in zlib at a different place. The streams are dropped after beginPart and the
    // same compressors serve the next one, so a compressor must be able to start over.
    const Case cases[] = {{"zlib groups", zlibGroup, xorIndex},
                          {"zlib index", xorGroup, zlibIndex},
                          {"zlib", zlibGroup, zlibIndex}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CArchivingStream stream(false, set.list, c.group, c.index);
        EXPECT_EQ(stream.partLengthFor(-1), -1);
        stream.beginPart(-1);
        EXPECT_EQ(stream.length(), -1);
    }
    // Both compressors are XOR again, so the reported size of -1 is the sole reason for the open
    // length. The item is added only now because it would hide the effect of zlib in the rows
    // above.
    CMemoryArchiveItem& unknown = set.add(kFile, "unknown", Bytes(10, 2));
    unknown.setReportedSize(-1);
    CArchivingStream stream(false, set.list, xorGroup, xorIndex);
    stream.beginPart(-1);
    EXPECT_EQ(stream.length(), -1);
}

// An item is not split between groups: the limit is looked at after a whole item, so a group may
// run far past it, as the 5000-byte item does with a limit of 1000.
TEST(ArchivingStream, EndsGroupsOnlyBetweenItemsOnceTheLimitIsReached)
{
    ItemSet set;
    const std::size_t sizes[] = {300, 800, 1, 5000, 1, 0};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        set.add(kFile, "item" + std::to_string(i), noise(sizes[i], static_cast<std::uint32_t>(i)));
    }
    CXorCompressor group;
    CXorCompressor index;
    CArchivingStream stream(false, set.list, group, index, 1000);
    const std::vector<RawChunk> chunks = splitChunks(produce(stream));
    const std::vector<Bytes> groups = splitGroups(chunks[1].contents);

    // 300 + 800 reach 1000; 1 + 5000 reach it again; the rest fits.
    const std::vector<std::vector<std::string>> expected{
        {"item0", "item1"}, {"item2", "item3"}, {"item4", "item5"}};
    ASSERT_EQ(groups.size(), expected.size());
    // The first group starts at 16, behind ARCD's header; each group then takes 8 bytes besides
    // its packaged stream, which the end of the loop adds.
    std::int64_t groupOffset = 16;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE(g);
        std::vector<std::string> names;
        for (const InnerChunk& inner : splitInner(xorDecode(groups[g]))) {
            if (inner.id != "ARIT") {
                continue;
            }
            const std::uint32_t nameLength = korarc::getU32(inner.contents.data() + 4);
            names.emplace_back(reinterpret_cast<const char*>(inner.contents.data() + 8),
                               nameLength);
            // Skips a 4-byte field, the 4-byte name length, the name and three 8-byte times. What
            // follows is the part number (4 bytes), the group offset at 4 and the offset in the
            // group at 12.
            const std::uint8_t* placement = inner.contents.data() + 8 + nameLength + 24;
            EXPECT_EQ(korarc::getI64(placement + 4), groupOffset) << "group offset";
            // The offset counts in the decoded group stream and points at the start of the
            // record's chunk, so a reader can find the item after decoding the group.
            EXPECT_EQ(korarc::getI64(placement + 12), static_cast<std::int64_t>(inner.offset))
                << "offset in group";
        }
        EXPECT_EQ(names, expected[g]);
        groupOffset += 8 + static_cast<std::int64_t>(packaged(groups[g]).size());
    }
}

TEST(ArchivingStream, FlushesTheGroupCompressorAtEveryInterval)
{
    ItemSet set;
    // The data alone is 1000 bytes longer than three intervals, so three flush points are due
    // whatever the record and packaging add.
    set.add(kFile, "text", text(3 * 524288 + 1000));
    CZLibCompressor group;
    CZLibCompressor index;
    CArchivingStream stream(false, set.list, group, index);
    const std::vector<RawChunk> chunks = splitChunks(produce(stream));
    const std::vector<Bytes> groups = splitGroups(chunks[1].contents);
    ASSERT_EQ(groups.size(), 1U);
    const std::set<std::size_t> points = syncPoints(groups[0]);
    for (std::size_t k = 1; k <= 3; ++k) {
        EXPECT_TRUE(points.count(k * 524288) == 1) << "no sync flush after " << k << " intervals";
    }
}

// Groups deflated in parallel have the structure of those deflated on one
// thread: a group ends between items once 8 MiB went in, each group is one
// zlib stream with a sync flush after every 512 KiB of input, and the items'
// data comes back.
TEST(ArchivingStream, ParallelGroupsKeepTheirLimitAndFlushPoints)
{
    constexpr std::size_t kMiB = 1024 * 1024;
    ItemSet set;
    // The 5 MiB of "a" stay below the limit; "b" takes the group to just over 9 MiB, and it ends
    // there. So "c" opens the second group.
    set.add(kFile, "a", text(5 * kMiB));
    set.add(kFile, "b", text(4 * kMiB + 3));
    set.add(kFile, "c", noise(kMiB + 7));
    struct Case
    {
        const char* name;
        // A factory rather than an object, so each row starts with a fresh compressor.
        std::function<std::unique_ptr<korarc::CCompressor>()> make;
    };
    const Case cases[] = {
        {"one thread, zlib", [] { return std::make_unique<CZLibCompressor>(); }},
        {"parallel, 1 thread", [] { return std::make_unique<korarc::CParallelZLibCompressor>(1); }},
        {"parallel, 3 threads",
         [] { return std::make_unique<korarc::CParallelZLibCompressor>(3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto group = c.make();
        CZLibCompressor index;
        CArchivingStream stream(false, set.list, *group, index);
        const std::vector<RawChunk> chunks = splitChunks(produce(stream));
        const std::vector<Bytes> groups = splitGroups(chunks[1].contents);
        ASSERT_EQ(groups.size(), 2U);
        const std::vector<std::vector<std::string>> names{{"a", "b"}, {"c"}};
        // Runs on across the groups because set.data is indexed over the whole set; reset per
        // group, it would compare "c" with the data of "a".
        std::size_t items = 0; // records seen so far, in all groups
        for (std::size_t g = 0; g < groups.size(); ++g) {
            SCOPED_TRACE(g);
            const std::optional<Bytes> whole = inflatedWhole(groups[g]);
            ASSERT_TRUE(whole) << "not one whole zlib stream, or bytes after its end";
            const Bytes& plain = *whole;
            std::vector<std::string> found;
            for (const InnerChunk& inner : splitInner(plain)) {
                if (inner.id == "ARIT") {
                    const std::uint32_t nameLength = korarc::getU32(inner.contents.data() + 4);
                    found.emplace_back(reinterpret_cast<const char*>(inner.contents.data() + 8),
                                       nameLength);
                    ++items;
                } else if (inner.id == "ARId") {
                    ASSERT_GT(items, 0U);
                    // A record comes before its data, so the counter already includes this item
                    // and its index is one less.
                    EXPECT_TRUE(inner.contents == set.data[items - 1]) << "data of item " << items;
                }
            }
            EXPECT_EQ(found, names[g]);
            const std::set<std::size_t> points = syncPoints(groups[g]);
            // The positions count plain bytes, records and packaging included. The first group is
            // a little over 9 MiB, which makes 18 points; the second a little over 1 MiB, which
            // makes 2. The end of the group is left out, as a flush is due only where more input
            // follows.
            for (std::size_t at = 524288; at < plain.size(); at += 524288) {
                EXPECT_EQ(points.count(at), 1U) << "no sync flush after " << at << " bytes";
            }
        }
    }
}

// The size goes into the record before the data is read, so data of another length has to stop the
// archive. Too little gives UnexpectedEnd and too much gives Corrupt, with the same message.
TEST(ArchivingStream, RefusesItemsWhoseDataDisagreesWithTheirSize)
{
    struct Case
    {
        const char* name;
        // The three sizes are set apart on purpose: what the item reports, how many bytes it has,
        // and what its opened stream claims. A false claim can be caught only by reading the data,
        // a true one by comparing lengths.
        std::int64_t reportedSize;
        std::size_t actualSize;
        std::int64_t streamLength;
        korarc::ErrorCode code;
    };
    const Case cases[] = {
        {"data ends early, stream claims the size", 100000, 70000, 100000,
         korarc::ErrorCode::UnexpectedEnd},
        {"data goes on, stream claims the size", 100000, 100001, 100000,
         korarc::ErrorCode::Corrupt},
        {"stream knows it is shorter", 100000, 50, 50, korarc::ErrorCode::UnexpectedEnd},
        {"stream knows it is longer", 100, 150, 150, korarc::ErrorCode::Corrupt},
        {"one byte short in the last package", 65537, 65536, 65537,
         korarc::ErrorCode::UnexpectedEnd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ItemSet set;
        // A sound item goes first, so the error arises in the middle of a group and not at the
        // start of the stream.
        set.add(kFile, "ok", Bytes(10, 1));
        CMemoryArchiveItem& liar = set.add(kFile, "liar", noise(c.actualSize));
        liar.setReportedSize(c.reportedSize);
        liar.setStreamLength(c.streamLength);
        CXorCompressor group;
        CXorCompressor index;
        CArchivingStream stream(false, set.list, group, index);
        expectCError([&] { produce(stream); }, c.code,
                     "CArchivingStream: item size changed while reading.");
    }
}

// The steps build on each other with one stream: the refused calls must leave it unchanged, or the
// later beginPart(-1) and the reads after it would fail.
TEST(ArchivingStream, EnforcesItsCallingOrder)
{
    ItemSet set;
    set.add(kFile, "a", Bytes(70000, 3));
    CXorCompressor group;
    CXorCompressor index;
    CArchivingStream stream(false, set.list, group, index);
    Bytes buffer(16);
    expectCError([&] { stream.read(buffer.data(), 16); }, korarc::ErrorCode::WrongState,
                 "CArchivingStream: part not begun.");
    expectCError([&] { stream.seek(0); }, korarc::ErrorCode::NotSupported,
                 "CArchivingStream:: Seek is not supported");
    // One byte below the minimum is refused by both calls, whatever the items are.
    const std::int64_t minimum = stream.minPartLength();
    expectCError([&] { stream.beginPart(minimum - 1); }, korarc::ErrorCode::InvalidArgument,
                 "CArchivingStream: max part length is too small.");
    expectCError([&] { stream.remainingFit(minimum - 1, nullptr); },
                 korarc::ErrorCode::InvalidArgument,
                 "CArchivingStream: max part size is too small.");
    // The part does not fit in the smallest one: items are never split.
    EXPECT_EQ(stream.remainingFit(minimum, nullptr), -1);
    expectCError([&] { stream.beginPart(minimum); }, korarc::ErrorCode::InvalidArgument,
                 "CArchivingStream: max part length is too small.");

    stream.beginPart(-1);
    EXPECT_EQ(stream.partIndex(), 0);
    EXPECT_EQ(stream.read(buffer.data(), 16), 16);
    expectCError([&] { stream.beginPart(-1); }, korarc::ErrorCode::WrongState,
                 "CArchivingStream: end of part not yet reached.");
    while (!stream.isEndOfPart()) {
        // A null buffer discards the bytes but still moves the stream on.
        stream.read(nullptr, 1000);
    }
    EXPECT_TRUE(stream.isEndOfStream());
    // Past the end read returns 0 and does not throw, unlike read before beginPart.
    EXPECT_EQ(stream.read(buffer.data(), 16), 0);
    expectCError([&] { stream.beginPart(-1); }, korarc::ErrorCode::EndOfStream,
                 "CArchivingStream: end of stream.");
}

TEST(ArchivingStream, StopsAPartThatOutgrowsItsLimit)
{
    ItemSet set;
    set.add(kFile, "a", text(200000));
    CZLibCompressor group;
    CZLibCompressor index;
    CArchivingStream stream(false, set.list, group, index);
    // This call has to succeed: with zlib the length cannot be planned, so a limit that is too
    // small comes to light only while the data is being read. It therefore stands outside the
    // lambda that expects the error.
    stream.beginPart(stream.minPartLength() + 100);
    expectCError(
        [&] {
            while (!stream.isEndOfPart()) {
                stream.read(nullptr, 4096);
            }
        },
        korarc::ErrorCode::InvalidArgument, "CArchivingStream: max part length is too small.");
}

TEST(ArchivingStream, ReportsProgressPerItem)
{
    ItemSet set;
    set.add(kFile, "a", Bytes(200000, 1));
    set.add(kFolder, "b");
    set.add(kFile, "c", Bytes(5, 1));
    CXorCompressor group;
    CXorCompressor index;
    CArchivingStream stream(false, set.list, group, index);
    EXPECT_EQ(stream.currentItemIndex(), -1);
    stream.beginPart(-1);
    std::set<std::int64_t> seen;
    std::int64_t lastTotal = 0;
    while (!stream.isEndOfPart()) {
        stream.read(nullptr, 1000);
        // The index is -1 while no item is being written, such as during the headers and indexes,
        // and must not be used to look up an item then.
        if (stream.currentItemIndex() >= 0) {
            seen.insert(stream.currentItemIndex());
            EXPECT_LE(stream.bytesOfCurrentItem(),
                      set.items[static_cast<std::size_t>(stream.currentItemIndex())]->size());
        }
        // The total may stand still between reads but must not fall when the next item begins.
        EXPECT_GE(stream.bytesOfAllItems(), lastTotal);
        lastTotal = stream.bytesOfAllItems();
    }
    // Only the first item is sure to be seen: the folder and the 5-byte file can pass within a
    // single 1000-byte read.
    EXPECT_TRUE(seen.count(0) == 1);
    // 200000 + 0 + 5: item data alone counts, without records, packaging or indexes.
    EXPECT_EQ(stream.bytesOfAllItems(), 200005);
    EXPECT_EQ(stream.currentItemIndex(), -1);
}

} // namespace
