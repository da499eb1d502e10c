/*
 * Wipes password bytes through OpenSSL before their buffer is refilled or emptied.
 */
#include "ui/SecretString.h"

#include <openssl/crypto.h>

namespace zelt {

void cleanseMemory(void* data, std::size_t size) noexcept
{
    if (data != nullptr && size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

void CSecretString::assign(std::string_view text)
{
    clear();
    m_bytes.assign(text.begin(), text.end());
}

void CSecretString::clear() noexcept
{
    // Wiping comes first because clear() sets the size to zero.
    cleanseMemory(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

} // namespace zelt
