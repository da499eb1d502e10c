/*
 * Each test writes a small encrypted container into a temporary directory, opens it with the
 * reader and checks what comes back. writeContainer runs a payload through the encrypting stream
 * and puts the file signature in front; readPayload drains the reader after a successful unlock,
 * so a matching payload proves the whole round trip. The cases vary one thing at a time: key
 * sizes, password, the region given to the reader, or what the file name refers to. A reader must
 * be unlocked before its payload is read, so the tests check the unlock result first.
 */
#include "container/EncryptedFileReader.h"

#include "container/AESCipher.h"
#include "container/EncryptedFileWriter.h"
#include "container/EncryptingStream.h"
#include "container/Error.h"
#include "container/MersenneTwister.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "tests/support/ExpectCError.h"
#include "tests/support/MemoryMultiPartStream.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using korarc::CEncryptedFileReader;
using korarc::UnlockResult;
using Bytes = std::vector<std::uint8_t>;

// AES-256 under another key size: the header then records a size no AES
// has, as a damaged or foreign container would.
class COddSizeCipher final : public korarc::CCipher
{
public:
    explicit COddSizeCipher(std::int32_t keySize) : m_keySize(keySize) {}
    const char* name() const override { return "AES"; }
    std::int32_t keyBufferSize() const override { return 32; }
    // Only this reported size varies; the block size and the cipher work are those of ordinary
    // AES.
    std::int32_t keySize() const override { return m_keySize; }
    std::int32_t blockSize() const override { return 16; }
    void setEncryptKey(std::span<const std::uint8_t> key) override
    {
        m_aes.setEncryptKey(padded(key));
    }
    void setDecryptKey(std::span<const std::uint8_t> key) override
    {
        m_aes.setDecryptKey(padded(key));
    }
    void encryptBlock(const std::uint8_t* in, std::uint8_t* out) override
    {
        m_aes.encryptBlock(in, out);
    }
    void decryptBlock(const std::uint8_t* in, std::uint8_t* out) override
    {
        m_aes.decryptBlock(in, out);
    }
    void encryptCbc(std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) override
    {
        m_aes.encryptCbc(iv, in, out, blocks);
    }
    void decryptCbc(std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) override
    {
        m_aes.decryptCbc(iv, in, out, blocks);
    }

private:
    // Fits a key of any length to the 32 bytes m_aes is given: a 20-byte key is followed by 12
    // zero bytes, and of a 64-byte key the first 32 bytes are used. Without this the odd sizes
    // could not encrypt anything, and there would be no container to test with.
    static std::array<std::uint8_t, 32> padded(std::span<const std::uint8_t> key)
    {
        std::array<std::uint8_t, 32> out{};
        std::copy_n(key.begin(), std::min<std::size_t>(key.size(), out.size()), out.begin());
        return out;
    }

    std::int32_t m_keySize;
    korarc::CAESCipher m_aes{2};
};

// Prefers the library's own cipher and falls back to the odd one when the factory returns null, so
// callers can ask for a valid or an invalid size in the same way.
std::unique_ptr<korarc::CCipher> cipherWithKeySize(std::int32_t keySize)
{
    if (auto aes = korarc::aesCipherForKeySize(keySize)) {
        return aes;
    }
    return std::make_unique<COddSizeCipher>(keySize);
}

