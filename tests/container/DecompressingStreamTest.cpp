/*
 * Checks that CDecompressingStream gives back the bytes that were compressed, with a zlib and an
 * XOR decompressor. A typical test encodes generated bytes, puts them in a CMemoryStream, wraps
 * that in the stream with a decompressor and an input buffer size, and compares what readAll
 * returns. The stream's second argument limits how many source bytes it may take, and -1 means no
 * limit. Source and decompressor are declared before the stream that uses them, so they outlive
 * it. Two small classes near the end play a source and a decompressor that get nowhere.
 */
#include "container/DecompressingStream.h"

#include "container/Error.h"
#include "container/PackageWriter.h"
#include "container/UnpackagingStream.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "tests/support/ExpectCError.h"
#include "tests/support/MemoryStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using zelt::test::CMemoryStream;
using zelt::test::expectCError;
using zelt::test::readAll;

// The same seed gives the same bytes on every platform, since the standard fixes the output of
// mt19937.
Bytes randomBytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 engine(seed);
    Bytes bytes(n);
    for (auto& b : bytes) {
        // Values stay within 0 to 6, so a byte carries less than three bits of information and
        // deflate has something to gain.
        b = static_cast<std::uint8_t>(engine() % 7); // compressible, but not trivially
    }
    return bytes;
}

// Despite the name, compress writes the zlib format: a two-byte header, the deflate data and a
// four-byte Adler-32 check value. The cut-off test below relies on that trailer.
Bytes deflateRaw(const Bytes& data)
{
    // size goes in as the room available and comes back as the bytes written, so the buffer starts
    // at the worst case and is shrunk afterwards.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
    out.resize(size);
    return out;
}

// Writes a running XOR: an output byte is the input byte XORed with the output byte before it,
// starting from 0. So {1, 2, 3} becomes {1, 3, 0}. The output is as long as the input and has no
// end mark, and its first n bytes depend on the first n input bytes alone.
Bytes xorEncode(const Bytes& data)
{
    Bytes out(data.size());
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        previous = static_cast<std::uint8_t>(data[i] ^ previous);
        out[i] = previous;
    }
    return out;
}

// Pairs an encoder with a factory for the matching decompressor, so that one test body can run
// over both formats.
struct Method
{
    const char* name;
    Bytes (*encode)(const Bytes&);
    // A factory and not an object, because a decompressor keeps state while it works and each
    // stream under test should start with a new one.
    std::unique_ptr<korarc::CDecompressor> (*make)();
};

const std::array<Method, 2> kMethods = {{
    {"zlib", deflateRaw,
     [] {
         // The result is converted to the base pointer here because a lambda converts to the
         // function pointer in Method only if its return type is exactly the same.
         return std::unique_ptr<korarc::CDecompressor>(
             std::make_unique<korarc::CZLibDecompressor>());
     }},
    {"xor", xorEncode,
     [] {
         return std::unique_ptr<korarc::CDecompressor>(
             std::make_unique<korarc::CXorDecompressor>());
     }},
}};

// Crosses both formats with payload sizes and with small and large values for the three sizes that
// can split the data: what the source gives, what the stream buffers and what the consumer asks
// for.
TEST(DecompressingStream, ReadsBackWhatWasCompressedWhateverTheReadSizes)
{
    for (const Method& method : kMethods) {
        for (const std::size_t size : {0U, 1U, 8191U, 100000U}) {
            const Bytes data = randomBytes(size, static_cast<std::uint32_t>(size));
            const Bytes encoded = method.encode(data);
            struct Reads
            {
                std::int32_t sourceMax;  // bytes the source hands out per read (0: any)
                std::int32_t bufferSize; // the stream's input buffer
                std::int32_t readSize;   // the consumer's reads
            };
            for (const Reads r : {Reads{0, 65536, 4096}, Reads{1, 65536, 4096}, Reads{0, 1, 4096},
                                  Reads{0, 7, 1}, Reads{3, 65536, 100000}}) {
                // One-byte steps over 100000 bytes would be slow, so the largest size runs with
                // the first and last combination alone. The latter still gives three bytes per
                // source read.
                if (size > 10000 && (r.readSize == 1 || r.bufferSize == 1 || r.sourceMax == 1)) {
                    continue;
                }
                SCOPED_TRACE(testing::Message()
                             << method.name << ", " << size << " bytes, source reads "
                             << r.sourceMax << ", buffer " << r.bufferSize << ", reads "
                             << r.readSize);
                CMemoryStream source(encoded);
                source.setMaxReadSize(r.sourceMax);
                auto decompressor = method.make();
                korarc::CDecompressingStream stream(source, -1, *decompressor, r.bufferSize);
                EXPECT_EQ(readAll(stream, r.readSize), data);
                // The position counts decompressed bytes, not bytes taken from the source. At the
                // end, a null read that asks for 10 bytes has nothing to drop and returns 0.
                EXPECT_TRUE(stream.isEndOfPart());
                EXPECT_EQ(stream.position(), static_cast<std::int64_t>(size));
                EXPECT_EQ(stream.read(nullptr, 10), 0);
            }
        }
    }
}

