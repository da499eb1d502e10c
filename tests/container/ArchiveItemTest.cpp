/*
 * Checks the building blocks of item metadata: the serialized attribute list, the conversion of
 * times, the list of items and the mapping of names. Attribute tests compare the written bytes
 * with a layout put together by hand and parse them back through a chunk reader, so writer and
 * parser are tested against the same bytes. Time and name tests run tables of boundary values.
 * Malformed input has to end in a particular error code and message, with Corrupt for bad archive
 * contents and InvalidArgument for bad arguments from the caller.
 */
#include "container/ArchiveItem.h"

#include "container/ArchiveItemList.h"
#include "container/ArchiveName.h"
#include "container/AttributeList.h"
#include "container/ChunkReader.h"
#include "tests/container/ArchiveTestSupport.h"
#include "testing/ArchiveTestSource.h"
#include "tests/support/ExpectCError.h"
#include "tests/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using korarc::CArchiveItemBase;
using korarc::CArchiveItemList;
using korarc::CArchiveItemName;
using korarc::CAttributeList;
using zelt::test::expectCError;
using zelt::test::archive::appendLe;
using zelt::test::archive::Bytes;

Bytes bytesOf(std::string_view text)
{
    return {text.begin(), text.end()};
}

Bytes serialized(const CAttributeList& list)
{
    // The buffer is exactly as large as serializedSize() promises, and write() has to report the
    // same count. If the two disagreed, write() could run past the buffer.
    Bytes out(static_cast<std::size_t>(list.serializedSize()));
    EXPECT_EQ(list.write(out.data()), out.size());
    return out;
}

// Parses contents as the attribute list of one chunk.
CAttributeList readList(const Bytes& contents)
{
    zelt::test::CMemoryStream stream(zelt::test::archive::chunk("TEST", contents));
    korarc::CChunkReader reader(stream);
    // The header has to be read first, since it tells the reader where the chunk's contents end;
    // list.read relies on that limit to detect lists that are too long.
    EXPECT_TRUE(reader.readHeader());
    CAttributeList list;
    list.read(reader);
    return list;
}

// The layout is a 4-byte little-endian entry count, then per entry an 8-character tag, a 4-byte
// data length and the data. "Second__" was added first and must stay first, so the list does not
// sort by tag.
TEST(AttributeList, SerializesEntriesInInsertionOrder)
{
    CAttributeList list;
    list.add("Second__", bytesOf("xyz"));
    list.add("First___", {});
    Bytes expected;
    appendLe(expected, 2, 4);
    expected.insert(expected.end(), {'S', 'e', 'c', 'o', 'n', 'd', '_', '_'});
    appendLe(expected, 3, 4);
    expected.insert(expected.end(), {'x', 'y', 'z'});
    expected.insert(expected.end(), {'F', 'i', 'r', 's', 't', '_', '_', '_'});
    appendLe(expected, 0, 4);

    // 4 bytes of count, two entries with 8 + 4 fixed bytes, and 3 bytes of data: 31 in total. The
    // entry without data still costs its 12 bytes.
    EXPECT_EQ(list.serializedSize(), 4U + 2 * 12 + 3);
    EXPECT_EQ(serialized(list), expected);
    EXPECT_EQ(readList(expected), list);
    ASSERT_NE(list.find("First___"), nullptr);
    EXPECT_TRUE(list.find("First___")->data.empty());
    // An unknown tag gives a null pointer, while an entry that is present but empty gives a
    // pointer to empty data. Callers can tell the two apart.
    EXPECT_EQ(list.find("Missing_"), nullptr);
}

TEST(AttributeList, RejectsTagsOfOtherLengths)
{
    CAttributeList list;
    // Tags are stored without a length of their own, so 8 characters are required. Both 5 and 11
    // are refused; nothing is padded or cut.
    expectCError([&] { list.add("Short", {}); }, korarc::ErrorCode::InvalidArgument,
                 "CAttributeList: tag must have 8 characters.");
    expectCError([&] { list.add("MuchTooLong", {}); }, korarc::ErrorCode::InvalidArgument,
                 "CAttributeList: tag must have 8 characters.");
}

