#pragma once

#include "container/RandomSource.h"

#include <cstdint>
#include <random>

namespace korarc {

// The standard MT19937 generator (624-word state, initialisation multiplier
// 1812433253, the published tempering); never seeded, it starts from 5489.
//
// Predictable by design: for archive ids and temporary names only, never for
// key material, salts, IVs or padding (use CSecureRandomSource).
class CMersenneTwister final : public CRandomSource
{
public:
    CMersenneTwister() = default;
    explicit CMersenneTwister(std::uint32_t seed) : m_engine(seed) {}

    // Re-initialises the state from seed.
    void seed(std::uint32_t seed) { m_engine.seed(seed); }
    // The next 32-bit output.
    std::uint32_t next() { return static_cast<std::uint32_t>(m_engine()); }
    // One output per 4 bytes, least significant byte first. The unused bytes
    // of the last output are dropped, so the next fill() starts on a fresh
    // output: fill(b, 5) uses two outputs, fill(b, 4) then starts with the third.
    void fill(void* buffer, std::size_t n) override;

private:
    std::mt19937 m_engine;
};

} // namespace korarc