// Any bytes are valid XOR input, so plain generated bytes serve as the encoded side and the length
// alone is checked.
TEST(DecompressingStream, XorOutputIsAsLongAsItsInput)
{
    const Bytes encoded = randomBytes(12345, 9);
    CMemoryStream source(encoded);
    korarc::CXorDecompressor decompressor;
    korarc::CDecompressingStream stream(source, -1, decompressor, 65536);
    EXPECT_EQ(readAll(stream, 1000).size(), encoded.size());
}

// Two compressed streams lie back to back, and the limit is the encoded size of the first.
TEST(DecompressingStream, ReadsNoMoreThanTheByteLimitFromTheSource)
{
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.name);
        const Bytes first = randomBytes(20000, 1);
        const Bytes second = randomBytes(3000, 2);
        const Bytes encodedFirst = method.encode(first);
        const Bytes encodedSecond = method.encode(second);
        Bytes both = encodedFirst;
        both.insert(both.end(), encodedSecond.begin(), encodedSecond.end());

        CMemoryStream source(both);
        auto decompressor = method.make();
        // The 65536-byte buffer could hold both streams at once. Without the limit the first
        // refill would swallow the second stream too, and the source position below would be past
        // its start.
        korarc::CDecompressingStream stream(source, static_cast<std::int64_t>(encodedFirst.size()),
                                            *decompressor, 65536);
        EXPECT_EQ(readAll(stream), first);
        EXPECT_EQ(source.position(), static_cast<std::int64_t>(encodedFirst.size()));

        // reset() starts on the next compressed stream where the first ended.
        stream.reset(static_cast<std::int64_t>(encodedSecond.size()));
        EXPECT_FALSE(stream.isEndOfPart());
        EXPECT_EQ(stream.position(), 0);
        EXPECT_EQ(readAll(stream, 999), second);
    }
}

// XOR data has no end mark, so the limit alone decides where it stops. With full refills the
// 16-byte buffer takes 16, 16 and then 8 bytes, so the last refill must be cut to what the limit
// leaves.
TEST(DecompressingStream, XorStreamEndsAtTheByteLimit)
{
    const Bytes data = randomBytes(100, 4);
    CMemoryStream source(xorEncode(data));
    korarc::CXorDecompressor decompressor;
    korarc::CDecompressingStream stream(source, 40, decompressor, 16);
    EXPECT_EQ(readAll(stream), Bytes(data.begin(), data.begin() + 40));
}

// The cuts fall at no bytes, inside the header, right after it, in the middle of the data, just
// before the four-byte Adler-32 value and one byte before the end. With the last two, all the
// plain bytes may already be out, yet the stream must still raise.
TEST(DecompressingStream, ACutOffZlibStreamRaisesInsteadOfEndingEarly)
{
    const Bytes compressed = deflateRaw(randomBytes(50000, 5));
    for (const std::size_t keep :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, compressed.size() / 2,
          compressed.size() - 4, compressed.size() - 1}) {
        // The same cut is made in two ways, by the stream's byte limit over a whole source and by
        // a source that is really shorter. Both must give the same error.
        for (const bool byLimit : {false, true}) {
            SCOPED_TRACE(testing::Message() << "kept " << keep << " of " << compressed.size()
                                            << (byLimit ? " by the byte limit" : " in the source"));
            CMemoryStream source(
                byLimit ? compressed
                        : Bytes(compressed.begin(),
                                compressed.begin() + static_cast<std::ptrdiff_t>(keep)));
            korarc::CZLibDecompressor decompressor;
            korarc::CDecompressingStream stream(
                source, byLimit ? static_cast<std::int64_t>(keep) : -1, decompressor, 4096);
            expectCError([&] { readAll(stream); }, korarc::ErrorCode::DecompressFailed,
                         "CZLibDecompressor: Error decompressing data.");
        }
    }
}

