/*
 * Derives key bytes with OpenSSL's PBKDF2 over HMAC-SHA1. The constructor fixes salt size and
 * iteration count, and derive() checks its own arguments before the call, reporting failures as
 * CError.
 */
#include "container/PBKDF2KeyDeriver.h"

#include "container/Error.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace korarc {

CPBKDF2KeyDeriver::CPBKDF2KeyDeriver(std::int32_t saltSize, std::int32_t iterations)
    : m_saltSize(saltSize), m_iterations(iterations)
{
    if (saltSize < 0 || iterations < 1) {
        throw CError(ErrorCode::InvalidArgument,
                     "CPBKDF2KeyDeriver: invalid salt size or iteration count.");
    }
}

void CPBKDF2KeyDeriver::derive(const char* password, const std::uint8_t* salt, std::uint8_t* out,
                               std::int32_t keyLength) const
{
    if (keyLength < 0) {
        throw CError(ErrorCode::InvalidArgument, "CPBKDF2KeyDeriver: invalid key length.");
    }
    // Nothing is to be written, so the password and salt are not examined either.
    if (keyLength == 0) {
        return;
    }
    // The password's bytes end at its NUL: the same text derives the same key
    // whatever buffer it came in.
    const std::size_t passwordLength = password == nullptr ? 0 : std::strlen(password);
    // OpenSSL takes the length as an int, so a longer one would not survive the cast below.
    if (passwordLength > INT_MAX) {
        throw CError(ErrorCode::InvalidArgument, "CPBKDF2KeyDeriver: password too long.");
    }
    if (salt == nullptr && m_saltSize > 0) {
        throw CError(ErrorCode::InvalidArgument, "CPBKDF2KeyDeriver: salt missing.");
    }
    // Stands in for a null salt, which gets this far only when m_saltSize is 0, so the byte is not
    // used.
    static const std::uint8_t kNoSalt = 0;
    if (PKCS5_PBKDF2_HMAC_SHA1(password == nullptr ? "" : password,
                               static_cast<int>(passwordLength), salt == nullptr ? &kNoSalt : salt,
                               m_saltSize, m_iterations, keyLength, out) != 1) {
        throw CError(ErrorCode::NotSupported, "CPBKDF2KeyDeriver: OpenSSL key derivation failed.");
    }
}

} // namespace korarc
