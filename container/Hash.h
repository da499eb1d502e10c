#pragma once

#include <cstddef>
#include <cstdint>

namespace korarc {

// A one-shot hash function, recorded in the container by name.
class CHash
{
public:
    virtual ~CHash() = default;
    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;

    // The name as stored in the container.
    virtual const char* name() const = 0;
    // Bytes written by hash().
    virtual std::int32_t hashSize() const = 0;
    // Writes the hash of exactly length bytes at data to out (hashSize() bytes).
    virtual void hash(const void* data, std::size_t length, std::uint8_t* out) const = 0;

protected:
    CHash() = default;
};

} // namespace korarc
