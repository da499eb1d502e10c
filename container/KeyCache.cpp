/*
 * Remembers derived keys so that the costly derivation runs only on a miss. derive() searches the
 * entries one by one, and on a miss runs the deriver, copies the key out and stores it.
 * writeSalt() supports this by returning one salt repeatedly, so that containers written with the
 * same password and settings find the same entry.
 */
#include "container/KeyCache.h"

#include "container/Error.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

namespace korarc {

namespace {

// CRYPTO_memcmp() takes a single length, so sizes are compared first.
bool sameBytes(const CSecretBytes& held, const std::uint8_t* bytes, std::size_t size)
{
    return held.size() == size && (size == 0 || CRYPTO_memcmp(held.data(), bytes, size) == 0);
}

} // namespace

std::span<const std::uint8_t> CKeyCache::writeSalt(std::size_t size, CRandomSource& random)
{
    // The returned span is a view of m_writeSalt; a call with another size or clear() invalidates
    // it.
    if (m_writeSalt.size() != size) {
        CSecretBytes salt(size);
        if (size > 0) {
            random.fill(salt.data(), salt.size());
        }
        m_writeSalt = std::move(salt);
    }
    return m_writeSalt.bytes();
}

void CKeyCache::derive(const CKeyDeriver& deriver, const char* password, const std::uint8_t* salt,
                       std::uint8_t* out, std::int32_t keyLength)
{
    // A negative size would become a huge one in the casts to size_t below.
    if (keyLength < 0 || deriver.saltSize() < 0) {
        // The deriver's own checks name what is wrong.
        deriver.derive(password, salt, out, keyLength);
        return;
    }
    const char* const text = password == nullptr ? "" : password;
    const std::size_t textSize = std::strlen(text);
    const auto saltSize = static_cast<std::size_t>(deriver.saltSize());
    const auto keySize = static_cast<std::size_t>(keyLength);
    const auto* const textBytes = reinterpret_cast<const std::uint8_t*>(text);
    for (const Entry& entry : m_entries) {
        if (entry.iterations == deriver.iterations() && entry.deriverName == deriver.name() &&
            entry.key.size() == keySize && (salt != nullptr || saltSize == 0) &&
            sameBytes(entry.salt, salt, saltSize) &&
            sameBytes(entry.password, textBytes, textSize)) {
            if (keySize > 0) {
                std::memcpy(out, entry.key.data(), keySize);
            }
            return;
        }
    }
    // Deriving into a local buffer means that a throwing deriver leaves the output, the counter
    // and the entries untouched.
    CSecretBytes key(keySize);
    deriver.derive(password, salt, key.data(), keyLength);
    ++m_derivations;
    if (keySize > 0) {
        std::memcpy(out, key.data(), keySize);
    }
    if (salt == nullptr && saltSize > 0) {
        return; // the deriver accepted it; there is nothing to key an entry by
    }
    // Hits do not reorder entries, so the front is the oldest: the 33rd key displaces the first.
    if (m_entries.size() >= kMaxEntries) {
        m_entries.erase(m_entries.begin());
    }
    Entry entry;
    entry.deriverName = deriver.name();
    entry.iterations = deriver.iterations();
    entry.salt = CSecretBytes(std::span(salt, saltSize));
    entry.password = CSecretBytes(std::span(textBytes, textSize));
    entry.key = std::move(key);
    m_entries.push_back(std::move(entry));
}

void CKeyCache::clear() noexcept
{
    m_entries.clear();
    m_writeSalt.clear();
}

} // namespace korarc
