// Throughput of packaging and unpackaging with the package size the system
// writes (65536), next to the raw calls in the same run (BM_RawCrc32,
// BM_RawCrc32Update and BM_RawCopyAndCrc in ChunkBench.cpp): a packaged stream
// costs one copy and one CRC per byte, plus a few bytes of framing per package.
// The payload is copied into the writer's free space, as a source read into it
// would; the finished packages are handed on in place.

#include "container/PackageWriter.h"
#include "container/UnpackagingStream.h"
#include "testing/MemoryInputStream.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPayloadSize = 4 << 20;
constexpr std::int64_t kPackageSize = 65536;

const Bytes& payload()
{
    static const Bytes data = [] {
        std::mt19937 engine(11);
        Bytes bytes(kPayloadSize);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(engine());
        }
        return bytes;
    }();
    return data;
}

// Packages `data` and returns the packaged size. With `out` (large enough) the
// packages are collected there; without, they are only looked at, as a
// consumer that hands them on would.
std::size_t package(korarc::CPackageWriter& writer, const Bytes& data, std::uint8_t* out)
{
    writer.reset();
    std::size_t done = 0;
    std::size_t written = 0;
    while (!writer.isLast()) {
        const auto space = writer.freeSpace();
        const std::size_t count = std::min(space.size(), data.size() - done);
        std::memcpy(space.data(), data.data() + done, count);
        done += count;
        writer.commit(count, done == data.size() ? korarc::PackageEnd::EndOfStream
                                                 : korarc::PackageEnd::None);
        if (writer.hasFinishedPackage()) {
            const auto finished = writer.finishedPackage();
            if (out != nullptr) {
                std::memcpy(out + written, finished.data(), finished.size());
            } else {
                benchmark::DoNotOptimize(finished.data());
            }
            written += finished.size();
        }
    }
    return written;
}

void setThroughput(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kPayloadSize));
}

void BM_PackageWrite(benchmark::State& state)
{
    const Bytes& data = payload();
    korarc::CPackageWriter writer(kPackageSize);
    for (auto _ : state) {
        benchmark::DoNotOptimize(package(writer, data, nullptr));
        benchmark::ClobberMemory();
    }
    setThroughput(state);
}
BENCHMARK(BM_PackageWrite);

void BM_Unpackage(benchmark::State& state)
{
    const Bytes& data = payload();
    korarc::CPackageWriter writer(kPackageSize);
    Bytes packaged(static_cast<std::size_t>(korarc::packagedSize(kPayloadSize, kPackageSize)));
    packaged.resize(package(writer, data, packaged.data()));
    const auto readSize = static_cast<std::int32_t>(state.range(0));
    Bytes block(static_cast<std::size_t>(readSize));
    for (auto _ : state) {
        zelt::test::CMemoryInputStream source(packaged);
        korarc::CUnpackagingStream stream(source, kPackageSize, 1, 4,
                                          static_cast<std::int64_t>(packaged.size()), false);
        while (!stream.isEndOfPart()) {
            stream.read(block.data(), readSize);
        }
        benchmark::DoNotOptimize(block.data());
    }
    setThroughput(state);
}
BENCHMARK(BM_Unpackage)->Arg(4096)->Arg(65536);

} // namespace
