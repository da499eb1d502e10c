/*
 * Checks that archives can be read back item by item, through the index, and through an encryption
 * layer. Archives come from two origins: the real writer, through archive(), and chunks assembled
 * by hand where a test needs contents the writer does not produce. A memory source feeds them to
 * the sequential reader, which walks the items, or to the indexed reader, which first loads the
 * index from the end and must have its source sought back before a walk. The remaining tests cover
 * header variants, calling order, items split over parts, damaged bytes and unknown chunks.
 */
#include "container/ArchiveReader.h"

#include "container/AESCipher.h"
#include "container/ArchiveHeader.h"
#include "container/ArchivingStream.h"
#include "container/DecryptingStream.h"
#include "container/EncryptingStream.h"
#include "container/IndexedArchiveReader.h"
#include "container/MersenneTwister.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "tests/container/ArchiveTestSupport.h"
#include "testing/ArchiveTestSource.h"
#include "tests/support/ExpectCError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using korarc::CArchiveHeader;
using korarc::CArchiveItemBase;
using korarc::CArchiveReader;
using korarc::CArchivingStream;
using korarc::CIndexedArchiveReader;
using zelt::test::CMemoryMultiPartSource;
using zelt::test::expectCError;
using namespace zelt::test::archive;

constexpr std::int32_t kFile = korarc::kItemTypeFile;
constexpr std::int32_t kFolder = korarc::kItemTypeFolder;
constexpr std::size_t kMiB = 1024 * 1024;

enum class Method
{
    Xor,
    Zlib,
};

// The strings have to equal the method names stored in the header, because the round trip compares
// them with header().groupMethod().
const char* methodName(Method method)
{
    return method == Method::Xor ? "xor" : "zlib";
}

std::unique_ptr<korarc::CCompressor> compressor(Method method)
{
    if (method == Method::Xor) {
        return std::make_unique<korarc::CXorCompressor>();
    }
    return std::make_unique<korarc::CZLibCompressor>();
}

Bytes archive(const ItemSet& set, Method method, bool variant = false)
{
    // Item data and index are compressed by separate objects, as a compressor carries the state of
    // a running stream. Both must stay alive until produce() has drained the archiving stream,
    // which uses them by reference.
    const auto group = compressor(method);
    const auto index = compressor(method);
    CArchivingStream stream(variant, set.list, *group, *index);
    return produce(stream);
}

// What a reader reports about one item, with the item's data.
struct ReadItem
{
    // A copy of the metadata, needed because the reader's current item changes with the next
    // nextItem().
    CArchiveItemBase info;
    bool hasData = false;
    Bytes data;
};

// Walks every item, reading its data in blocks of readSize (0: skip it with
// null reads instead).
std::vector<ReadItem> readAll(CArchiveReader& reader, std::int32_t readSize = 4096)
{
    std::vector<ReadItem> items;
    // With readSize 0 the block still gets one byte, although null reads do not touch it.
    Bytes block(static_cast<std::size_t>(std::max(readSize, 1)));
    while (reader.nextItem()) {
        ReadItem item;
        item.info.assign(reader.currentItem());
        item.hasData = reader.hasData();
        // An item without data is at its end at once, so the loop body is not entered and data
        // stays empty.
        while (!reader.isEndOfPart()) {
            // A null buffer makes the reader pass over up to 1000 bytes. Nothing is collected
            // then, and hasData is the only trace of the item's data.
            const std::int32_t got =
                readSize > 0 ? reader.read(block.data(), readSize) : reader.read(nullptr, 1000);
            if (readSize > 0) {
                item.data.insert(item.data.end(), block.begin(), block.begin() + got);
            }
        }
        // Holds only for items that finish in this part. An item carried on in a later part
        // reaches the end of the part but not of the stream, so this helper does not suit such
        // archives.
        EXPECT_TRUE(reader.isEndOfStream());
        items.push_back(std::move(item));
    }
    return items;
}

void expectSameInfo(const korarc::CArchiveItemInfo& actual,
                    const korarc::CArchiveItemInfo& expected)
{
    EXPECT_EQ(actual.type(), expected.type());
    EXPECT_EQ(actual.name(), expected.name());
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_EQ(actual.creationTime(), expected.creationTime());
    EXPECT_EQ(actual.lastWriteTime(), expected.lastWriteTime());
    EXPECT_EQ(actual.lastAccessTime(), expected.lastAccessTime());
    EXPECT_TRUE(actual.attributes() == expected.attributes());
}

// Describes an item before its bytes exist. compressible selects between text() and noise() as the
// source of the data, so zlib meets both kinds.
struct Planned
{
    std::int32_t type;
    std::string name;
    std::size_t size = 0;
    bool compressible = false;
};

struct RoundTripCase
{
    const char* name;
    std::vector<Planned> items;
    std::int32_t readSize = 4096;
};

