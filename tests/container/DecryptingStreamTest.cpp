/*
 * Checks CDecryptingStream against containers made by the test writer, both intact and damaged. A
 * container is a row of ENCH, ENCD and ENCT chunks, and reading it takes a set order: readHeader,
 * then setCipher and setHash, tryPassword, beginPart and read or seek. Reader and decryptContainer
 * bundle these steps. Many tests run in three modes that differ in where the payload size comes
 * from. Tests that forge a field usually recompute the CRCs over it, so that the check under test
 * is reached and not the checksum.
 */
#include "container/DecryptingStream.h"

#include "tests/container/EncryptionTestSupport.h"
#include "tests/support/ExpectCError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using korarc::CDecryptingStream;
using korarc::putU32;
using korarc::putU64;
using zelt::test::chunksOf;
using zelt::test::CMemoryMultiPartStream;
using zelt::test::decryptContainer;
using zelt::test::decryptInto;
using zelt::test::DecryptOptions;
using zelt::test::EncryptOptions;
using zelt::test::encryptParts;
using zelt::test::encryptPayload;
using zelt::test::expectCError;
using zelt::test::makeChunk;
using zelt::test::patternBytes;
using zelt::test::ReaderAlgorithms;
using zelt::test::refreshChunkCrcs;
using zelt::test::unlock;
using Bytes = std::vector<std::uint8_t>;

// The package size of most containers here. It is a multiple of the 16-byte cipher block, as the
// reader demands.
constexpr std::int64_t kS = 64;
// A payload over several packages that ends inside a block.
constexpr std::size_t kPayload = 2 * kS + 37;
// Contents length of ENCH with one record, and ENCH/ENCT chunk size.
constexpr std::int64_t kHeaderContents = 207;
// 16 bytes of chunk header, 207 of contents and 20 after them.
constexpr std::size_t kHeaderChunk = 243;

