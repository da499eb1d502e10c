#pragma once

#include <cstddef>

namespace korarc {

// A source of random bytes. Key material, salts, IVs and padding come from
// CSecureRandomSource; CMersenneTwister is for values that need no secrecy
// (archive ids, temporary names).
class CRandomSource
{
public:
    virtual ~CRandomSource() = default;

    // Fills n bytes of buffer. Raises CError when no bytes of the promised
    // quality can be had; it never hands out weaker ones instead.
    virtual void fill(void* buffer, std::size_t n) = 0;

protected:
    CRandomSource() = default;
    CRandomSource(const CRandomSource&) = default;
    CRandomSource& operator=(const CRandomSource&) = default;
};

} // namespace korarc
