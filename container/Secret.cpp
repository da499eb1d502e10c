/*
 * Zeroes memory on request and keeps a secret text in a cleansing vector that is either empty or
 * ends in a NUL.
 */
#include "container/Secret.h"

namespace korarc {

void cleanseMemory(void* data, std::size_t size) noexcept
{
    if (data != nullptr && size != 0) {
        OPENSSL_cleanse(data, size);
    }
}

void CSecretString::assign(std::string_view text)
{
    clear();
    if (!text.empty()) {
        m_bytes.reserve(text.size() + 1);
        m_bytes.assign(text.begin(), text.end());
        m_bytes.push_back('\0');
    }
}

void CSecretString::append(char byte)
{
    if (m_bytes.empty()) {
        m_bytes.push_back(byte);
    } else {
        // The old terminator's place takes the new byte, and a fresh NUL follows it.
        m_bytes.back() = byte;
    }
    m_bytes.push_back('\0');
}

void CSecretString::clear() noexcept
{
    cleanseMemory(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

} // namespace korarc
