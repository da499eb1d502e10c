/*
 * Sends files through the writer into a temporary file and back through the reader, then compares
 * the archive items that come out with those that went in. A writer is used in a fixed order:
 * items are added, start takes the password, and the output is pulled with read until isFinished.
 * The signature is not part of that output, so the drain helper puts it in front. A reader is
 * unlocked first, and its payload, plain or read ahead, is then walked as an archive. Further
 * tests cover damage, misuse and source files that shrink.
 */
#include "container/EncryptedFileWriter.h"

#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/AttributeList.h"
#include "container/EncryptedFileReader.h"
#include "container/Error.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using korarc::CEncryptedFileReader;
using korarc::CEncryptedFileWriter;
using korarc::UnlockResult;
using Bytes = std::vector<std::uint8_t>;

using zelt::test::readBytes;
using zelt::test::writeFile;

// Appending keeps a host program already in the file and creates the file when it is missing. A
// test that wants to replace the contents has to remove the file first.
void appendBytes(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Everything a writer produces, pulled in reads of `readSize` bytes.
Bytes drain(CEncryptedFileWriter& writer, std::int32_t readSize)
{
    Bytes out(writer.signature().begin(), writer.signature().end());
    Bytes block(static_cast<std::size_t>(readSize));
    while (!writer.isFinished()) {
        const std::int32_t got = writer.read(block.data(), readSize);
        // Ends the loop if the writer stops giving bytes without being finished; the check after
        // the loop then fails the test, where it would otherwise hang.
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
    EXPECT_TRUE(writer.isFinished());
    return out;
}

// Item name -> data ("/" for a folder) as an archive reader over `payload`
// finds them, read `blockSize` bytes at a time.
std::map<std::string, std::string> readItems(korarc::CMultiPartInputStream& payload,
                                             std::size_t blockSize)
{
    // The names are the keys, so a comparison does not cover the order of the items, and a
    // repeated name would keep only its last data.
    std::map<std::string, std::string> items;
    korarc::CArchiveReader archive(false, payload);
    std::vector<char> block(blockSize);
    while (archive.nextItem()) {
        const korarc::CArchiveItemInfo& item = archive.currentItem();
        std::string data;
        // A folder gets "/" so that it differs from an empty file, whose data stays "".
        if (item.type() == korarc::kItemTypeFolder) {
            data = "/";
        } else {
            for (;;) {
                const std::int32_t got =
                    archive.read(block.data(), static_cast<std::int32_t>(block.size()));
                if (got <= 0) {
                    break;
                }
                data.append(block.data(), static_cast<std::size_t>(got));
            }
        }
        items[item.name()] = data;
    }
    return items;
}

std::map<std::string, std::string> readItems(CEncryptedFileReader& reader)
{
    // Seven-byte reads split the data finely: "alpha" fits into one, while the 200003 bytes of
    // "big" need at least 28572.
    return readItems(reader.payload(), 7);
}

// Gives each test a directory of its own with a folder, a five-byte file, an empty file and one of
// 200003 bytes. A test may change or shrink these, because SetUp writes them anew for the next
// one.
class EncryptedFileWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(m_dir / "tree");
        writeFile(m_dir / "tree" / "a.txt", "alpha");
        writeFile(m_dir / "tree" / "empty", "");
        writeFile(m_dir / "big", std::string(200000, 'x') + "end");
    }

    // The first argument is the path on disk, the second the name in the archive. fromRelativePath
    // turns the slash into the backslash that m_expected shows, so the names there must not be
    // written with slashes.
    void addTree(CEncryptedFileWriter& writer)
    {
        writer.addItem((m_dir / "tree").string(), "tree", true);
        writer.addItem((m_dir / "tree" / "a.txt").string(),
                       korarc::CArchiveItemName::fromRelativePath("tree/a.txt"), false);
        writer.addItem((m_dir / "tree" / "empty").string(),
                       korarc::CArchiveItemName::fromRelativePath("tree/empty"), false);
        writer.addItem((m_dir / "big").string(), "big", false);
    }

    const std::map<std::string, std::string> m_expected = {
        {"tree", "/"},
        {"tree\\a.txt", "alpha"},
        {"tree\\empty", ""},
        {"big", std::string(200000, 'x') + "end"},
    };
    zelt::test::CTempDir m_dir;
};

