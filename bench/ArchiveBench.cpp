// Throughput of the archive layer on one 64 MiB item held in memory: packing
// (CArchivingStream read to its end) and unpacking (CArchiveReader reading the
// item's data), with "xor" over random bytes and with "zlib" over text, next
// to the raw calls they are built on, over the same bytes in the same run:
//   BM_ArchiveRawCrc32    the library's CRC once over the item
//   BM_ArchiveRawMemcpy   one copy of the item
//   BM_ArchiveRawDeflate  zlib's deflate (default level) of the text
//   BM_ArchiveRawInflate  zlib's inflate of that
// Packing with xor passes each byte through two CRCs (item data packages and
// group packages; the ARId and ARCD contents CRCs follow from theirs without
// another pass), the xor pass and two copies (into the item package, out to
// the reader). Unpacking with xor passes four CRCs (ARCD contents, group
// packages, ARId contents, item data packages), the xor pass and two copies.

#include "container/ArchiveReader.h"
#include "container/ArchivingStream.h"
#include "container/Crc.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "testing/ArchiveTestSource.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kItemSize = 64 << 20;
constexpr std::int32_t kReadSize = 1 << 20;

const Bytes& randomBytes()
{
    static const Bytes data = [] {
        std::mt19937 engine(5);
        Bytes bytes(kItemSize);
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const std::uint32_t value = engine();
            std::memcpy(bytes.data() + i, &value, 4);
        }
        return bytes;
    }();
    return data;
}

// Words drawn at random: compresses to roughly a third, as prose does.
const Bytes& textBytes()
{
    static const Bytes data = [] {
        static constexpr std::string_view kWords[] = {
            "the ", "archive ", "of ",      "items ",   "is ",  "packed ", "into ",  "groups ",
            "and ", "every ",   "package ", "carries ", "its ", "own ",    "check ", "sum.\n"};
        std::mt19937 engine(7);
        Bytes bytes;
        bytes.reserve(kItemSize + 16);
        while (bytes.size() < kItemSize) {
            const std::string_view word = kWords[engine() % 16];
            bytes.insert(bytes.end(), word.begin(), word.end());
        }
        bytes.resize(kItemSize);
        return bytes;
    }();
    return data;
}

void setThroughput(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kItemSize));
}

// Packs the item; with `out` the archive is collected there.
std::int64_t pack(const Bytes& data, korarc::CCompressor& group, korarc::CCompressor& index,
                  Bytes* out)
{
    zelt::test::CMemoryArchiveItem item(korarc::kItemTypeFile, "bench.bin", data);
    korarc::CArchiveItemList list;
    list.add(item);
    korarc::CArchivingStream stream(false, list, group, index);
    stream.beginPart(-1);
    Bytes block(kReadSize);
    std::int64_t total = 0;
    while (!stream.isEndOfPart()) {
        const std::int32_t got = stream.read(block.data(), kReadSize);
        if (out != nullptr) {
            out->insert(out->end(), block.begin(), block.begin() + got);
        }
        total += got;
    }
    return total;
}

std::int64_t unpack(zelt::test::CMemoryMultiPartSource& source)
{
    source.seek(0);
    korarc::CArchiveReader reader(false, source);
    Bytes block(kReadSize);
    std::int64_t total = 0;
    while (reader.nextItem()) {
        while (!reader.isEndOfPart()) {
            total += reader.read(block.data(), kReadSize);
        }
    }
    return total;
}

void BM_ArchivePackXor(benchmark::State& state)
{
    const Bytes& data = randomBytes();
    korarc::CXorCompressor group;
    korarc::CXorCompressor index;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pack(data, group, index, nullptr));
    }
    setThroughput(state);
}
BENCHMARK(BM_ArchivePackXor)->Unit(benchmark::kMillisecond);

void BM_ArchiveUnpackXor(benchmark::State& state)
{
    korarc::CXorCompressor group;
    korarc::CXorCompressor index;
    Bytes archive;
    pack(randomBytes(), group, index, &archive);
    zelt::test::CMemoryMultiPartSource source(std::move(archive));
    for (auto _ : state) {
        benchmark::DoNotOptimize(unpack(source));
    }
    setThroughput(state);
}
BENCHMARK(BM_ArchiveUnpackXor)->Unit(benchmark::kMillisecond);

void BM_ArchivePackZlib(benchmark::State& state)
{
    const Bytes& data = textBytes();
    korarc::CZLibCompressor group;
    korarc::CZLibCompressor index;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pack(data, group, index, nullptr));
    }
    setThroughput(state);
}
BENCHMARK(BM_ArchivePackZlib)->Unit(benchmark::kMillisecond);

void BM_ArchiveUnpackZlib(benchmark::State& state)
{
    korarc::CZLibCompressor group;
    korarc::CZLibCompressor index;
    Bytes archive;
    pack(textBytes(), group, index, &archive);
    zelt::test::CMemoryMultiPartSource source(std::move(archive));
    for (auto _ : state) {
        benchmark::DoNotOptimize(unpack(source));
    }
    setThroughput(state);
}
BENCHMARK(BM_ArchiveUnpackZlib)->Unit(benchmark::kMillisecond);

void BM_ArchiveRawCrc32(benchmark::State& state)
{
    const Bytes& data = randomBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(korarc::crc32Update(0, data.data(), data.size()));
    }
    setThroughput(state);
}
BENCHMARK(BM_ArchiveRawCrc32)->Unit(benchmark::kMillisecond);

void BM_ArchiveRawMemcpy(benchmark::State& state)
{
    const Bytes& data = randomBytes();
    Bytes copy(data.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), data.data(), data.size());
        benchmark::ClobberMemory();
    }
    setThroughput(state);
}
BENCHMARK(BM_ArchiveRawMemcpy)->Unit(benchmark::kMillisecond);

Bytes deflateAll(const Bytes& data)
{
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void BM_ArchiveRawDeflate(benchmark::State& state)
{
    const Bytes& data = textBytes();
    for (auto _ : state) {
        benchmark::DoNotOptimize(deflateAll(data).size());
    }
    setThroughput(state);
}
BENCHMARK(BM_ArchiveRawDeflate)->Unit(benchmark::kMillisecond);

void BM_ArchiveRawInflate(benchmark::State& state)
{
    const Bytes compressed = deflateAll(textBytes());
    Bytes out(kItemSize);
    for (auto _ : state) {
        z_stream z{};
        inflateInit(&z);
        z.next_in = const_cast<Bytef*>(compressed.data());
        z.avail_in = static_cast<uInt>(compressed.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        inflateEnd(&z);
        benchmark::DoNotOptimize(out.data());
    }
    setThroughput(state);
}
BENCHMARK(BM_ArchiveRawInflate)->Unit(benchmark::kMillisecond);

} // namespace