// Runs the payload through CPackageWriter and joins the finished packages.
Bytes package(const Bytes& payload, std::int64_t packageSize)
{
    korarc::CPackageWriter writer(packageSize);
    Bytes out;
    std::size_t at = 0;
    for (bool last = false; !last;) {
        const std::span<std::uint8_t> space = writer.freeSpace();
        const std::size_t n = std::min(space.size(), payload.size() - at);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n > 0) {
            std::memcpy(space.data(), payload.data() + at, n);
        }
        at += n;
        // The stream ends in the round that leaves space unused. If the payload exactly fills the
        // space, one more round with n = 0 follows and carries the end mark.
        last = at == payload.size() && n < space.size();
        writer.commit(n, last ? korarc::PackageEnd::EndOfStream : korarc::PackageEnd::None);
        const std::span<const std::uint8_t> finished = writer.finishedPackage();
        out.insert(out.end(), finished.begin(), finished.end());
    }
    return out;
}

// A group's compressed stream ends exactly where its packaged payload ends,
// and the last package's CRC follows. Even when one read of the source takes
// exactly the rest of the payload, the group must end with that CRC checked
// and the source at its end, so that whatever reads on (the next group's start
// code) starts after it.
TEST(DecompressingStream, EndsWithThePackagedSourceAtItsEndAndItsLastCrcChecked)
{
    const Bytes data = randomBytes(5000, 10);
    const Bytes compressed = deflateRaw(data);
    const Bytes packaged = package(compressed, 64);
    // A buffer of exactly the compressed size lets one source read take the whole payload and stop
    // right before the last CRC. The larger one asks for more than there is.
    for (const auto bufferSize : {static_cast<std::int32_t>(compressed.size()), 65536}) {
        for (const bool damaged : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "input buffer " << bufferSize << (damaged ? ", last CRC damaged" : ""));
            Bytes bytes = packaged;
            if (damaged) {
                // The last byte belongs to the last package's CRC, so the compressed data stays
                // intact and nothing but the check of that CRC can notice the change.
                bytes.back() ^= 0x01;
            }
            CMemoryStream memory(bytes);
            korarc::CUnpackagingStream unpackaging(memory, 64, 1, 4, -1, false);
            korarc::CZLibDecompressor decompressor;
            korarc::CDecompressingStream stream(unpackaging, -1, decompressor, bufferSize);
            if (damaged) {
                expectCError([&] { readAll(stream); }, korarc::ErrorCode::Corrupt,
                             "CUnpackagingStream: CRC error.");
                continue;
            }
            EXPECT_EQ(readAll(stream), data);
            EXPECT_TRUE(unpackaging.isEndOfPart());
            EXPECT_EQ(memory.position(), static_cast<std::int64_t>(packaged.size()));
        }
    }
}

// Skipping, reading and null reads all move the same position: 20000 + 10 + 5000 = 25010, which
// leaves 4990 bytes for the last skip.
TEST(DecompressingStream, SkipsAndNullReadsDropBytesInOrder)
{
    const Bytes data = randomBytes(30000, 6);
    for (const Method& method : kMethods) {
        SCOPED_TRACE(method.name);
        CMemoryStream source(method.encode(data));
        auto decompressor = method.make();
        korarc::CDecompressingStream stream(source, -1, *decompressor, 1000);
        Bytes piece(10);
        // More than the 8192-byte skip buffer, so that a skip takes several reads.
        EXPECT_EQ(stream.skip(20000), 20000);
        EXPECT_EQ(stream.position(), 20000);
        ASSERT_EQ(stream.read(piece.data(), 10), 10);
        EXPECT_EQ(piece, Bytes(data.begin() + 20000, data.begin() + 20010));
        EXPECT_EQ(stream.read(nullptr, 5000), 5000);
        EXPECT_EQ(stream.position(), 25010);
        EXPECT_EQ(stream.skip(100000), 30000 - 25010) << "a skip stops at the end";
        EXPECT_TRUE(stream.isEndOfPart());
    }
}

