#pragma once

#include "container/RandomSource.h"

#include <array>
#include <cstddef>
#include <mutex>

namespace korarc {

// Random bytes from OpenSSL's cryptographically secure generator: the source
// of every content key, salt, IV and padding byte.
//
// Small requests are served from a reserve drawn from the generator in one
// call: a container takes several short draws (a key, IVs, padding), and each
// call of the generator costs a system call for its fork check. A byte handed
// out is wiped from the reserve at once, and the rest when the object goes.
//
// fill() raises CError ErrorCode::NotSupported ("CSecureRandomSource: no secure random bytes
// available.") when the generator fails (for example when it cannot be
// seeded); the buffer's contents are then unspecified and must not be used.
// Safe to use from several threads, each with its own object or sharing one.
class CSecureRandomSource : public CRandomSource
{
public:
    CSecureRandomSource() = default;
    ~CSecureRandomSource() override;
    CSecureRandomSource(const CSecureRandomSource&) = delete;
    CSecureRandomSource& operator=(const CSecureRandomSource&) = delete;

    void fill(void* buffer, std::size_t n) final;

protected:
    // Fills n (> 0) bytes and returns 1 on success, as RAND_bytes does; tests
    // replace it to check that a failing generator is reported.
    virtual int generate(unsigned char* buffer, int n);

private:
    static constexpr std::size_t kReserveSize = 128;

    void generateChecked(unsigned char* buffer, std::size_t n);

    std::mutex m_mutex;
    std::array<unsigned char, kReserveSize> m_reserve{};
    std::size_t m_left = 0; // the unused bytes at the end of m_reserve
};

} // namespace korarc
