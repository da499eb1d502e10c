/*
 * Drives the XOR coder and its decoder through their streaming calls and compares the results with
 * a simple byte-wise reference. The helpers compressAll and decompressAll own the call order:
 * begin, then input only when asked for, then the finish request once the input is used up, then
 * end or release. Because they cut input and output into steps of chosen sizes, the same data can
 * be run through many different splits. The remaining tests look at single properties, such as the
 * state flags, the reset on begin and the size calculations.
 */
#include "container/XorCompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
// platform and a failure can be repeated. Only the low 8 bits of each 32-bit draw are kept.
Bytes randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

// The method byte by byte, as the format defines it; the implementation works
// on whole words and must agree with this at every length and split.
Bytes encodeByteByByte(const Bytes& input)
{
    Bytes out(input.size());
    // Zero leaves the first byte unchanged, as x ^ 0 is x.
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The chain runs over encoded bytes, not plain ones: 0x10 0x20 0x30 becomes 0x10, then
        // 0x20 ^ 0x10 = 0x30, then 0x30 ^ 0x30 = 0x00.
        previous = static_cast<std::uint8_t>(input[i] ^ previous);
        out[i] = previous;
    }
    return out;
}

// Feeds input in slices of inputStep bytes and collects the output in pieces
// of at most outputStep bytes, then finishes.
Bytes compressAll(korarc::CCompressor& compressor, const Bytes& input, std::size_t inputStep,
                  std::int32_t outputStep)
{
    Bytes out;
    Bytes piece(static_cast<std::size_t>(outputStep));
    compressor.begin();
    std::size_t fed = 0;
    for (;;) {
        // New input is handed over only on request, so a slice is never replaced while part of it
        // is still waiting. With empty input the first pass goes straight to the finish request.
        if (compressor.needsInput()) {
            if (fed == input.size()) {
                compressor.requestFinish();
            } else {
                const std::size_t n = std::min(inputStep, input.size() - fed);
                compressor.setInput(input.data() + fed, static_cast<std::int32_t>(n));
                fed += n;
            }
        }
        const std::int32_t got = compressor.compress(piece.data(), outputStep);
        out.insert(out.end(), piece.begin(), piece.begin() + got);
        // The loop has to test hasEnded(), because isFinished() is already true right after the
        // finish request, while output may still be pending. Testing after the append keeps the
        // last piece.
        if (compressor.hasEnded()) {
            break;
        }
    }
    compressor.end();
    return out;
}

Bytes decompressAll(korarc::CDecompressor& decompressor, const Bytes& input, std::size_t inputStep,
                    std::int32_t outputStep)
{
    Bytes out;
    Bytes piece(static_cast<std::size_t>(outputStep));
    decompressor.begin();
    std::size_t fed = 0;
    // Here isFinished() is the right test: on the decoder it must stay false until the last byte
    // is delivered, or the round trips would come out short.
    while (!decompressor.isFinished()) {
        if (decompressor.needsInput()) {
            if (fed == input.size()) {
                decompressor.requestFinish();
            } else {
                const std::size_t n = std::min(inputStep, input.size() - fed);
                decompressor.setInput(input.data() + fed, static_cast<std::int32_t>(n));
                fed += n;
            }
        }
        const std::int32_t got = decompressor.decompress(piece.data(), outputStep);
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    }
    decompressor.release();
    return out;
}

TEST(XorCompressor, EncodesAndDecodesTheDocumentedExample)
{
    korarc::CXorCompressor compressor;
    korarc::CXorDecompressor decompressor;
    const Bytes plain{0x61, 0x62, 0x63};
    const Bytes encoded = compressAll(compressor, plain, 3, 16);
    EXPECT_EQ(encoded, (Bytes{0x61, 0x03, 0x60}));
    EXPECT_EQ(decompressAll(decompressor, encoded, 3, 16), plain);
}

