/*
 * Checks that inflating a zlib stream segment by segment on several threads gives the same bytes,
 * or the same refusal, as a single inflate. Streams come from a compressor that deflates its
 * segments apart or from one deflate, and small helpers damage, shorten or lengthen them. decode()
 * drives a decompressor from begin() to end() and turns the result into an Outcome, by which two
 * decompressors can be compared. Tests that ask how the work was done run the loop themselves,
 * since decode() has already called end() when it returns.
 */
#include "container/ParallelZLibDecompressor.h"

#include "container/Error.h"
#include "container/ParallelZLibCompressor.h"
#include "container/ZLibCompressor.h"
#include "tests/container/ArchiveTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using korarc::CParallelZLibDecompressor;
using zelt::test::archive::compressWith;
using zelt::test::archive::noise;
using zelt::test::archive::text;

constexpr std::size_t kFlushEvery = 524288;

Bytes parallelStream(const Bytes& data, std::size_t flushEvery = kFlushEvery)
{
    korarc::CParallelZLibCompressor compressor(2);
    return compressWith(compressor, data, flushEvery);
}

// Asks for flushes at the same places as parallelStream(), but from one deflate whose matches may
// reach back across a flush, so a later segment can need the output before it.
Bytes singleStream(const Bytes& data, std::size_t flushEvery = kFlushEvery)
{
    korarc::CZLibCompressor compressor;
    return compressWith(compressor, data, flushEvery);
}

struct Outcome
{
    std::optional<Bytes> output; // none: the stream was refused
    std::string error;
};

// Feeds `input` in pieces of inputStep, as CDecompressingStream does, and
// takes the output in pieces of outputStep.
Outcome decode(korarc::CDecompressor& decompressor, const Bytes& input, std::size_t inputStep,
               std::int32_t outputStep)
{
    Outcome outcome;
    Bytes out;
    Bytes piece(static_cast<std::size_t>(outputStep));
    try {
        decompressor.begin();
        std::size_t fed = 0;
        int idle = 0;
        while (!decompressor.isFinished()) {
            bool gave = false;
            if (decompressor.needsInput()) {
                const std::size_t n = std::min(inputStep, input.size() - fed);
                decompressor.setInput(input.data() + fed, static_cast<std::int32_t>(n));
                fed += n;
                gave = true;
                // The finish is requested in the same round as the last piece, before decompress()
                // is called on it, so an input step as large as the stream tells the decompressor
                // from the start that nothing follows.
                if (fed == input.size()) {
                    decompressor.requestFinish();
                }
            }
            const std::int32_t got = decompressor.decompress(piece.data(), outputStep);
            out.insert(out.end(), piece.begin(), piece.begin() + got);
            // A round is idle only if it neither took input nor gave output; the third in a row
            // fails the test, which could otherwise loop for ever on a stalled decompressor.
            idle = (got == 0 && !gave) ? idle + 1 : 0;
            if (idle > 2) {
                ADD_FAILURE() << "no progress";
                break;
            }
        }
        // Set only once the loop is over, so bytes produced before an error are dropped and a
        // refused stream does not pass for a short one.
        outcome.output = out;
    } catch (const korarc::CError& error) {
        EXPECT_EQ(error.errorCode(), korarc::ErrorCode::DecompressFailed);
        outcome.error = error.message();
    }
    decompressor.end();
    return outcome;
}

// The outcome of a single inflate, to compare with.
Outcome inOneThread(const Bytes& input)
{
    korarc::CZLibDecompressor single;
    return decode(single, input, 65536, 65536);
}

// Flips one bit of a copy, so the caller's stream can serve the next case. At index 1 the bit lies
// in the header's check bits: the two header bytes, read as one number, must be a multiple of 31,
// and a change of 16 breaks that.
Bytes flip(Bytes bytes, std::size_t at)
{
    bytes.at(at) ^= 0x10;
    return bytes;
}