// The sizes sit on both sides of 64 KiB and just above 8 MiB, and the read sizes are chosen not to
// line up with them: 7 does not divide 65535, since 9362 * 7 is 65534, and 65539 asks for more
// than the 65536 bytes there are. The folder name of 70000 bytes is longer than a 16-bit length
// could express.
std::vector<RoundTripCase> roundTripCases()
{
    return {
        {"no items", {}},
        {"empty file", {{kFile, "empty.txt"}}},
        {"one byte", {{kFile, "b", 1}}, 1},
        {"65535 bytes", {{kFile, "x", 65535}}, 7},
        {"65536 bytes", {{kFile, "x", 65536}}, 65539},
        {"65537 bytes", {{kFile, "x", 65537, true}}},
        {"8 MiB + 1 byte", {{kFile, "big.bin", 8 * kMiB + 1}}, 65536},
        {"8 MiB + 1 across groups",
         {{kFile, "a", 5 * kMiB, true}, {kFile, "b", 3 * kMiB + 1}, {kFile, "c", 3}},
         65536},
        {"empty folder", {{kFolder, "empty"}}},
        {"folder tree",
         {{kFolder, "top"},
          {kFile, "top\\readme.txt", 300, true},
          {kFolder, "top\\sub"},
          {kFile, "top\\sub\\data.bin", 70000},
          {kFolder, "top\\sub\\empty"},
          {kFile, "top\\last", 0}}},
        {"non-ASCII names",
         {{kFolder, "Grüße"},
          {kFile, "Grüße\\Ärger – 日本語.txt", 50, true},
          {kFile, "Ελληνικά\\😀.bin", 10}}},
        {"long names", {{kFile, std::string(4000, 'n'), 5}, {kFolder, std::string(70000, 'd')}}},
    };
}

TEST(ArchiveReader, ReadsBackEveryItemWithItsMetadataAndData)
{
    for (const Method method : {Method::Xor, Method::Zlib}) {
        for (const RoundTripCase& c : roundTripCases()) {
            SCOPED_TRACE(std::string(methodName(method)) + ": " + c.name);
            ItemSet set;
            // Times differ from item to item and among the three fields of one item, so a mix-up
            // of items or of fields cannot go unnoticed.
            std::int64_t time = 1000;
            for (const Planned& planned : c.items) {
                Bytes data = planned.compressible ? text(planned.size) : noise(planned.size);
                auto& item = set.add(planned.type, planned.name, std::move(data));
                item.setTimes(time, time + 1, time + 2);
                time += 1000000007;
                korarc::addStandardAttributes(item.mutableAttributes(),
                                              {planned.type == kFolder ? 16U : 128U, {}});
                korarc::addPosixAttributes(item.mutableAttributes(), {0750, 1000, 1001});
                // A tag without a decoder must survive writing and reading unchanged;
                // expectSameInfo compares the complete attribute lists.
                item.mutableAttributes().add("Unknown!", Bytes{1, 2, 3});
            }
            CMemoryMultiPartSource source(archive(set, method));

            CIndexedArchiveReader indexed(false, source);
            // False is no failure here: failures are thrown as CError, and the item count checked
            // next shows that the index was loaded.
            EXPECT_FALSE(indexed.loadIndex());
            ASSERT_EQ(indexed.itemCount(), set.items.size());
            for (std::size_t i = 0; i < set.items.size(); ++i) {
                expectSameInfo(indexed.item(i), *set.items[i]);
            }

            // loadIndex has moved the source towards its end, and the CArchiveReader constructor
            // reads the header from the current position, so the source must go back to 0 first.
            source.seek(0);
            CArchiveReader reader(false, source);
            EXPECT_EQ(reader.header().groupMethod(), methodName(method));
            const std::vector<ReadItem> items = readAll(reader, c.readSize);
            ASSERT_EQ(items.size(), set.items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                SCOPED_TRACE(set.items[i]->name());
                expectSameInfo(items[i].info, *set.items[i]);
                // The writer gives even folders and empty files a data chunk. An item without one
                // can occur in archives assembled by hand, as a later test shows.
                EXPECT_TRUE(items[i].hasData) << "every item has an ARId";
                EXPECT_TRUE(items[i].data == set.data[i]);
            }
            // Asking again after the end has to stay harmless: it returns false once more, and the
            // current item is of type none.
            EXPECT_FALSE(reader.nextItem());
            EXPECT_EQ(reader.currentItem().type(), korarc::kItemTypeNone);
            EXPECT_TRUE(source.isEndOfPart()) << "the rest of the part is read and checked";
        }
    }
}

TEST(ArchiveReader, SkipsDataThroughNullReads)
{
    ItemSet set;
    set.add(kFile, "a", noise(200000));
    set.add(kFile, "b", Bytes{4, 5});
    CMemoryMultiPartSource source(archive(set, Method::Zlib));
    CArchiveReader reader(false, source);
    ASSERT_TRUE(reader.nextItem());
    // Skipped bytes count as read: both positions advance by 150000. The next nextItem() has to
    // pass over the other 50000 bytes of "a" by itself before it finds "b".
    EXPECT_EQ(reader.read(nullptr, 150000), 150000);
    EXPECT_EQ(reader.position(), 150000);
    EXPECT_EQ(reader.totalPosition(), 150000);
    ASSERT_TRUE(reader.nextItem()) << "the unread rest of a is passed over";
    Bytes data(8);
    // Eight bytes are requested and two exist, so the read is cut to the item and does not run on
    // into what follows.
    EXPECT_EQ(reader.read(data.data(), 8), 2);
    EXPECT_EQ(reader.currentItem().name(), "b");
}

TEST(ArchiveReader, WalksItemsOfAnIndexedReaderOpenedLater)
{
    ItemSet set;
    set.add(kFolder, "d");
    set.add(kFile, "d\\f", Bytes{1, 2, 3});
    CMemoryMultiPartSource source(archive(set, Method::Xor));
    CIndexedArchiveReader reader(false, source);
    // The indexed reader does not read the header when constructed, unlike CArchiveReader. Until
    // open() is called there is nothing to walk, yet loadIndex() and item() already work.
    EXPECT_FALSE(reader.nextItem()) << "nothing is open before open()";
    EXPECT_FALSE(reader.loadIndex());
    EXPECT_EQ(reader.itemCount(), 2U);
    expectCError([&] { reader.item(2); }, korarc::ErrorCode::InvalidArgument,
                 "CIndexedArchiveReader: item index out of range.");
    // open() starts at the source's current position, which loadIndex() has changed. Without the
    // seek it would look for the header in the wrong place.
    source.seek(0);
    reader.open();
    const std::vector<ReadItem> items = readAll(reader);
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[1].data, (Bytes{1, 2, 3}));
}

