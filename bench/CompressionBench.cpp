// Throughput of the compression methods, each next to the raw call it is
// built on, over the same bytes in the same run:
//   xor coder            vs memcpy and zlib's crc32 (one pass over the bytes)
//   CZLibCompressor      vs deflate with the same settings
//   CDecompressingStream vs inflate with the same buffer sizes

#include "container/DecompressingStream.h"
#include "container/Error.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "testing/MemoryInputStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// An exact multiple of kPiece (64 pieces). The xor, memcpy and crc32 loops pass a full kPiece each
// time and would read past the end if this no longer held.
constexpr std::size_t kDataSize = 4 << 20;
constexpr std::int32_t kPiece = 65536; // the readers' and packagers' buffer size

// Text-like data: what the compressing commands mostly see, and what makes
// deflate do real work (random bytes would only be stored).
const Bytes& textData()
{
    // Built on the first call and then shared. The benchmarks make that call before their timed
    // loop, so building it is not measured, and the fixed seed gives the same bytes on each run.
    static const Bytes data = [] {
        std::mt19937 engine(1);
        const std::array<const char*, 12> words = {"chunk ",  "trailer ", "header ", "package ",
                                                   "stream ", "archive ", "item ",   "record ",
                                                   "length ", "CRC ",     "\n",      "0x7FFFFFFF "};
        Bytes bytes;
        bytes.reserve(kDataSize);
        while (bytes.size() < kDataSize) {
            const std::string word = words[engine() % 12];
            bytes.insert(bytes.end(), word.begin(), word.end());
        }
        // The last word may run past the size and is cut off here.
        bytes.resize(kDataSize);
        return bytes;
    }();
    return data;
}

// Filler for the benchmarks that do not depend on how well the data compresses: xor, memcpy and
// crc32.
const Bytes& randomData()
{
    static const Bytes data = [] {
        std::mt19937 engine(2);
        Bytes bytes(kDataSize);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(engine());
        }
        return bytes;
    }();
    return data;
}

// Runs a whole compression: begin, then feed and drain by turns until hasEnded, then end. It
// serves both as the timed body of BM_ZLibCompress and, outside the timing, to prepare input for
// the decompression benchmarks.
Bytes compressWith(korarc::CCompressor& compressor, const Bytes& input)
{
    Bytes out(static_cast<std::size_t>(
        compressor.maxCompressedSize(static_cast<std::int64_t>(input.size()))));
    std::size_t produced = 0;
    compressor.begin();
    std::size_t fed = 0;
    while (!compressor.hasEnded()) {
        if (compressor.needsInput()) {
            // The finish is requested only when the compressor asks for more and nothing is left.
            // An input of 150000 bytes goes in as 65536, 65536 and 18928, and the fourth request
            // finishes.
            if (fed == input.size()) {
                compressor.requestFinish();
            } else {
                const std::size_t n = std::min<std::size_t>(kPiece, input.size() - fed);
                compressor.setInput(input.data() + fed, static_cast<std::int32_t>(n));
                fed += n;
            }
        }
        // Offers at most one piece of room and never more than is left in the buffer, so the
        // output cannot run past its end.
        const auto room =
            static_cast<std::int32_t>(std::min<std::size_t>(kPiece, out.size() - produced));
        produced += static_cast<std::size_t>(compressor.compress(out.data() + produced, room));
    }
    compressor.end();
    // Shrinks the buffer from the upper bound to the bytes actually produced.
    out.resize(produced);
    return out;
}

// Decodes the same bytes anew in each iteration, with a fresh source and stream but one
// decompressor for all of them. A read that returns 0 or less ends the loop.
void drainStream(benchmark::State& state, const Bytes& encoded, korarc::CDecompressor& decompressor,
                 std::size_t expectedSize)
{
    Bytes out(kPiece);
    for (auto _ : state) {
        zelt::test::CMemoryInputStream source(encoded);
        korarc::CDecompressingStream stream(source, -1, decompressor, kPiece);
        std::size_t total = 0;
        for (std::int32_t got; (got = stream.read(out.data(), kPiece)) > 0;) {
            total += static_cast<std::size_t>(got);
        }
        // Guards against a meaningless figure: a stream that ended early would look fast, so it is
        // reported as an error instead.
        if (total != expectedSize) {
            state.SkipWithError("wrong decompressed size");
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts decompressed bytes, as BM_RawInflate does, so that the two compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expectedSize));
}

// ---- xor ----------------------------------------------------------------