// The size is compared first because std::equal reads as many bytes from whole as prefix has. An
// empty prefix fits, which is right for a reader that failed before delivering anything.
bool isPrefixOf(const Bytes& prefix, const Bytes& whole)
{
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

// How a test container was written and how it is read back.
enum class Mode
{
    PayloadAnnounced,   // ENCH holds the payload size
    PayloadFromTrailer, // ENCH holds -1; the seekable reader takes it from ENCT
    PayloadUnknown,     // ENCH holds -1 and the reader cannot seek
};

const char* nameOf(Mode mode)
{
    // There is no default label, so a compiler can warn when a new mode is not named here. The
    // return below covers values outside the enum.
    switch (mode) {
    case Mode::PayloadAnnounced:
        return "payload announced";
    case Mode::PayloadFromTrailer:
        return "payload from ENCT";
    case Mode::PayloadUnknown:
        return "payload unknown";
    }
    return "";
}

constexpr Mode kModes[] = {Mode::PayloadAnnounced, Mode::PayloadFromTrailer, Mode::PayloadUnknown};

// PayloadFromTrailer and PayloadUnknown give the same container, with -1 as the size in ENCH. They
// differ on the reading side alone.
EncryptOptions writeOptions(Mode mode, std::int64_t packageSize = kS)
{
    return {.packageSize = packageSize, .lengthKnown = mode == Mode::PayloadAnnounced};
}

// Without seeking, the reader cannot visit ENCT before the data, which is what sets PayloadUnknown
// apart.
DecryptOptions readOptions(Mode mode, std::int32_t readSize = 4096)
{
    return {.readSize = readSize, .seekable = mode != Mode::PayloadUnknown};
}

// A reader over one container, set up to the point the test needs.
struct Reader
{
    explicit Reader(Bytes container) : source(std::move(container)), stream(source) {}

    // Stops before beginPart, since the tests want to choose its limit or leave it out. The ASSERT
    // ends this function but not the test that called it.
    void open(const char* password = "secret")
    {
        // The header comes first because setCipher and setHash compare the objects with the sizes
        // recorded in it, and before it they raise WrongState.
        stream.readHeader();
        stream.setCipher(algorithms.cipher);
        stream.setHash(algorithms.hash);
        ASSERT_TRUE(unlock(stream, password));
    }
    // Reads from the current position to the end of the part. A short read is not taken as the
    // end, only a read of 0 bytes is, so readSize must be positive.
    Bytes readAll(std::int32_t readSize = 4096)
    {
        Bytes out;
        Bytes block(static_cast<std::size_t>(readSize));
        for (;;) {
            const std::int32_t got = stream.read(block.data(), readSize);
            if (got == 0) {
                return out;
            }
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
    }

    // The order matters: stream is built from source, and members are destroyed in reverse, so the
    // stream goes before the source, cipher and hash it works with.
    CMemoryMultiPartStream source;
    ReaderAlgorithms algorithms;
    CDecryptingStream stream;
};

// The sizes lie on and next to the package size, where a package becomes full or a new one starts.
// Reads of 1 and 7 bytes split packages and blocks, and the two large ones ask for more than the
// whole payload.
TEST(DecryptingStream, ReadsBackEveryPayloadBoundaryWithAnyReadSize)
{
    const struct
    {
        const char* name;
        std::size_t size;
    } payloads[] = {{"empty", 0}, {"one byte", 1}, {"S-1", kS - 1},
                    {"S", kS},    {"S+1", kS + 1}, {"2S+k", kPayload}};
    for (const auto& payload : payloads) {
        const Bytes plain = patternBytes(payload.size);
        for (const Mode mode : kModes) {
            const Bytes container = encryptPayload(plain, writeOptions(mode));
            for (const std::int32_t readSize : {1, 7, 4096, 65536 + 3}) {
                SCOPED_TRACE(std::string(payload.name) + ", " + nameOf(mode) + ", reads of " +
                             std::to_string(readSize));
                EXPECT_EQ(decryptContainer(container, readOptions(mode, readSize)), plain);
            }
        }
    }
}

// Three full packages and one of 5 bytes. A read of 65539 bytes has to cross from one package into
// the next.
TEST(DecryptingStream, ReadsBackLargePackagesOfTheEncryptOperation)
{
    const Bytes plain = patternBytes(3 * 65536 + 5);
    for (const Mode mode : kModes) {
        const Bytes container = encryptPayload(plain, writeOptions(mode, 65536));
        for (const std::int32_t readSize : {7, 65536 + 3}) {
            SCOPED_TRACE(std::string(nameOf(mode)) + ", reads of " + std::to_string(readSize));
            EXPECT_EQ(decryptContainer(container, readOptions(mode, readSize)), plain);
        }
    }
}

// Two passwords give two key records, with indexes 0 and 1. The iteration count of 20 differs from
// the 16 the other tests use, so a fixed value in the reader would show.
TEST(DecryptingStream, ReportsTheHeaderAndItsKeyRecords)
{
    Reader reader(
        encryptPayload(patternBytes(10), {.passwords = {"one", "two"}, .iterations = 20}));
    EXPECT_FALSE(reader.stream.isHeaderRead());
    reader.stream.readHeader();
    EXPECT_TRUE(reader.stream.isHeaderRead());
    EXPECT_EQ(reader.stream.cipherName(), "AES");
    EXPECT_EQ(reader.stream.hashName(), "SHA-1");
    EXPECT_EQ(reader.stream.blockSize(), 16);
    EXPECT_EQ(reader.stream.keySize(), 32);
    EXPECT_EQ(reader.stream.hashSize(), 20);
    EXPECT_EQ(reader.stream.packageSize(), kS);
    EXPECT_EQ(reader.stream.announcedPayloadSize(), 10);
    ASSERT_EQ(reader.stream.keyRecordCount(), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(reader.stream.recordCipherName(i), "AES");
        EXPECT_EQ(reader.stream.recordBlockSize(i), 16);
        EXPECT_EQ(reader.stream.recordKeySize(i), 32);
        EXPECT_EQ(reader.stream.recordKeyDeriverName(i), "PKCS#5_PBKDF2_SHA-1_HMAC");
        EXPECT_EQ(reader.stream.recordIterations(i), 20);
        EXPECT_EQ(reader.stream.recordSaltSize(i), 16);
    }
    // Index 2 equals the record count and is the first one past the end.
    expectCError([&] { reader.stream.recordCipherName(2); }, korarc::ErrorCode::InvalidArgument,
                 "CDecryptingStream: invalid key record index.");
    expectCError([&] { reader.stream.recordIterations(-1); }, korarc::ErrorCode::InvalidArgument,
                 "CDecryptingStream: invalid key record index.");
}

// Either record can open the container by itself. A password that fits neither gives nullopt and
// not an exception, so callers can tell it from damage.
TEST(DecryptingStream, EitherPasswordOfTwoKeyRecordsOpensTheContainer)
{
    const Bytes plain = patternBytes(kPayload);
    const Bytes container = encryptPayload(plain, {.passwords = {"first", "second"}});
    for (const char* password : {"first", "second"}) {
        SCOPED_TRACE(password);
        EXPECT_EQ(decryptContainer(container, {.password = password}), plain);
    }
    EXPECT_EQ(decryptContainer(container, {.password = "third"}), std::nullopt);
}

// A wrong password is an expected answer, so tryPassword returns false. The same cipher and
// deriver objects serve all three tries, which shows that a failed one leaves nothing behind in
// them or in the stream.
TEST(DecryptingStream, WrongPasswordReturnsFalseAndLeavesTheStreamUsable)
{
    const Bytes plain = patternBytes(kPayload);
    Reader reader(encryptPayload(plain));
    reader.stream.readHeader();
    reader.stream.setCipher(reader.algorithms.cipher);
    reader.stream.setHash(reader.algorithms.hash);
    korarc::CAESCipher recordCipher(2);
    korarc::CPBKDF2KeyDeriver deriver(16, 16);
    // Differs from the right password in one letter's case.
    EXPECT_FALSE(reader.stream.tryPassword("Secret", 0, recordCipher, deriver));
    EXPECT_FALSE(reader.stream.tryPassword("", 0, recordCipher, deriver));
    EXPECT_FALSE(reader.stream.isUnlocked());
    EXPECT_TRUE(reader.stream.tryPassword("secret", 0, recordCipher, deriver));
    EXPECT_TRUE(reader.stream.isUnlocked());
    reader.stream.beginPart(-1);
    EXPECT_EQ(reader.readAll(), plain);
}

// Each case runs on a new Reader over the same 165-byte payload. The whole action is inside
// expectCError, so an earlier call that raises something else also fails the case.
TEST(DecryptingStream, EnforcesTheCallingOrder)
{
    const struct
    {
        const char* name;
        std::function<void(Reader&)> action;
        korarc::ErrorCode code;
        const char* message;
    } cases[] = {
        {"beginPart before readHeader", [](Reader& r) { r.stream.beginPart(-1); },
         korarc::ErrorCode::WrongState, "CDecryptingStream: prepare has not been called"},
        {"setCipher before readHeader", [](Reader& r) { r.stream.setCipher(r.algorithms.cipher); },
         korarc::ErrorCode::WrongState, "CDecryptingStream: prepare has not been called"},
        {"tryPassword without cipher and hash",
         [](Reader& r) {
             r.stream.readHeader();
             korarc::CAESCipher recordCipher(2);
             korarc::CPBKDF2KeyDeriver deriver(16, 16);
             r.stream.tryPassword("secret", 0, recordCipher, deriver);
         },
         korarc::ErrorCode::WrongState, "CDecryptingStream: cipher or hash object not set."},
        {"tryPassword without hash",
         [](Reader& r) {
             r.stream.readHeader();
             r.stream.setCipher(r.algorithms.cipher);
             korarc::CAESCipher recordCipher(2);
             korarc::CPBKDF2KeyDeriver deriver(16, 16);
             r.stream.tryPassword("secret", 0, recordCipher, deriver);
         },
         korarc::ErrorCode::WrongState, "CDecryptingStream: cipher or hash object not set."},
        {"read without cipher and hash",
         [](Reader& r) {
             r.stream.readHeader();
             // beginPart needs the header but neither the algorithms nor the key, so the missing
             // cipher is first noticed by the read.
             r.stream.beginPart(-1);
             std::uint8_t byte = 0;
             r.stream.read(&byte, 1);
         },
         korarc::ErrorCode::WrongState, "CDecryptingStream: cipher and or hash object not set."},
        {"read before a password fits",
         [](Reader& r) {
             r.stream.readHeader();
             r.stream.setCipher(r.algorithms.cipher);
             r.stream.setHash(r.algorithms.hash);
             // Cipher and hash are set this time, so the read gets one check further and stops at
             // the locked key.
             r.stream.beginPart(-1);
             std::uint8_t byte = 0;
             r.stream.read(&byte, 1);
         },
         korarc::ErrorCode::WrongState, "CDecryptingStream: content key not unlocked."},
        {"read before beginPart",
         [](Reader& r) {
             r.open();
             std::uint8_t byte = 0;
             r.stream.read(&byte, 1);
         },
         korarc::ErrorCode::WrongState, "CDecryptingStream: part not begun."},
        {"second part before the end of the first",
         [](Reader& r) {
             r.open();
             r.stream.beginPart(-1);
             std::uint8_t byte = 0;
             // One byte is read and 164 remain, so the part is begun but not finished.
             r.stream.read(&byte, 1);
             r.stream.beginPart(-1);
         },
         korarc::ErrorCode::WrongState, "CDecryptingStream: end of part not yet reached."},
        {"part after the end of the stream",
         [](Reader& r) {
             r.open();
             r.stream.beginPart(-1);
             // Reading to the end finishes the only part. Another beginPart is then in order but
             // finds nothing, hence EndOfStream and not WrongState.
             r.readAll();
             r.stream.beginPart(-1);
         },
         korarc::ErrorCode::EndOfStream, "CDecryptingStream: end of stream."},
        {"part limit below the payload",
         [](Reader& r) {
             r.open();
             // The payload size of 165 is known from ENCH, so a limit of 164 can be refused before
             // any data is read.
             r.stream.beginPart(kPayload - 1);
         },
         korarc::ErrorCode::InvalidArgument, "CDecryptingStream: max part length is too small."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Reader reader(encryptPayload(patternBytes(kPayload)));
        expectCError([&] { test.action(reader); }, test.code, test.message);
    }
}

// A hash of the wrong size, to check that the stream refuses it.
class CWideHash final : public korarc::CHash
{
public:
    // The name matches the header's, so the size is the one thing that gives this hash away.
    const char* name() const override { return "SHA-1"; }
    std::int32_t hashSize() const override { return 32; }
    void hash(const void* /*data*/, std::size_t /*length*/, std::uint8_t* out) const override
    {
        std::fill(out, out + 32, 0);
    }
};

// The header asks for 32-byte keys, a 20-byte hash, 16 iterations and a 16-byte salt. Each case
// gets one of these, or the record index, wrong and the rest right.
TEST(DecryptingStream, RefusesAlgorithmObjectsWithOtherParameters)
{
    const struct
    {
        const char* name;
        std::function<void(Reader&)> action;
        const char* message;
    } cases[] = {
        {"content cipher with a 16-byte key",
         [](Reader& r) {
             korarc::CAESCipher cipher(0);
             r.stream.setCipher(cipher);
         },
         "CDecryptingStream: cipher algorithm uses wrong parameters."},
        {"hash of 32 bytes",
         [](Reader& r) {
             CWideHash hash;
             r.stream.setHash(hash);
         },
         "CDecryptingStream: hash algorithm uses wrong parameters."},
        {"record cipher with a 24-byte key",
         [](Reader& r) {
             korarc::CAESCipher recordCipher(1);
             korarc::CPBKDF2KeyDeriver deriver(16, 16);
             r.stream.tryPassword("secret", 0, recordCipher, deriver);
         },
         "CDecryptingStream: cipher algorithm uses wrong parameters."},
        {"deriver with other iterations",
         [](Reader& r) {
             // The deriver takes the salt size first and the iterations second. Here the salt size
             // fits and the iterations do not.
             korarc::CAESCipher recordCipher(2);
             korarc::CPBKDF2KeyDeriver deriver(16, 2048);
             r.stream.tryPassword("secret", 0, recordCipher, deriver);
         },
         "CDecryptingStream: key derivation algorithm uses wrong parameters."},
        {"deriver with another salt size",
         [](Reader& r) {
             korarc::CAESCipher recordCipher(2);
             korarc::CPBKDF2KeyDeriver deriver(8, 16);
             r.stream.tryPassword("secret", 0, recordCipher, deriver);
         },
         "CDecryptingStream: key derivation algorithm uses wrong parameters."},
        {"record index beyond the records",
         [](Reader& r) {
             // The algorithms all fit, but with one record index 0 is the only valid one.
             korarc::CAESCipher recordCipher(2);
             korarc::CPBKDF2KeyDeriver deriver(16, 16);
             r.stream.tryPassword("secret", 1, recordCipher, deriver);
         },
         "CDecryptingStream: invalid key record index."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Reader reader(encryptPayload(patternBytes(10)));
        reader.stream.readHeader();
        reader.stream.setCipher(reader.algorithms.cipher);
        reader.stream.setHash(reader.algorithms.hash);
        // The refused cipher or hash is local to the case and is gone after this call. The unlock
        // that follows can work only if the stream still uses the objects set above.
        expectCError([&] { test.action(reader); }, korarc::ErrorCode::InvalidArgument,
                     test.message);
        // A refused object leaves the stream as it was.
        ASSERT_TRUE(unlock(reader.stream, "secret"));
    }
}

// Field offsets in a container of the test writer (one record, AES-256,
// SHA-1, PBKDF2 with a 16-byte salt): ENCH starts at 0, its contents at 16.
namespace field {
constexpr std::size_t kCipherName = 16;
// A name is stored as a four-byte length and its characters, so "AES" at 16 puts this field at 16
// + 4 + 3 = 23. Other names would move it and all that follow.
constexpr std::size_t kBlockSize = 23;
constexpr std::size_t kKeySize = 27;
// The key size ends at 31, and the length and five characters of "SHA-1" take nine more bytes.
constexpr std::size_t kHashSize = 40;
constexpr std::size_t kRecordCount = 64;
constexpr std::size_t kRecordBlockSize = 75;
constexpr std::size_t kRecordKeySize = 79;
// The record's key size ends at 83. The deriver name takes 4 + 24 bytes.
constexpr std::size_t kIterations = 111;
constexpr std::size_t kSaltSize = 115;
// Comes after the record's salt and other data, so this offset and those below hold for a single
// record with a 16-byte salt.
constexpr std::size_t kPackageSize = 183;
constexpr std::size_t kPackageHeaderSize = 191;
constexpr std::size_t kPackageTrailerSize = 195;
// Counted from the start of the contents this is 199 - 16 = 183, which is also 207 - 24 and so
// agrees with kPayloadFromEnd.
constexpr std::size_t kPayloadSize = 199;
// Relative to a chunk's contents: the payload field is 24 bytes before their end.
constexpr std::size_t kPayloadFromEnd = 24;
} // namespace field

// Some values sit just past a limit. A package size of 40 is not a multiple of 16, a trailer of 3
// bytes cannot hold the four-byte CRC, and a package header of 0 has no room for the type byte. A
// payload size of -1 is valid and means unknown, so -2 is the first bad one. Values with the top
// bit set are negative as signed 32-bit numbers.
TEST(DecryptingStream, RejectsEachInvalidHeaderField)
{
    const struct
    {
        const char* name;
        std::size_t offset;
        std::uint64_t value;
        int width;
        const char* message;
    } cases[] = {
        {"cipher name length with the top bit", field::kCipherName, 0x80000000U, 4,
         "CChunkReader: Invalid string length."},
        {"block size 0", field::kBlockSize, 0, 4, "CDecryptingStream: invalid cipher block size"},
        {"key size 0", field::kKeySize, 0, 4, "CDecryptingStream: invalid cipher key size"},
        {"hash size 0", field::kHashSize, 0, 4, "CDecryptingStream: invalid hash size"},
        {"key record count 0", field::kRecordCount, 0, 4,
         "CDecryptingStream: invalid number of key records"},
        {"negative key record count", field::kRecordCount, 0xFFFFFFFFU, 4,
         "CDecryptingStream: invalid number of key records"},
        {"record block size 0", field::kRecordBlockSize, 0, 4,
         "CDecryptingStream: invalid cipher block size"},
        {"record key size 0", field::kRecordKeySize, 0, 4,
         "CDecryptingStream: invalid cipher key size"},
        {"negative iteration count", field::kIterations, 0xFFFFFFFFU, 4,
         "CDecryptingStream: invalid key deriver iteration count"},
        {"negative salt size", field::kSaltSize, 0x80000000U, 4,
         "CDecryptingStream: invalid key derivation salt size"},
        {"salt beyond any header", field::kSaltSize, 0x200000U, 4,
         "CDecryptingStream: encryption header too large"},
        {"package size 0", field::kPackageSize, 0, 8,
         "CDecryptingStream: invalid data package size"},
        {"package size not a multiple of the block size", field::kPackageSize, 40, 8,
         "CDecryptingStream: invalid data package size"},
        {"package size beyond the reader's limit", field::kPackageSize,
         CDecryptingStream::kMaxPackageSize + 16, 8,
         "CDecryptingStream: invalid data package size"},
        {"package header size 0", field::kPackageHeaderSize, 0, 4,
         "CDecryptingStream: invalid data package header size"},
        {"package trailer size 3", field::kPackageTrailerSize, 3, 4,
         "CDecryptingStream: invalid data package trailer size"},
        {"payload size -2", field::kPayloadSize, static_cast<std::uint64_t>(-2), 8,
         "CDecryptingStream: invalid data payload size"},
    };
    const Bytes original = encryptPayload(patternBytes(kPayload));
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Bytes container = original;
        // The width must match the stored field, since writing eight bytes over a four-byte field
        // would also change the one behind it.
        if (test.width == 4) {
            putU32(container.data() + test.offset, static_cast<std::uint32_t>(test.value));
        } else {
            putU64(container.data() + test.offset, test.value);
        }
        // Without new CRCs the damage would be reported as a checksum error and the field's own
        // check would never run.
        refreshChunkCrcs(container, 0, kHeaderContents);
        Reader reader(container);
        expectCError([&] { reader.stream.readHeader(); }, korarc::ErrorCode::Corrupt, test.message);
    }
}

TEST(DecryptingStream, RefusesAHeaderChunkLargerThanItsLimit)
{
    Bytes container = encryptPayload(patternBytes(10));
    // The chunk length is at offset 4 and the header's CRC at 12, over the 12 bytes before it. The
    // container is far shorter than the 2 MiB claimed, so the size check has to come before the
    // contents are read, or the reader would run out of data instead.
    putU64(container.data() + 4, std::uint64_t{2} * 1024 * 1024);
    putU32(container.data() + 12, korarc::crc32Update(0, container.data(), 12));
    Reader reader(container);
    expectCError([&] { reader.stream.readHeader(); }, korarc::ErrorCode::Corrupt,
                 "CDecryptingStream: encryption header too large");
}

TEST(DecryptingStream, ReportsMissingChunks)
{
    const Bytes announced = encryptPayload(patternBytes(kPayload));
    const Bytes open = encryptPayload(patternBytes(kPayload), {.lengthKnown = false});
    const auto chunks = chunksOf(announced);
    // The cases below index chunks[2], so a wrong count must end the test here.
    ASSERT_EQ(chunks.size(), 3U);
    // Returns the bytes without the range from up to, but not including, to.
    const auto cut = [](const Bytes& bytes, std::size_t from, std::size_t to) {
        Bytes out(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(from));
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(to), bytes.end());
        return out;
    };
    // ENCT starts where ENCD ends. The last case uses the container without an announced size,
    // because otherwise the reader would not need ENCT at this point.
    const std::size_t dataEnd = chunks[2].start;
    const struct
    {
        const char* name;
        Bytes container;
        const char* message;
    } cases[] = {
        {"no bytes at all", {}, "CDecryptingStream: missing ENCH block"},
        {"ENCD first", cut(announced, 0, kHeaderChunk), "CDecryptingStream: missing ENCH block"},
        {"ENCH alone", Bytes(announced.begin(), announced.begin() + kHeaderChunk),
         "CDecryptingStream: missing ENCD block"},
        {"ENCT right after ENCH", cut(announced, kHeaderChunk, dataEnd),
         "CDecryptingStream: missing ENCD block"},
        {"no ENCT to take the payload size from",
         Bytes(open.begin(), open.begin() + static_cast<std::ptrdiff_t>(dataEnd)),
         "CDecryptingStream: missing ENCT block"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Reader reader(test.container);
        // Both calls are inside, since a missing ENCH already stops readHeader while other chunks
        // are not needed until later. No password is required, because beginPart works without
        // one.
        expectCError(
            [&] {
                reader.stream.readHeader();
                reader.stream.beginPart(-1);
            },
            korarc::ErrorCode::Corrupt, test.message);
    }
}

// With the size taken from ENCT, the chunk added at the end also shows that the reader does not
// expect ENCT to be the last thing in the container.
TEST(DecryptingStream, SkipsChunksItDoesNotKnow)
{
    const Bytes plain = patternBytes(kPayload);
    const Bytes extra = makeChunk("XTRA", patternBytes(21));
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "payload announced" : "payload from ENCT");
        const Bytes original = encryptPayload(plain, {.lengthKnown = announced});
        // Before ENCH, between ENCH and ENCD, and after ENCT.
        Bytes container = extra;
        container.insert(container.end(), original.begin(), original.begin() + kHeaderChunk);
        container.insert(container.end(), extra.begin(), extra.end());
        container.insert(container.end(), original.begin() + kHeaderChunk, original.end());
        container.insert(container.end(), extra.begin(), extra.end());
        EXPECT_EQ(decryptContainer(container), plain);
    }
}

// For 165 bytes ENCD must hold two packages of 64 + 5 bytes and one of 13 + 48, which is 199. The
// forged length is 215, one cipher block more.
TEST(DecryptingStream, RejectsAnEncdLengthThatDisagreesWithThePayloadSize)
{
    Bytes container = encryptPayload(patternBytes(kPayload));
    const auto chunks = chunksOf(container);
    const std::size_t header = chunks[1].start;
    putU64(container.data() + header + 4, static_cast<std::uint64_t>(chunks[1].length + 16));
    // The chunk header's CRC is made valid again, so that the comparison with the payload size is
    // what fails.
    putU32(container.data() + header + 12, korarc::crc32Update(0, container.data() + header, 12));
    Reader reader(container);
    reader.open();
    expectCError([&] { reader.stream.beginPart(-1); }, korarc::ErrorCode::Corrupt,
                 "CDecryptingStream: ENCD block has invalid size");
}

// ENCH already says -1, so ENCT is the last place the size can come from. Another -1 there leaves
// the seekable reader without one.
TEST(DecryptingStream, RejectsAnEnctWithoutPayloadSize)
{
    Bytes container = encryptPayload(patternBytes(kPayload), {.lengthKnown = false});
    const auto chunks = chunksOf(container);
    const std::size_t trailer = chunks[2].start;
    // The field is located from the end of the contents: 16 bytes of chunk header, the contents
    // length, minus 24.
    putU64(container.data() + trailer + 16 + static_cast<std::size_t>(chunks[2].length) -
               field::kPayloadFromEnd,
           static_cast<std::uint64_t>(-1));
    refreshChunkCrcs(container, trailer, chunks[2].length);
    Reader reader(container);
    reader.open();
    expectCError([&] { reader.stream.beginPart(-1); }, korarc::ErrorCode::Corrupt,
                 "CDecryptingStream: invalid data payload field in ENCT block");
}

TEST(DecryptingStream, RejectsATrailerChunkWhoseHeaderHasAnotherName)
{
    Bytes container = encryptPayload(patternBytes(kPayload), {.lengthKnown = false});
    const std::size_t trailer = chunksOf(container)[2].start;
    // Turns the id into ENCX. The header CRC is renewed below, so the name itself must be
    // compared.
    container[trailer + 3] = 'X';
    putU32(container.data() + trailer + 12, korarc::crc32Update(0, container.data() + trailer, 12));
    Reader reader(container);
    reader.open();
    expectCError([&] { reader.stream.beginPart(-1); }, korarc::ErrorCode::Corrupt,
                 "CDecryptingStream: Unexpected chunk header.");
}

// An empty payload still has an ENCD chunk to read through, and the first read must return 0 and
// not raise.
TEST(DecryptingStream, EmptyPayloadEndsThePartAtTheFirstRead)
{
    for (const Mode mode : kModes) {
        SCOPED_TRACE(nameOf(mode));
        Reader reader(encryptPayload({}, writeOptions(mode)));
        reader.source.setSeekable(mode != Mode::PayloadUnknown);
        reader.open();
        reader.stream.beginPart(-1);
        // Without seeking, the size is unknown when the part begins, even if it turns out to be 0.
        EXPECT_EQ(reader.stream.length(), mode == Mode::PayloadUnknown ? -1 : 0);
        std::uint8_t byte = 0;
        EXPECT_EQ(reader.stream.read(&byte, 1), 0);
        EXPECT_TRUE(reader.stream.isEndOfPart());
        EXPECT_TRUE(reader.stream.isEndOfStream());
    }
}

// The part index is -1 until the first beginPart. A part limit of -1 means none and is reported
// back unchanged.
TEST(DecryptingStream, ReportsLengthAndPositions)
{
    const Bytes plain = patternBytes(kPayload);
    for (const Mode mode : kModes) {
        SCOPED_TRACE(nameOf(mode));
        Reader reader(encryptPayload(plain, writeOptions(mode)));
        reader.source.setSeekable(mode != Mode::PayloadUnknown);
        reader.open();
        EXPECT_EQ(reader.stream.partIndex(), -1);
        reader.stream.beginPart(-1);
        EXPECT_EQ(reader.stream.partIndex(), 0);
        EXPECT_EQ(reader.stream.maxPartLength(), -1);
        EXPECT_EQ(reader.stream.length(),
                  mode == Mode::PayloadUnknown ? -1 : static_cast<std::int64_t>(kPayload));
        // Seeking needs both a seekable source and a known payload size.
        EXPECT_EQ(reader.stream.isSeekable(), mode != Mode::PayloadUnknown);
        Bytes block(100);
        // The 100 bytes cross the package border at 64, and the read still fills the whole
        // request. 65 bytes are left for readAll.
        EXPECT_EQ(reader.stream.read(block.data(), 100), 100);
        EXPECT_EQ(reader.stream.position(), 100);
        EXPECT_FALSE(reader.stream.isEndOfPart());
        EXPECT_EQ(reader.readAll().size(), kPayload - 100);
        EXPECT_EQ(reader.stream.position(), static_cast<std::int64_t>(kPayload));
        // With a single part, the position over all parts equals the one within the part.
        EXPECT_EQ(reader.stream.totalPosition(), static_cast<std::int64_t>(kPayload));
        EXPECT_TRUE(reader.stream.isEndOfPart());
    }
}

TEST(DecryptingStream, AcceptsAPartLimitThatHoldsThePayload)
{
    Reader reader(encryptPayload(patternBytes(kPayload)));
    reader.open();
    // The limit is inclusive: 165 is accepted here, while 164 is refused in the calling order
    // test.
    reader.stream.beginPart(kPayload);
    EXPECT_EQ(reader.stream.maxPartLength(), static_cast<std::int64_t>(kPayload));
    EXPECT_EQ(reader.readAll(), patternBytes(kPayload));
}

// The positions lie around a cipher block (15, 16), around a package (63, 64, 65), at the last
// package (128), at the last byte and at the end. The end is a valid target and leaves nothing to
// read.
TEST(DecryptingStream, SeeksToEveryBoundaryAndReadsOnFromThere)
{
    const Bytes plain = patternBytes(kPayload);
    const std::int64_t positions[] = {0,      15,     16,           kS - 1,  kS,
                                      kS + 1, 2 * kS, kPayload - 1, kPayload};
    for (const Mode mode : {Mode::PayloadAnnounced, Mode::PayloadFromTrailer}) {
        const Bytes container = encryptPayload(plain, writeOptions(mode));
        for (const std::int64_t position : positions) {
            SCOPED_TRACE(std::string(nameOf(mode)) + ", position " + std::to_string(position));
            Reader reader(container);
            reader.open();
            reader.stream.beginPart(-1);
            // Forward from the start, then back again from the end.
            reader.stream.seek(position);
            EXPECT_EQ(reader.stream.position(), position);
            // Reads of 7 bytes go through the remaining packages piece by piece. Reaching the end
            // of the part must not prevent the seek back that follows.
            EXPECT_EQ(reader.readAll(7), Bytes(plain.begin() + position, plain.end()));
            EXPECT_TRUE(reader.stream.isEndOfPart());
            reader.stream.seek(position);
            EXPECT_EQ(reader.readAll(), Bytes(plain.begin() + position, plain.end()));
        }
    }
}

// One reader goes through all steps, since what matters is the state an earlier step leaves
// behind.
TEST(DecryptingStream, SeeksBackAndForthWithinAndAcrossPackages)
{
    // Small reads decrypt a package into the stream's buffer; a seek that
    // lands in that package again must give its bytes, and one that lands
    // elsewhere must not.
    const Bytes plain = patternBytes(kPayload);
    struct Step
    {
        std::int64_t seekTo;
        std::int32_t size;
    };
    const auto steps = std::to_array<Step>({
        {0, 5},                 // decrypts the first package
        {2, 10},                // back into it
        {40, 3},                // forward within it
        {kS - 1, 3},            // across into the second
        {10, 5},                // back into the first
        {kPayload - 3, 10},     // the last package, the part's end checked
        {kPayload - 20, 5},     // back within the last package
        {2 * kS, 40},           // its start
        {kS + 1, 1},            // the second again
        {kPayload, 1},          // the end
    });
    for (const Mode mode : {Mode::PayloadAnnounced, Mode::PayloadFromTrailer}) {
        SCOPED_TRACE(nameOf(mode));
        Reader reader(encryptPayload(plain, writeOptions(mode)));
        reader.open();
        reader.stream.beginPart(-1);
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << "seek to " << step.seekTo);
            reader.stream.seek(step.seekTo);
            Bytes out(static_cast<std::size_t>(step.size));
            const std::int32_t got = reader.stream.read(out.data(), step.size);
            // Clipped at the end of the payload: 10 bytes from 162 give 3, 40 from 128 give 37,
            // and 1 from 165 gives 0.
            const auto expected = std::min<std::int64_t>(step.size, kPayload - step.seekTo);
            // ASSERT and not EXPECT, because the count is used as a range length next.
            ASSERT_EQ(got, expected);
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + got, plain.begin() + step.seekTo));
            EXPECT_EQ(reader.stream.position(), step.seekTo + got);
        }
    }
}

