#include "container/SecureRandomSource.h"

#include "container/Error.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace korarc {

void CSecureRandomSource::fill(void* buffer, std::size_t n)
{
    auto* out = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        const auto step = static_cast<int>(std::min<std::size_t>(n, INT_MAX));
        if (generate(out, step) != 1) {
            throw CError(ErrorCode::NotSupported,
                         "CSecureRandomSource: no secure random bytes available.");
        }
        out += step;
        n -= static_cast<std::size_t>(step);
    }
}

int CSecureRandomSource::generate(unsigned char* buffer, int n)
{
    return RAND_bytes(buffer, n);
}

} // namespace korarc