// Both forms, stored and compressed, pulled in reads that split the signature
// boundary, the packages and the closing count differently.
TEST_F(EncryptedFileWriterTest, WrittenFilesReadBackItemForItem)
{
    struct Case
    {
        const char* name;
        bool compressed;
        bool embedded;
        std::int32_t readSize;
    };
    const Case cases[] = {
        {"stand-alone, stored", false, false, 65536},
        {"stand-alone, compressed", true, false, 1},
        {"embedded, stored", false, true, 3},
        {"embedded, compressed", true, true, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path out = m_dir / "out.zlenc";
        const std::string host = "#!/host program\n";
        writeFile(out, c.embedded ? host : "");
        // A host size of -1 selects the stand-alone form. The host's bytes are already in the
        // file; the writer is told only how many there are.
        CEncryptedFileWriter writer(c.compressed,
                                    c.embedded ? static_cast<std::int64_t>(host.size()) : -1);
        addTree(writer);
        EXPECT_EQ(writer.itemCount(), 4U);
        // The folder counts as an item but adds nothing to the size.
        EXPECT_EQ(writer.totalSize(), 5 + 0 + 200003);
        writer.start("pass word");
        appendBytes(out, drain(writer, c.readSize));

        const korarc::EncryptedFileRegion region =
            c.embedded ? CEncryptedFileReader::findEmbedded(out.string())
                       : korarc::EncryptedFileRegion{0, -1};
        // The embedded region starts at the signature, right behind the 16 host bytes, and not at
        // the container.
        EXPECT_EQ(region.offset, c.embedded ? static_cast<std::int64_t>(host.size()) : 0);
        CEncryptedFileReader reader(out.string(), region);
        ASSERT_TRUE(reader.hasKnownAlgorithms());
        // A failed attempt must leave the reader usable, since the right password is tried next on
        // the same object.
        EXPECT_EQ(reader.unlock("wrong"), UnlockResult::WrongPassword);
        ASSERT_EQ(reader.unlock("pass word"), UnlockResult::Unlocked);
        EXPECT_EQ(readItems(reader), m_expected);
        std::filesystem::remove(out);
    }
}

// A compressed file of several groups (the groups are deflated in parallel)
// reads back item for item, in any read size.
TEST_F(EncryptedFileWriterTest, MultiGroupCompressedFilesReadBack)
{
    std::map<std::string, std::string> expected;
    std::string line = "The quick brown fox jumps over the lazy dog 0123456789.\n";
    const std::pair<const char*, std::size_t> items[] = {
        {"first", 6 * 1024 * 1024}, {"second", 3 * 1024 * 1024 + 5}, {"third", 700000}};
    CEncryptedFileWriter writer(true);
    for (const auto& [name, size] : items) {
        std::string data;
        data.reserve(size);
        for (std::size_t n = 0; data.size() < size; ++n) {
            data += std::to_string(n) + line;
        }
        data.resize(size);
        writeFile(m_dir / name, data);
        writer.addItem((m_dir / name).string(), name, false);
        expected[name] = data;
    }
    writer.start("pass word");
    const std::filesystem::path out = m_dir / "groups.zlenc";
    appendBytes(out, drain(writer, 65536 + 3));
    // The three items come to 10137189 bytes, so a file below 5 MiB is only about half as large as
    // its contents.
    EXPECT_LT(std::filesystem::file_size(out), 10U * 1024 * 1024 / 2) << "not compressed";

    CEncryptedFileReader reader(out.string(), {});
    ASSERT_EQ(reader.unlock("pass word"), UnlockResult::Unlocked);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print megabytes of data on a mismatch.
    EXPECT_TRUE(readItems(reader.payload(), 65536 - 1) == expected);
}

// Items large enough for the archive to be read ahead on a thread of its own:
// the progress the writer reports comes from that thread and still reaches
// every item's bytes, and the file reads back through a read-ahead payload
// as through the plain one.
TEST_F(EncryptedFileWriterTest, LargeStoredFilesReadBackThroughEitherPayload)
{
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t n = 0; n < large.size(); ++n) {
        // The second term shifts the pattern every 4099 bytes. With n * 7 alone the data would
        // repeat every 256 bytes, and blocks delivered in the wrong order could go unnoticed.
        large[n] = static_cast<char>(n * 7 + n / 4099);
    }
    writeFile(m_dir / "large", large);
    const std::filesystem::path out = m_dir / "large.zlenc";
    {
        CEncryptedFileWriter writer(false);
        writer.addItem((m_dir / "tree" / "a.txt").string(), "a.txt", false);
        writer.addItem((m_dir / "large").string(), "large", false);
        writer.start("pass word");
        appendBytes(out, drain(writer, 65536));
        // After the last read the progress must equal the sum of the item sizes, 5 + 3145745 =
        // 3145750 bytes.
        EXPECT_EQ(writer.bytesOfAllItems(), writer.totalSize());
    }
    const std::map<std::string, std::string> expected = {{"a.txt", "alpha"}, {"large", large}};
    for (const bool readAhead : {false, true}) {
        SCOPED_TRACE(readAhead);
        CEncryptedFileReader reader(out.string(), {});
        ASSERT_EQ(reader.unlock("pass word"), UnlockResult::Unlocked);
        korarc::CMultiPartInputStream& payload =
            readAhead ? reader.readAheadPayload()
                      : static_cast<korarc::CMultiPartInputStream&>(reader.payload());
        EXPECT_TRUE(readItems(payload, 65536 + 5) == expected);
        // Reading the archive to its end must use up the closing bytes of the container as well,
        // not stop behind the last item's data.
        EXPECT_EQ(reader.containerPosition(), reader.containerLength());
    }
}

