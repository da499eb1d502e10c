/*
 * Checks the streaming deflate and inflate classes against zlib's own functions, so that an error
 * shared by both classes cannot hide in a round trip. Compressed output is decoded with
 * inflateRaw, and the decompressor is fed streams made by deflateRaw. The helpers pass data in
 * steps of chosen sizes, which makes headers, flushes and trailers fall across several calls.
 * Further tests cover the flush and finish requests, reuse of an object after an abandoned stream,
 * the size bound with its inverse, and the errors for damaged or cut streams.
 */
#include "container/ZLibCompressor.h"

#include "container/Error.h"
#include "tests/support/ExpectCError.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Random bytes do not compress, which drives deflate to stored blocks and brings the output size
// close to the bound. The fixed seed makes the data repeatable.
Bytes randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(n);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(engine());
    }
    return bytes;
}

// Text-like data that deflate shrinks well.
Bytes textBytes(std::size_t n)
{
    const std::string line = "The chunk trailer mirrors the header, 0123456789.\n";
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Every 4099 bytes the characters shift by 0, 1 or 2, so the data is not one line repeated
        // throughout: index 0 gives 'T', while index 4100, again at the start of the line, gives
        // 'U'.
        bytes[i] = static_cast<std::uint8_t>(line[i % line.size()] + (i / 4099) % 3);
    }
    return bytes;
}

// zlib's own inflate, independent of the class under test. Decodes as far as
// the input allows; complete tells whether the stream's end was reached.
Bytes inflateRaw(const Bytes& input, bool* complete = nullptr)
{
    // Zeroed fields make zlib use its default allocator, and inflateInit requires them to be set
    // beforehand.
    z_stream stream{};
    EXPECT_EQ(inflateInit(&stream), Z_OK);
    Bytes out;
    Bytes piece(4096);
    // zlib declares next_in without const by default, but inflate only reads through it.
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    int result = Z_OK;
    do {
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        result = inflate(&stream, Z_SYNC_FLUSH);
        // avail_out is the unused room at the end of piece, so only the bytes before it are new
        // output.
        out.insert(out.end(), piece.begin(), piece.end() - stream.avail_out);
    } while (result == Z_OK && (stream.avail_out == 0 || stream.avail_in > 0));
    // Z_BUF_ERROR only means that no progress was possible. It occurs with empty input, or when
    // the previous pass filled piece exactly and nothing was left to write, so it is not a failure
    // here.
    EXPECT_TRUE(result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR) << result;
    if (complete != nullptr) {
        *complete = result == Z_STREAM_END;
    }
    inflateEnd(&stream);
    return out;
}

// Takes every output byte the compressor has ready, in pieces of outputStep.
void drain(korarc::CZLibCompressor& compressor, Bytes& out, std::int32_t outputStep)
{
    Bytes piece(static_cast<std::size_t>(outputStep));
    // A return of 0 is taken as "nothing ready", so outputStep must be positive. After a flush or
    // finish request this collects everything that request produces.
    for (;;) {
        const std::int32_t got = compressor.compress(piece.data(), outputStep);
        out.insert(out.end(), piece.begin(), piece.begin() + got);
        if (got == 0) {
            return;
        }
    }
}

Bytes compressAll(korarc::CZLibCompressor& compressor, const Bytes& input, std::size_t inputStep,
                  std::int32_t outputStep)
{
    Bytes out;
    compressor.begin();
    for (std::size_t fed = 0; fed < input.size();) {
        const std::size_t n = std::min(inputStep, input.size() - fed);
        compressor.setInput(input.data() + fed, static_cast<std::int32_t>(n));
        fed += n;
        // A call may return 0 bytes and still make progress, since deflate gathers input before it
        // writes. The loop therefore watches needsInput() and not the byte count.
        while (!compressor.needsInput()) {
            Bytes piece(static_cast<std::size_t>(outputStep));
            const std::int32_t got = compressor.compress(piece.data(), outputStep);
            out.insert(out.end(), piece.begin(), piece.begin() + got);
        }
    }
    // Requested only after the last slice is used up. With empty input the loop above does not
    // run, and the drain below yields the whole empty stream.
    compressor.requestFinish();
    drain(compressor, out, outputStep);
    EXPECT_TRUE(compressor.hasEnded());
    compressor.end();
    return out;
}