// The payload packages are intact, so only the check at the end of ENCD can raise.
TEST(DecryptingStream, SeekIntoTheLastPackageChecksThePartsEndEveryTime)
{
    const Bytes plain = patternBytes(kPayload);
    Bytes container = encryptPayload(plain, writeOptions(Mode::PayloadAnnounced));
    // The ENCD contents CRC sits before the ENCD trailer, which ends 16 bytes
    // before ENCT's chunk: change the trailer's id.
    const std::size_t encdTrailerId = container.size() - kHeaderChunk - 4;
    // ENCT has the same length as ENCH, so this is the first of the last four bytes of ENCD.
    container[encdTrailerId] ^= 0x01;
    Reader reader(container);
    reader.open();
    reader.stream.beginPart(-1);
    // The second try guards against a reader that notes the end as checked, or keeps the package
    // as usable, although the first seek failed.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        // Position 129 is the second byte of the last package.
        EXPECT_THROW(reader.stream.seek(2 * kS + 1), korarc::CError);
    }
}

TEST(DecryptingStream, RefusesSeeksOutsideThePayloadOrWithoutRandomAccess)
{
    Reader reader(encryptPayload(patternBytes(kPayload)));
    reader.open();
    reader.stream.beginPart(-1);
    // -1 and 166 are the nearest positions outside. 165, the end itself, is allowed.
    for (const std::int64_t position :
         {std::int64_t{-1}, static_cast<std::int64_t>(kPayload) + 1}) {
        SCOPED_TRACE(position);
        expectCError([&] { reader.stream.seek(position); }, korarc::ErrorCode::InvalidArgument,
                     "CDecryptingStream: invalid seek position.");
    }

    Reader unseekable(encryptPayload(patternBytes(kPayload), {.lengthKnown = false}));
    unseekable.source.setSeekable(false);
    unseekable.open();
    unseekable.stream.beginPart(-1);
    expectCError([&] { unseekable.stream.seek(0); }, korarc::ErrorCode::NotSupported,
                 "CDecryptingStream:: Seek is not supported");
}

