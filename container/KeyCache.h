#pragma once

#include "container/KeyDeriver.h"
#include "container/RandomSource.h"
#include "container/Secret.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korarc {

// The record keys one command has derived, so that a command that writes,
// verifies or decrypts many containers with one password pays for the key
// derivation once per salt instead of once per container and reading.
//
// Why sharing is safe (see docs/format.md, "Key cache"): every container a
// command writes is protected by the same password, so an attacker who guesses
// it opens all of them whether their salts differ or not; a shared salt only
// lets one guess be tried against all of them at once, which gains nothing
// when they fall together anyway. The salt still differs between commands, so
// precomputed tables stay useless. Content keys, IVs and padding are drawn
// fresh for every container, so no two containers share a key stream.
//
// Entries are keyed by deriver name, iteration count, salt, password and key
// length; a derivation happens only on a miss. The password is kept as bytes
// only for that comparison. Every byte held (passwords, salts, keys) lives in
// CSecretBytes and is zeroed by clear() and by the destructor: a cache lives
// for one command, in memory only. At most kMaxEntries keys are held; the
// oldest goes first. Not thread-safe.
class CKeyCache
{
public:
    static constexpr std::size_t kMaxEntries = 32;

    CKeyCache() = default;
    ~CKeyCache() = default;
    CKeyCache(const CKeyCache&) = delete;
    CKeyCache& operator=(const CKeyCache&) = delete;

    // The salt every container written with this cache shares: drawn from
    // `random` on the first call, `size` bytes; the same bytes afterwards (a
    // call with another size draws a new salt for that size).
    std::span<const std::uint8_t> writeSalt(std::size_t size, CRandomSource& random);

    // keyLength bytes derived by `deriver` from `password` and its saltSize()
    // bytes at `salt`, from the cache when known. Errors of the deriver
    // propagate; nothing is cached then.
    void derive(const CKeyDeriver& deriver, const char* password, const std::uint8_t* salt,
                std::uint8_t* out, std::int32_t keyLength);

    // Derivations actually run so far (misses).
    std::int64_t derivations() const noexcept { return m_derivations; }
    std::size_t size() const noexcept { return m_entries.size(); }
    // Zeroes and forgets every key, password and salt.
    void clear() noexcept;

private:
    struct Entry
    {
        std::string deriverName;
        std::int32_t iterations = 0;
        CSecretBytes salt;
        CSecretBytes password;
        CSecretBytes key;
    };

    std::vector<Entry> m_entries;
    CSecretBytes m_writeSalt;
    std::int64_t m_derivations = 0;
};

// A deriver that answers from a cache and asks `inner` only on a miss. Both
// must outlive it.
class CCachedKeyDeriver final : public CKeyDeriver
{
public:
    CCachedKeyDeriver(const CKeyDeriver& inner, CKeyCache& cache) : m_inner(inner), m_cache(cache)
    {}

    const char* name() const override { return m_inner.name(); }
    std::int32_t iterations() const override { return m_inner.iterations(); }
    std::int32_t saltSize() const override { return m_inner.saltSize(); }
    void derive(const char* password, const std::uint8_t* salt, std::uint8_t* out,
                std::int32_t keyLength) const override
    {
        m_cache.derive(m_inner, password, salt, out, keyLength);
    }

private:
    const CKeyDeriver& m_inner;
    CKeyCache& m_cache;
};

} // namespace korarc
