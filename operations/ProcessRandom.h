#pragma once

#include "container/RandomSource.h"

#include <cstdint>

namespace zelt {

// The process-wide generator for values that need no secrecy: temporary names
// and archive ids. It is a Mersenne Twister seeded from the millisecond clock
// the first time it is used (start-up may seed it earlier with
// seedProcessRandom). Its output is predictable; key material, salts, IVs and
// padding never come from it (korarc::CSecureRandomSource).
//
// Commands run on worker threads, so every access takes one process-wide lock.

// One 32-bit output.
std::uint32_t drawProcessRandom();

// Re-initialises the generator. Tests use it to make names repeatable.
void seedProcessRandom(std::uint32_t seed);

// The same generator as a random source for the container library (archive
// ids). The object lives until the process ends; fill() takes the lock.
korarc::CRandomSource& processRandomSource();

} // namespace zelt