// The chain the encrypt and decrypt operations build: the archive inside the
// encryption layer, the index loaded first, then the stream sought back to
// the start for the walk.
TEST(ArchiveReader, ReadsBackThroughTheEncryptionLayer)
{
    for (const Method method : {Method::Xor, Method::Zlib}) {
        SCOPED_TRACE(methodName(method));
        ItemSet set;
        set.add(kFolder, "dir");
        set.add(kFile, "dir\\a.txt", text(100000));
        set.add(kFile, "dir\\b.bin", noise(70000));
        const auto group = compressor(method);
        const auto index = compressor(method);
        CArchivingStream archive(false, set.list, *group, *index);
        // The payload and the key record need a cipher object each, because they are encrypted
        // under different keys within the same stream. The reading side below uses the same
        // arrangement.
        korarc::CAESCipher cipher(2);
        korarc::CAESCipher recordCipher(2);
        const korarc::CSHA1Hash hash;
        korarc::CMersenneTwister random(3);
        const korarc::CPBKDF2KeyDeriver deriver(16, 2048);
        korarc::CEncryptingStream encrypting(archive, cipher, hash, random);
        encrypting.addKeyRecord(recordCipher, deriver, "secret");
        // The key record has to be added before the part begins. A part length of -1 means no
        // limit.
        encrypting.beginPart(-1);
        Bytes container;
        Bytes block(65536);
        while (!encrypting.isEndOfPart()) {
            const std::int32_t got = encrypting.read(block.data(), 65536);
            container.insert(container.end(), block.begin(), block.begin() + got);
        }

        CMemoryMultiPartSource file(container);
        file.waitForFirstPart();
        korarc::CDecryptingStream decrypting(file);
        decrypting.readHeader();
        korarc::CAESCipher readCipher(2);
        korarc::CAESCipher readRecordCipher(2);
        // Cipher and hash are set between readHeader() and tryPassword(), and beginPart() follows
        // only once the password has been accepted. The deriver must be set up like the one used
        // for writing, or the same password would give another key.
        decrypting.setCipher(readCipher);
        decrypting.setHash(hash);
        ASSERT_TRUE(decrypting.tryPassword("secret", 0, readRecordCipher, deriver));
        decrypting.beginPart(-1);
        // With xor the archive announced its length up front.
        EXPECT_EQ(decrypting.announcedPayloadSize() >= 0, method == Method::Xor);
        // The length has to be known for both methods, even where nothing was announced, because
        // loadIndex needs to search from the end.
        EXPECT_EQ(decrypting.length(), archive.position());

        CIndexedArchiveReader indexed(false, decrypting);
        EXPECT_FALSE(indexed.loadIndex());
        ASSERT_EQ(indexed.itemCount(), 3U);
        EXPECT_EQ(indexed.item(1).size(), 100000);
        // The position is one within the decrypted payload, not in the encrypted container, so 0
        // is the first byte of the archive.
        decrypting.seek(0);
        CArchiveReader reader(false, decrypting);
        const std::vector<ReadItem> items = readAll(reader, 10000);
        ASSERT_EQ(items.size(), 3U);
        for (std::size_t i = 0; i < items.size(); ++i) {
            expectSameInfo(items[i].info, *set.items[i]);
            EXPECT_TRUE(items[i].data == set.data[i]);
        }
        EXPECT_TRUE(decrypting.isEndOfStream()) << "the walk reads the payload to its end";
    }
}

// ---------------------------------------------------------------------------
// The archive header.

TEST(ArchiveHeader, ReadsAHeaderWithoutArchiveIdAsId0)
{
    HeaderValues values;
    // Without the id the contents are 8 bytes shorter: 44 bytes follow the two method names
    // instead of the 52 of the usual layout. The reader must notice this from the length and
    // report id 0.
    values.withId = false;
    values.groupPackageSize = 4096;
    values.itemPackageSize = 512;
    const Bytes arch = chunk(korarc::kArchiveHeaderId, headerContents(values));
    // 36 bytes of chunk framing, two strings of 3 characters with a 4-byte length each, and 44
    // bytes of fixed fields: 94 in total. The check guards the test's own input.
    ASSERT_EQ(arch.size(), 36U + 4 + 3 + 4 + 3 + 44);
    CMemoryMultiPartSource source(arch);
    CArchiveHeader header;
    header.read(source);
    EXPECT_EQ(header.archiveId(), 0U);
    EXPECT_EQ(header.groupMethod(), "xor");
    EXPECT_EQ(header.partCount(), 1);
    EXPECT_EQ(header.groupGeometry(), (korarc::PackageGeometry{4096, 1, 4}));
    EXPECT_EQ(header.itemGeometry(), (korarc::PackageGeometry{512, 1, 4}));
    EXPECT_EQ(header.indexStartPart(), 0);
}

