/*
 * Helpers that build chunk bytes for the reader tests. A test describes a chunk in a ChunkPlan,
 * buildChunk turns it into header, contents and tail, and concat joins several into one stream
 * image. The fields are laid out here by hand and share just crc32Update with the container code,
 * so a layout mistake there is not mirrored in the test data.
 */
#pragma once

#include "container/Crc.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zelt::test {

// Builds chunk bytes field by field, with switches to forge single fields, so
// that tests can damage exactly one thing at a time.
struct ChunkPlan
{
    // Must be exactly four characters: the header CRC is taken over a fixed 12 bytes, the id plus
    // the 8-byte length.
    std::string id = "TEST";
    std::vector<std::uint8_t> contents = {};
    std::int64_t headerLength = -2; // -2: the contents' size
    std::int64_t trailerLength = -2;
    std::string trailerId = {}; // empty: same as id
    // Each switch flips the lowest bit of one stored CRC and leaves the data it covers alone.
    bool breakHeaderCrc = false;
    bool breakContentsCrc = false;
    bool breakTrailerCrc = false;
};

// Appends the low bytes of value, least significant first, so 0xFFFFFFFE in 4 bytes becomes FE FF
// FF FF. bytes may be at most 8, since a larger shift is undefined.
inline void appendLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A forged length or trailer id changes that field alone: the contents are still written in full,
// and the CRCs are computed over the forged values, so they match unless a break switch is set.
inline std::vector<std::uint8_t> buildChunk(const ChunkPlan& plan)
{
    const auto size = static_cast<std::int64_t>(plan.contents.size());
    std::vector<std::uint8_t> out(plan.id.begin(), plan.id.end());
    appendLe(out, static_cast<std::uint64_t>(plan.headerLength == -2 ? size : plan.headerLength),
             8);
    appendLe(out, korarc::crc32Update(0, out.data(), 12) ^ (plan.breakHeaderCrc ? 1U : 0U), 4);
    out.insert(out.end(), plan.contents.begin(), plan.contents.end());
    appendLe(out,
             korarc::crc32Update(0, plan.contents.data(), plan.contents.size()) ^
                 (plan.breakContentsCrc ? 1U : 0U),
             4);
    // Built apart from the output because its CRC is stored in front of the fields it covers.
    std::vector<std::uint8_t> trailer;
    appendLe(trailer,
             static_cast<std::uint64_t>(plan.trailerLength == -2 ? size : plan.trailerLength), 8);
    const std::string& trailerId = plan.trailerId.empty() ? plan.id : plan.trailerId;
    trailer.insert(trailer.end(), trailerId.begin(), trailerId.end());
    appendLe(out,
             korarc::crc32Update(0, trailer.data(), trailer.size()) ^
                 (plan.breakTrailerCrc ? 1U : 0U),
             4);
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline std::vector<std::uint8_t> counting(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Wraps modulo 256, giving 1, 14, 27 and, at index 20, 261 - 256 = 5. Neighbouring bytes
        // differ and the pattern repeats only after 256, so data read from a slightly wrong offset
        // does not compare equal.
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return bytes;
}

} // namespace zelt::test
