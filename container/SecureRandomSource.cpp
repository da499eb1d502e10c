/*
 * Serves small random draws from a reserve shared under a mutex and sends larger ones straight to
 * the generator without taking the lock. Both paths go through generateChecked(), which turns a
 * generator failure into a CError.
 */
#include "container/SecureRandomSource.h"

#include "container/Error.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace korarc {

CSecureRandomSource::~CSecureRandomSource()
{
    OPENSSL_cleanse(m_reserve.data(), m_reserve.size());
}

void CSecureRandomSource::fill(void* buffer, std::size_t n)
{
    auto* out = static_cast<unsigned char*>(buffer);
    if (n == 0) {
        return;
    }
    if (n > kReserveSize / 2) {
        generateChecked(out, n);
        return;
    }
    const std::lock_guard lock(m_mutex);
    if (m_left < n) {
        OPENSSL_cleanse(m_reserve.data(), m_reserve.size());
        // Set before the refill, so that a throw from generateChecked() leaves an empty reserve
        // and the next call tries again.
        m_left = 0;
        generateChecked(m_reserve.data(), m_reserve.size());
        m_left = m_reserve.size();
    }
    // The unused bytes sit at the end: with 100 of 128 left, the next draw starts at index 28.
    unsigned char* taken = m_reserve.data() + (m_reserve.size() - m_left);
    std::memcpy(out, taken, n);
    OPENSSL_cleanse(taken, n);
    m_left -= n;
}

void CSecureRandomSource::generateChecked(unsigned char* buffer, std::size_t n)
{
    while (n > 0) {
        const auto step = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
        if (generate(buffer, step) != 1) {
            throw CError(ErrorCode::NotSupported,
                         "CSecureRandomSource: no secure random bytes available.");
        }
        buffer += step;
        n -= static_cast<std::size_t>(step);
    }
}

int CSecureRandomSource::generate(unsigned char* buffer, int n)
{
    return RAND_bytes(buffer, n);
}

} // namespace korarc
