#include "container/SHA1Hash.h"

#include "container/Error.h"

#include <openssl/evp.h>

namespace korarc {

void CSHA1Hash::hash(const void* data, std::size_t length, std::uint8_t* out) const
{
    unsigned int written = 0;
    if (EVP_Digest(data, length, out, &written, EVP_sha1(), nullptr) != 1 ||
        written != static_cast<unsigned int>(kHashSize)) {
        throw CError(ErrorCode::NotSupported, "CSHA1Hash: OpenSSL digest failed.");
    }
}

} // namespace korarc
