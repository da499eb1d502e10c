/*
 * Checks korarc::CAESCipher against published AES vectors, against CBC chained by hand from single
 * blocks, and for the errors it raises when a key is absent or has the wrong size. The helpers
 * build input from hex text, a counting pattern or a fixed seed, so each run works on the same
 * bytes. A cipher is built from a size code and holds one key for encrypting and one for
 * decrypting, each set before the operation that needs it. The CBC calls write the chain value
 * back into the caller's IV, so a test must restore the IV before starting a message again.
 */
#include "container/AESCipher.h"

#include "container/MersenneTwister.h"
#include "container/PBKDF2KeyDeriver.h"
#include "tests/support/ExpectCError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using zelt::test::expectCError;

// Reads two digits at a time, so a last odd digit is dropped: "abc" gives the single byte 0xab. A
// pair such as "zz" makes std::stoul throw, which fails the test. Testing i + 1 < size() instead
// of subtracting from size() keeps the empty string from wrapping around.
Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Gives 00, 01, 02 and so on, starting over at 00 after ff. At 16, 24 and 32 bytes this is the key
// of the standard's example vectors.
Bytes counting(std::size_t n)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

// The C++ standard fixes the output of std::mt19937 for a given seed, so the bytes are the same on
// every platform; each output gives one byte, its lowest 8 bits. Tests use different seeds to keep
// key, IV and plaintext unrelated.
Bytes randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

TEST(AESCipher, ChoosesTheKeySizeFromTheSizeCode)
{
    struct Case
    {
        int sizeCode;
        std::int32_t keySize;
    };
    // Codes 0, 1 and 2 choose 16, 24 and 32 bytes. The rows for 7 and -1 fix the rule for codes
    // outside that range: they get the longest key and raise no error.
    for (const Case c : {Case{0, 16}, Case{1, 24}, Case{2, 32}, Case{7, 32}, Case{-1, 32}}) {
        SCOPED_TRACE(testing::Message() << "size code " << c.sizeCode);
        const korarc::CAESCipher cipher(c.sizeCode);
        EXPECT_EQ(cipher.keySize(), c.keySize);
        EXPECT_EQ(cipher.keyBufferSize(), c.keySize);
        EXPECT_EQ(cipher.blockSize(), 16);
        EXPECT_STREQ(cipher.name(), "AES");
    }
}

// FIPS-197, Appendix C (example vectors C.1, C.2 and C.3): plaintext
// 00112233445566778899aabbccddeeff under the key 000102...
TEST(AESCipher, MatchesTheStandardsExampleVectors)
{
    struct Case
    {
        int sizeCode;
        const char* ciphertext;
    };
    const Bytes plain = fromHex("00112233445566778899aabbccddeeff");
    for (const Case c :
         {Case{0, "69c4e0d86a7b0430d8cdb78070b4c55a"}, Case{1, "dda97ca4864cdfe06eaf70a0ec0d7191"},
          Case{2, "8ea2b7ca516745bfeafc49904b496089"}}) {
        SCOPED_TRACE(testing::Message() << "size code " << c.sizeCode);
        korarc::CAESCipher cipher(c.sizeCode);
        // The length comes from the cipher itself, because the setters accept only a key of
        // exactly keySize() bytes.
        const Bytes key = counting(static_cast<std::size_t>(cipher.keySize()));
        cipher.setEncryptKey(key);
        cipher.setDecryptKey(key);
        Bytes block(16);
        cipher.encryptBlock(plain.data(), block.data());
        EXPECT_EQ(block, fromHex(c.ciphertext));
        cipher.decryptBlock(block.data(), block.data()); // in place
        EXPECT_EQ(block, plain);
    }
}

TEST(AESCipher, KeepsSeparateKeysForEncryptingAndDecrypting)
{
    korarc::CAESCipher cipher(2);
    const Bytes encryptKey = counting(32);
    const Bytes decryptKey = randomBytes(32, 1);
    cipher.setEncryptKey(encryptKey);
    cipher.setDecryptKey(decryptKey);

    // Encrypts under the key that the tested cipher holds for decrypting, giving a block that only
    // this key turns back into the plaintext.
    korarc::CAESCipher reference(2);
    reference.setEncryptKey(decryptKey);
    const Bytes plain = randomBytes(16, 2);
    Bytes underDecryptKey(16);
    reference.encryptBlock(plain.data(), underDecryptKey.data());

    Bytes out(16);
    // If both setters wrote to one shared schedule, it would hold decryptKey, set last. This check
    // would still pass, and the encryption check after it would fail, so both are needed.
    cipher.decryptBlock(underDecryptKey.data(), out.data());
    EXPECT_EQ(out, plain);
    // Encryption still uses its own key: only that key decrypts the result.
    cipher.encryptBlock(plain.data(), out.data());
    korarc::CAESCipher other(2);
    other.setDecryptKey(encryptKey);
    Bytes back(16);
    other.decryptBlock(out.data(), back.data());
    EXPECT_EQ(back, plain);
}

