/*
 * Checks byte by byte the container that an encrypting stream writes for each part of its source:
 * a header chunk ENCH, the data cut into packages in ENCD, and a closing ENCT. Expected values are
 * computed again with direct OpenSSL calls and a second generator started from the same seed,
 * which makes salt, key, IVs and padding predictable. Helpers take containers apart into chunks
 * and packages and check their CRCs. The stream wants its calls in order: key records, beginPart,
 * then reads to the end of the part before the next beginPart.
 */
#include "container/EncryptingStream.h"

#include "tests/container/EncryptionTestSupport.h"
#include "tests/support/ExpectCError.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using korarc::getI64;
using korarc::getU32;
using zelt::test::ChunkAt;
using zelt::test::chunksOf;
using zelt::test::CMemoryMultiPartStream;
using zelt::test::EncryptOptions;
using zelt::test::encryptParts;
using zelt::test::encryptPayload;
using zelt::test::expectCError;
using zelt::test::patternBytes;
using Bytes = std::vector<std::uint8_t>;

// Reference computations straight through OpenSSL, independent of the
// library's algorithm classes.
Bytes aesCbc(bool encrypt, const Bytes& key, const Bytes& iv, const Bytes& data)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    Bytes out(data.size());
    int written = 0;
    EXPECT_EQ(EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                                encrypt ? 1 : 0),
              1);
    // With padding off, the data must be whole blocks and the update call delivers all of it, so
    // no final call is needed. With padding on, OpenSSL would hold back the last block when
    // decrypting.
    EVP_CIPHER_CTX_set_padding(context, 0);
    EXPECT_EQ(
        EVP_CipherUpdate(context, out.data(), &written, data.data(), static_cast<int>(data.size())),
        1);
    EVP_CIPHER_CTX_free(context);
    return out;
}

Bytes sha1(const std::uint8_t* data, std::size_t size)
{
    Bytes out(20);
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data, size, out.data(), &length, EVP_sha1(), nullptr), 1);
    return out;
}

Bytes pbkdf2(const std::string& password, const Bytes& salt, int iterations)
{
    Bytes out(32);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                                     salt.data(), static_cast<int>(salt.size()), iterations,
                                     static_cast<int>(out.size()), out.data()),
              1);
    return out;
}