TEST(XorCompressor, KeepsTheChainAcrossEverySplitOfInputAndOutput)
{
    // Both objects serve all 160 combinations, so a begin() that left anything behind from the
    // previous run would show up as well.
    korarc::CXorCompressor compressor;
    korarc::CXorDecompressor decompressor;
    // Lengths around the 8-byte word the coder works in, and splits that cut
    // words anywhere.
    for (const std::size_t length : {0U, 1U, 7U, 8U, 9U, 15U, 16U, 17U, 1000U, 4099U}) {
        const Bytes plain = randomBytes(length, static_cast<std::uint32_t>(length));
        const Bytes expected = encodeByteByByte(plain);
        for (const std::size_t inputStep : {1U, 3U, 8U, 4096U}) {
            for (const std::int32_t outputStep : {1, 5, 8, 4096}) {
                SCOPED_TRACE(testing::Message() << "length " << length << ", input step "
                                                << inputStep << ", output step " << outputStep);
                const Bytes encoded = compressAll(compressor, plain, inputStep, outputStep);
                ASSERT_EQ(encoded, expected);
                ASSERT_EQ(decompressAll(decompressor, encoded, inputStep, outputStep), plain);
            }
        }
    }
}

// The first run encodes to 0xFF 0x00 0xAB and leaves 0xAB as the last chained byte. Carried over,
// it would turn the second result into 0xBB 0x9B instead of 0x10 0x30.
TEST(XorCompressor, BeginStartsANewChain)
{
    korarc::CXorCompressor compressor;
    const Bytes plain{0x10, 0x20};
    compressAll(compressor, Bytes{0xFF, 0xFF, 0xAB}, 3, 8);
    // Without the reset the first byte would be chained to 0xAB ^ 0xFF ^ 0xFF.
    EXPECT_EQ(compressAll(compressor, plain, 2, 8), (Bytes{0x10, 0x30}));
}

TEST(XorCompressor, ReportsFinishingAtOnceAndTheEndOnceTheInputIsUsed)
{
    korarc::CXorCompressor compressor;
    EXPECT_EQ(compressor.compress(nullptr, 0), 0) << "not begun";
    compressor.begin();
    EXPECT_TRUE(compressor.needsInput());
    const Bytes plain{1, 2, 3, 4};
    compressor.setInput(plain.data(), 4);
    EXPECT_FALSE(compressor.needsInput());
    // Finishing is requested while four bytes are still waiting. isFinished() reports the request,
    // hasEnded() reports that the output has been handed out, and no more input is wanted from
    // here on.
    compressor.requestFinish();
    EXPECT_TRUE(compressor.isFinished());
    EXPECT_FALSE(compressor.hasEnded());
    EXPECT_FALSE(compressor.needsInput());

    Bytes out(4);
    EXPECT_EQ(compressor.compress(out.data(), 3), 3);
    EXPECT_FALSE(compressor.hasEnded());
    // The call that delivers the fourth byte also sets the end; no extra empty call is needed.
    EXPECT_EQ(compressor.compress(out.data() + 3, 1), 1);
    EXPECT_TRUE(compressor.hasEnded());
    EXPECT_EQ(compressor.compress(out.data(), 4), 0);

    compressor.end();
    EXPECT_FALSE(compressor.isFinished());
    EXPECT_FALSE(compressor.hasEnded());
}

// The coder maps one byte to one byte, so bound, exact size and largest input are the same number.
// The last value needs more than 32 bits and would expose a narrowing conversion. A negative size
// comes back as -1.
TEST(XorCompressor, SizesEqualTheInputSize)
{
    const korarc::CXorCompressor compressor;
    EXPECT_STREQ(compressor.name(), "xor");
    EXPECT_TRUE(compressor.isRestartable());
    for (const std::int64_t n :
         {std::int64_t{0}, std::int64_t{1}, std::int64_t{65536}, std::int64_t{0x123456789AB}}) {
        EXPECT_EQ(compressor.maxCompressedSize(n), n);
        EXPECT_EQ(compressor.exactCompressedSize(n), n);
        EXPECT_EQ(compressor.maxInputFor(n), n);
    }
    EXPECT_EQ(compressor.maxInputFor(-1), -1);
    EXPECT_STREQ(korarc::CXorDecompressor().name(), "xor");
}

} // namespace