// Each of the two parts is a complete container with its own ENCH, ENCD and ENCT, which makes six
// chunks.
TEST(DecryptingStream, ReadsEveryPartOfAMultiPartContainer)
{
    const Bytes first = patternBytes(100);
    const Bytes second = patternBytes(30, 3);
    for (const bool lengthKnown : {true, false}) {
        SCOPED_TRACE(lengthKnown ? "payload announced" : "payload from ENCT");
        const Bytes both = encryptParts({first, second}, {.lengthKnown = lengthKnown});
        // The first part ends after its ENCT, the sixth chunk from the end.
        const std::vector<zelt::test::ChunkAt> chunks = chunksOf(both);
        ASSERT_EQ(chunks.size(), 6U);
        const auto split = static_cast<std::ptrdiff_t>(chunks[3].start);
        Bytes delivered;
        // The halves are handed over as separate source parts. The plaintext of both arrives in
        // one buffer, in order.
        ASSERT_TRUE(decryptInto(
            {Bytes(both.begin(), both.begin() + split), Bytes(both.begin() + split, both.end())},
            delivered));
        Bytes expected = first;
        expected.insert(expected.end(), second.begin(), second.end());
        EXPECT_EQ(delivered, expected);
    }
}

TEST(DecryptingStream, ChecksAPackageBeforeDeliveringAnyOfIt)
{
    // Damage in the second package: the first package arrives whole, nothing
    // of the second one does.
    const Bytes plain = patternBytes(kPayload);
    Bytes container = encryptPayload(plain);
    // 243 + 16 leads past ENCH and the chunk header of ENCD, 64 + 5 past the first package, and 10
    // into the encrypted bytes of the second.
    container[kHeaderChunk + 16 + (kS + 5) + 10] ^= 0x01;
    Reader reader(container);
    reader.open();
    reader.stream.beginPart(-1);
    Bytes delivered;
    expectCError(
        [&] {
            std::uint8_t byte = 0;
            // Single-byte reads show exactly how far delivery got. A large read that raises would
            // not tell how many bytes came before.
            while (reader.stream.read(&byte, 1) == 1) {
                delivered.push_back(byte);
            }
        },
        korarc::ErrorCode::Corrupt, "CDecryptingStream: Data package failed CRC check.");
    EXPECT_EQ(delivered, Bytes(plain.begin(), plain.begin() + kS));
}