// The bulk path must give the bytes that chaining single blocks by hand gives:
// c[i] = E(p[i] ^ c[i-1]), c[-1] = iv.
TEST(AESCipher, BulkCbcEqualsChainingSingleBlocks)
{
    for (const int sizeCode : {0, 1, 2}) {
        korarc::CAESCipher cipher(sizeCode);
        const Bytes key = randomBytes(static_cast<std::size_t>(cipher.keySize()), 3);
        cipher.setEncryptKey(key);
        cipher.setDecryptKey(key);
        const Bytes iv = randomBytes(16, 4);
        const std::size_t blocks = 100;
        const Bytes plain = randomBytes(blocks * 16, 5);

        // The reference is worked out once for each key size, and every split below is compared
        // with it.
        Bytes byHand(plain.size());
        Bytes chain = iv;
        for (std::size_t b = 0; b < blocks; ++b) {
            std::array<std::uint8_t, 16> mixed{};
            for (int i = 0; i < 16; ++i) {
                mixed[i] = static_cast<std::uint8_t>(plain[b * 16 + i] ^ chain[i]);
            }
            cipher.encryptBlock(mixed.data(), byHand.data() + b * 16);
            // The ciphertext just made is mixed into the next block. Without this step every block
            // would be mixed with the IV, and only the first would match.
            chain.assign(byHand.begin() + static_cast<std::ptrdiff_t>(b * 16),
                         byHand.begin() + static_cast<std::ptrdiff_t>(b * 16 + 16));
        }

        // Split into calls of several sizes: the IV carries the chain on.
        for (const std::size_t split : {std::size_t{1}, std::size_t{7}, blocks}) {
            SCOPED_TRACE(testing::Message()
                         << "size code " << sizeCode << ", " << split << " blocks per call");
            Bytes bulk(plain.size());
            // A copy, since encryptCbc overwrites the IV it is given and iv is needed again for
            // decrypting and for the next split.
            Bytes runningIv = iv;
            for (std::size_t b = 0; b < blocks; b += split) {
                // With 7 blocks per call the last call starts at b = 98 and takes min(7, 2) = 2
                // blocks, so it stays inside the 100-block buffers.
                const std::size_t n = std::min(split, blocks - b);
                cipher.encryptCbc(runningIv.data(), plain.data() + b * 16, bulk.data() + b * 16, n);
            }
            EXPECT_EQ(bulk, byHand);
            // After the last call the IV must equal the last ciphertext block, which is what a
            // further call would need to go on.
            EXPECT_EQ(runningIv, Bytes(byHand.end() - 16, byHand.end()));

            // Decrypting in place, in the same splits, restores the plaintext.
            runningIv = iv;
            for (std::size_t b = 0; b < blocks; b += split) {
                const std::size_t n = std::min(split, blocks - b);
                // Block i needs ciphertext block i - 1, which its own plaintext has already
                // replaced in this buffer. The cipher must therefore keep that ciphertext aside;
                // reading it back from the buffer would spoil every block after the first in a
                // call.
                cipher.decryptCbc(runningIv.data(), bulk.data() + b * 16, bulk.data() + b * 16, n);
            }
            EXPECT_EQ(bulk, plain);
            // Decrypting also leaves the last ciphertext block in the IV, not the last plaintext.
            // It is compared with byHand because bulk holds plaintext by now.
            EXPECT_EQ(runningIv, Bytes(byHand.end() - 16, byHand.end()));
        }
    }
}

// NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt) and F.2.6 (CBC-AES256.Decrypt).
TEST(AESCipher, BulkCbcMatchesThePublishedVector)
{
    korarc::CAESCipher cipher(2);
    const Bytes key = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    cipher.setEncryptKey(key);
    cipher.setDecryptKey(key);
    const Bytes plain = fromHex("6bc1bee22e409f96e93d7e117393172a"
                                "ae2d8a571e03ac9c9eb76fac45af8e51"
                                "30c81c46a35ce411e5fbc1191a0a52ef"
                                "f69f2445df4f9b17ad2b417be66c3710");
    const Bytes expected = fromHex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"
                                   "9cfc4e967edb808d679f777bc6702c7d"
                                   "39f23369a9d9bacfa530e26304231461"
                                   "b2eb05e2c39be9fcda6c19078c6a9d1b");
    Bytes iv = fromHex("000102030405060708090a0b0c0d0e0f");
    Bytes out(plain.size());
    // The count is in blocks, not bytes: the 64 bytes of plaintext are 4 blocks of 16.
    cipher.encryptCbc(iv.data(), plain.data(), out.data(), 4);
    EXPECT_EQ(out, expected);

    // The first call has moved the IV on to the last ciphertext block, so decrypting needs the
    // starting value again. It reads the published ciphertext rather than out, which keeps the two
    // directions independent.
    iv = fromHex("000102030405060708090a0b0c0d0e0f");
    cipher.decryptCbc(iv.data(), expected.data(), out.data(), 4);
    EXPECT_EQ(out, plain);
}

