#include "container/SHA1Hash.h"

#include "container/Error.h"

#include <openssl/evp.h>

namespace korarc {

namespace {

// Looked up once per process rather than by name on every digest; null when
// no provider offers it, and the digest then fails.
const EVP_MD* sha1()
{
    struct Fetched
    {
        Fetched() : md(EVP_MD_fetch(nullptr, "SHA1", nullptr)) {}
        Fetched(const Fetched&) = delete;
        Fetched& operator=(const Fetched&) = delete;
        ~Fetched() { EVP_MD_free(md); }
        EVP_MD* md;
    };
    static const Fetched fetched;
    return fetched.md;
}

} // namespace

void CSHA1Hash::hash(const void* data, std::size_t length, std::uint8_t* out) const
{
    unsigned int written = 0;
    if (sha1() == nullptr ||
        EVP_Digest(data, length, out, &written, sha1(), nullptr) != 1 ||
        written != static_cast<unsigned int>(kHashSize)) {
        throw CError(ErrorCode::NotSupported, "CSHA1Hash: OpenSSL digest failed.");
    }
}

} // namespace korarc
