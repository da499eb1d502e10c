// Reads arbitrary bytes as an item record group's packaged, compressed stream:
// memory -> CUnpackagingStream -> CDecompressingStream, to the end. The first
// byte chooses the method and how the chain is driven:
//   bit 0     method: 0 zlib, 1 xor
//   bits 1-2  package size S: 65536, 16, 1 or 300 (readers take S from the
//             archive header, so any value can arrive)
//   bit 3     byte limit of the packaged data: known (the rest) or -1
//   bits 4-5  consumer: 65536-byte reads, 1-byte reads, 7-byte reads, or
//             reads mixed with skips and null reads
//   bit 6     the source hands out at most 3 bytes per read
//   bit 7     decompressing stream's input buffer: 65536 or 5 bytes
// Only korarc::CError may leave the library.

#include "container/DecompressingStream.h"
#include "container/Error.h"
#include "container/UnpackagingStream.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "testing/MemoryInputStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

constexpr std::array<std::int64_t, 4> kPackageSizes = {65536, 16, 1, 300};

void drain(korarc::CInputStream& stream, unsigned consumer)
{
    static std::array<std::uint8_t, 65536> buffer;
    for (unsigned round = 0;; ++round) {
        std::int32_t got = 0;
        switch (consumer) {
        case 0:
            got = stream.read(buffer.data(), static_cast<std::int32_t>(buffer.size()));
            break;
        case 1:
            got = stream.read(buffer.data(), 1);
            break;
        case 2:
            got = stream.read(buffer.data(), 7);
            break;
        default:
            switch (round % 3) {
            case 0:
                got = stream.skip(9000);
                break;
            case 1:
                got = stream.read(nullptr, 100);
                break;
            default:
                got = stream.read(buffer.data(), 1000);
                break;
            }
            break;
        }
        if (got == 0) {
            return;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::span<const std::uint8_t> packaged(data + 1, size - 1);

    zelt::test::CMemoryInputStream source(packaged);
    if ((flags & 0x40U) != 0) {
        source.setMaxReadSize(3);
    }
    const std::int64_t limit =
        (flags & 0x08U) != 0 ? static_cast<std::int64_t>(packaged.size()) : -1;
    korarc::CZLibDecompressor zlib;
    korarc::CXorDecompressor xorMethod;
    korarc::CDecompressor& decompressor =
        (flags & 0x01U) != 0 ? static_cast<korarc::CDecompressor&>(xorMethod) : zlib;
    try {
        korarc::CUnpackagingStream unpackaging(source, kPackageSizes[(flags >> 1U) & 0x03U], 1, 4,
                                               limit, true);
        korarc::CDecompressingStream stream(unpackaging, -1, decompressor,
                                            (flags & 0x80U) != 0 ? 5 : 65536);
        drain(stream, (flags >> 4U) & 0x03U);
    } catch (const korarc::CError&) {
        // Damaged input is reported, never a crash.
    }
    return 0;
}