TEST(ZLibCompressor, ProducesStreamsThatZlibInflatesBack)
{
    korarc::CZLibCompressor compressor;
    struct Case
    {
        const char* name;
        Bytes data;
    };
    const auto cases = std::to_array<Case>({
        {"empty", {}},
        {"one byte", {0x42}},
        {"text", textBytes(200000)},
        {"random", randomBytes(70000, 7)},
    });
    for (const Case& c : cases) {
        for (const std::size_t inputStep : {1U, 4093U, 1U << 20}) {
            for (const std::int32_t outputStep : {1, 100, 65536}) {
                // The two long cases still run with input steps 4093 and 1 << 20, each combined
                // with output steps 100 and 65536.
                if (c.data.size() > 1000 && (inputStep == 1 || outputStep == 1)) {
                    continue; // byte-sized steps over long data add time, not cases
                }
                SCOPED_TRACE(testing::Message() << c.name << ", input step " << inputStep
                                                << ", output step " << outputStep);
                const Bytes compressed = compressAll(compressor, c.data, inputStep, outputStep);
                // Fatal, because the next checks read the first two bytes.
                ASSERT_GE(compressed.size(), 2U);
                EXPECT_EQ(compressed[0], 0x78) << "zlib header with a 32 KiB window";
                // The two header bytes, read as a big-endian number, must be a multiple of 31. For
                // example 0x78 0x9C is 30876 = 31 * 996.
                EXPECT_EQ((compressed[0] * 256 + compressed[1]) % 31, 0);
                bool complete = false;
                EXPECT_EQ(inflateRaw(compressed, &complete), c.data);
                EXPECT_TRUE(complete);
            }
        }
    }
}

TEST(ZLibCompressor, SyncFlushMakesEverythingSoFarDecodable)
{
    korarc::CZLibCompressor compressor;
    const Bytes second = randomBytes(3000, 3);
    // Text ends in a compressed block, random data in stored blocks. A
    // one-byte output buffer makes the flush span many calls, and a flush
    // that ends exactly at the end of the buffer is the case where zlib would
    // start another empty block on every further call.
    for (const Bytes& first : {textBytes(50000), randomBytes(40000, 4)}) {
        for (const std::int32_t outputStep : {1, 5, 7, 65536}) {
            SCOPED_TRACE(testing::Message()
                         << first.size() << " bytes, output step " << outputStep);
            Bytes out;
            compressor.begin();
            compressor.setInput(first.data(), static_cast<std::int32_t>(first.size()));
            compressor.requestFlush();
            drain(compressor, out, outputStep);
            EXPECT_TRUE(compressor.needsInput());
            if (outputStep == 65536) {
                // Guards the iterator arithmetic below, which needs at least four bytes.
                ASSERT_GE(out.size(), 4U);
                // These are the length 0 of the stored block and its one's complement, both 16
                // bits wide.
                EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}))
                    << "a sync flush ends on an empty stored block";
            }
            // Starts as true so that the false expected below must have been written by
            // inflateRaw.
            bool complete = true;
            EXPECT_EQ(inflateRaw(out, &complete), first);
            EXPECT_FALSE(complete);

            // The flush is done: more compress calls add nothing until new input.
            Bytes spare(16);
            EXPECT_EQ(compressor.compress(spare.data(), 16), 0);

            // The stream goes on after the flush, and out keeps growing. The second decode
            // therefore runs over both parts as one stream, which fails if the flush had closed or
            // restarted it.
            compressor.setInput(second.data(), static_cast<std::int32_t>(second.size()));
            compressor.requestFinish();
            drain(compressor, out, outputStep);
            Bytes all = first;
            all.insert(all.end(), second.begin(), second.end());
            EXPECT_EQ(inflateRaw(out, &complete), all);
            EXPECT_TRUE(complete);
            compressor.end();
        }
    }
}