TEST(DecompressingStream, CannotSeekAndHasNoKnownLength)
{
    CMemoryStream source(xorEncode({1, 2, 3}));
    korarc::CXorDecompressor decompressor;
    korarc::CDecompressingStream stream(source, -1, decompressor, 65536);
    EXPECT_FALSE(stream.isSeekable());
    EXPECT_EQ(stream.length(), -1);
    expectCError([&] { stream.seek(0); }, korarc::ErrorCode::NotSupported,
                 "CDecompressingStream: Seek is not supported");
}

// The error must arrive with the source's own code and message. Turned into an end of input, it
// would show up as DecompressFailed, as for a cut-off stream.
TEST(DecompressingStream, PassesSourceErrorsThrough)
{
    CMemoryStream source(deflateRaw(randomBytes(10000, 8)));
    source.failAfter(100);
    korarc::CZLibDecompressor decompressor;
    korarc::CDecompressingStream stream(source, -1, decompressor, 64);
    expectCError([&] { readAll(stream); }, korarc::ErrorCode::UnexpectedEnd,
                 "CMemoryStream: injected read failure");
}

// The constructor itself must throw, which is why the stream is built inside the lambda.
TEST(DecompressingStream, RejectsAnInputBufferOfNoBytes)
{
    CMemoryStream source(Bytes{});
    korarc::CXorDecompressor decompressor;
    expectCError([&] { korarc::CDecompressingStream stream(source, -1, decompressor, 0); },
                 korarc::ErrorCode::InvalidArgument,
                 "CDecompressingStream: input buffer size must be positive.");
}

// A source that never reports the end of its part but has nothing to give, as
// a broken pipe-like stream might behave.
class CSilentStream : public korarc::CInputStream
{
public:
    std::int32_t read(void*, std::int32_t) override { return 0; }
    bool isEndOfPart() override { return false; }
    std::int64_t length() override { return -1; }
    std::int64_t position() override { return 0; }
    bool isSeekable() override { return false; }
    void seek(std::int64_t) override {}
};

// The same empty source means two things: XOR data may end anywhere, so no bytes is a valid empty
// stream, while zlib data without its end is incomplete and raises.
TEST(DecompressingStream, TreatsASourceThatGivesNothingAsEnded)
{
    CSilentStream source;
    korarc::CXorDecompressor xorDecompressor;
    korarc::CDecompressingStream xorStream(source, -1, xorDecompressor, 16);
    EXPECT_TRUE(readAll(xorStream).empty());
    EXPECT_TRUE(xorStream.isEndOfPart());

    korarc::CZLibDecompressor zlibDecompressor;
    korarc::CDecompressingStream zlibStream(source, -1, zlibDecompressor, 16);
    expectCError([&] { readAll(zlibStream); }, korarc::ErrorCode::DecompressFailed,
                 "CZLibDecompressor: Error decompressing data.");
}

// Takes its input but never produces anything nor finishes.
class CStuckDecompressor : public korarc::CDecompressor
{
public:
    const char* name() const override { return "stuck"; }
    void begin() override {}
    void end() override {}
    // The flag is never cleared, so after the first setInput this decompressor neither asks for
    // more nor delivers nor finishes. A loop waiting for one of the three would run forever.
    bool needsInput() const override { return !m_hasInput; }
    void setInput(const void*, std::int32_t) override { m_hasInput = true; }
    std::int32_t decompress(void*, std::int32_t) override { return 0; }
    void requestFinish() override {}
    bool isFinished() const override { return false; }
    void release() override {}

private:
    bool m_hasInput = false;
};

// The source still has bytes left, so the error cannot come from the end of the input. It has to
// come from noticing a round without progress.
TEST(DecompressingStream, StopsADecompressorThatMakesNoProgress)
{
    CMemoryStream source(Bytes(100, 1));
    CStuckDecompressor decompressor;
    korarc::CDecompressingStream stream(source, -1, decompressor, 16);
    Bytes out(10);
    expectCError([&] { stream.read(out.data(), 10); }, korarc::ErrorCode::DecompressFailed,
                 "CDecompressingStream: decompressor made no progress.");
}

} // namespace
