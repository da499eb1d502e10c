#pragma once

#include "container/RandomSource.h"

namespace korarc {

// Random bytes from OpenSSL's cryptographically secure generator: the source
// of every content key, salt, IV and padding byte.
//
// fill() raises CError ErrorCode::NotSupported ("CSecureRandomSource: no secure random bytes
// available.") when the generator fails (for example when it cannot be
// seeded); the buffer's contents are then unspecified and must not be used.
// Safe to use from several threads, each with its own object or sharing one.
class CSecureRandomSource : public CRandomSource
{
public:
    CSecureRandomSource() = default;

    void fill(void* buffer, std::size_t n) final;

protected:
    // Fills n (> 0) bytes and returns 1 on success, as RAND_bytes does; tests
    // replace it to check that a failing generator is reported.
    virtual int generate(unsigned char* buffer, int n);
};

} // namespace korarc