// Damage deep inside a large compressed file is met on the threads that read
// it ahead and reaches the reader as the same error, not as short or wrong data.
TEST_F(EncryptedFileWriterTest, DamageInALargeCompressedFileIsReportedThroughTheReadAhead)
{
    std::string text;
    for (std::size_t n = 0; text.size() < 4 * 1024 * 1024; ++n) {
        text += std::to_string(n * 7919 % 100003) + " words and more words\n";
    }
    writeFile(m_dir / "text", text);
    const std::filesystem::path out = m_dir / "text.zlenc";
    {
        CEncryptedFileWriter writer(true);
        writer.addItem((m_dir / "text").string(), "text", false);
        writer.start("pass word");
        appendBytes(out, drain(writer, 65536));
    }
    Bytes bytes = readBytes(out);
    // One flipped bit at three quarters of the length leaves the start of the container intact, so
    // unlock still succeeds and the damage is met only while the data is read.
    bytes[bytes.size() * 3 / 4] ^= 0x20;
    std::filesystem::remove(out);
    appendBytes(out, bytes);

    CEncryptedFileReader reader(out.string(), {});
    ASSERT_EQ(reader.unlock("pass word"), UnlockResult::Unlocked);
    korarc::CArchiveReader archive(false, reader.readAheadPayload());
    std::string data;
    try {
        // This call is inside the try as well: threads reading ahead can run into the damage
        // early, and the error's code is checked wherever it comes out.
        ASSERT_TRUE(archive.nextItem());
        std::vector<char> block(65536);
        for (;;) {
            const std::int32_t got =
                archive.read(block.data(), static_cast<std::int32_t>(block.size()));
            if (got <= 0) {
                break;
            }
            data.append(block.data(), static_cast<std::size_t>(got));
        }
        ADD_FAILURE() << "the damage went unnoticed";
    } catch (const korarc::CError& error) {
        EXPECT_EQ(error.errorCode(), korarc::ErrorCode::Corrupt);
    }
    // However far the reading got, the data must be shorter than the text and match its beginning
    // byte for byte. An empty result passes too, as the amount delivered before the error is not
    // fixed.
    EXPECT_LT(data.size(), text.size());
    EXPECT_EQ(data, text.substr(0, data.size()));
}

