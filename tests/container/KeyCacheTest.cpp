/*
 * Checks a cache that keeps derived keys, so that repeating a derivation with equal inputs does
 * not run the slow deriver again. A deriver that counts its runs tells a hit from a miss, and
 * cached keys are compared with keys derived directly. The cache also hands out write salts, kept
 * per size until it is cleared, so containers written through one cache share a salt and need one
 * derivation. The file tests write containers to a temporary directory and unlock them with and
 * without a cache.
 */
#include "container/KeyCache.h"

#include "container/EncryptedFileReader.h"
#include "container/EncryptedFileWriter.h"
#include "container/Error.h"
#include "container/MersenneTwister.h"
#include "container/PBKDF2KeyDeriver.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using korarc::CKeyCache;
using Bytes = std::vector<std::uint8_t>;

// PBKDF2 that counts how often it really runs.
class CCountingDeriver final : public korarc::CKeyDeriver
{
public:
    // The name is reported but does not affect the bytes derived, so two instances can differ in
    // name alone and still compute equal keys. The pointer is stored, not the text, so the text
    // must outlive the object; the tests pass string literals.
    CCountingDeriver(std::int32_t saltSize, std::int32_t iterations, const char* name = "PBKDF2")
        : m_inner(saltSize, iterations), m_name(name)
    {}
    const char* name() const override { return m_name; }
    std::int32_t iterations() const override { return m_inner.iterations(); }
    std::int32_t saltSize() const override { return m_inner.saltSize(); }
    void derive(const char* password, const std::uint8_t* salt, std::uint8_t* out,
                std::int32_t keyLength) const override
    {
        ++calls;
        m_inner.derive(password, salt, out, keyLength);
    }
    mutable int calls = 0;

private:
    korarc::CPBKDF2KeyDeriver m_inner;
    const char* m_name;
};

Bytes derived(CKeyCache& cache, const korarc::CKeyDeriver& deriver, const char* password,
              const Bytes& salt, std::int32_t length = 32)
{
    Bytes key(static_cast<std::size_t>(length));
    cache.derive(deriver, password, salt.data(), key.data(), length);
    return key;
}

// Bypasses the cache but still counts: with a CCountingDeriver every use adds one to calls, so a
// test has to read the count first or allow for the extra run.
Bytes direct(const korarc::CKeyDeriver& deriver, const char* password, const Bytes& salt,
             std::int32_t length = 32)
{
    Bytes key(static_cast<std::size_t>(length));
    deriver.derive(password, salt.data(), key.data(), length);
    return key;
}