// Both requests are pending before the first output call, and 3-byte pieces spread the work over
// many calls. The finish must survive until the flush is through, or the stream would lack its
// final block and checksum.
TEST(ZLibCompressor, FlushRequestedWithTheFinishStillEndsTheStream)
{
    korarc::CZLibCompressor compressor;
    const Bytes data = textBytes(10000);
    Bytes out;
    compressor.begin();
    compressor.setInput(data.data(), static_cast<std::int32_t>(data.size()));
    compressor.requestFlush();
    compressor.requestFinish();
    drain(compressor, out, 3);
    EXPECT_TRUE(compressor.hasEnded());
    bool complete = false;
    EXPECT_EQ(inflateRaw(out, &complete), data);
    EXPECT_TRUE(complete);
}

TEST(ZLibCompressor, ReportsFinishingAtOnceAndTheEndOnlyAfterTheLastByte)
{
    korarc::CZLibCompressor compressor;
    Bytes out(64);
    EXPECT_EQ(compressor.compress(out.data(), 64), 0) << "not begun";
    compressor.begin();
    EXPECT_TRUE(compressor.needsInput());
    // Not even the two header bytes come out before there is input or a request.
    EXPECT_EQ(compressor.compress(out.data(), 64), 0) << "nothing to do yet";

    compressor.requestFinish();
    EXPECT_TRUE(compressor.isFinished());
    EXPECT_FALSE(compressor.hasEnded());
    EXPECT_FALSE(compressor.needsInput());
    // The empty stream (header, empty final block, Adler-32) is 8 bytes; with
    // 5 bytes of room the stream is still unfinished after the first call.
    EXPECT_EQ(compressor.compress(out.data(), 5), 5);
    EXPECT_FALSE(compressor.hasEnded());
    // The remaining room is 64 - 5 = 59 bytes, but only the last 8 - 5 = 3 bytes of the stream are
    // left.
    EXPECT_EQ(compressor.compress(out.data() + 5, 59), 3);
    EXPECT_TRUE(compressor.hasEnded());
    EXPECT_EQ(compressor.compress(out.data(), 64), 0);

    // end() clears the finish request as well as the end state, so the object reads as idle again.
    compressor.end();
    EXPECT_FALSE(compressor.isFinished());
    EXPECT_FALSE(compressor.hasEnded());
}

// The first stream gets input and one output call but no end(). compressAll then calls begin() on
// the busy object, and any leftover junk would corrupt the second stream or appear in front of its
// data.
TEST(ZLibCompressor, BeginAbandonsARunningStream)
{
    korarc::CZLibCompressor compressor;
    const Bytes junk = randomBytes(1000, 1);
    compressor.begin();
    compressor.setInput(junk.data(), static_cast<std::int32_t>(junk.size()));
    Bytes ignored(10);
    compressor.compress(ignored.data(), 10);

    const Bytes data = textBytes(5000);
    bool complete = false;
    EXPECT_EQ(inflateRaw(compressAll(compressor, data, 5000, 512), &complete), data);
    EXPECT_TRUE(complete);
}

// The bound is n + n/4096 + n/16384 + 11 for every 0x7FFFFFFF-byte slice.
TEST(ZLibCompressor, BoundsTheCompressedSizePerSlice)
{
    const korarc::CZLibCompressor compressor;
    constexpr std::int64_t kSlice = 0x7FFFFFFF;
    constexpr std::int64_t kSliceBound = kSlice + kSlice / 4096 + kSlice / 16384 + 11;
    struct Case
    {
        std::int64_t n;
        std::int64_t bound;
    };
    // The divisions truncate: 4095 gives 4095 + 0 + 0 + 11 = 4106, 4096 gives 4096 + 1 + 0 + 11 =
    // 4108, and 16384 gives 16384 + 4 + 1 + 11 = 16400. One byte beyond a full slice opens a
    // second one and costs 1 + 11 = 12. Two full slices must be exactly twice the bound of one,
    // which a single division over the whole size would miss.
    const auto cases = std::to_array<Case>({
        {0, 11},
        {1, 12},
        {4095, 4106},
        {4096, 4108},
        {16384, 16400},
        {kSlice, kSliceBound},
        {kSlice + 1, kSliceBound + 12},
        {2 * kSlice, 2 * kSliceBound},
        {-1, -1},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "n = " << c.n);
        EXPECT_EQ(compressor.maxCompressedSize(c.n), c.bound);
    }
    EXPECT_STREQ(compressor.name(), "zlib");
    EXPECT_FALSE(compressor.isRestartable());
    // The exact size depends on the data, not just on its length, so the answer is -1.
    EXPECT_EQ(compressor.exactCompressedSize(1000), -1);
}