// A file holding the signature and a container of `payload` whose content key
// and one record key have the sizes given.
void writeContainer(const std::filesystem::path& path, const Bytes& payload,
                    std::int32_t contentKeySize, std::int32_t recordKeySize,
                    const std::string& password = "pw", std::int32_t saltSize = 16)
{
    zelt::test::CMemoryMultiPartStream source(std::vector<Bytes>{payload});
    const auto content = cipherWithKeySize(contentKeySize);
    const auto record = cipherWithKeySize(recordKeySize);
    korarc::CSHA1Hash hash;
    // The constant seed gives the same random sequence on each run, so a failure can be repeated.
    korarc::CMersenneTwister random(3);
    // The ciphers, hash and generator are declared before the stream, so they are destroyed after
    // it.
    korarc::CEncryptingStream stream(source, *content, hash, random, 64);
    const korarc::CPBKDF2KeyDeriver deriver(saltSize, 8);
    stream.addKeyRecord(*record, deriver, password.c_str());
    stream.beginPart(-1);
    // The signature goes in unencrypted ahead of the stream's output, because the reader looks for
    // it at the start of its region.
    Bytes out(korarc::kFileSignature.begin(), korarc::kFileSignature.end());
    Bytes block(100);
    while (!stream.isEndOfPart()) {
        const std::int32_t got = stream.read(block.data(), 100);
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
    // Opening truncates an existing file, which lets a test reuse one name for several containers.
    // The file is flushed and closed on return, so callers may measure or open it at once.
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

Bytes readPayload(CEncryptedFileReader& reader)
{
    Bytes out;
    // 33 is not a multiple of the 16-byte cipher block, so reads end in the middle of blocks. With
    // full reads, 300 bytes take nine reads of 33 and one of 3.
    Bytes block(33);
    while (!reader.payload().isEndOfPart()) {
        const std::int32_t got = reader.payload().read(block.data(), 33);
        // Stops a reader that makes no progress from looping for ever; the short result then fails
        // the caller's comparison.
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
    return out;
}

class EncryptedFileReaderTest : public ::testing::Test
{
protected:
    std::string path(const char* name) const { return (m_dir / name).string(); }

    // 300 bytes are 18 cipher blocks of 16 and 12 bytes more, so the payload does not end on a
    // block boundary.
    const Bytes m_payload = Bytes(300, 0x5A);
    zelt::test::CTempDir m_dir;
};

// The key-size rule every caller shares: 16, 24 and 32 bytes are read for the
// content and for a record; any other content size makes the algorithms
// unknown, any other record size passes the record over.
TEST_F(EncryptedFileReaderTest, ReadsEveryAesKeySizeAndRefusesOthers)
{
    struct Case
    {
        const char* name;
        std::int32_t contentKeySize;
        std::int32_t recordKeySize;
        // Depends on the content key size alone: a record key of 20 bytes still leaves this true.
        bool known;
        // Not looked at when known is false, since unlock is then expected to throw.
        UnlockResult unlock;
    };
    const Case cases[] = {
        {"AES-128", 16, 16, true, UnlockResult::Unlocked},
        {"AES-192", 24, 24, true, UnlockResult::Unlocked},
        {"AES-256", 32, 32, true, UnlockResult::Unlocked},
        {"mixed sizes", 16, 32, true, UnlockResult::Unlocked},
        {"content key of 20 bytes", 20, 32, false, UnlockResult::Unlocked},
        {"record key of 20 bytes", 32, 20, true, UnlockResult::NoUsableRecord},
        {"record key of 64 bytes", 32, 64, true, UnlockResult::NoUsableRecord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeContainer(path("sized"), m_payload, c.contentKeySize, c.recordKeySize);
        CEncryptedFileReader reader(path("sized"), {});
        EXPECT_EQ(reader.hasKnownAlgorithms(), c.known);
        if (!c.known) {
            EXPECT_THROW(reader.unlock("pw"), korarc::CError);
            continue;
        }
        // A mismatch ends the test here, so later cases do not run; the EXPECT checks above let
        // the loop go on.
        ASSERT_EQ(reader.unlock("pw"), c.unlock);
        if (c.unlock == UnlockResult::Unlocked) {
            EXPECT_EQ(readPayload(reader), m_payload);
        }
    }
}

TEST_F(EncryptedFileReaderTest, TellsAWrongPasswordFromUnusableRecords)
{
    writeContainer(path("one"), m_payload, 32, 32, "right");
    CEncryptedFileReader reader(path("one"), {});
    // Both failed attempts use the same reader as the good one below, so a wrong password must
    // leave it able to unlock.
    EXPECT_EQ(reader.unlock("wrong"), UnlockResult::WrongPassword);
    EXPECT_EQ(reader.unlock(""), UnlockResult::WrongPassword);
    ASSERT_EQ(reader.unlock("right"), UnlockResult::Unlocked);
    EXPECT_EQ(readPayload(reader), m_payload);
}

// The region starts at the signature: anything else there is refused before
// the container is parsed.
TEST_F(EncryptedFileReaderTest, RefusesARegionWithoutTheSignature)
{
    writeContainer(path("plain"), m_payload, 32, 32);
    const std::string message = "CEncryptedFileReader: signature not found.";
    zelt::test::expectCError(
        [&] {
            // Starting one byte in cuts off the first byte of the signature.
            CEncryptedFileReader reader(path("plain"), {1, -1});
        },
        korarc::ErrorCode::Corrupt, message);
    zelt::test::expectCError(
        [&] {
            // Seven bytes from the right start are too few to hold the whole signature.
            CEncryptedFileReader reader(path("plain"), {0, 7});
        },
        korarc::ErrorCode::Corrupt, message);
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the reader opens it. The legacy signature is refused just as a missing one is.
    std::ofstream(path("legacy"), std::ios::binary)
        .write(reinterpret_cast<const char*>(korarc::kLegacyFileSignature.data()), 8);
    zelt::test::expectCError([&] { CEncryptedFileReader reader(path("legacy"), {}); },
                             korarc::ErrorCode::Corrupt, message);
    EXPECT_THROW(CEncryptedFileReader(path("absent"), {}), korarc::CError);
}

// A region cut short of the container's end is damaged, not silently short.
TEST_F(EncryptedFileReaderTest, RefusesARegionCutShort)
{
    writeContainer(path("cut"), m_payload, 32, 32);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path("cut")));
    // The error may come from the constructor, from unlock or from reading the payload; any of
    // them passes. An unlock that merely returns another result throws nothing and fails the test.
    EXPECT_THROW(
        {
            CEncryptedFileReader reader(path("cut"), {0, size - 1});
            if (reader.unlock("pw") == UnlockResult::Unlocked) {
                readPayload(reader);
            }
        },
        korarc::CError);
}

// What was opened is what is read: a name that another file takes after the
// open (a swap between a check and the read) changes nothing, and the file's
// identity and size come with the open.
TEST_F(EncryptedFileReaderTest, ReadsTheFileOpenedOnceEvenWhenItsNameIsTaken)
{
    writeContainer(path("container"), m_payload, 32, 32);
    korarc::OpenedFile opened = korarc::openForReading(path("container"));
    ASSERT_TRUE(opened.isOpen());
    EXPECT_EQ(opened.size,
              static_cast<std::int64_t>(std::filesystem::file_size(path("container"))));
    // These probes at two offsets come before the reader takes the file over, so they must not
    // stop it from finding the signature at the start.
    EXPECT_EQ(korarc::signatureAt(opened, 0), korarc::SignatureKind::Current);
    EXPECT_EQ(korarc::signatureAt(opened, 1), korarc::SignatureKind::Plain);
    std::ofstream(path("other"), std::ios::binary) << "not a container at all";
    // The rename replaces the directory entry, while the open file keeps the old contents. A
    // reader that opened the name again would meet text without a signature and fail.
    std::filesystem::rename(path("other"), path("container"));

    // The move hands the open file to the reader; opened is not used after this.
    CEncryptedFileReader reader(std::move(opened), {});
    ASSERT_EQ(reader.unlock("pw"), UnlockResult::Unlocked);
    EXPECT_EQ(readPayload(reader), m_payload);
}

// Only regular files are opened (a FIFO would block a read for ever), and a
// reader given nothing open refuses at once.
TEST_F(EncryptedFileReaderTest, OpensRegularFilesOnly)
{
    writeContainer(path("container"), m_payload, 32, 32);
    std::filesystem::create_directory(path("folder"));
    // Checked because a FIFO that was not created would behave like the absent name and prove
    // nothing. It has no writer, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    for (const char* name : {"folder", "fifo", "absent"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(korarc::openForReading(path(name)).isOpen());
        // No value means the file could not be opened, which differs from Plain, the answer for a
        // readable file without a signature at that offset.
        EXPECT_FALSE(korarc::signatureOfFile(path(name), 0).has_value());
        zelt::test::expectCError(
            [&] { CEncryptedFileReader reader(korarc::openForReading(path(name)), {}); },
            korarc::ErrorCode::OpenFailed, "CWin32MultiPartFileStream: error opening file");
    }
    EXPECT_EQ(korarc::signatureOfFile(path("container"), 0), korarc::SignatureKind::Current);
    EXPECT_EQ(korarc::signatureOfFile(path("container"), 8), korarc::SignatureKind::Plain);
}

} // namespace