// Rewrites a package's CRC, and ENCD's contents CRC, after a test forged a
// field of the package.
void refreshPackage(Bytes& container, std::size_t packageStart, std::size_t packageBytes)
{
    korarc::putU32(container.data() + packageStart + packageBytes - 4,
                   korarc::crc32Update(0, container.data() + packageStart, packageBytes - 4));
    // This must come second, because the contents CRC of ENCD also covers the package CRC just
    // written.
    const auto data = chunksOf(container)[1];
    refreshChunkCrcs(container, data.start, data.length);
}

TEST(DecryptingStream, RejectsPackagesThatContradictThePayloadSize)
{
    const std::size_t firstPackage = kHeaderChunk + 16;
    {
        SCOPED_TRACE("a full package marked as the last one");
        Bytes container = encryptPayload(patternBytes(kPayload));
        // Bit 0 of the type byte marks the last package. On the first of three it contradicts the
        // 165 bytes announced in ENCH.
        container[firstPackage] = 0x01;
        refreshPackage(container, firstPackage, kS + 5);
        Reader reader(container);
        reader.open();
        reader.stream.beginPart(-1);
        expectCError([&] { reader.readAll(); }, korarc::ErrorCode::Corrupt,
                     "CDecryptingStream: invalid data package.");
    }
    {
        SCOPED_TRACE("a last package longer than a package");
        Bytes container = encryptPayload(patternBytes(20), {.lengthKnown = false});
        // The length field follows the type byte. It now says 80, more than the package size of
        // 64. The reader cannot seek and so has no payload size to compare with, which leaves the
        // package size as the limit.
        putU64(container.data() + firstPackage + 1, kS + 16);
        // The package has 1 type byte, 8 length bytes, 32 encrypted bytes for the 20 plain ones,
        // and 4 CRC bytes.
        refreshPackage(container, firstPackage, 13 + 32);
        Reader reader(container);
        reader.source.setSeekable(false);
        reader.open();
        reader.stream.beginPart(-1);
        expectCError([&] { reader.readAll(); }, korarc::ErrorCode::Corrupt,
                     "CDecryptingStream: invalid data package.");
    }
    {
        SCOPED_TRACE("a last package whose length disagrees with ENCT");
        Bytes container = encryptPayload(patternBytes(20), {.lengthKnown = false});
        // 19 and 20 bytes both take 32 encrypted bytes, so the layout stays the same and only a
        // comparison with the size in ENCT shows the difference.
        putU64(container.data() + firstPackage + 1, 19);
        refreshPackage(container, firstPackage, 13 + 32);
        Reader reader(container);
        reader.open();
        reader.stream.beginPart(-1);
        expectCError([&] { reader.readAll(); }, korarc::ErrorCode::Corrupt,
                     "CDecryptingStream: invalid data package.");
    }
}