TEST(AttributeList, ReportsListsRunningPastTheirChunk)
{
    struct Case
    {
        const char* name;
        std::uint32_t count;
        std::uint32_t length;
    };
    // A forged count or length must end in an error, not in a huge allocation.
    const Case cases[] = {{"count beyond the entries", 0xFFFFFFFF, 1},
                          {"length beyond the chunk", 1, 0xFFFFFFF0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes contents;
        appendLe(contents, c.count, 4);
        contents.insert(contents.end(), 8, 'T');
        appendLe(contents, c.length, 4);
        contents.push_back(0x42);
        expectCError([&] { readList(contents); }, korarc::ErrorCode::UnexpectedEnd,
                     "CChunkReader: unexpected end of chunk.");
    }
}

TEST(AttributeList, EncodesStandardAndPosixEntries)
{
    CAttributeList list;
    korarc::addStandardAttributes(
        list, {korarc::kAttributeReadOnly | korarc::kAttributeHidden, std::nullopt});
    // The mask removes the file type from 0100644 and leaves 0644, the value expected in the
    // encoded entry below.
    korarc::addPosixAttributes(list, {0100644 & 07777, 1000, 100});
    Bytes standard;
    appendLe(standard, 3, 4);
    // A missing descriptor is written as length -1, which is 0xFFFFFFFF in the file. Length 0
    // would mean a descriptor that is present and empty.
    appendLe(standard, 0xFFFFFFFF, 4);
    EXPECT_EQ(list.find(korarc::kStandardAttributesTag)->data, standard);
    Bytes posix;
    appendLe(posix, 0644, 4);
    appendLe(posix, 1000, 4);
    appendLe(posix, 100, 4);
    EXPECT_EQ(list.find(korarc::kPosixAttributesTag)->data, posix);

    const CAttributeList back = readList(serialized(list));
    EXPECT_EQ(korarc::findStandardAttributes(back), (korarc::StandardAttributes{3, std::nullopt}));
    EXPECT_EQ(korarc::findPosixAttributes(back), (korarc::PosixAttributes{0644, 1000, 100}));
    // An absent entry is reported as nullopt and not as an error; Corrupt is kept for entries that
    // exist but cannot be decoded.
    EXPECT_EQ(korarc::findStandardAttributes(CAttributeList{}), std::nullopt);
    EXPECT_EQ(korarc::findPosixAttributes(CAttributeList{}), std::nullopt);
}

TEST(AttributeList, DecodesStandardEntriesStrictlyButAcceptsAppendedBytes)
{
    struct Case
    {
        const char* name;
        Bytes data;
        bool valid;
        std::optional<std::string> descriptor;
    };
    // Builds a standard entry whose stated descriptor length is independent of the bytes that
    // follow, so that the two can contradict each other.
    const auto entry = [](std::int32_t length, std::string_view tail) {
        Bytes data;
        appendLe(data, 0x10, 4);
        appendLe(data, static_cast<std::uint32_t>(length), 4);
        data.insert(data.end(), tail.begin(), tail.end());
        return data;
    };
    // Two 4-byte fields are mandatory, hence 7 bytes are too few. A length of 2 before "O:BA"
    // yields "O:" and ignores the rest, which leaves room for later additions. A length of 5
    // reaches one byte past the entry, and -2 is refused because -1 is the one negative length
    // with a meaning.
    const Case cases[] = {
        {"descriptor", entry(4, "O:BA"), true, std::string("O:BA")},
        {"no descriptor, extra bytes", entry(-1, "later"), true, std::nullopt},
        {"descriptor shorter than the entry", entry(2, "O:BA"), true, std::string("O:")},
        {"too short for its fields", Bytes(7, 0), false, std::nullopt},
        {"descriptor past the entry", entry(5, "O:BA"), false, std::nullopt},
        {"length below -1", entry(-2, ""), false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CAttributeList list;
        list.add(korarc::kStandardAttributesTag, c.data);
        if (c.valid) {
            const auto decoded = korarc::findStandardAttributes(list);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(decoded->bits, 0x10U);
            EXPECT_EQ(decoded->descriptor, c.descriptor);
        } else {
            expectCError([&] { korarc::findStandardAttributes(list); }, korarc::ErrorCode::Corrupt,
                         "CAttributeList: invalid StndWind entry.");
        }
    }
    CAttributeList shortPosix;
    // Mode, user id and group id take 12 bytes; 11 is the longest entry that must still be
    // refused.
    shortPosix.add(korarc::kPosixAttributesTag, Bytes(11, 0));
    expectCError([&] { korarc::findPosixAttributes(shortPosix); }, korarc::ErrorCode::Corrupt,
                 "CAttributeList: invalid PosixMod entry.");
}

TEST(ArchiveTime, ConvertsFileTimesAndClampsBothEnds)
{
    // FILETIME counts 100 ns ticks from 1601. This is the tick count of 1900-01-01: 109207 days *
    // 86400 s * 10000000.
    constexpr std::uint64_t k1900 = 94354848000000000ULL;
    struct Case
    {
        const char* name;
        std::uint64_t fileTime;
        std::int64_t expected;
    };
    // Before 1900 the result is 0; an unsigned subtraction without that check would wrap to a huge
    // value. At the other end 92233720368547758 ticks are 9223372036854775800 ns, just under the
    // int64 limit of 9223372036854775807, and one more tick would overflow.
    const Case cases[] = {
        {"1601", 0, 0},
        {"just before 1900", k1900 - 1, 0},
        {"1900", k1900, 0},
        {"one tick after 1900", k1900 + 1, 100},
        {"1970", 116444736000000000ULL, 2208988800LL * 1000000000LL},
        {"latest representable", k1900 + 92233720368547758ULL, korarc::kLatestArchiveTime},
        {"beyond it", k1900 + 92233720368547759ULL, korarc::kLatestArchiveTime},
        {"largest FILETIME", std::numeric_limits<std::uint64_t>::max(), korarc::kLatestArchiveTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korarc::archiveTimeFromFileTime(c.fileTime), c.expected);
    }
}

TEST(ArchiveTime, ConvertsUnixTimesLikeTheFileTimesTheyEqual)
{
    struct Case
    {
        const char* name;
        std::int64_t seconds;
        std::uint32_t nanoseconds;
        std::int64_t expected;
    };
    constexpr std::int64_t kEpoch = 2208988800LL;
    // The first case lies a single nanosecond before 1900 and already clamps to 0, while one
    // nanosecond after gives 1. For the two int64 extremes the range must be checked before the
    // epoch is added or the seconds are scaled, since either step could overflow.
    const Case cases[] = {
        {"before 1900", -kEpoch - 1, 999999999, 0},
        {"1900", -kEpoch, 0, 0},
        {"1900 plus a nanosecond", -kEpoch, 1, 1},
        {"1970", 0, 0, kEpoch * 1000000000LL},
        {"2001-02-03 04:05:06.123456789", 981173106, 123456789,
         (981173106 + kEpoch) * 1000000000LL + 123456789},
        {"far future", std::numeric_limits<std::int64_t>::max(), 0, korarc::kLatestArchiveTime},
        {"far past", std::numeric_limits<std::int64_t>::min(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korarc::archiveTimeFromUnixTime(c.seconds, c.nanoseconds), c.expected);
    }
    // The same instant through both conversions (100 ns resolution).
    const std::int64_t unixSeconds = 1234567890;
    // 4321 ticks of 100 ns are the 432100 ns passed to the Unix conversion, so both calls describe
    // the same instant.
    const std::uint64_t fileTime = 116444736000000000ULL + unixSeconds * 10000000ULL + 4321;
    EXPECT_EQ(korarc::archiveTimeFromFileTime(fileTime),
              korarc::archiveTimeFromUnixTime(unixSeconds, 432100));
}

TEST(ArchiveItemBase, HasNoDataStreamOfItsOwn)
{
    CArchiveItemBase item(korarc::kItemTypeFolder, "dir");
    expectCError([&] { item.createStream(); }, korarc::ErrorCode::NotSupported,
                 "CArchiveItemBase: createStream not supported.");
}

// The list refers to the added items and does not copy them, as the comparison of current() with
// &a shows, so they must live as long as it uses them. It also acts as an item itself: type(),
// name() and size() answer for the item under the cursor.
TEST(ArchiveItemList, TracksMaximaUnknownSizesAndItsCursor)
{
    const Bytes data(5, 1);
    zelt::test::CMemoryArchiveItem a(korarc::kItemTypeFile, "a", data);
    zelt::test::CMemoryArchiveItem longName(korarc::kItemTypeFile, "a-much-longer-name");
    korarc::addPosixAttributes(longName.mutableAttributes(), {});
    zelt::test::CMemoryArchiveItem attributes(korarc::kItemTypeFolder, "b");
    attributes.mutableAttributes().add("AAAAAAAA", Bytes(40, 0));
    attributes.mutableAttributes().add("BBBBBBBB", {});

    CArchiveItemList list;
    EXPECT_EQ(list.type(), korarc::kItemTypeNone);
    list.add(a);
    list.add(longName);
    list.add(attributes);
    EXPECT_EQ(list.count(), 3U);
    // The maxima are kept independently and may stem from different items: the name length 18
    // comes from longName, the attribute figures from the folder "b".
    EXPECT_EQ(list.maxima().nameLength, 18U);
    EXPECT_EQ(list.maxima().attributeCount, 2U);
    EXPECT_EQ(list.maxima().attributeBytes, 40U);
    EXPECT_TRUE(list.allSizesKnown());

    std::vector<std::string> names;
    while (list.next()) {
        names.push_back(list.name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a-much-longer-name", "b"}));
    // Running off the end puts the cursor back to -1, the state before the first next(), where the
    // type is kItemTypeNone.
    EXPECT_EQ(list.currentIndex(), -1);
    EXPECT_EQ(list.type(), korarc::kItemTypeNone);
    list.setCurrentIndex(0);
    EXPECT_EQ(list.size(), 5);
    EXPECT_EQ(list.current(), &a);
    list.reset();
    EXPECT_EQ(list.current(), nullptr);

    // With three items, index 3 is the first one out of range; moving the cursor and direct access
    // refuse it alike.
    expectCError([&] { list.setCurrentIndex(3); }, korarc::ErrorCode::InvalidArgument,
                 "CArchiveItemList: item index out of range.");
    expectCError([&] { list.item(3); }, korarc::ErrorCode::InvalidArgument,
                 "CArchiveItemList: item index out of range.");

    zelt::test::CMemoryArchiveItem unknown(korarc::kItemTypeFile, "u");
    // A size of -1 stands for unknown. One such item is enough to make allSizesKnown() false for
    // the whole list.
    unknown.setReportedSize(-1);
    list.add(unknown);
    EXPECT_FALSE(list.allSizesKnown());
}

TEST(ArchiveItemName, ConvertsRelativePathsBothWays)
{
    struct Case
    {
        const char* path;
        const char* stored;
    };
    // A colon is refused only as part of a drive prefix, one letter and a colon. "ab:c" has two
    // characters before it and "1:" starts with a digit, so both are kept. Non-ASCII bytes pass
    // through unchanged.
    const Case cases[] = {
        {"a", "a"},
        {"dir/sub/file.txt", "dir\\sub\\file.txt"},
        {".hidden/x", ".hidden\\x"},
        {"Grüße/日本語.txt", "Grüße\\日本語.txt"},
        {"ab:c", "ab:c"},
        {"1:/x", "1:\\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(CArchiveItemName::fromRelativePath(c.path), c.stored);
        EXPECT_EQ(CArchiveItemName::toRelativePath(c.stored), c.path);
        EXPECT_TRUE(CArchiveItemName::isValidStoredName(c.stored));
    }
    // Windows writers may separate with "/" as well.
    EXPECT_EQ(CArchiveItemName::toRelativePath("dir/sub\\f"), "dir/sub/f");
}

TEST(ArchiveItemName, RefusesPathsThatCannotBeStoredFaithfully)
{
    // A backslash is legal in a Linux file name but is the separator in stored names. Storing
    // "back\slash" would turn one component into two on extraction, so it has its own error.
    expectCError([] { CArchiveItemName::fromRelativePath("dir/back\\slash"); },
                 korarc::ErrorCode::InvalidArgument,
                 "CArchiveItemName: name component contains a backslash.");
    const char* invalid[] = {"", "/abs", "a//b", "a/", "./a", "a/./b", "a/..", "..", "C:", "c:/x"};
    for (const char* path : invalid) {
        SCOPED_TRACE(path);
        expectCError([&] { CArchiveItemName::fromRelativePath(path); },
                     korarc::ErrorCode::InvalidArgument,
                     "CArchiveItemName: invalid relative path.");
    }
    // The explicit length keeps the NUL inside the string. Built from a plain literal it would end
    // at "a", which is a valid path.
    expectCError([] { CArchiveItemName::fromRelativePath(std::string("a\0b", 3)); },
                 korarc::ErrorCode::InvalidArgument, "CArchiveItemName: invalid relative path.");
}

TEST(ArchiveItemName, RejectsStoredNamesThatEscapeTheOutputFolder)
{
    // Both separators count, so "a/../../x" is refused like its backslash form. Dot components,
    // empty components, absolute paths and drive prefixes, also without a separator as in "z:x",
    // are invalid too.
    const std::string invalid[] = {"",
                                   "\\",
                                   "\\etc\\passwd",
                                   "/etc/passwd",
                                   "..",
                                   "..\\x",
                                   "a\\..\\..\\x",
                                   "a/../../x",
                                   "a\\.\\b",
                                   "a\\\\b",
                                   "a\\",
                                   "C:\\Windows",
                                   "z:x",
                                   std::string("a\0b", 3)};
    for (const std::string& name : invalid) {
        SCOPED_TRACE(name);
        // The predicate and the conversion must agree on each name. The conversion reports Corrupt
        // here and not InvalidArgument, because a stored name comes out of the archive.
        EXPECT_FALSE(CArchiveItemName::isValidStoredName(name));
        expectCError([&] { CArchiveItemName::toRelativePath(name); }, korarc::ErrorCode::Corrupt,
                     "CArchiveItemName: invalid stored name.");
    }
}

} // namespace
