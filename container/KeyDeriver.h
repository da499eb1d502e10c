#pragma once

#include <cstdint>

namespace korarc {

// Turns a password and a salt into key bytes. The deriver's name, iteration
// count and salt size are recorded in each key record of a container, so that
// a reader can rebuild the same deriver.
class CKeyDeriver
{
public:
    virtual ~CKeyDeriver() = default;
    CKeyDeriver(const CKeyDeriver&) = delete;
    CKeyDeriver& operator=(const CKeyDeriver&) = delete;

    // The name as stored in the container.
    virtual const char* name() const = 0;
    virtual std::int32_t iterations() const = 0;
    // Bytes of salt that derive() reads.
    virtual std::int32_t saltSize() const = 0;
    // Writes keyLength bytes to out, derived from the NUL-terminated password
    // (its bytes before the NUL; a null pointer counts as empty) and saltSize()
    // bytes at salt. The password is not kept.
    virtual void derive(const char* password, const std::uint8_t* salt, std::uint8_t* out,
                        std::int32_t keyLength) const = 0;

protected:
    CKeyDeriver() = default;
};

} // namespace korarc