void BM_XorCompress(benchmark::State& state)
{
    korarc::CXorCompressor compressor;
    const Bytes& data = randomData();
    Bytes out(kPiece);
    for (auto _ : state) {
        // Times only the pass over the bytes: no finish is requested, and each piece overwrites
        // the last in the same output buffer.
        compressor.begin();
        for (std::size_t fed = 0; fed < data.size(); fed += kPiece) {
            compressor.setInput(data.data() + fed, kPiece);
            compressor.compress(out.data(), kPiece);
            benchmark::DoNotOptimize(out.data());
        }
        compressor.end();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_XorCompress);

void BM_XorDecompressStream(benchmark::State& state)
{
    korarc::CXorCompressor compressor;
    const Bytes encoded = compressWith(compressor, randomData());
    korarc::CXorDecompressor decompressor;
    // Xor coding keeps the length, so the encoded size is also the size expected back.
    drainStream(state, encoded, decompressor, encoded.size());
}
BENCHMARK(BM_XorDecompressStream);

void BM_RawMemcpy(benchmark::State& state)
{
    const Bytes& data = randomData();
    Bytes out(kPiece);
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += kPiece) {
            std::memcpy(out.data(), data.data() + at, kPiece);
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RawMemcpy);

void BM_RawZlibCrc32(benchmark::State& state)
{
    const Bytes& data = randomData();
    for (auto _ : state) {
        // Called with a null buffer, crc32 returns its starting value; the pieces then continue
        // that one checksum.
        uLong crc = crc32(0, nullptr, 0);
        for (std::size_t at = 0; at < data.size(); at += kPiece) {
            crc = crc32(crc, data.data() + at, kPiece);
        }
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RawZlibCrc32);

// ---- zlib ---------------------------------------------------------------

void BM_ZLibCompress(benchmark::State& state)
{
    korarc::CZLibCompressor compressor;
    const Bytes& data = textData();
    for (auto _ : state) {
        // The time includes allocating the result buffer, which compressWith does on each call.
        benchmark::DoNotOptimize(compressWith(compressor, data).size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ZLibCompress)->Unit(benchmark::kMillisecond);

void BM_RawDeflate(benchmark::State& state)
{
    const Bytes& data = textData();
    Bytes out(compressBound(static_cast<uLong>(data.size())));
    for (auto _ : state) {
        z_stream stream{};
        // The settings deflateInit would choose at this level: a 32 KiB window with the zlib
        // header and the default memory level.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
        std::size_t fed = 0;
        int result = Z_OK;
        // Set once for each stream; deflate advances it, so the pieces of output end up one behind
        // the other.
        stream.next_out = out.data();
        while (result != Z_STREAM_END) {
            if (stream.avail_in == 0 && fed < data.size()) {
                const std::size_t n = std::min<std::size_t>(kPiece, data.size() - fed);
                stream.next_in = const_cast<Bytef*>(data.data() + fed);
                stream.avail_in = static_cast<uInt>(n);
                fed += n;
            }
            // The same 64 KiB limit of room per call as in compressWith, to keep the two
            // comparable.
            stream.avail_out = static_cast<uInt>(
                std::min<std::size_t>(kPiece, out.size() - (stream.next_out - out.data())));
            // Z_FINISH promises zlib that no more input follows, so it is passed only once the
            // last piece has been used up. That piece itself still goes in with Z_NO_FLUSH.
            result = deflate(&stream,
                             fed == data.size() && stream.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH);
        }
        benchmark::DoNotOptimize(stream.total_out);
        deflateEnd(&stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_RawDeflate)->Unit(benchmark::kMillisecond);

void BM_ZLibDecompressStream(benchmark::State& state)
{
    korarc::CZLibCompressor compressor;
    const Bytes encoded = compressWith(compressor, textData());
    korarc::CZLibDecompressor decompressor;
    drainStream(state, encoded, decompressor, textData().size());
}
BENCHMARK(BM_ZLibDecompressStream)->Unit(benchmark::kMillisecond);

void BM_RawInflate(benchmark::State& state)
{
    korarc::CZLibCompressor compressor;
    const Bytes encoded = compressWith(compressor, textData());
    Bytes out(kPiece);
    for (auto _ : state) {
        z_stream stream{};
        inflateInit2(&stream, 15);
        std::size_t fed = 0;
        int result = Z_OK;
        // Z_BUF_ERROR only means that no progress was possible with the buffers given, so the loop
        // goes on with new ones. Z_STREAM_END and real errors leave it.
        while (result == Z_OK || result == Z_BUF_ERROR) {
            if (stream.avail_in == 0) {
                const std::size_t n = std::min<std::size_t>(kPiece, encoded.size() - fed);
                stream.next_in = const_cast<Bytef*>(encoded.data() + fed);
                stream.avail_in = static_cast<uInt>(n);
                fed += n;
            }
            // Each call overwrites the same piece of output, as drainStream does; total_out keeps
            // the overall count for the check below.
            stream.next_out = out.data();
            stream.avail_out = kPiece;
            result = inflate(&stream, Z_NO_FLUSH);
            benchmark::DoNotOptimize(out.data());
        }
        if (stream.total_out != textData().size()) {
            state.SkipWithError("wrong inflated size");
        }
        inflateEnd(&stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * textData().size()));
}
BENCHMARK(BM_RawInflate)->Unit(benchmark::kMillisecond);

} // namespace