TEST(AESCipher, ZeroBlocksLeaveTheIvAlone)
{
    korarc::CAESCipher cipher(2);
    cipher.setEncryptKey(counting(32));
    cipher.setDecryptKey(counting(32));
    Bytes iv = counting(16);
    // With a count of 0 the data pointers may be null, as there is no block to read or write. Both
    // keys are set beforehand so that a missing key plays no part here.
    cipher.encryptCbc(iv.data(), nullptr, nullptr, 0);
    cipher.decryptCbc(iv.data(), nullptr, nullptr, 0);
    EXPECT_EQ(iv, counting(16));
}

TEST(AESCipher, RefusesToWorkWithoutAKeyOfTheRightSize)
{
    korarc::CAESCipher cipher(2);
    Bytes block(16);
    Bytes iv(16);
    // Single blocks and the bulk path must both notice the missing key, and the message names the
    // direction, so all four calls are tried on a cipher with no key at all.
    expectCError([&] { cipher.encryptBlock(block.data(), block.data()); },
                 korarc::ErrorCode::WrongState, "CAESCipher: encryption key not set.");
    expectCError([&] { cipher.encryptCbc(iv.data(), block.data(), block.data(), 1); },
                 korarc::ErrorCode::WrongState, "CAESCipher: encryption key not set.");
    expectCError([&] { cipher.decryptBlock(block.data(), block.data()); },
                 korarc::ErrorCode::WrongState, "CAESCipher: decryption key not set.");
    expectCError([&] { cipher.decryptCbc(iv.data(), block.data(), block.data(), 1); },
                 korarc::ErrorCode::WrongState, "CAESCipher: decryption key not set.");

    // Setting one schedule does not set the other.
    cipher.setEncryptKey(counting(32));
    expectCError([&] { cipher.decryptBlock(block.data(), block.data()); },
                 korarc::ErrorCode::WrongState, "CAESCipher: decryption key not set.");
    // Size code 2 takes exactly 32 bytes. 31 and 33 are the nearest misses, and 16 is a valid AES
    // key length but belongs to size code 0, so it is refused too.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{16}, std::size_t{31}, std::size_t{33}}) {
        SCOPED_TRACE(testing::Message() << size << "-byte key");
        expectCError([&] { cipher.setDecryptKey(counting(size)); },
                     korarc::ErrorCode::InvalidArgument, "CAESCipher: key has the wrong size.");
    }
    // A rejected key leaves the encryption schedule as it was.
    expectCError([&] { cipher.setEncryptKey(counting(16)); }, korarc::ErrorCode::InvalidArgument,
                 "CAESCipher: key has the wrong size.");
    // Would throw, and so fail the test, if the refused 16-byte key had cleared the 32-byte one
    // set earlier.
    cipher.encryptBlock(block.data(), block.data());
}

TEST(AESCipher, GeneratesKeysFromTheRandomSource)
{
    const korarc::CAESCipher cipher(1);
    korarc::CMersenneTwister random(42);
    // A twin with the same seed predicts the key. It has to be a separate generator, because
    // making the key moves the first one on.
    korarc::CMersenneTwister sameRandom(42);
    korarc::CSecretBytes key = cipher.generateKey(random);
    Bytes expected(24);
    // One fill of 24 bytes, the key size for code 1, must match: the key is the generator's plain
    // output, with nothing drawn before it.
    sameRandom.fill(expected.data(), expected.size());
    EXPECT_EQ(Bytes(key.bytes().begin(), key.bytes().end()), expected);

    const korarc::CSecretBytes copy = key.copy();
    // The copy needs a buffer of its own, so that freeing the key below does not release the
    // memory the copy uses.
    EXPECT_NE(copy.data(), key.data());
    EXPECT_EQ(Bytes(copy.bytes().begin(), copy.bytes().end()), expected);
    cipher.freeKey(key);
    EXPECT_TRUE(key.empty());
}

// RFC 6070, second vector: "password", "salt", 2 iterations; the first 20
// bytes of a longer derivation equal the 20-byte result.
TEST(AESCipher, DerivesKeysOfItsOwnLength)
{
    const korarc::CAESCipher cipher(2);
    // The 4 matches the length of "salt". deriveKey receives the salt as a bare pointer, so the
    // length has to come from the deriver, and the literal's closing zero stays out.
    const korarc::CPBKDF2KeyDeriver deriver(4, 2);
    const auto* salt = reinterpret_cast<const std::uint8_t*>("salt");
    const korarc::CSecretBytes key = cipher.deriveKey("password", deriver, salt);
    // Stops the test if the key is short, since the next check reads 20 bytes through the pointer.
    // PBKDF2 with SHA-1 builds its output in 20-byte pieces, so the first piece is the same for a
    // 32-byte key as for a 20-byte one.
    ASSERT_EQ(key.size(), 32U);
    EXPECT_EQ(Bytes(key.data(), key.data() + 20),
              fromHex("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"));
}

} // namespace