// Rewrites a container as a writer with package header size 2 and trailer
// size 6 would: one more header byte after the type, two more trailer bytes
// before the CRC, which covers them.
Bytes widenPackageFrames(const Bytes& container)
{
    const auto chunks = chunksOf(container);
    const auto contents = [&](std::size_t index) {
        const auto start = static_cast<std::ptrdiff_t>(chunks[index].start + 16);
        return Bytes(container.begin() + start, container.begin() + start + chunks[index].length);
    };
    Bytes header = contents(0);
    Bytes trailer = contents(2);
    // ENCH and ENCT hold the same fields at the same places. The offsets count from the start of
    // the chunk, hence the 16 less.
    for (Bytes* fields : {&header, &trailer}) {
        putU32(fields->data() + field::kPackageHeaderSize - 16, 2);
        putU32(fields->data() + field::kPackageTrailerSize - 16, 6);
    }
    const Bytes data = contents(1);
    Bytes widened;
    // The position moves inside the body, over the type, the length if present, the encrypted
    // bytes and the old CRC.
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t start = widened.size();
        const std::uint8_t type = data[at++];
        widened.push_back(type);
        widened.push_back(0xA5);
        std::size_t cipherBytes = kS;
        // A full package has no length field. In the last one the extra header byte goes before
        // the length, which is copied unchanged.
        if ((type & 1U) != 0) {
            const std::int64_t length = korarc::getI64(data.data() + at);
            widened.insert(widened.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                           data.begin() + static_cast<std::ptrdiff_t>(at + 8));
            at += 8;
            // Rounds up to whole cipher blocks: 37 gives (37 + 15) / 16 * 16 = 48, and 0 stays 0.
            cipherBytes = static_cast<std::size_t>((length + 15) / 16 * 16);
        }
        widened.insert(widened.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                       data.begin() + static_cast<std::ptrdiff_t>(at + cipherBytes));
        at += cipherBytes + 4;
        widened.push_back(0x5A);
        widened.push_back(0xC3);
        // Computed after both filler bytes are in place and before room for the CRC is added, so
        // that it covers the whole frame except itself.
        const std::uint32_t crc =
            korarc::crc32Update(0, widened.data() + start, widened.size() - start);
        widened.resize(widened.size() + 4);
        putU32(widened.data() + widened.size() - 4, crc);
    }
    // The chunks are built anew because ENCD grows by three bytes per package, from 199 to 208 for
    // a 165-byte payload.
    Bytes out = makeChunk("ENCH", header);
    for (const Bytes& chunk : {makeChunk("ENCD", widened), makeChunk("ENCT", trailer)}) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

