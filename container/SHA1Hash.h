#pragma once

#include "container/Hash.h"

namespace korarc {

// SHA-1, computed by OpenSSL. Raises CError ErrorCode::NotSupported if OpenSSL cannot compute
// it (a provider without SHA-1).
class CSHA1Hash final : public CHash
{
public:
    CSHA1Hash() = default;

    const char* name() const override { return "SHA-1"; }
    std::int32_t hashSize() const override { return kHashSize; }
    void hash(const void* data, std::size_t length, std::uint8_t* out) const override;

    static constexpr std::int32_t kHashSize = 20;
};

} // namespace korarc