TEST(ZLibCompressor, IncompressibleDataStaysWithinTheBound)
{
    korarc::CZLibCompressor compressor;
    // 16383 is the last size before the n/16384 term adds a byte; its bound is 16383 + 3 + 0 + 11
    // = 16397. For 300000 it is 300000 + 73 + 18 + 11 = 300102.
    for (const std::size_t n : {0U, 1U, 16383U, 300000U}) {
        SCOPED_TRACE(testing::Message() << "n = " << n);
        const Bytes compressed = compressAll(compressor, randomBytes(n, 11), 65536, 65536);
        EXPECT_LE(static_cast<std::int64_t>(compressed.size()),
                  compressor.maxCompressedSize(static_cast<std::int64_t>(n)));
    }
}

TEST(ZLibCompressor, FindsTheLargestInputWhoseBoundFits)
{
    const korarc::CZLibCompressor compressor;
    constexpr std::int64_t kSlice = 0x7FFFFFFF;
    const std::int64_t sliceBound = compressor.maxCompressedSize(kSlice);
    for (const std::int64_t output : {std::int64_t{11}, std::int64_t{12}, std::int64_t{4107},
                                      std::int64_t{4108}, std::int64_t{1} << 20, sliceBound,
                                      sliceBound + 11, sliceBound + 12, std::int64_t{1} << 40}) {
        SCOPED_TRACE(testing::Message() << "output " << output);
        // The result must fit while one byte more must not, which pins down the largest input
        // without a table. For 4107 that is 4095: its bound is 4106, and the bound of 4096 jumps
        // to 4108.
        const std::int64_t n = compressor.maxInputFor(output);
        EXPECT_LE(compressor.maxCompressedSize(n), output);
        EXPECT_GT(compressor.maxCompressedSize(n + 1), output);
    }
    // Kept out of the loop because the bound of 0 is 11, so a result of 0 does not promise that
    // the output fits.
    EXPECT_EQ(compressor.maxInputFor(10), 0) << "not even an empty stream fits";
    // A second slice needs at least 12 more bytes, so 11 extra bytes gain nothing.
    EXPECT_EQ(compressor.maxInputFor(sliceBound + 11), kSlice);
    EXPECT_EQ(compressor.maxInputFor(-1), -1);
}

// Feeds the whole input at once, requests the finish and decompresses in
// pieces of outputStep bytes until the stream ends.
Bytes decompressAll(korarc::CZLibDecompressor& decompressor, const Bytes& input,
                    std::int32_t outputStep)
{
    Bytes out;
    Bytes piece(static_cast<std::size_t>(outputStep));
    decompressor.begin();
    decompressor.setInput(input.data(), static_cast<std::int32_t>(input.size()));
    decompressor.requestFinish();
    // The normal way out is the end of the stream. For damaged or cut input, the error that
    // RejectsCorruptAndIncompleteStreams expects is what ends the loop.
    while (!decompressor.isFinished()) {
        const std::int32_t got = decompressor.decompress(piece.data(), outputStep);
        out.insert(out.end(), piece.begin(), piece.begin() + got);
    }
    return out;
}