// The recorded frame sizes also decide where a package starts. The second one is now at 64 + 2 + 6
// = 72 and no longer at 69, which the seek to 65 tests.
TEST(DecryptingStream, ReadsPackagesWithLongerRecordedFrames)
{
    const Bytes plain = patternBytes(kPayload);
    for (const Mode mode : kModes) {
        SCOPED_TRACE(nameOf(mode));
        const Bytes container = widenPackageFrames(encryptPayload(plain, writeOptions(mode)));
        EXPECT_EQ(decryptContainer(container, readOptions(mode, 7)), plain);
        if (mode != Mode::PayloadUnknown) {
            Reader reader(container);
            reader.open();
            reader.stream.beginPart(-1);
            reader.stream.seek(kS + 1);
            EXPECT_EQ(reader.readAll(), Bytes(plain.begin() + kS + 1, plain.end()));
        }
    }
}

// Runs a whole decryption of a damaged container and checks that it failed
// cleanly: a CError (or a password that no longer fits, which only a change
// in ENCH can cause) and never a byte of plaintext that is not the original's.
void expectDamageDetected(const Bytes& damaged, const Bytes& plain, const DecryptOptions& options,
                          std::size_t changedOffset)
{
    Bytes delivered;
    bool opened = false;
    try {
        // delivered is filled as the reading goes on, so it holds what came out even when this
        // call throws.
        opened = decryptInto({damaged}, delivered, options);
        EXPECT_FALSE(opened) << "damage went unnoticed";
        EXPECT_LT(changedOffset, kHeaderChunk) << "password refused for damage outside ENCH";
    } catch (const korarc::CError&) {
    }
    // Runs after an exception as well, since the caller may already have used bytes that arrived
    // before the error.
    EXPECT_TRUE(isPrefixOf(delivered, plain)) << "wrong plaintext delivered";
}