TEST_F(EncryptedFileWriterTest, WritesTheProductsAlgorithmChoices)
{
    CEncryptedFileWriter writer(false);
    writer.addItem((m_dir / "tree" / "a.txt").string(), "a.txt", false);
    writer.start("pw");
    const std::filesystem::path out = m_dir / "choices.zlenc";
    appendBytes(out, drain(writer, 4096));

    const Bytes bytes = readBytes(out);
    ASSERT_GE(bytes.size(), 8U);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8),
              Bytes(korarc::kFileSignature.begin(), korarc::kFileSignature.end()));
    // No password is given to this reader: the algorithm choices can be asked for before any
    // unlock.
    CEncryptedFileReader reader(out.string(), {});
    korarc::CDecryptingStream& stream = reader.payload();
    EXPECT_EQ(stream.cipherName(), "AES");
    EXPECT_EQ(stream.keySize(), korarc::kWrittenKeySize);
    EXPECT_EQ(stream.hashName(), "SHA-1");
    ASSERT_EQ(stream.keyRecordCount(), 1);
    EXPECT_EQ(stream.recordCipherName(0), "AES");
    EXPECT_EQ(stream.recordKeySize(0), korarc::kWrittenKeySize);
    EXPECT_EQ(stream.recordKeyDeriverName(0), korarc::kRecordKeyDeriverName);
    EXPECT_EQ(stream.recordSaltSize(0), 16);
    EXPECT_EQ(stream.recordIterations(0), 2048);
}

// One writer goes through all the steps: a failed addItem leaves it usable, read is refused before
// start, and addItem is refused afterwards. Starting without a single item is accepted.
TEST_F(EncryptedFileWriterTest, ReportsItemErrorsAndMisuse)
{
    CEncryptedFileWriter writer(false);
    try {
        writer.addItem((m_dir / "absent").string(), "absent", false);
        ADD_FAILURE() << "an absent file was added";
    } catch (const korarc::CError& error) {
        EXPECT_EQ(error.errorCode(), korarc::ErrorCode::OpenFailed);
    }
    Bytes block(16);
    EXPECT_THROW(writer.read(block.data(), 16), korarc::CError);
    writer.start("pw");
    EXPECT_THROW(writer.addItem((m_dir / "big").string(), "big", false), korarc::CError);
    // A host of INT64_MAX bytes leaves no room for signature and count within a signed 64-bit file
    // size.
    EXPECT_THROW(CEncryptedFileWriter(false, INT64_MAX), korarc::CError);
}

// A file that shrinks between being added and being read must not give a
// container whose records promise bytes it does not hold, also when the
// shortfall is met by the thread that reads a large file ahead; the writer
// then names the item it was reading.
TEST_F(EncryptedFileWriterTest, FailsWhenAnItemShrinksWhileBeingRead)
{
    writeFile(m_dir / "large", std::string(5 * 1024 * 1024, 'y'));
    const std::pair<const char*, std::uintmax_t> cases[] = {{"big", 10},
                                                            {"large", 3 * 1024 * 1024}};
    for (const auto& [name, shrunk] : cases) {
        SCOPED_TRACE(name);
        CEncryptedFileWriter writer(false);
        // An intact item comes first, so the failing one has index 1 and the last check cannot
        // pass on an index that merely stayed at 0.
        writer.addItem((m_dir / "tree" / "a.txt").string(), "a.txt", false);
        writer.addItem((m_dir / name).string(), name, false);
        writer.start("pw");
        // The cut comes after addItem and start, when the larger size has already been taken:
        // "big" falls from 200003 bytes to 10, "large" from 5 MiB to 3 MiB.
        std::filesystem::resize_file(m_dir / name, shrunk);
        Bytes block(65536);
        try {
            while (!writer.isFinished()) {
                if (writer.read(block.data(), 65536) <= 0) {
                    break;
                }
            }
            ADD_FAILURE() << "the writer finished";
        } catch (const korarc::CError& error) {
            EXPECT_EQ(error.errorCode(), korarc::ErrorCode::UnexpectedEnd);
        }
        EXPECT_EQ(writer.currentItemIndex(), 1);
    }
}

} // namespace
