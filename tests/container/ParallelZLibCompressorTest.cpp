#include "container/ParallelZLibCompressor.h"

#include "tests/container/ArchiveTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using korarc::CParallelZLibCompressor;
using zelt::test::archive::compressWith;
using zelt::test::archive::inflatedWhole;
using zelt::test::archive::noise;
using zelt::test::archive::syncPoints;
using zelt::test::archive::text;

constexpr std::size_t kSegment = CParallelZLibCompressor::kSegmentLimit;

// Text and noise in turns of `piece` bytes, so that the segments end in
// blocks of every kind and at every bit of their last byte.
Bytes mixed(std::size_t size, std::size_t piece)
{
    const Bytes prose = text(size);
    const Bytes random = noise(size, 5);
    Bytes out(size);
    for (std::size_t at = 0; at < size; ++at) {
        out[at] = (at / piece) % 3 == 2 ? random[at] : prose[at];
    }
    return out;
}

// Whatever the input and wherever it is cut, the segments deflated apart make
// one zlib stream: a single inflate gives the input back and ends with the
// last byte, a sync flush ends every segment but the last (at each requested
// flush, and every kSegmentLimit bytes where none comes), and the size stays
// within the bound the compressor states.
TEST(ParallelZLibCompressor, JoinsItsSegmentsIntoOneStreamWithASyncFlushAtEachCut)
{
    struct Case
    {
        const char* name;
        Bytes data;
        std::size_t flushEvery;
        unsigned threads;
    };
    const Case cases[] = {
        {"nothing", {}, kSegment, 2},
        {"one byte", {0x41}, kSegment, 2},
        {"text in whole segments", text(3 * kSegment + 1000), kSegment, 2},
        {"noise in whole segments", noise(2 * kSegment + 5, 9), kSegment, 2},
        {"cut by the segment limit only", text(2 * kSegment + 1), 4 * kSegment, 3},
        {"text cut every 97 bytes", text(30000), 97, 2},
        {"text and noise cut every 61 bytes", mixed(20000, 150), 61, 1},
        {"text and noise cut every 4099 bytes", mixed(300000, 1500), 4099, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CParallelZLibCompressor compressor(c.threads);
        const Bytes stream = compressWith(compressor, c.data, c.flushEvery);
        const std::optional<Bytes> back = inflatedWhole(stream);
        ASSERT_TRUE(back) << "not one whole zlib stream";
        EXPECT_TRUE(*back == c.data);
        EXPECT_LE(static_cast<std::int64_t>(stream.size()),
                  compressor.maxCompressedSize(static_cast<std::int64_t>(c.data.size())));
        const std::set<std::size_t> points = syncPoints(stream);
        const std::size_t cut = std::min(c.flushEvery, kSegment);
        for (std::size_t at = cut; at < c.data.size(); at += cut) {
            EXPECT_EQ(points.count(at), 1U) << "no sync flush after " << at << " bytes";
        }
    }
}

} // namespace
