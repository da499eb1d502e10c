/*
 * Checks PBKDF2 with HMAC-SHA1 against known results, and checks how the deriver treats unusual
 * input. Most cases go through a local helper that builds a deriver, sizes the output buffer and
 * returns the key, so expected and actual bytes compare directly. The empty password has its
 * expected key computed with OpenSSL's HMAC instead of a table. Invalid settings are rejected when
 * the deriver is constructed, invalid call arguments when it derives.
 */
#include "container/PBKDF2KeyDeriver.h"

#include "tests/support/ExpectCError.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using zelt::test::expectCError;

// Reads two digits per byte; a single digit left at the end is ignored.
Bytes fromHex(const std::string& hex)
{
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// saltSize is passed apart from the salt, so a test can supply more bytes than the deriver is told
// to read.
Bytes derive(const char* password, const std::string& salt, std::int32_t saltSize,
             std::int32_t iterations, std::int32_t keyLength)
{
    const korarc::CPBKDF2KeyDeriver deriver(saltSize, iterations);
    Bytes out(static_cast<std::size_t>(keyLength));
    deriver.derive(password, reinterpret_cast<const std::uint8_t*>(salt.data()), out.data(),
                   keyLength);
    return out;
}

struct Vector
{
    const char* password;
    std::string salt;
    std::int32_t iterations;
    const char* key;
};

// RFC 6070, section 2 (PBKDF2 HMAC-SHA1 test vectors). The vector whose
// password holds a NUL ("pass\0word") does not apply: passwords end at
// their NUL here. The 16777216-iteration vector takes minutes and is disabled.
const std::array<Vector, 4> kRfc6070 = {{
    {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
    {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
    {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
    {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
}};

TEST(PBKDF2KeyDeriver, MatchesTheRfc6070Vectors)
{
    for (const Vector& v : kRfc6070) {
        SCOPED_TRACE(testing::Message() << v.password << ", " << v.iterations << " iterations");
        // The length of the expected key sets the length requested. The last vector has 50 hex
        // digits, so it asks for 25 bytes: one full 20-byte SHA-1 block and 5 bytes of a second.
        const Bytes expected = fromHex(v.key);
        EXPECT_EQ(derive(v.password, v.salt, static_cast<std::int32_t>(v.salt.size()), v.iterations,
                         static_cast<std::int32_t>(expected.size())),
                  expected);
    }
}

TEST(PBKDF2KeyDeriver, DISABLED_MatchesTheRfc6070VectorWithSixteenMillionIterations)
{
    EXPECT_EQ(derive("password", "salt", 4, 16777216, 20),
              fromHex("eefe3d61cd4da4e4e9945b3d6ba2158c2634e984"));
}

TEST(PBKDF2KeyDeriver, ReadsExactlySaltSizeBytesAndThePasswordUpToItsNul)
{
    const Bytes expected = fromHex("0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
    EXPECT_EQ(derive("password", "saltXYZ", 4, 1, 20), expected) << "salt bytes past saltSize";
    EXPECT_EQ(derive("password\0ignored", "salt", 4, 1, 20), expected) << "bytes past the NUL";
}

// With one iteration and one output block, PBKDF2 is HMAC(password, salt ||
// 00 00 00 01): an empty password must still run it, not skip it.
TEST(PBKDF2KeyDeriver, DerivesFromAnEmptyPassword)
{
    const std::string salt = "0123456789abcdef";
    // The length 4 is needed because a string built from the literal alone would end at its first
    // NUL and add nothing.
    std::string block = salt + std::string("\0\0\0\1", 4);
    Bytes expected(20);
    unsigned int length = 0;
    // Gives the empty key a real address with length 0, so the reference value does not depend on
    // how HMAC treats a null key.
    static const unsigned char kNoKey = 0;
    ASSERT_NE(HMAC(EVP_sha1(), &kNoKey, 0, reinterpret_cast<const unsigned char*>(block.data()),
                   block.size(), expected.data(), &length),
              nullptr);
    EXPECT_EQ(derive("", salt, 16, 1, 20), expected);
    EXPECT_EQ(derive(nullptr, salt, 16, 1, 20), expected);
    // The output buffer starts as zeros, so a derivation that skipped the empty password would
    // leave it that way.
    EXPECT_NE(derive("", salt, 16, 2048, 32), Bytes(32, 0));
}

TEST(PBKDF2KeyDeriver, ReportsItsSettings)
{
    const korarc::CPBKDF2KeyDeriver deriver(16, 2048);
    EXPECT_STREQ(deriver.name(), "PKCS#5_PBKDF2_SHA-1_HMAC");
    EXPECT_EQ(deriver.saltSize(), 16);
    EXPECT_EQ(deriver.iterations(), 2048);
    // data() of an empty string is not null, so this is a salt of length 0 and not the missing
    // salt that derive() rejects.
    EXPECT_EQ(derive("password", "", 0, 1, 20).size(), 20U) << "a salt of no bytes is allowed";
}

TEST(PBKDF2KeyDeriver, RejectsSettingsThatCannotDerive)
{
    // Readers build derivers from values read from a container.
    struct Case
    {
        std::int32_t saltSize;
        std::int32_t iterations;
    };
    for (const Case c : {Case{-1, 2048}, Case{16, 0}, Case{16, -2048}}) {
        SCOPED_TRACE(testing::Message() << "salt " << c.saltSize << ", " << c.iterations);
        expectCError([&] { korarc::CPBKDF2KeyDeriver deriver(c.saltSize, c.iterations); },
                     korarc::ErrorCode::InvalidArgument,
                     "CPBKDF2KeyDeriver: invalid salt size or iteration count.");
    }
    // These settings are valid, so the errors below come from derive() and not from the
    // constructor.
    const korarc::CPBKDF2KeyDeriver deriver(4, 1);
    std::array<std::uint8_t, 4> out{};
    expectCError(
        [&] { deriver.derive("p", reinterpret_cast<const std::uint8_t*>("salt"), out.data(), -1); },
        korarc::ErrorCode::InvalidArgument, "CPBKDF2KeyDeriver: invalid key length.");
    expectCError([&] { deriver.derive("p", nullptr, out.data(), 4); },
                 korarc::ErrorCode::InvalidArgument, "CPBKDF2KeyDeriver: salt missing.");
}

} // namespace