Bytes cut(const Bytes& bytes, std::size_t size)
{
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

Bytes joined(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Where the segments of a stream start: just after each flush marker.
std::vector<std::size_t> flushEnds(const Bytes& stream)
{
    std::vector<std::size_t> ends;
    // A sync flush ends in an empty stored block, whose length 0 and its complement are these four
    // bytes. Stored data can hold them too, so a match alone does not prove a flush.
    const std::array<std::uint8_t, 4> marker = {0x00, 0x00, 0xFF, 0xFF};
    for (auto at = stream.begin();
         (at = std::search(at, stream.end(), marker.begin(), marker.end())) != stream.end(); ++at) {
        ends.push_back(static_cast<std::size_t>(at - stream.begin()) + marker.size());
    }
    return ends;
}

// The stream of the CParallelZLibCompressor inflates segment by segment on
// every thread count and however its input and output arrive.
TEST(ParallelZLibDecompressor, InflatesIndependentSegmentsApart)
{
    // These are 2098152 bytes: flushes after 524288, 1048576, 1572864 and 2097152 leave a fifth
    // segment of 1000 bytes with no marker behind it, hence 4 markers here and 5 segments below.
    const Bytes data = joined(text(3 * kFlushEvery + 1000), noise(kFlushEvery, 3));
    const Bytes stream = parallelStream(data);
    ASSERT_EQ(flushEnds(stream).size(), 4U);
    struct Case
    {
        unsigned threads;
        std::size_t inputStep;
        std::int32_t outputStep;
    };
    // Steps of 7 bytes can split a marker or the trailer between two inputs, and an output of 13
    // bytes spreads a segment of 524288 over at least 40330 calls.
    for (const Case c : {Case{1, 65536, 65536}, Case{2, 65536, 65536}, Case{3, 7, 100000},
                         Case{2, stream.size(), 1 << 20}, Case{2, 65536, 13}}) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, input step " << c.inputStep
                                        << ", output step " << c.outputStep);
        CParallelZLibDecompressor decompressor(c.threads);
        const Outcome outcome = decode(decompressor, stream, c.inputStep, c.outputStep);
        ASSERT_TRUE(outcome.output) << outcome.error;
        EXPECT_TRUE(*outcome.output == data);
    }
    CParallelZLibDecompressor decompressor(2);
    // The spare byte keeps the room passed to decompress() above 0 once all the data is out, as
    // the trailer may still have to be read; a byte too many would show in produced.
    Bytes out(data.size() + 1);
    decompressor.begin();
    decompressor.setInput(stream.data(), static_cast<std::int32_t>(stream.size()));
    decompressor.requestFinish();
    std::size_t produced = 0;
    while (!decompressor.isFinished()) {
        produced += static_cast<std::size_t>(decompressor.decompress(
            out.data() + produced, static_cast<std::int32_t>(out.size() - produced)));
    }
    EXPECT_EQ(produced, data.size());
    EXPECT_EQ(decompressor.parallelSegments(), 5U) << "every segment on a thread of its own";
    EXPECT_FALSE(decompressor.isInOrder());
}