// A second request hits only when password, salt, iterations, deriver and key
// length are all the same; any difference derives anew and gets its own key.
TEST(KeyCacheTest, HitsOnlyForTheSameInputs)
{
    const Bytes salt(16, 0x5a);
    Bytes otherSalt = salt;
    // Flips the lowest bit of the last byte, 0x5a to 0x5b, so a comparison that stopped short of
    // the full salt would report a hit.
    otherSalt.back() ^= 1;
    struct Case
    {
        const char* name;
        const char* password;
        Bytes salt;
        std::int32_t iterations;
        const char* deriverName;
        std::int32_t length;
        bool hit;
    };
    // The changed passwords share their start with the first one, so comparing a common prefix is
    // not enough. Another deriver name still gives the same key bytes, and a 16-byte PBKDF2 key is
    // the start of the 32-byte one; in these two cases the run count, not the key, shows the miss.
    const Case cases[] = {
        {"same inputs", "pass word", salt, 8, "PBKDF2", 32, true},
        {"other password", "pass wore", salt, 8, "PBKDF2", 32, false},
        {"password a prefix of the first", "pass wor", salt, 8, "PBKDF2", 32, false},
        {"password extending the first", "pass word!", salt, 8, "PBKDF2", 32, false},
        {"one salt bit", "pass word", otherSalt, 8, "PBKDF2", 32, false},
        {"other iteration count", "pass word", salt, 9, "PBKDF2", 32, false},
        {"other deriver name", "pass word", salt, 8, "scrypt", 32, false},
        {"shorter key", "pass word", salt, 8, "PBKDF2", 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKeyCache cache;
        const CCountingDeriver first(16, 8);
        const Bytes firstKey = derived(cache, first, "pass word", salt);
        const CCountingDeriver second(16, c.iterations, c.deriverName);
        const Bytes key = derived(cache, second, c.password, c.salt, c.length);
        // Read before direct() below, which runs second once more.
        EXPECT_EQ(second.calls, c.hit ? 0 : 1);
        EXPECT_EQ(cache.derivations(), c.hit ? 1 : 2);
        EXPECT_EQ(key, direct(second, c.password, c.salt, c.length));
        // The first entry is still what it was.
        EXPECT_EQ(derived(cache, first, "pass word", salt), firstKey);
        EXPECT_EQ(first.calls, 1);
    }
}

TEST(KeyCacheTest, ClearAndOverflowForgetKeys)
{
    CKeyCache cache;
    const CCountingDeriver deriver(4, 2);
    const Bytes salt = {1, 2, 3, 4};
    derived(cache, deriver, "first", salt);
    cache.clear();
    EXPECT_EQ(cache.size(), 0U);
    derived(cache, deriver, "first", salt);
    EXPECT_EQ(deriver.calls, 2);

    // One more password than the cache holds pushes the oldest out.
    for (std::size_t n = 0; n < CKeyCache::kMaxEntries; ++n) {
        derived(cache, deriver, ("other " + std::to_string(n)).c_str(), salt);
    }
    EXPECT_EQ(cache.size(), CKeyCache::kMaxEntries);
    // Taken after the loop, so the runs for the filler passwords stay out of the count. Had
    // "first" survived, the next line would add one run instead of two.
    const int before = deriver.calls;
    EXPECT_EQ(derived(cache, deriver, "first", salt), direct(deriver, "first", salt));
    EXPECT_EQ(deriver.calls, before + 2); // the cached one and the direct one
}

TEST(KeyCacheTest, DeriverErrorsPassThroughAndCacheNothing)
{
    CKeyCache cache;
    const CCountingDeriver deriver(16, 2);
    std::array<std::uint8_t, 8> out{};
    EXPECT_THROW(cache.derive(deriver, "pw", nullptr, out.data(), 8), korarc::CError);
    EXPECT_THROW(cache.derive(deriver, "pw", out.data(), out.data(), -1), korarc::CError);
    EXPECT_EQ(cache.size(), 0U);
}

TEST(KeyCacheTest, WriteSaltIsDrawnOncePerSize)
{
    CKeyCache cache;
    korarc::CMersenneTwister random(3);
    // begin and end come from two separate calls, so they form one range only if the second call
    // refers to the same stored salt as the first.
    const Bytes first(cache.writeSalt(16, random).begin(), cache.writeSalt(16, random).end());
    EXPECT_EQ(first.size(), 16U);
    EXPECT_NE(first, Bytes(16, 0));
    const auto again = cache.writeSalt(16, random);
    EXPECT_EQ(Bytes(again.begin(), again.end()), first);
    EXPECT_EQ(cache.writeSalt(8, random).size(), 8U);
    // Clearing forgets the salt as well; random has moved on since the first draw, so the next
    // salt gets other bytes.
    cache.clear();
    const auto fresh = cache.writeSalt(16, random);
    EXPECT_NE(Bytes(fresh.begin(), fresh.end()), first);
}

class KeyCacheFileTest : public ::testing::Test
{
protected:
    // A container of one file item "data" holding `text`, written through
    // `keys` (null: no cache).
    Bytes write(const std::string& text, CKeyCache* keys, const char* password = "pass word")
    {
        const std::filesystem::path source = m_dir / "data";
        zelt::test::writeFile(source, text);
        korarc::CEncryptedFileWriter writer(false);
        writer.addItem(source.string(), "data", false);
        writer.start(password, keys);
        Bytes out(writer.signature().begin(), writer.signature().end());
        Bytes block(4096);
        while (!writer.isFinished()) {
            const std::int32_t got = writer.read(block.data(), 4096);
            // Keeps a writer that yields nothing but never reports being finished from looping
            // forever.
            if (got <= 0) {
                break;
            }
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
        return out;
    }

    std::string store(const Bytes& bytes, const std::string& name)
    {
        const std::filesystem::path path = m_dir / name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are
        // flushed before a reader opens the returned path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

    zelt::test::CTempDir m_dir;
};

// The containers of one run share the salt (one derivation opens them all)
// but not their content keys: the same data encrypts to different bytes, and
// each container still opens on its own, without the cache.
TEST_F(KeyCacheFileTest, ContainersOfOneRunShareTheSaltOnly)
{
    CKeyCache writing;
    const Bytes first = write("same data", &writing);
    const Bytes second = write("same data", &writing);
    EXPECT_EQ(writing.derivations(), 1);
    // With equal sizes, the difference checked next lies in the bytes, not in the length.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_NE(first, second);

    CKeyCache reading;
    // Both passes reuse the same two file names. The readers go out of scope at the end of a pass,
    // before the next one overwrites their files.
    for (const Bytes& bytes : {first, second}) {
        korarc::CEncryptedFileReader shared(store(bytes, "shared.zlenc"), {});
        EXPECT_EQ(shared.unlock("pass word", &reading), korarc::UnlockResult::Unlocked);
        korarc::CEncryptedFileReader alone(store(bytes, "alone.zlenc"), {});
        EXPECT_EQ(alone.unlock("pass word"), korarc::UnlockResult::Unlocked);
    }
    EXPECT_EQ(reading.derivations(), 1);

    // Without a cache each container draws its own salt.
    CKeyCache separate;
    for (int n = 0; n < 2; ++n) {
        korarc::CEncryptedFileReader file(store(write("same data", nullptr), "own.zlenc"), {});
        EXPECT_EQ(file.unlock("pass word", &separate), korarc::UnlockResult::Unlocked);
    }
    EXPECT_EQ(separate.derivations(), 2);
}

// A wrong password tried through the cache neither opens the file nor keeps
// the right one from opening it afterwards.
TEST_F(KeyCacheFileTest, WrongPasswordThroughTheCache)
{
    CKeyCache keys;
    const std::string path = store(write("text", &keys), "file.zlenc");
    korarc::CEncryptedFileReader file(path, {});
    EXPECT_EQ(file.unlock("pass wort", &keys), korarc::UnlockResult::WrongPassword);
    EXPECT_EQ(file.unlock("pass wort", &keys), korarc::UnlockResult::WrongPassword);
    EXPECT_EQ(file.unlock("pass word", &keys), korarc::UnlockResult::Unlocked);
    // Writing derives the right password's key and the first wrong attempt derives another, which
    // makes two. The repeated wrong password and the final right one are both found in the cache.
    EXPECT_EQ(keys.derivations(), 2);
}

} // namespace