// No CRC is renewed, so every part of the container has to be covered by some check, including
// names, lengths and the CRCs themselves. 300 bytes make four full packages and one of 44.
TEST(DecryptingStream, DetectsEveryChangedByte)
{
    const Bytes plain = patternBytes(300);
    for (const Mode mode : kModes) {
        const Bytes container = encryptPayload(plain, writeOptions(mode));
        for (std::size_t offset = 0; offset < container.size(); ++offset) {
            SCOPED_TRACE(std::string(nameOf(mode)) + ", byte " + std::to_string(offset));
            Bytes damaged = container;
            damaged[offset] ^= 0xFF;
            expectDamageDetected(damaged, plain, readOptions(mode, 7), offset);
            // The helper's EXPECTs do not end the test. Without this return a single mistake could
            // print a message for each remaining byte.
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// Runs from an empty container up to one that lacks just its last byte. Unlike a changed byte, a
// cut must always raise, so the result of decryptInto is not used as an excuse.
TEST(DecryptingStream, DetectsTruncationAtEveryLength)
{
    const Bytes plain = patternBytes(300);
    for (const Mode mode : kModes) {
        const Bytes container = encryptPayload(plain, writeOptions(mode));
        for (std::size_t length = 0; length < container.size(); ++length) {
            SCOPED_TRACE(std::string(nameOf(mode)) + ", length " + std::to_string(length));
            Bytes delivered;
            bool raised = false;
            try {
                decryptInto({Bytes(container.begin(),
                                   container.begin() + static_cast<std::ptrdiff_t>(length))},
                            delivered, readOptions(mode, 7));
            } catch (const korarc::CError&) {
                raised = true;
            }
            EXPECT_TRUE(raised);
            EXPECT_TRUE(isPrefixOf(delivered, plain));
            if (::testing::Test::HasFailure()) {
                return;
            }
        }
    }
}

// Guards the seed files: if they no longer opened, fuzzing would start from inputs that stop at an
// early check.
TEST(DecryptingStream, SeedContainersOfTheFuzzCorpusOpenWithTheirPassword)
{
    const char* sourceDir = std::getenv("LOCKMERE_SOURCE_DIR");
    if (sourceDir == nullptr) {
        GTEST_SKIP() << "LOCKMERE_SOURCE_DIR not set";
    }
    const std::filesystem::path corpus =
        std::filesystem::path(sourceDir) / "fuzz" / "corpus" / "DecryptingStreamFuzz";
    int containers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        // Other files in the directory are passed over and not counted.
        if (entry.path().extension() != ".zlc") {
            continue;
        }
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const Bytes container((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        // A password that does not fit would give nullopt, and a damaged container would throw and
        // fail the test as well.
        EXPECT_NE(decryptContainer(container, {.password = "fuzz"}), std::nullopt);
        ++containers;
    }
    // Without the count, a directory with no matching files would pass unnoticed.
    EXPECT_GT(containers, 0);
}

} // namespace
