// Reads arbitrary bytes as a zlib stream twice: with the decompressor that
// cuts the stream at its flushes and inflates the pieces on threads of their
// own, and with a single inflate. Both must agree: the same bytes out, or an
// error from both. The first byte chooses how the stream is driven:
//   bit 0     threads: 1 or 2
//   bits 1-2  input pieces of 65536, 1, 7 or 1500 bytes
//   bits 3-4  output pieces of 65536, 1, 13 or 4096 bytes
// Only korarc::CError may leave the library.

#include "container/Error.h"
#include "container/ParallelZLibDecompressor.h"
#include "container/ZLibCompressor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

constexpr std::array<std::size_t, 4> kInputSteps = {65536, 1, 7, 1500};
constexpr std::array<std::int32_t, 4> kOutputSteps = {65536, 1, 13, 4096};
// Beyond this much output the two are no longer compared (a few bytes can
// stand for gigabytes).
constexpr std::size_t kOutputLimit = 8 * 1024 * 1024;

// The output, or none for an error.
std::optional<std::vector<std::uint8_t>> inflateAll(korarc::CDecompressor& decompressor,
                                                    const std::uint8_t* data, std::size_t size,
                                                    std::size_t inputStep, std::int32_t outputStep)
{
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> piece(static_cast<std::size_t>(outputStep));
    try {
        decompressor.begin();
        std::size_t fed = 0;
        if (size == 0) {
            decompressor.requestFinish();
        }
        int idle = 0;
        while (!decompressor.isFinished() && out.size() < kOutputLimit) {
            bool gave = false;
            if (decompressor.needsInput() && fed < size) {
                const std::size_t n = std::min(inputStep, size - fed);
                decompressor.setInput(data + fed, static_cast<std::int32_t>(n));
                fed += n;
                gave = true;
                if (fed == size) {
                    decompressor.requestFinish();
                }
            }
            const std::int32_t got = decompressor.decompress(piece.data(), outputStep);
            out.insert(out.end(), piece.begin(), piece.begin() + got);
            idle = (got == 0 && !gave) ? idle + 1 : 0;
            if (idle > 2) {
                std::abort(); // a decompressor that neither ends, fails nor progresses
            }
        }
    } catch (const korarc::CError&) {
        decompressor.end();
        return std::nullopt;
    }
    decompressor.end();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    korarc::CParallelZLibDecompressor parallel((flags & 0x01U) != 0 ? 2 : 1);
    korarc::CZLibDecompressor single;
    const std::size_t inputStep = kInputSteps[(flags >> 1U) & 0x03U];
    const std::int32_t outputStep = kOutputSteps[(flags >> 3U) & 0x03U];
    const auto byThreads = inflateAll(parallel, data + 1, size - 1, inputStep, outputStep);
    const auto inOrder = inflateAll(single, data + 1, size - 1, 65536, 65536);
    const bool tooLarge = (byThreads && byThreads->size() >= kOutputLimit) ||
                          (inOrder && inOrder->size() >= kOutputLimit);
    if (!tooLarge && byThreads != inOrder) {
        std::abort();
    }
    return 0;
}
