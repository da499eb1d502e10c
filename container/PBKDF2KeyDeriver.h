#pragma once

#include "container/KeyDeriver.h"

namespace korarc {

// PBKDF2 with HMAC-SHA1 (PKCS #5 v2), computed by OpenSSL.
//
// The encrypt operation uses a 16-byte salt and 2048 iterations; readers build
// one per key record from the record's values. A negative salt size or an
// iteration count below 1 cannot be constructed (CError ErrorCode::InvalidArgument,
// "CPBKDF2KeyDeriver: invalid salt size or iteration count."). derive()
// raises ErrorCode::InvalidArgument for a negative key length or a missing salt and
// ErrorCode::NotSupported if OpenSSL fails.
class CPBKDF2KeyDeriver final : public CKeyDeriver
{
public:
    CPBKDF2KeyDeriver(std::int32_t saltSize, std::int32_t iterations);

    const char* name() const override { return "PKCS#5_PBKDF2_SHA-1_HMAC"; }
    std::int32_t iterations() const override { return m_iterations; }
    std::int32_t saltSize() const override { return m_saltSize; }
    void derive(const char* password, const std::uint8_t* salt, std::uint8_t* out,
                std::int32_t keyLength) const override;

private:
    std::int32_t m_saltSize;
    std::int32_t m_iterations;
};

} // namespace korarc