// Streams that cannot be cut, or only partly, are inflated in order from the
// first segment that needs what came before it; the output and the errors
// are those of a single inflate, whatever the stream.
TEST(ParallelZLibDecompressor, ReadsAnyStreamAsASingleInflateDoes)
{
    const Bytes prose = text(2 * kFlushEvery + 5000);
    const Bytes parallel = parallelStream(prose);
    const Bytes single = singleStream(prose);
    const std::vector<std::size_t> ends = flushEnds(parallel);
    ASSERT_EQ(ends.size(), 2U);
    // Random data holding the flush marker: the stored blocks carry it.
    Bytes marked = noise(3 * kFlushEvery, 4);
    // Writes the marker 203 times, at 1000, 8777 and so on up to 1571954; the bound keeps all four
    // bytes inside the buffer.
    for (std::size_t at = 1000; at + 4 < marked.size(); at += 7777) {
        std::copy_n(std::array<std::uint8_t, 4>{0, 0, 0xFF, 0xFF}.begin(), 4, marked.begin() + at);
    }
    struct Case
    {
        const char* name;
        Bytes stream;
        // Checked only for streams that a single inflate accepts; for the others the value has no
        // effect.
        bool inOrder; // a stream that inflates: expected to end up inflated in order
    };
    const Bytes zeros(20 * 1024 * 1024, 0);
    // The places of the damage follow from the layout: ends[0] + 100 counts from the start of the
    // second segment, ends[1] + 100 from that of the third and last, and the final four bytes are
    // the Adler-32.
    const auto cases = std::to_array<Case>({
        {"one deflate with flushes: segments refer back", single, true},
        {"flushes every 100 bytes", singleStream(prose, 100), true},
        {"flush markers inside stored data", parallelStream(marked), true},
        {"one segment larger than a thread may give", singleStream(zeros, zeros.size()), true},
        {"no cut for megabytes", singleStream(noise(5 * kFlushEvery, 5), 1 << 30), true},
        {"an empty stream", singleStream({}), false},
        {"garbage after the trailer", joined(parallel, Bytes{0, 0, 0xFF, 0xFF, 1, 2}), false},
        {"garbage holding a whole segment after the trailer",
         joined(parallel, cut(parallel, ends[1])), false},
        {"header check bits wrong", flip(parallel, 1), false},
        {"preset dictionary required", {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00}, false},
        {"damaged in the first segment", flip(parallel, 1000), false},
        {"damaged in the last segment", flip(parallel, ends[1] + 100), false},
        {"Adler-32 trailer wrong", flip(parallel, parallel.size() - 2), false},
        {"cut at a flush", cut(parallel, ends[1]), false},
        {"cut inside a segment", cut(parallel, ends[0] + 100), false},
        {"cut inside the trailer", cut(parallel, parallel.size() - 1), false},
        {"cut inside the header", cut(parallel, 1), false},
        {"no bytes at all", {}, false},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome expected = inOneThread(c.stream);
        for (const std::size_t inputStep : {std::size_t{65536}, c.stream.size() + 1}) {
            SCOPED_TRACE(testing::Message() << "input step " << inputStep);
            CParallelZLibDecompressor decompressor(2);
            const Outcome outcome = decode(decompressor, c.stream, inputStep, 65536);
            EXPECT_EQ(outcome.error, expected.error);
            EXPECT_EQ(outcome.output.has_value(), expected.output.has_value());
            if (outcome.output && expected.output) {
                EXPECT_TRUE(*outcome.output == *expected.output);
            }
        }
    }
    // The in-order fallback is taken where expected, and only there.
    for (const Case& c : cases) {
        if (!inOneThread(c.stream).output) {
            continue;
        }
        SCOPED_TRACE(c.name);
        CParallelZLibDecompressor decompressor(2);
        Bytes out(1 << 20);
        decompressor.begin();
        decompressor.setInput(c.stream.data(), static_cast<std::int32_t>(c.stream.size()));
        decompressor.requestFinish();
        while (!decompressor.isFinished()) {
            decompressor.decompress(out.data(), static_cast<std::int32_t>(out.size()));
        }
        EXPECT_EQ(decompressor.isInOrder(), c.inOrder);
    }
}

// Bytes after a flush wait for more input rather than being taken for the
// end, and begin() drops a stream half read.
TEST(ParallelZLibDecompressor, WaitsForMoreInputUntilTheFinishIsRequested)
{
    const Bytes data = text(2 * kFlushEvery + 10);
    const Bytes stream = parallelStream(data);
    const std::size_t first = flushEnds(stream).at(0);
    CParallelZLibDecompressor decompressor(2);
    Bytes out(data.size());
    decompressor.begin();
    // Stops just behind the first marker without requestFinish(): one whole segment is there, and
    // nothing says whether another follows.
    decompressor.setInput(stream.data(), static_cast<std::int32_t>(first));
    std::size_t produced = 0;
    // Three rounds at most, so a decompressor that gives nothing cannot hang the test. A call
    // starts only below 524288 bytes produced and adds at most 524288, which stays within the
    // 1048586 bytes of out.
    for (int round = 0; round < 3 && produced < kFlushEvery; ++round) {
        produced += static_cast<std::size_t>(
            decompressor.decompress(out.data() + produced, static_cast<std::int32_t>(kFlushEvery)));
    }
    EXPECT_TRUE(decompressor.needsInput()) << "a pause in the input is not the end";
    EXPECT_FALSE(decompressor.isFinished());

    decompressor.begin();
    EXPECT_EQ(decompressor.decompress(out.data(), 100), 0) << "nothing left of the first stream";
    decompressor.setInput(stream.data(), static_cast<std::int32_t>(stream.size()));
    decompressor.requestFinish();
    produced = 0;
    while (!decompressor.isFinished()) {
        produced += static_cast<std::size_t>(decompressor.decompress(
            out.data() + produced, static_cast<std::int32_t>(out.size() - produced)));
    }
    EXPECT_EQ(produced, data.size());
    EXPECT_TRUE(out == data);
    decompressor.release();
    EXPECT_EQ(decompressor.decompress(out.data(), 1), 0) << "released";
}

} // namespace
