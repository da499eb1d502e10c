// Throughput of chunk framing, next to the raw calls it is built on, over the
// same 4 MiB of contents in the same run:
//   BM_RawCrc32        zlib's crc32 over the contents
//   BM_RawCrc32Update  the library's CRC call over the contents
//   BM_RawCopyAndCrc   memcpy out of a buffer plus the CRC: the least any reader
//                      that hands bytes to its caller can do
//   BM_ChunkWrite      a whole chunk built in memory (header, contents, tail)
//   BM_ChunkRead       CChunkReader reading the contents in 64 KiB reads
//   BM_ChunkSkip       CChunkReader::skipToEnd (scratch buffer, CRC checked)

#include "container/ChunkFormat.h"
#include "container/ChunkReader.h"
#include "container/Crc.h"
#include "testing/MemoryInputStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kContentsSize = 4 << 20;
constexpr std::size_t kReadSize = 65536;

const Bytes& contents()
{
    static const Bytes data = [] {
        std::mt19937 engine(7);
        Bytes bytes(kContentsSize);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(engine());
        }
        return bytes;
    }();
    return data;
}

Bytes buildChunk(const Bytes& body)
{
    Bytes chunk(body.size() + korarc::kChunkFrameSize);
    korarc::formatHeader(chunk.data(), "ARCD", static_cast<std::int64_t>(body.size()));
    std::memcpy(chunk.data() + korarc::kChunkHeaderSize, body.data(), body.size());
    korarc::formatTail(chunk.data() + korarc::kChunkHeaderSize + body.size(), "ARCD",
                       static_cast<std::int64_t>(body.size()),
                       korarc::crc32Update(0, body.data(), body.size()));
    return chunk;
}

void setThroughput(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kContentsSize));
}

void BM_RawCrc32(benchmark::State& state)
{
    const Bytes& data = contents();
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32_z(0, data.data(), data.size()));
    }
    setThroughput(state);
}
BENCHMARK(BM_RawCrc32);

void BM_RawCrc32Update(benchmark::State& state)
{
    const Bytes& data = contents();
    for (auto _ : state) {
        benchmark::DoNotOptimize(korarc::crc32Update(0, data.data(), data.size()));
    }
    setThroughput(state);
}
BENCHMARK(BM_RawCrc32Update);

void BM_RawCopyAndCrc(benchmark::State& state)
{
    const Bytes& data = contents();
    Bytes block(kReadSize);
    for (auto _ : state) {
        std::uint32_t crc = 0;
        for (std::size_t done = 0; done < data.size(); done += kReadSize) {
            std::memcpy(block.data(), data.data() + done, kReadSize);
            crc = korarc::crc32Update(crc, block.data(), kReadSize);
        }
        benchmark::DoNotOptimize(crc);
    }
    setThroughput(state);
}
BENCHMARK(BM_RawCopyAndCrc);

void BM_ChunkWrite(benchmark::State& state)
{
    const Bytes& data = contents();
    Bytes chunk(data.size() + korarc::kChunkFrameSize);
    for (auto _ : state) {
        std::uint8_t* out = chunk.data();
        out += korarc::formatHeader(out, "ARCD", static_cast<std::int64_t>(data.size()));
        std::memcpy(out, data.data(), data.size());
        const std::uint32_t crc = korarc::crc32Update(0, out, data.size());
        korarc::formatTail(out + data.size(), "ARCD", static_cast<std::int64_t>(data.size()), crc);
        benchmark::DoNotOptimize(chunk.data());
        benchmark::ClobberMemory();
    }
    setThroughput(state);
}
BENCHMARK(BM_ChunkWrite);

void BM_ChunkRead(benchmark::State& state)
{
    const Bytes chunk = buildChunk(contents());
    Bytes block(kReadSize);
    for (auto _ : state) {
        zelt::test::CMemoryInputStream stream(chunk);
        korarc::CChunkReader reader(stream);
        reader.readHeader();
        while (!reader.isEnded()) {
            reader.read(block.data(), kReadSize);
        }
        benchmark::DoNotOptimize(block.data());
    }
    setThroughput(state);
}
BENCHMARK(BM_ChunkRead);

void BM_ChunkSkip(benchmark::State& state)
{
    const Bytes chunk = buildChunk(contents());
    for (auto _ : state) {
        zelt::test::CMemoryInputStream stream(chunk);
        korarc::CChunkReader reader(stream);
        reader.readHeader();
        reader.skipToEnd();
        benchmark::DoNotOptimize(reader.isEnded());
    }
    setThroughput(state);
}
BENCHMARK(BM_ChunkSkip);

} // namespace