Bytes deflateRaw(const Bytes& data)
{
    // size goes in as the capacity of out and comes back as the number of bytes written, hence the
    // resize afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

TEST(ZLibDecompressor, InflatesAnyZlibStream)
{
    korarc::CZLibDecompressor decompressor;
    EXPECT_STREQ(decompressor.name(), "zlib");
    for (const Bytes& data : {Bytes{}, textBytes(100000), randomBytes(5000, 5)}) {
        for (const std::int32_t outputStep : {1, 4096, 1 << 20}) {
            // Single-byte output still runs for the empty and the 5000-byte data. The step of 1 <<
            // 20 is larger than any of the inputs, so there the output never runs out of room.
            if (data.size() > 5000 && outputStep == 1) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << data.size() << " bytes, output step " << outputStep);
            EXPECT_EQ(decompressAll(decompressor, deflateRaw(data), outputStep), data);
        }
    }
}

TEST(ZLibDecompressor, RejectsCorruptAndIncompleteStreams)
{
    // One object serves all the cases, so each begin() also has to recover from the error of the
    // case before.
    korarc::CZLibDecompressor decompressor;
    const Bytes good = deflateRaw(textBytes(20000));
    auto changed = [&good](std::size_t at, std::uint8_t mask) {
        Bytes bytes = good;
        bytes[at] ^= mask;
        return bytes;
    };
    auto cut = [&good](std::size_t size) {
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    };
    struct Case
    {
        const char* name;
        Bytes input;
    };
    // Two headers are built to pass the check for multiples of 31, so that only the intended field
    // is at fault: 0x881C is 31 * 1124 and asks for a 64 KiB window, 0x78BB is 31 * 997 and has
    // the dictionary bit 0x20 set. Flipping the lowest bit of the second byte changes the sum by 1
    // and breaks the check itself. A cut 4 bytes before the end leaves all the compressed data
    // intact, yet must still be an error.
    const auto cases = std::to_array<Case>({
        {"no bytes at all", {}},
        {"header check bits wrong", changed(1, 0x01)},
        {"window larger than 32 KiB", {0x88, 0x1C, 0x01, 0x00, 0x00, 0xFF, 0xFF}},
        {"preset dictionary required", {0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00}},
        {"Adler-32 trailer wrong", changed(good.size() - 1, 0x80)},
        {"cut inside the header", cut(1)},
        {"cut after the header", cut(2)},
        {"cut in the middle", cut(good.size() / 2)},
        {"cut before the Adler-32 trailer", cut(good.size() - 4)},
        {"cut inside the Adler-32 trailer", cut(good.size() - 1)},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelt::test::expectCError([&] { decompressAll(decompressor, c.input, 4096); },
                                 korarc::ErrorCode::DecompressFailed,
                                 "CZLibDecompressor: Error decompressing data.");
    }
}

TEST(ZLibDecompressor, WaitsForMoreInputUntilTheFinishIsRequested)
{
    korarc::CZLibDecompressor decompressor;
    const Bytes data = textBytes(3000);
    const Bytes compressed = deflateRaw(data);
    const std::size_t half = compressed.size() / 2;
    // Far more room than the 3000 bytes need, so a pause can only come from missing input.
    Bytes out(10000);
    decompressor.begin();
    decompressor.setInput(compressed.data(), static_cast<std::int32_t>(half));
    std::int32_t produced = decompressor.decompress(out.data(), 10000);
    EXPECT_TRUE(decompressor.needsInput()) << "a pause in the input is not the end";
    EXPECT_FALSE(decompressor.isFinished());
    decompressor.setInput(compressed.data() + half,
                          static_cast<std::int32_t>(compressed.size() - half));
    produced += decompressor.decompress(out.data() + produced, 10000 - produced);
    // No finish was requested; the end is recognized from the stream itself.
    EXPECT_TRUE(decompressor.isFinished());
    out.resize(static_cast<std::size_t>(produced));
    EXPECT_EQ(out, data);
    decompressor.release();
    EXPECT_FALSE(decompressor.isFinished());
    EXPECT_EQ(decompressor.decompress(out.data(), 1), 0) << "released";
}

} // namespace