// Moves the generator on by the bytes taken. A test that predicts the stream's random values has
// to draw the same sizes in the same order, even for values it does not use, or the later ones
// would not match.
Bytes draw(korarc::CMersenneTwister& random, std::size_t size)
{
    Bytes out(size);
    random.fill(out.data(), size);
    return out;
}

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t size)
{
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

Bytes contentsOf(const Bytes& container, const ChunkAt& chunk)
{
    // A chunk is 12 header bytes and their CRC, then the contents, then 20 bytes more. The
    // contents therefore start 16 bytes in, and the whole chunk is 36 bytes longer than they are.
    return slice(container, chunk.start + 16, static_cast<std::size_t>(chunk.length));
}

std::int64_t roundUp(std::int64_t value, std::int64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

// ENCD contents of a payload, by the formula the format states.
std::int64_t formulaSize(std::int64_t payload, std::int64_t packageSize)
{
    // Each package costs 5 bytes for type and CRC, and the last one adds an 8-byte length. An
    // empty payload still has one package, hence the minimum of 1. For 65 bytes in packages of 64
    // there are two: 80 + 10 + 8 = 98.
    const std::int64_t packages =
        std::max<std::int64_t>(1, (payload + packageSize - 1) / packageSize);
    return roundUp(payload, 16) + 5 * packages + 8;
}

// Every frame CRC of every chunk, computed over the bytes as written.
void expectWellFormedChunks(const Bytes& container, const std::vector<ChunkAt>& chunks)
{
    // A chunk has three CRCs: over the 12 header bytes, over the contents and over the 12 trailer
    // bytes. The trailer's CRC stands in front of the bytes it covers, the other two behind. The
    // offsets use the length that chunksOf found, as the length field in the header can be -1.
    for (const ChunkAt& chunk : chunks) {
        SCOPED_TRACE(chunk.id);
        const std::uint8_t* at = container.data() + chunk.start;
        const auto length = static_cast<std::size_t>(chunk.length);
        EXPECT_EQ(getU32(at + 12), korarc::crc32Update(0, at, 12));
        EXPECT_EQ(getU32(at + 16 + length), korarc::crc32Update(0, at + 16, length));
        EXPECT_EQ(getU32(at + 20 + length), korarc::crc32Update(0, at + 24 + length, 12));
    }
}

// One package as parsed. Bit 0 of the type marks the last package of a part, and only that one
// carries a length. The ciphertext includes the padding, so it can be longer than the length says.
struct Package
{
    std::uint8_t type = 0;
    std::int64_t length = -1; // last package only
    Bytes ciphertext;
};

// Cuts ENCD contents into packages, checking each package's CRC on the way.
std::vector<Package> packagesOf(const Bytes& contents, std::int64_t packageSize)
{
    std::vector<Package> packages;
    std::size_t at = 0;
    while (at < contents.size()) {
        Package package;
        const std::size_t start = at;
        package.type = contents[at++];
        auto cipherBytes = static_cast<std::size_t>(packageSize);
        // A package before the last is full, so it needs no length and holds exactly packageSize
        // bytes of ciphertext. The caller must therefore pass the size the stream really uses, a
        // multiple of 16.
        if ((package.type & 1U) != 0) {
            package.length = getI64(contents.data() + at);
            at += 8;
            cipherBytes = static_cast<std::size_t>(roundUp(package.length, 16));
        }
        package.ciphertext = slice(contents, at, cipherBytes);
        at += cipherBytes;
        // The CRC covers all bytes since start: type, length if present, and ciphertext.
        EXPECT_EQ(getU32(contents.data() + at),
                  korarc::crc32Update(0, contents.data() + start, at - start));
        at += 4;
        packages.push_back(package);
    }
    EXPECT_EQ(at, contents.size());
    return packages;
}

// One stream over a payload with everything it needs, for tests that drive
// the stream call by call.
struct Writer
{
    explicit Writer(Bytes payload, std::int64_t packageSize = 64)
        : source(std::move(payload)), stream(source, cipher, hash, random, packageSize)
    {}
    void addRecord(const char* password = "secret")
    {
        stream.addKeyRecord(recordCipher, deriver, password);
    }
    Bytes readPart(std::int32_t readSize = 4096)
    {
        Bytes out;
        Bytes block(static_cast<std::size_t>(readSize));
        // Stops at the end of the current part, so beginPart must have been called before, and a
        // source of several parts needs one call for each.
        while (!stream.isEndOfPart()) {
            const std::int32_t got = stream.read(block.data(), readSize);
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
        return out;
    }

    // Members are built in the order listed, and the stream's constructor takes source, cipher,
    // hash and generator, so stream has to stay last. The fixed seed makes two Writers over the
    // same payload give the same bytes; 16 iterations keep key derivation short.
    CMemoryMultiPartStream source;
    korarc::CAESCipher cipher{2};
    korarc::CAESCipher recordCipher{2};
    korarc::CSHA1Hash hash;
    korarc::CMersenneTwister random{1};
    korarc::CPBKDF2KeyDeriver deriver{16, 16};
    korarc::CEncryptingStream stream;
};

TEST(EncryptingStream, WritesTheHeaderRecordAndPackageFieldsOfTheFormat)
{
    // The encrypt operation's settings: AES-256, SHA-1, PBKDF2 with a 16-byte
    // salt and 2048 iterations, 65536-byte packages.
    const std::string password = "correct horse";
    const Bytes payload = {'h', 'e', 'l', 'l', 'o'};
    CMemoryMultiPartStream source(payload);
    korarc::CAESCipher cipher(2);
    korarc::CAESCipher recordCipher(2);
    korarc::CSHA1Hash hash;
    korarc::CMersenneTwister random(42);
    korarc::CPBKDF2KeyDeriver deriver(16, 2048);
    korarc::CEncryptingStream stream(source, cipher, hash, random, 65536);
    stream.addKeyRecord(recordCipher, deriver, password.c_str());
    stream.beginPart(-1);
    Bytes container(4096);
    // One read is enough: the first and last chunk take 243 bytes each and the data chunk 36 + 29,
    // in all 551. The assertion that follows confirms that the part has ended.
    container.resize(static_cast<std::size_t>(stream.read(container.data(), 4096)));
    ASSERT_TRUE(stream.isEndOfPart());

    // The stream draws, in order: salt, content key, record IV, part IV, padding.
    korarc::CMersenneTwister twin(42);
    const Bytes salt = draw(twin, 16);
    const Bytes contentKey = draw(twin, 32);
    const Bytes recordIv = draw(twin, 16);
    const Bytes partIv = draw(twin, 16);
    const Bytes padding = draw(twin, 11);

    const std::vector<ChunkAt> chunks = chunksOf(container);
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(chunks[0].id, "ENCH");
    EXPECT_EQ(chunks[1].id, "ENCD");
    EXPECT_EQ(chunks[2].id, "ENCT");
    // The 207 bytes are 52 up to and including the record count, 115 for the one key record, and
    // 40 for package size, two 32-bit fields, payload size and part IV.
    EXPECT_EQ(chunks[0].length, 207);
    EXPECT_EQ(chunks[0].length + 36, 243);
    EXPECT_EQ(stream.headerChunkSize(), 243);

    const Bytes header = contentsOf(container, chunks[0]);
    const std::uint8_t* field = header.data();
    // The three checkers share the cursor and move it past what they compare, so the calls below
    // must follow the layout exactly; one left out would misalign those after it.
    auto string = [&field](const std::string& expected) {
        EXPECT_EQ(getU32(field), expected.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(field + 4), expected.size()), expected);
        field += 4 + expected.size();
    };
    auto u32 = [&field](std::uint32_t expected) {
        EXPECT_EQ(getU32(field), expected);
        field += 4;
    };
    auto bytes = [&field](const Bytes& expected) {
        EXPECT_EQ(Bytes(field, field + expected.size()), expected);
        field += expected.size();
    };
    string("AES");
    u32(16);
    u32(32);
    string("SHA-1");
    u32(20);
    bytes(sha1(contentKey.data(), contentKey.size()));
    u32(1);
    string("AES");
    u32(16);
    u32(32);
    string("PKCS#5_PBKDF2_SHA-1_HMAC");
    u32(2048);
    u32(16);
    bytes(salt);
    bytes(recordIv);
    // The content key is stored encrypted under the key derived from the password. Its 32 bytes
    // are two whole blocks, so no padding is added.
    bytes(aesCbc(true, pbkdf2(password, salt, 2048), recordIv, contentKey));
    EXPECT_EQ(getI64(field), 65536);
    field += 8;
    u32(1);
    u32(4);
    EXPECT_EQ(getI64(field), 5);
    field += 8;
    bytes(partIv);
    // A cursor at the very end shows that no byte of the header was passed over.
    EXPECT_EQ(field, header.data() + header.size());

    // One last package: type 1, length 5, one block of ciphertext whose
    // plaintext is the payload and 11 random padding bytes.
    const std::vector<Package> packages = packagesOf(contentsOf(container, chunks[1]), 65536);
    ASSERT_EQ(packages.size(), 1U);
    EXPECT_EQ(packages[0].type, 0x01);
    EXPECT_EQ(packages[0].length, 5);
    Bytes plain = payload;
    plain.insert(plain.end(), padding.begin(), padding.end());
    EXPECT_EQ(packages[0].ciphertext, aesCbc(true, contentKey, partIv, plain));

    // ENCT repeats ENCH; the payload size was known, so even the contents agree.
    EXPECT_EQ(contentsOf(container, chunks[2]), header);
}

// Exactly S bytes make one package of length 64, not a full one followed by an empty one, while S
// + 1 makes two, the last holding one byte. An unknown source length must not change the
// container's size, only the fields written before the data.
TEST(EncryptingStream, ProducesTheFormulaSizesAtEveryPackageBoundary)
{
    constexpr std::int64_t kS = 64;
    const struct
    {
        const char* name;
        std::int64_t payload;
    } cases[] = {
        {"empty", 0}, {"one byte", 1}, {"S-1", kS - 1},
        {"S", kS},    {"S+1", kS + 1}, {"2S+k", 2 * kS + 37},
    };
    for (const auto& test : cases) {
        for (const bool lengthKnown : {true, false}) {
            SCOPED_TRACE(std::string(test.name) +
                         (lengthKnown ? ", length known" : ", length unknown"));
            Writer writer(patternBytes(static_cast<std::size_t>(test.payload)), kS);
            writer.source.setLengthKnown(lengthKnown);
            writer.addRecord();
            writer.stream.beginPart(-1);
            const std::int64_t announced = writer.stream.length();
            const Bytes container = writer.readPart();

            const std::int64_t dataSize = formulaSize(test.payload, kS);
            // Two chunks of 243 bytes for ENCH and ENCT with one key record, and 36 bytes of
            // framing around the data. For 65 bytes this gives 486 + 36 + 98 = 620.
            const std::int64_t total = 2 * 243 + 36 + dataSize;
            EXPECT_EQ(static_cast<std::int64_t>(container.size()), total);
            EXPECT_EQ(writer.stream.position(), total);
            EXPECT_EQ(announced, lengthKnown ? total : -1);
            EXPECT_EQ(korarc::encryptedDataSize(test.payload, kS, 16), dataSize);

            const std::vector<ChunkAt> chunks = chunksOf(container);
            ASSERT_EQ(chunks.size(), 3U);
            expectWellFormedChunks(container, chunks);
            EXPECT_EQ(chunks[1].length, dataSize);
            // The header goes out before the data, so with an unknown length it can only say -1.
            // The same holds for the payload field of ENCH, while ENCT comes after the data and
            // has the true number.
            EXPECT_EQ(chunks[1].headerLength, lengthKnown ? dataSize : -1);
            // The payload field sits 8 + 16 bytes before the end of the contents.
            const auto payloadField = [&](const ChunkAt& chunk) {
                return getI64(container.data() + chunk.start + 16 + chunk.length - 24);
            };
            EXPECT_EQ(payloadField(chunks[0]), lengthKnown ? test.payload : -1);
            EXPECT_EQ(payloadField(chunks[2]), test.payload);

            const std::vector<Package> packages = packagesOf(contentsOf(container, chunks[1]), kS);
            const std::int64_t expectedCount =
                std::max<std::int64_t>(1, (test.payload + kS - 1) / kS);
            ASSERT_EQ(static_cast<std::int64_t>(packages.size()), expectedCount);
            for (std::size_t i = 0; i + 1 < packages.size(); ++i) {
                EXPECT_EQ(packages[i].type, 0x00);
            }
            EXPECT_EQ(packages.back().type, 0x01);
            EXPECT_EQ(packages.back().length, test.payload - (expectedCount - 1) * kS);
        }
    }
}

// The 13 bytes are one type byte, an 8-byte length of 0 and a 4-byte CRC. There is no ciphertext,
// as an empty payload gets no padding block.
TEST(EncryptingStream, EmptyPayloadGivesThirteenEncdContentBytes)
{
    const Bytes container = encryptPayload({}, {.packageSize = 65536});
    const std::vector<ChunkAt> chunks = chunksOf(container);
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(chunks[1].length, 13);
    const Bytes contents = contentsOf(container, chunks[1]);
    EXPECT_EQ(contents[0], 0x01);
    EXPECT_EQ(getI64(contents.data() + 1), 0);
}

TEST(EncryptingStream, ChainsCbcAcrossAllPackagesOfAPart)
{
    // S + 1 and 2S + k bytes: the ciphertext of all packages together is one
    // CBC run from the part's IV, and only the final block is padded.
    constexpr std::int64_t kS = 64;
    for (const std::size_t size :
         {static_cast<std::size_t>(kS + 1), static_cast<std::size_t>(2 * kS + 5)}) {
        SCOPED_TRACE(size);
        const Bytes payload = patternBytes(size);
        const Bytes container = encryptPayload(payload, {.packageSize = kS, .seed = 9});
        korarc::CMersenneTwister twin(9);
        // The salt here and the record IV two lines on are drawn and dropped, only to bring the
        // twin to the values that matter.
        draw(twin, 16);
        const Bytes contentKey = draw(twin, 32);
        draw(twin, 16);
        const Bytes partIv = draw(twin, 16);
        const Bytes padding = draw(
            twin, static_cast<std::size_t>(roundUp(static_cast<std::int64_t>(size), 16)) - size);

        Bytes ciphertext;
        for (const Package& package :
             packagesOf(contentsOf(container, chunksOf(container)[1]), kS)) {
            ciphertext.insert(ciphertext.end(), package.ciphertext.begin(),
                              package.ciphertext.end());
        }
        Bytes expected = payload;
        expected.insert(expected.end(), padding.begin(), padding.end());
        // Decrypting in one run works only if the first block of each package was chained to the
        // last block of the one before. Starting again from the IV would spoil the first block of
        // the second package.
        EXPECT_EQ(aesCbc(false, contentKey, partIv, ciphertext), expected);
    }
}

// The runs share one seed, so containers can be compared byte for byte. The payload is two full
// packages and 37 bytes; the read sizes range from one byte to slightly more than the data of the
// larger package.
TEST(EncryptingStream, OutputIsTheSameWhateverTheReadSizes)
{
    for (const std::int64_t packageSize : {std::int64_t{64}, std::int64_t{65536}}) {
        const Bytes payload = patternBytes(static_cast<std::size_t>(2 * packageSize + 37));
        const Bytes reference =
            encryptPayload(payload, {.packageSize = packageSize, .readSize = 65536});
        for (const std::int32_t readSize : {1, 7, 4096, 65536 + 3}) {
            SCOPED_TRACE(std::to_string(packageSize) + " / " + std::to_string(readSize));
            EXPECT_EQ(encryptPayload(payload, {.packageSize = packageSize, .readSize = readSize}),
                      reference);
        }
    }
}

// A source that gives five bytes at a time stops in the middle of a block, first after 5 of 16
// bytes. The stream has to go on gathering until the package is full or the source ends; padding
// at a short read would change the ciphertext.
TEST(EncryptingStream, ShortReadsOfTheSourceAreNotPaddedMidStream)
{
    const Bytes payload = patternBytes(300);
    Writer whole(payload);
    whole.addRecord();
    whole.stream.beginPart(-1);
    Writer trickle(payload);
    trickle.source.setMaxReadSize(5);
    trickle.addRecord();
    trickle.stream.beginPart(-1);
    EXPECT_EQ(trickle.readPart(), whole.readPart());
}

// A second password adds one record of 115 bytes to the header: 15 for cipher name and sizes, 28
// for the deriver's name, 8 for iterations and salt size, 32 for salt and IV, and 32 for the
// encrypted key.
TEST(EncryptingStream, WritesOneKeyRecordPerPassword)
{
    const Bytes container = encryptPayload(patternBytes(10), {.passwords = {"one", "two"}});
    const std::vector<ChunkAt> chunks = chunksOf(container);
    ASSERT_EQ(chunks.size(), 3U);
    EXPECT_EQ(chunks[0].length + 36, 243 + 115);
    // The record count follows 48 bytes of cipher and hash fields, which start behind the 16-byte
    // chunk header.
    EXPECT_EQ(getU32(container.data() + 16 + 48), 2U);
}

// A full package carries no length, so its data must be whole blocks of 16 bytes. 17 becomes 32
// and 65537 becomes 65552, while 0 is accepted and gives the smallest size, 16.
TEST(EncryptingStream, RoundsThePackageSizeUpToWholeBlocks)
{
    const struct
    {
        std::int64_t requested;
        std::int64_t expected;
    } cases[] = {{0, 16}, {1, 16}, {16, 16}, {17, 32}, {65536, 65536}, {65537, 65552}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.requested);
        Writer writer({}, test.requested);
        EXPECT_EQ(writer.stream.packageSize(), test.expected);
    }
}

TEST(EncryptingStream, RefusesInvalidPackageSizes)
{
    for (const std::int64_t size :
         {std::int64_t{-1}, korarc::CEncryptingStream::kMaxPackageSize + 1}) {
        SCOPED_TRACE(size);
        expectCError([size] { Writer writer({}, size); }, korarc::ErrorCode::InvalidArgument,
                     "CEncryptingStream: invalid package size.");
    }
}

// Each case gets a Writer of its own, so none depends on the state another left. Both prepare and
// beginPart close the list of key records. The two limit cases use 486 + 36 + 12 = 534, one byte
// below the 535 that an empty part takes.
TEST(EncryptingStream, EnforcesTheCallingOrder)
{
    const struct
    {
        const char* name;
        std::function<void(Writer&)> action;
        korarc::ErrorCode code;
        const char* message;
    } cases[] = {
        {"read before beginPart",
         [](Writer& w) {
             w.addRecord();
             std::uint8_t byte = 0;
             w.stream.read(&byte, 1);
         },
         korarc::ErrorCode::WrongState, "CEncryptingStream: part not begun."},
        {"key record after prepare",
         [](Writer& w) {
             w.addRecord();
             w.stream.prepare();
             w.addRecord("late");
         },
         korarc::ErrorCode::WrongState, "CEncryptingStream: Already initialized."},
        {"key record after beginPart",
         [](Writer& w) {
             w.addRecord();
             w.stream.beginPart(-1);
             w.addRecord("late");
         },
         korarc::ErrorCode::WrongState, "CEncryptingStream: Already initialized."},
        {"no key record", [](Writer& w) { w.stream.beginPart(-1); }, korarc::ErrorCode::WrongState,
         "CEncryptingStream: no key record added."},
        {"second part before the end of the first",
         [](Writer& w) {
             w.addRecord();
             w.stream.beginPart(-1);
             std::uint8_t byte = 0;
             w.stream.read(&byte, 1);
             w.stream.beginPart(-1);
         },
         korarc::ErrorCode::WrongState, "CEncryptingStream: end of part not yet reached."},
        {"part after the end of the stream",
         [](Writer& w) {
             w.addRecord();
             w.stream.beginPart(-1);
             // Uses up the source's only part, so the next beginPart is refused with EndOfStream
             // and not with WrongState.
             w.readPart();
             w.stream.beginPart(-1);
         },
         korarc::ErrorCode::EndOfStream, "CEncryptingStream: end of stream."},
        {"seek", [](Writer& w) { w.stream.seek(0); }, korarc::ErrorCode::NotSupported,
         "CEncryptingStream:: Seek is not supported"},
        {"part limit below one empty part",
         [](Writer& w) {
             w.addRecord();
             w.stream.beginPart(2 * 243 + 36 + 12);
         },
         korarc::ErrorCode::InvalidArgument, "CEncryptingStream: max part length is too small."},
        {"planning with a limit below one empty part",
         [](Writer& w) {
             w.addRecord();
             std::int32_t count = 0;
             w.stream.remainingFit(2 * 243 + 36 + 12, &count);
         },
         korarc::ErrorCode::InvalidArgument, "CEncryptingStream: max part size is too small."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Writer writer(patternBytes(100));
        expectCError([&] { test.action(writer); }, test.code, test.message);
    }
}

// The source's own code and message must come out, not an error of the stream that hides the
// cause. The failure strikes after 100 of 1000 bytes, in the middle of the data.
TEST(EncryptingStream, PassesSourceFailuresThroughUnchanged)
{
    Writer writer(patternBytes(1000));
    writer.source.failAfter(100);
    writer.addRecord();
    writer.stream.beginPart(-1);
    expectCError([&] { writer.readPart(); }, korarc::ErrorCode::UnexpectedEnd,
                 "CMemoryMultiPartStream: injected read failure");
}

// ENCH states the length before the payload is read, so a mismatch can no longer be corrected and
// has to end in an error. It shows in the reads; beginPart still succeeds. A longer source must be
// caught too: with 65 bytes for an announced 64, the package is already full when the extra byte
// turns up.
TEST(EncryptingStream, RefusesASourceWhoseBytesDifferFromItsAnnouncedLength)
{
    const struct
    {
        const char* name;
        std::size_t actual;
        std::int64_t announced;
    } cases[] = {
        {"fewer bytes", 50, 100},
        {"more bytes", 100, 50},
        {"one byte more than a full package", 65, 64},
        {"one byte less than announced past a package", 64, 65},
        // A short part's package holds only what is announced and a block
        // more: the byte that shows the source grew must still fit.
        {"one byte more than whole blocks", 49, 48},
        {"a block more than whole blocks", 64, 48},
        {"one byte more than nothing", 1, 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Writer writer(patternBytes(test.actual));
        writer.source.announceLength(test.announced);
        writer.addRecord();
        writer.stream.beginPart(-1);
        expectCError([&] { writer.readPart(); }, korarc::ErrorCode::Corrupt,
                     "CEncryptingStream: source length does not match the bytes it produced.");
    }
}

// The key record is added once and serves both parts, yet each part is a complete container of
// three chunks. They take 652 and 567 bytes, so one read of 4096 is enough for each.
TEST(EncryptingStream, FramesEachPartOfAMultiPartSource)
{
    CMemoryMultiPartStream source(std::vector<Bytes>{patternBytes(100), patternBytes(30, 3)});
    korarc::CAESCipher cipher(2);
    korarc::CAESCipher recordCipher(2);
    korarc::CSHA1Hash hash;
    korarc::CMersenneTwister random(5);
    korarc::CPBKDF2KeyDeriver deriver(16, 16);
    korarc::CEncryptingStream stream(source, cipher, hash, random, 64);
    stream.addKeyRecord(recordCipher, deriver, "secret");

    std::vector<Bytes> parts;
    for (std::int32_t index = 0; index < 2; ++index) {
        stream.beginPart(-1);
        EXPECT_EQ(stream.partIndex(), index);
        Bytes part(4096);
        part.resize(static_cast<std::size_t>(stream.read(part.data(), 4096)));
        EXPECT_TRUE(stream.isEndOfPart());
        EXPECT_EQ(stream.isEndOfStream(), index == 1);
        parts.push_back(part);
    }
    EXPECT_EQ(stream.totalPosition(), static_cast<std::int64_t>(parts[0].size() + parts[1].size()));

    // bit 1 of the last package says that the payload goes on in another part.
    const std::uint8_t lastTypes[] = {0x03, 0x01};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::vector<ChunkAt> chunks = chunksOf(parts[i]);
        ASSERT_EQ(chunks.size(), 3U);
        // 0x03 sets bit 0, the last package of this part, together with bit 1; 0x01 ends the
        // payload as a whole.
        EXPECT_EQ(packagesOf(contentsOf(parts[i], chunks[1]), 64).back().type, lastTypes[i]);
    }
    // Each part has its own IV (the last 16 bytes of ENCH's contents).
    EXPECT_NE(slice(parts[0], 243 - 36, 16), slice(parts[1], 243 - 36, 16));
}

TEST(EncryptingStream, FitsEachPartIntoItsMaximumLength)
{
    // For every limit, the source is asked for the largest payload whose part
    // fits: one block more would not.
    constexpr std::int64_t kOverhead = 2 * 243 + 36;
    for (std::int64_t limit = kOverhead + 13; limit < kOverhead + std::int64_t{4} * (64 + 5) + 40;
         limit += 3) {
        SCOPED_TRACE(limit);
        Writer writer(patternBytes(10));
        writer.addRecord();
        writer.stream.beginPart(limit);
        // beginPart turns the limit into a payload size for the source. With 601 bytes allowed, 79
        // remain for the data: 64 payload bytes take 77 and 80 would take 98, so the source is
        // told 64. The ten bytes it holds play no part in this.
        const std::int64_t payload = writer.source.maxPartLength();
        ASSERT_GE(payload, 0);
        EXPECT_EQ(payload % 16, 0);
        EXPECT_LE(kOverhead + formulaSize(payload, 64), limit);
        EXPECT_GT(kOverhead + formulaSize(payload + 16, 64), limit);
        // partLengthFor gives the length a full part really reaches, 599 for the limit 601, and
        // not the limit itself.
        EXPECT_EQ(writer.stream.partLengthFor(limit), kOverhead + formulaSize(payload, 64));
    }
}

} // namespace