TEST(ArchiveHeader, TakesOpenValuesFromTheTrailerWhenTheStreamCanSeek)
{
    ItemSet set;
    set.add(kFile, "f", Bytes(10, 1));
    const Bytes bytes = archive(set, Method::Xor);
    // The second chunk starts where the first ends, so its offset is the size of the ARCH chunk.
    const std::size_t archSize = splitChunks(bytes)[1].offset;
    struct Case
    {
        const char* name;
        bool seekable;
        bool lengthKnown;
        std::int32_t partCount;
        std::int32_t indexStartPart;
    };
    // The writer cannot know part count and index position when it writes the header, so it stores
    // -1 there and the real values in the trailer. Fetching them takes a source that can seek and
    // whose length is known; if either is missing, the values stay -1 and reading still succeeds.
    const Case cases[] = {{"seekable", true, true, 1, 0},
                          {"not seekable", false, true, -1, -1},
                          {"length unknown", true, false, -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryMultiPartSource source(bytes);
        source.setSeekable(c.seekable).setLengthKnown(c.lengthKnown);
        CArchiveHeader header;
        header.read(source);
        EXPECT_EQ(header.partCount(), c.partCount);
        EXPECT_EQ(header.indexStartPart(), c.indexStartPart);
        EXPECT_NE(header.archiveId(), 0U);
        EXPECT_EQ(header.partIndex(), 0);
        // Whether or not the reader visited the trailer, it must leave the source right behind
        // ARCH, where the caller goes on with the item data.
        EXPECT_EQ(source.position(), static_cast<std::int64_t>(archSize)) << "behind ARCH";
    }
}

TEST(ArchiveHeader, SkipsOtherChunksBeforeTheHeaderButNotUnknownLengths)
{
    const Bytes arch = chunk(korarc::kArchiveHeaderId, headerContents({}));
    CMemoryMultiPartSource skipped(concat({chunk("JUNK", Bytes(100, 7)), arch}));
    CArchiveHeader header;
    header.read(skipped);
    EXPECT_EQ(header.archiveId(), HeaderValues{}.id);

    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // A chunk of unknown length cannot be stepped over, so the search ends there even though a
    // header follows. The trailer has the same contents as a header, but its chunk id does not
    // count as one.
    const Case cases[] = {
        {"empty stream", {}},
        {"a chunk of unknown length first", concat({chunk("JUNK", Bytes(5, 7), true), arch})},
        {"a trailer only", chunk(korarc::kArchiveTrailerId, headerContents({}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryMultiPartSource source(c.bytes);
        expectCError([&] { CArchiveHeader().read(source); }, korarc::ErrorCode::UnexpectedEnd,
                     "CArchiveHeader: header chunk not found.");
    }
}

TEST(ArchiveHeader, RejectsPackageGeometriesNoReaderCanFollow)
{
    struct Case
    {
        const char* name;
        std::size_t offset; // into the geometry fields, after the strings and the id
        std::uint64_t value;
        int bytes;
    };
    // Offsets are relative to the fields behind the id: the group geometry has its package size at
    // 8, header size at 16 and trailer size at 20, and the item geometry repeats this from 24. The
    // value 2^63 would turn negative as a signed 64-bit size.
    const Case cases[] = {
        {"package size 0", 8, 0, 8},         {"package size 2^63", 8, std::uint64_t{1} << 63, 8},
        {"header size 0", 16, 0, 4},         {"header size 65", 16, 65, 4},
        {"trailer size 3", 20, 3, 4},        {"item package size 0", 24, 0, 8},
        {"item trailer size 65", 36, 65, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes contents = headerContents({});
        // Two strings of 4 + 3 bytes and the 8-byte id put the fields at 22. The item trailer
        // size, at 36, is thus patched in bytes 58 to 61, lowest byte first.
        const std::size_t fields = 4 + 3 + 4 + 3 + 8;
        for (int i = 0; i < c.bytes; ++i) {
            contents[fields + c.offset + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(c.value >> (8 * i));
        }
        // The chunk is framed after the patch, so the framing fits the changed bytes and the
        // reader gets as far as the geometry check.
        CMemoryMultiPartSource source(chunk(korarc::kArchiveHeaderId, contents));
        expectCError([&] { CArchiveHeader().read(source); }, korarc::ErrorCode::Corrupt,
                     "CArchiveHeader: invalid package geometry.");
    }
}

TEST(ArchiveHeader, ReadsTheVariantLayoutWithItsAttributeList)
{
    ItemSet set;
    set.add(kFile, "v", Bytes{9});
    const Bytes bytes = archive(set, Method::Xor, true);
    const std::vector<RawChunk> chunks = splitChunks(bytes);
    // The last 4 bytes are the entry count 0 of the attribute list. The reader does not detect
    // this layout by itself here: writer and reader are both told by their first argument.
    EXPECT_EQ(chunks[0].contents.size(), 4U + 3 + 4 + 3 + 52 + 4) << "an empty list appended";
    CMemoryMultiPartSource source(bytes);
    CArchiveReader reader(true, source);
    EXPECT_EQ(reader.header().attributes().count(), 0U);
    EXPECT_EQ(reader.header().partCount(), 1);
    const std::vector<ReadItem> items = readAll(reader);
    ASSERT_EQ(items.size(), 1U);
    EXPECT_EQ(items[0].data, Bytes{9});
}

// ---------------------------------------------------------------------------
// Methods, codes and records.

// The xor method under another name.
class CRenamedCompressor final : public korarc::CCompressor
{
public:
    // This name is what the writer stores in the header, so the archive claims a method the
    // readers do not support while its bytes are ordinary xor output.
    const char* name() const override { return "lzma"; }
    std::int64_t maxCompressedSize(std::int64_t n) const override
    {
        return m_xor.maxCompressedSize(n);
    }
    std::int64_t maxInputFor(std::int64_t n) const override { return m_xor.maxInputFor(n); }
    bool isRestartable() const override { return true; }
    std::int64_t exactCompressedSize(std::int64_t n) const override { return n; }
    void begin() override { m_xor.begin(); }
    bool needsInput() const override { return m_xor.needsInput(); }
    void setInput(const void* data, std::int32_t n) override { m_xor.setInput(data, n); }
    std::int32_t compress(void* out, std::int32_t n) override { return m_xor.compress(out, n); }
    void requestFlush() override {}
    void requestFinish() override { m_xor.requestFinish(); }
    bool isFinished() const override { return m_xor.isFinished(); }
    bool hasEnded() const override { return m_xor.hasEnded(); }
    void end() override { m_xor.end(); }

private:
    korarc::CXorCompressor m_xor;
};

TEST(ArchiveReader, RefusesCompressionMethodsItDoesNotKnow)
{
    ItemSet set;
    set.add(kFile, "f", Bytes{1});
    CRenamedCompressor renamed;
    korarc::CXorCompressor plain;
    {
        CArchivingStream stream(false, set.list, renamed, plain);
        CMemoryMultiPartSource source(produce(stream));
        // The group method is checked in the constructor, before an item is requested, so nothing
        // is decompressed with the wrong method.
        expectCError([&] { CArchiveReader reader(false, source); }, korarc::ErrorCode::NotSupported,
                     "CArchiveReader: compression algorithm not supported.");
    }
    CArchivingStream stream(false, set.list, plain, renamed);
    CMemoryMultiPartSource source(produce(stream));
    CIndexedArchiveReader indexed(false, source);
    // The index method matters to loadIndex() alone. The sequential reader below does not need the
    // index compressor and reads the same archive to its end.
    expectCError([&] { indexed.loadIndex(); }, korarc::ErrorCode::NotSupported,
                 "CIndexedArchiveReader: compression algorithm not supported.");
    source.seek(0);
    CArchiveReader reader(false, source);
    EXPECT_EQ(readAll(reader).size(), 1U) << "the groups themselves are readable";
}

TEST(ArchiveReader, RefusesAnythingButStartAndEndCodesBetweenGroups)
{
    ItemSet set;
    set.add(kFile, "f", Bytes{1, 2});
    const Bytes bytes = archive(set, Method::Xor);
    // A chunk's contents begin 16 bytes behind its start, so this is the position of the first
    // group's start code.
    const std::size_t arcdContents = splitChunks(bytes)[1].offset + 16;
    Bytes damaged = bytes;
    damaged[arcdContents + 3] ^= 0x01;
    CMemoryMultiPartSource source(damaged);
    CArchiveReader reader(false, source);
    // The constructor accepts the damaged archive, because it stops behind the header. The start
    // code is read and compared by the first nextItem().
    expectCError([&] { reader.nextItem(); }, korarc::ErrorCode::Corrupt,
                 "CArchiveItemCursor: invalid start code.");

    // In place of the end code.
    Bytes group = concat({recordChunk({1, "a", 0, 1}), dataChunk({7})});
    Bytes odd = archiveOfGroups({group});
    const std::vector<RawChunk> chunks = splitChunks(odd);
    // The final byte of the ARCD contents belongs to the end code. Changing it leaves the group in
    // front of it intact, so the first item is still found and the error comes when the reader
    // looks for what follows the group.
    odd[chunks[1].offset + 16 + chunks[1].contents.size() - 1] = 0x42;
    CMemoryMultiPartSource oddSource(odd);
    CArchiveReader oddReader(false, oddSource);
    ASSERT_TRUE(oddReader.nextItem());
    expectCError([&] { oddReader.nextItem(); }, korarc::ErrorCode::Corrupt,
                 "CArchiveItemCursor: invalid start code.");
}

TEST(ArchiveReader, ReportsDataThatEndsWhereACodeBelongs)
{
    const Bytes group = concat({recordChunk({1, "a", 0, 1}), dataChunk({7})});
    Bytes arcd(korarc::kGroupStartCode.begin(), korarc::kGroupStartCode.end());
    // The group is encoded and packaged as in a proper archive, and the chunks around it are
    // complete. The truncated code is therefore the one irregularity, and it must be reported as
    // missing data and not as a wrong code.
    const Bytes stream = packaged(xorEncode(group));
    arcd.insert(arcd.end(), stream.begin(), stream.end());
    arcd.insert(arcd.end(), {0, 0, 0}); // three bytes of an end code
    const Bytes bytes = concat({chunk(korarc::kArchiveHeaderId, headerContents({})),
                                chunk(korarc::kArchiveDataId, arcd),
                                chunk(korarc::kArchiveTrailerId, headerContents({}))});
    CMemoryMultiPartSource source(bytes);
    CArchiveReader reader(false, source);
    ASSERT_TRUE(reader.nextItem());
    expectCError([&] { reader.nextItem(); }, korarc::ErrorCode::UnexpectedEnd,
                 "CArchiveItemCursor: unexpected end of data.");
}

TEST(ArchiveReader, FindsNoItemsInEmptyArchives)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    ItemSet none;
    const Case cases[] = {
        {"written without items", archive(none, Method::Xor)},
        {"written without items, zlib", archive(none, Method::Zlib)},
        {"one empty group", archiveOfGroups({Bytes{}})},
        {"no ARCD at all", concat({chunk(korarc::kArchiveHeaderId, headerContents({})),
                                   chunk(korarc::kArchiveTrailerId, headerContents({}))})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMemoryMultiPartSource source(c.bytes);
        CArchiveReader reader(false, source);
        EXPECT_FALSE(reader.nextItem());
        EXPECT_EQ(reader.currentItem().type(), korarc::kItemTypeNone);
        // With no item open the reader behaves like one at the end of its data: it reports the end
        // of the part and a read returns 0 instead of throwing.
        EXPECT_TRUE(reader.isEndOfPart());
        EXPECT_EQ(reader.read(nullptr, 10), 0);
    }
}

TEST(ArchiveReader, SkipsWhatItDoesNotKnowAndAcceptsItemsWithoutData)
{
    // Six records are written over both groups and five items come out: the one of type 7 is
    // dropped together with its data. Chunks of unknown id are passed over both between items and
    // between a record and its data.
    const Bytes group = concat({
        recordChunk({kFolder, "d"}), // directly followed by the next record
        recordChunk({kFile, "d\\f", 0, 3}), dataChunk({'a', 'b', 'c'}),
        recordChunk({7, "x", 0, 2}),                        // a type readers ignore, with its data
        dataChunk({'z', 'z'}), chunk("XTRA", Bytes(10, 1)), // an unknown chunk between items
        recordChunk({kFile, "g", 0, 2}), chunk("ARix", Bytes(4, 2)), // an unknown chunk of the item
        dataChunk({'h', 'i'}),
        recordChunk({kFile, "h", 0, 0}), // no ARId before the end of the group
    });
    const Bytes second = concat({recordChunk({kFile, "k", 0, 1}), dataChunk({'k'})});
    CMemoryMultiPartSource source(archiveOfGroups({group, second}));
    // A read size of 3 matches the length of "abc", so its end must be recognized without a
    // further read. Item "h" has no data chunk, and the end of its group must not be taken for its
    // data.
    CArchiveReader reader(false, source);
    const std::vector<ReadItem> items = readAll(reader, 3);
    ASSERT_EQ(items.size(), 5U);
    const char* names[] = {"d", "d\\f", "g", "h", "k"};
    const bool hasData[] = {false, true, true, false, true};
    const Bytes data[] = {{}, {'a', 'b', 'c'}, {'h', 'i'}, {}, {'k'}};
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(items[i].info.name(), names[i]);
        EXPECT_EQ(items[i].hasData, hasData[i]);
        EXPECT_EQ(items[i].data, data[i]);
    }
}

TEST(ArchiveReader, RefusesAFirstItemThatContinuesAnEarlierPart)
{
    // The third record field is the offset of the data within the whole item: "f" resumes at 7 of
    // 10 bytes and delivers the last 3.
    const Bytes group = concat({recordChunk({kFile, "f", 7, 10}), dataChunk({1, 2, 3}),
                                recordChunk({kFile, "g", 5, 10}), dataChunk({4})});
    const Bytes bytes = archiveOfGroups({group});
    {
        CMemoryMultiPartSource source(bytes);
        CArchiveReader reader(false, source);
        expectCError([&] { reader.nextItem(); }, korarc::ErrorCode::Corrupt,
                     "CArchiveReader: first item part does not begin at offset 0.");
    }
    CMemoryMultiPartSource source(bytes);
    // The third argument permits the first item to start in the middle. totalPosition() then
    // begins at the record's offset 7 and not at 0. The permission ends with that item, so "g"
    // with offset 5 is refused.
    CArchiveReader continued(false, source, true);
    ASSERT_TRUE(continued.nextItem());
    EXPECT_EQ(continued.totalPosition(), 7);
    expectCError([&] { continued.nextItem(); }, korarc::ErrorCode::Corrupt,
                 "CArchiveReader: first item part does not begin at offset 0.");
}

TEST(ArchiveReader, EnforcesItsCallingOrder)
{
    ItemSet set;
    set.add(kFolder, "d");
    set.add(kFile, "f", Bytes(10, 1));
    CMemoryMultiPartSource source(archive(set, Method::Xor));
    CArchiveReader reader(false, source);
    // beginPart() continues the current item, which requires one. Before the first nextItem()
    // there is none, although the archive itself is already open.
    expectCError([&] { reader.beginPart(-1); }, korarc::ErrorCode::WrongState,
                 "CArchiveReader: no item open.");
    expectCError([&] { reader.remainingFit(100, nullptr); }, korarc::ErrorCode::InvalidArgument,
                 "CArchiveReader: max part length must be infinite.");
    std::int32_t count = 0;
    // The reader cannot say how much is left or how many parts it would take, and returns -1 for
    // both. A finite limit such as 100 is refused instead of being ignored.
    EXPECT_EQ(reader.remainingFit(-1, &count), -1);
    EXPECT_EQ(count, -1);
    expectCError([&] { reader.seek(0); }, korarc::ErrorCode::NotSupported,
                 "CArchiveReader:: Seek is not supported");

    ASSERT_TRUE(reader.nextItem());
    ASSERT_TRUE(reader.hasData()) << "a folder's data is one empty package";
    EXPECT_EQ(reader.read(nullptr, 10), 0);
    ASSERT_TRUE(reader.nextItem());
    Bytes five(5);
    EXPECT_EQ(reader.read(five.data(), 5), 5);
    // Five of ten bytes are still unread. The attempt must not lose them, as the next read shows,
    // and after that read the error changes because the item is complete.
    expectCError([&] { reader.beginPart(-1); }, korarc::ErrorCode::WrongState,
                 "CArchiveReader: end of part not reached yet.");
    EXPECT_EQ(reader.read(five.data(), 5), 5);
    EXPECT_TRUE(reader.isEndOfStream());
    expectCError([&] { reader.beginPart(-1); }, korarc::ErrorCode::WrongState,
                 "CArchiveReader: no more parts left.");
}

// ---------------------------------------------------------------------------
// Items continued in the next part (this product writes one part; other
// writers may cut an item's data at a part boundary).

struct PartsCase
{
    const char* name;
    HeaderValues secondHeader;
    RecordValues secondRecord;
    std::optional<korarc::ErrorCode> code = std::nullopt; // none: the part follows on
    std::string message = {};
    // The additional number an error carries. For a skipped part it is the index found in the new
    // header, here 2.
    std::uint32_t extra = 0;
};

TEST(ArchiveReader, FollowsAnItemIntoTheNextPart)
{
    // Two parts are announced and the index is said to start in the second. The last data package
    // of the first part is marked as the end of the part, not of the data, which is how the reader
    // learns that item "f" goes on.
    HeaderValues first;
    first.partCount = 2;
    first.indexStartPart = 1;
    const Bytes part0 =
        archiveOfGroups({concat({recordChunk({kFile, "f", 0, 5}),
                                 dataChunk({'a', 'b', 'c'}, korarc::PackageEnd::EndOfPart)})},
                        first);
    HeaderValues next = first;
    next.partIndex = 1;
    // Three of the five bytes are in the first part, so the continuing record must state the
    // offset 3, with the name and full size unchanged.
    const RecordValues carriedOn{kFile, "f", 3, 5};

    PartsCase cases[] = {
        {"continued", next, carriedOn},
        {"another archive", next, carriedOn, korarc::ErrorCode::WrongArchive,
         "ArchiveReader: wrong archive (id does not match)."},
        {"a part skipped", next, carriedOn, korarc::ErrorCode::WrongPart,
         "CArchiveReader: wrong archive part.", 2},
        {"another item",
         next,
         {kFile, "g", 3, 5},
         korarc::ErrorCode::Corrupt,
         "CArchiveReader: item data not continued in new part."},
        {"a gap in the data",
         next,
         {kFile, "f", 4, 5},
         korarc::ErrorCode::Corrupt,
         "CArchiveReader: item data does not continue where previous part left off."},
    };
    // The second and third case start from a matching header, and one field is changed in each, so
    // a rejection can be traced to that field alone.
    cases[1].secondHeader.id = 99;
    cases[2].secondHeader.partIndex = 2;
    for (const PartsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes part1 = archiveOfGroups(
            {concat({recordChunk(c.secondRecord), dataChunk({'d', 'e'})})}, c.secondHeader);
        CMemoryMultiPartSource source(std::vector<Bytes>{part0, part1});
        CArchiveReader reader(false, source);
        ASSERT_TRUE(reader.nextItem());
        Bytes data(8);
        EXPECT_EQ(reader.read(data.data(), 8), 3);
        EXPECT_TRUE(reader.isEndOfPart());
        EXPECT_FALSE(reader.isEndOfStream()) << "the last package announced more";
        // A refused part length must leave the reader as it was: the beginPart(-1) that follows
        // still has to work on the same item.
        expectCError([&] { reader.beginPart(4096); }, korarc::ErrorCode::InvalidArgument,
                     "CArchiveReader: max part length is too small.");
        if (c.code) {
            // Written out because the extra value of the error is compared as well as its code and
            // message.
            try {
                reader.beginPart(-1);
                ADD_FAILURE() << "no error";
            } catch (const korarc::CError& error) {
                EXPECT_EQ(error.errorCode(), *c.code);
                EXPECT_EQ(error.message(), c.message);
                EXPECT_EQ(error.extra(), c.extra);
            }
            continue;
        }
        reader.beginPart(-1);
        // The position in the whole item carries on across the boundary: it is 3 before the first
        // read of the new part and 5 after the two remaining bytes.
        EXPECT_EQ(reader.partIndex(), 1);
        EXPECT_EQ(reader.totalPosition(), 3);
        EXPECT_EQ(reader.read(data.data(), 8), 2);
        EXPECT_EQ(reader.totalPosition(), 5);
        EXPECT_TRUE(reader.isEndOfStream());
        EXPECT_FALSE(reader.nextItem());
    }
}

// ---------------------------------------------------------------------------
// The indexed reader's own errors.

TEST(IndexedArchiveReader, NeedsASearchableStreamWithAGlobalIndex)
{
    ItemSet set;
    set.add(kFile, "f", Bytes{1});
    {
        CMemoryMultiPartSource source(archive(set, Method::Xor));
        source.setSeekable(false);
        CIndexedArchiveReader reader(false, source);
        expectCError([&] { reader.loadIndex(); }, korarc::ErrorCode::NotSupported,
                     "CIndexedArchiveReader: stream cannot be searched from its end.");
    }
    // The archive is well formed but was assembled without index chunks. This is reported as
    // corrupt, in contrast to a stream that cannot seek, which is merely unsupported.
    CMemoryMultiPartSource source(archiveOfGroups({concat({recordChunk({}), dataChunk({})})}));
    CIndexedArchiveReader reader(false, source);
    expectCError([&] { reader.loadIndex(); }, korarc::ErrorCode::Corrupt,
                 "CIndexedArchiveReader: global index not found.");
}

TEST(IndexedArchiveReader, RefusesIndexPiecesOfAnotherArchive)
{
    ItemSet set;
    set.add(kFile, "f", Bytes{1});
    // Two archives written apart get different ids.
    const Bytes first = archive(set, Method::Xor);
    Bytes second = first;
    const std::vector<RawChunk> chunks = splitChunks(first);
    HeaderValues other;
    other.id = 12345;
    // The header carries the open values -1, as the writer leaves them, and the trailer further
    // down gets the final ones. Apart from the id, the second archive thus looks like a regular
    // one.
    other.partCount = -1;
    other.indexStartPart = -1;
    const Bytes arch = chunk(korarc::kArchiveHeaderId, headerContents(other));
    // The new header replaces the old one in place. If its size differed, it would overwrite the
    // next chunk or leave remains, and the chunk offsets used below would no longer hold.
    ASSERT_EQ(arch.size(), chunks[1].offset);
    std::copy(arch.begin(), arch.end(), second.begin());
    HeaderValues otherTrailer = other;
    otherTrailer.partCount = 1;
    otherTrailer.indexStartPart = 0;
    const Bytes arct = chunk(korarc::kArchiveTrailerId, headerContents(otherTrailer));
    std::copy(arct.begin(), arct.end(),
              second.begin() + static_cast<std::ptrdiff_t>(chunks[4].offset));

    CMemoryMultiPartSource source(std::vector<Bytes>{first, second});
    CIndexedArchiveReader reader(false, source);
    EXPECT_FALSE(reader.loadIndex());
    // Moves the source to the second archive while the reader keeps the id it got from the first.
    // The next loadIndex() must compare the ids before it adds entries, or items of different
    // archives would be mixed.
    source.beginPart(-1);
    expectCError([&] { reader.loadIndex(); }, korarc::ErrorCode::WrongArchive,
                 "CIndexedArchiveReader: wrong archive (id does not match).");
}

// ---------------------------------------------------------------------------
// Damage.

TEST(ArchiveReader, RefusesAPartCutOffBehindItsItems)
{
    ItemSet set;
    set.add(kFile, "f", Bytes{1, 2, 3});
    const Bytes bytes = archive(set, Method::Xor);
    const std::vector<RawChunk> chunks = splitChunks(bytes);
    // Cuts between chunks, so those that remain are complete and only the tail is absent. Even
    // with ARCH, ARCD and both index chunks kept, when the items themselves can be read, the walk
    // must fail because the trailer is missing.
    for (std::size_t kept = 1; kept < chunks.size(); ++kept) {
        SCOPED_TRACE("chunks kept: " + std::to_string(kept));
        CMemoryMultiPartSource source(
            Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(chunks[kept].offset)));
        expectCError(
            [&] {
                CArchiveReader reader(false, source);
                readAll(reader);
            },
            korarc::ErrorCode::UnexpectedEnd, "CArchiveReader: archive trailer missing.");
    }
}

TEST(ArchiveReader, EndsInAnErrorForEveryDamagedOrMissingByte)
{
    for (const Method method : {Method::Xor, Method::Zlib}) {
        SCOPED_TRACE(methodName(method));
        ItemSet set;
        set.add(kFolder, "d");
        set.add(kFile, "d\\a.txt", text(150));
        set.add(kFile, "d\\b", Bytes{});
        const Bytes bytes = archive(set, method);
        const auto walk = [](const Bytes& damaged, std::int32_t readSize) {
            CMemoryMultiPartSource source(damaged);
            CArchiveReader reader(false, source);
            readAll(reader, readSize);
        };
        // Proves that the undamaged archive passes. Without this, an archive that fails for some
        // other reason would satisfy the loops below.
        ASSERT_NO_THROW(walk(bytes, 64));
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            Bytes damaged = bytes;
            damaged[at] ^= 0x20;
            // Size 0 skips the data with null reads, so damage must be noticed even when the
            // caller does not look at the bytes.
            for (const std::int32_t readSize : {64, 0}) {
                try {
                    walk(damaged, readSize);
                    ADD_FAILURE() << "byte " << at << " changed unnoticed (read size " << readSize
                                  << ")";
                } catch (const korarc::CError&) {
                }
            }
        }
        // Covers cuts at each length from the empty stream to one byte short of the whole, so also
        // those in the middle of a chunk.
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            try {
                walk(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)), 64);
                ADD_FAILURE() << "cut at " << length << " unnoticed";
            } catch (const korarc::CError&) {
            }
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Forward compatibility: a later writer may put chunks of its own between the
// archive chunks or behind the trailer, and both readers step over them.

TEST(ArchiveReader, SkipsUnknownChunksAroundTheArchiveChunks)
{
    ItemSet set;
    set.add(kFolder, "d");
    set.add(kFile, "d\\f", text(3000));
    for (const Method method : {Method::Xor, Method::Zlib}) {
        const Bytes bytes = archive(set, method);
        const std::vector<RawChunk> chunks = splitChunks(bytes);
        ASSERT_EQ(chunks.size(), 5U); // ARCH ARCD ARCI ARGI ARCT
        // Behind chunk k (0 = ARCH ... 4 = ARCT).
        for (std::size_t behind = 0; behind < chunks.size(); ++behind) {
            SCOPED_TRACE(std::string(methodName(method)) + ", behind " + chunks[behind].id);
            // The insertion point is the start of the next chunk or, behind the trailer, the end
            // of the stream. In that last case the archive no longer ends with ARCT, and the
            // indexed reader has to find the trailer all the same.
            const std::size_t at =
                behind + 1 < chunks.size() ? chunks[behind + 1].offset : bytes.size();
            Bytes extended(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
            const Bytes unknown = chunk("XUNK", Bytes(40, 0x5A));
            extended.insert(extended.end(), unknown.begin(), unknown.end());
            extended.insert(extended.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.end());

            CMemoryMultiPartSource sequential(extended);
            CArchiveReader reader(false, sequential);
            std::vector<ReadItem> items = readAll(reader);
            ASSERT_EQ(items.size(), 2U);
            EXPECT_TRUE(items[1].data == set.data[1]);

            // A fresh source, as the walk above has read the first one to its end.
            CMemoryMultiPartSource indexedSource(extended);
            CIndexedArchiveReader indexed(false, indexedSource);
            EXPECT_FALSE(indexed.loadIndex());
            ASSERT_EQ(indexed.itemCount(), 2U);
            EXPECT_EQ(indexed.item(1).name(), "d\\f");
            // The same order as for a reader opened later: the index first, then back to the
            // start, then open() and the walk.
            indexedSource.seek(0);
            indexed.open();
            items = readAll(indexed);
            ASSERT_EQ(items.size(), 2U);
            EXPECT_TRUE(items[1].data == set.data[1]);
        }
    }
}
