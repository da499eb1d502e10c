/*
 * Builds and dissects archive bytes for tests, in two opposite directions made of free functions
 * that share no state. Building goes outward: appendLe and appendString lay down fields, packaged
 * cuts a payload into packages, chunk frames the result, and archiveOfGroups joins header, data
 * and trailer. Dissecting goes inward: splitChunks yields the outer chunks, splitGroups the
 * compressed streams inside the data chunk, and, once those are decompressed, splitInner their
 * chunks. The building side leans on the library's formatters, while the dissecting side carries
 * its offsets as literals, so a layout change has to be made there by hand.
 */
#pragma once

// Helpers for the archive tests: producing an archive into memory, building
// archive chunks by hand, and taking produced bytes apart without the
// library's readers (so that layout checks do not trust the code under test).

#include "testing/ArchiveTestSource.h"

#include "container/ArchiveHeader.h"
#include "container/ArchivingStream.h"
#include "container/ChunkFormat.h"
#include "container/Compressor.h"
#include "container/Crc.h"
#include "container/PackageWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zelt::test::archive {

using Bytes = std::vector<std::uint8_t>;

// Items over data the set keeps alive, and the list over them.
struct ItemSet
{
    // Members are destroyed in reverse order, so the list goes before the items it refers to, and
    // the items before the bytes they were built over. Keep this order when adding members.
    std::vector<Bytes> data;
    std::vector<std::unique_ptr<CMemoryArchiveItem>> items;
    korarc::CArchiveItemList list;

    // The item sits on the heap behind a unique_ptr, so the returned reference stays valid when
    // later calls make the vectors grow.
    CMemoryArchiveItem& add(std::int32_t type, std::string name, Bytes bytes = {})
    {
        data.push_back(std::move(bytes));
        items.push_back(std::make_unique<CMemoryArchiveItem>(type, std::move(name), data.back()));
        list.add(*items.back());
        return *items.back();
    }
};

// Reads the stream's one part to its end in blocks of blockSize.
inline Bytes produce(korarc::CArchivingStream& stream, std::int32_t blockSize = 65536)
{
    stream.beginPart(-1);
    Bytes out;
    Bytes block(static_cast<std::size_t>(blockSize));
    while (!stream.isEndOfPart()) {
        const std::int32_t got = stream.read(block.data(), blockSize);
        out.insert(out.end(), block.begin(), block.begin() + got);
        // A short block is accepted only as the last one. A stream that returns less than was
        // asked while its part goes on stops the test here, before the bytes reach a comparison.
        if (got < blockSize && !stream.isEndOfPart()) {
            throw std::logic_error("short read before the end of the part");
        }
    }
    return out;
}

// Deterministic bytes that do not compress.
inline Bytes noise(std::size_t size, std::uint32_t seed = 1)
{
    Bytes bytes(size);
    // Xorshift can't leave a state of zero; the + 1 gives seed 0 a usable start. The same seed
    // always produces the same bytes, so different seeds are needed for items that must differ.
    std::uint32_t state = seed * 2654435761U + 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Deterministic text that compresses well.
inline Bytes text(std::size_t size)
{
    static constexpr std::string_view kWords[] = {"lock ", "mere ", "archive ", "group ", "item\n"};
    Bytes bytes;
    bytes.reserve(size);
    std::uint32_t state = 7;
    while (bytes.size() < size) {
        state = state * 1103515245U + 12345U;
        const std::string_view word = kWords[(state >> 16) % 5];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    // The last word may run past size, so the surplus is cut off, possibly in the middle of a
    // word.
    bytes.resize(size);
    return bytes;
}

// Writes the low bytes of value, least significant first, whatever the byte order of the host:
// 0x1234 with bytes = 4 gives 34 12 00 00. Higher bits are dropped without notice, and bytes may
// be at most 8, since a shift by 64 is undefined.
inline void appendLe(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A 4-byte length goes ahead of the characters and no terminator follows: "xor" becomes 03 00 00
// 00 78 6F 72.
inline void appendString(Bytes& out, std::string_view text)
{
    appendLe(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
}

// A whole chunk; headerLength -1 writes an unknown length into the header.
inline Bytes chunk(std::string_view id, const Bytes& contents, bool unknownLength = false)
{
    Bytes out(korarc::kChunkHeaderSize + contents.size() + korarc::kChunkTailSize);
    const auto length = static_cast<std::int64_t>(contents.size());
    korarc::formatHeader(out.data(), id, unknownLength ? -1 : length);
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (!contents.empty()) {
        std::memcpy(out.data() + korarc::kChunkHeaderSize, contents.data(), contents.size());
    }
    // The tail gets the real length even when the header says -1; splitChunks depends on that to
    // find where the chunk starts. The checksum covers the contents alone, not the header.
    korarc::formatTail(out.data() + korarc::kChunkHeaderSize + contents.size(), id, length,
                       korarc::crc32Update(0, contents.data(), contents.size()));
    return out;
}

// payload cut into packages of packageSize (final bytes in the last package).
inline Bytes packaged(const Bytes& payload, std::int64_t packageSize = 65536,
                      korarc::PackageEnd end = korarc::PackageEnd::EndOfStream)
{
    korarc::CPackageWriter writer(packageSize);
    Bytes out;
    std::size_t done = 0;
    // The body runs before the test so that an empty payload still yields one package that carries
    // the end mark. The loop leaves only when the writer reports its last package, so end must be
    // a value that brings this about.
    do {
        const auto space = writer.freeSpace();
        const std::size_t count = std::min(space.size(), payload.size() - done);
        if (count > 0) {
            std::memcpy(space.data(), payload.data() + done, count);
        }
        done += count;
        // The end mark goes with the commit that uses up the payload, even if that commit also
        // fills the free space exactly.
        writer.commit(count, done == payload.size() ? end : korarc::PackageEnd::None);
        const auto package = writer.finishedPackage();
        out.insert(out.end(), package.begin(), package.end());
    } while (!writer.isLast());
    return out;
}

// Each output byte is the input byte XORed with the previous output byte, starting from 0: 01 02
// 03 becomes 01 03 00.
inline Bytes xorEncode(const Bytes& in)
{
    Bytes out(in.size());
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        previous = static_cast<std::uint8_t>(in[i] ^ previous);
        out[i] = previous;
    }
    return out;
}

// Reverses xorEncode. Here previous holds the encoded byte, not the decoded one: 01 03 00 gives
// 01, 03 ^ 01 = 02 and 00 ^ 03 = 03.
inline Bytes xorDecode(const Bytes& in)
{
    Bytes out(in.size());
    std::uint8_t previous = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] ^ previous);
        previous = in[i];
    }
    return out;
}

// Inputs for headerContents. The defaults describe a single part using "xor", which matches how
// archiveOfGroups encodes its groups; a test changes just the field it is about.
struct HeaderValues
{
    std::string groupMethod = "xor";
    std::string indexMethod = "xor";
    bool withId = true;
    std::uint64_t id = 0x1122334455667788ULL;
    std::int32_t partIndex = 0;
    std::int32_t partCount = 1;
    std::uint64_t groupPackageSize = 65536;
    std::uint64_t itemPackageSize = 65536;
    std::int32_t indexStartPart = 0;
};

// ARCH (or ARCT) contents built field by field.
inline Bytes headerContents(const HeaderValues& values)
{
    Bytes out;
    appendString(out, values.groupMethod);
    appendString(out, values.indexMethod);
    // Without the id its 8 bytes are left out entirely, not zeroed, so all later fields move
    // forward. The defaults give 66 bytes with it and 58 without.
    if (values.withId) {
        appendLe(out, values.id, 8);
    }
    // The cast keeps the 32-bit pattern, so a test can pass -1 and get FF FF FF FF.
    appendLe(out, static_cast<std::uint32_t>(values.partIndex), 4);
    appendLe(out, static_cast<std::uint32_t>(values.partCount), 4);
    appendLe(out, values.groupPackageSize, 8);
    appendLe(out, 1, 4);
    appendLe(out, 4, 4);
    appendLe(out, values.itemPackageSize, 8);
    appendLe(out, 1, 4);
    appendLe(out, 4, 4);
    appendLe(out, static_cast<std::uint32_t>(values.indexStartPart), 4);
    return out;
}

// The fields of a record that tests vary; recordChunk fills in the others with constants.
struct RecordValues
{
    std::uint32_t type = 1;
    std::string name = "file";
    std::int64_t dataOffset = 0;
    std::int64_t size = 0;
};

// An ARIT chunk with an empty attribute list.
inline Bytes recordChunk(const RecordValues& values)
{
    Bytes out;
    appendLe(out, values.type, 4);
    appendString(out, values.name);
    // These three fields get different values so that a reader which mixes them up can be told
    // from one that doesn't.
    appendLe(out, 1, 8);
    appendLe(out, 2, 8);
    appendLe(out, 3, 8);
    appendLe(out, 0, 4);
    appendLe(out, 16, 8);
    appendLe(out, 0, 8);
    appendLe(out, static_cast<std::uint64_t>(values.dataOffset), 8);
    // Written as eight FF bytes, the same form a signed 64-bit -1 has.
    appendLe(out, static_cast<std::uint64_t>(-1), 8);
    appendLe(out, static_cast<std::uint64_t>(values.size), 8);
    appendLe(out, 0, 4);
    return chunk(korarc::kItemRecordId, out);
}

// An ARId chunk as the writer makes it (header length -1).
inline Bytes dataChunk(const Bytes& data, korarc::PackageEnd end = korarc::PackageEnd::EndOfStream)
{
    return chunk(korarc::kItemDataId, packaged(data, 65536, end), true);
}

// A whole archive part around group streams given uncompressed; "xor" groups.
inline Bytes archiveOfGroups(const std::vector<Bytes>& groups, HeaderValues header = {})
{
    Bytes arcd;
    for (const Bytes& group : groups) {
        arcd.insert(arcd.end(), korarc::kGroupStartCode.begin(), korarc::kGroupStartCode.end());
        // Groups are always XOR-encoded and cut at the default package size, whatever the header
        // argument says. Changing groupMethod or groupPackageSize therefore alters the declaration
        // only, not the data.
        const Bytes stream = packaged(xorEncode(group));
        arcd.insert(arcd.end(), stream.begin(), stream.end());
    }
    // The end code is written once after the last group, and also when there are no groups, since
    // splitGroups reads codes until it meets one.
    arcd.insert(arcd.end(), korarc::kGroupEndCode.begin(), korarc::kGroupEndCode.end());
    Bytes out = chunk(korarc::kArchiveHeaderId, headerContents(header));
    const Bytes data = chunk(korarc::kArchiveDataId, arcd, true);
    out.insert(out.end(), data.begin(), data.end());
    const Bytes trailer = chunk(korarc::kArchiveTrailerId, headerContents(header));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// One chunk of a produced stream, found by walking the trailers backwards
// (which also works for headers that carry length -1).
struct RawChunk
{
    std::string id;
    std::int64_t headerLength = 0;
    std::size_t offset = 0;
    Bytes contents;
};

// Expects whole chunks between begin, which must lie on a chunk boundary, and the end of bytes.
// Checksums are not compared.
inline std::vector<RawChunk> splitChunks(const Bytes& bytes, std::size_t begin = 0)
{
    std::vector<RawChunk> chunks;
    std::size_t end = bytes.size();
    while (end > begin) {
        if (end - begin < korarc::kChunkFrameSize) {
            throw std::runtime_error("stray bytes before a chunk");
        }
        // The tail holds the length 12 bytes before the chunk's end. With the 16 bytes of header
        // and 20 of tail that splitInner steps over, a chunk ending at 46 with length 10 starts at
        // 46 - 10 - 36 = 0.
        const auto length = static_cast<std::size_t>(korarc::getI64(bytes.data() + end - 12));
        const std::size_t start = end - length - korarc::kChunkFrameSize;
        RawChunk raw;
        raw.id.assign(reinterpret_cast<const char*>(bytes.data() + start), 4);
        raw.headerLength = korarc::getI64(bytes.data() + start + 4);
        raw.offset = start;
        raw.contents.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start + 16),
                            bytes.begin() + static_cast<std::ptrdiff_t>(start + 16 + length));
        // The walk meets the last chunk first, so inserting at the front restores stream order.
        chunks.insert(chunks.begin(), raw);
        end = start;
    }
    return chunks;
}

// The payload of the packaged stream at bytes[at...]; at moves behind it.
inline Bytes unpackage(const Bytes& bytes, std::size_t& at, std::size_t packageSize = 65536)
{
    Bytes payload;
    for (;;) {
        const std::uint8_t type = bytes.at(at);
        std::size_t count = packageSize;
        std::size_t header = 1;
        // Bit 0 of the type byte marks the last package, which has an 8-byte length before its
        // payload; other packages are full and carry none. A payload of 65540 bytes cut at 65536
        // takes 1 + 65536 + 4 and then 9 + 4 + 4 bytes, moving at by 65558.
        if ((type & 1) != 0) {
            count = static_cast<std::size_t>(korarc::getI64(bytes.data() + at + 1));
            header = 9;
        }
        payload.insert(payload.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + header),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + header + count));
        // The 4 bytes behind each payload are stepped over without being checked.
        at += header + count + 4;
        if ((type & 1) != 0) {
            return payload;
        }
    }
}

// The compressed streams of the groups in ARCD's contents.
inline std::vector<Bytes> splitGroups(const Bytes& arcd)
{
    std::vector<Bytes> groups;
    std::size_t at = 0;
    for (;;) {
        const Bytes code(arcd.begin() + static_cast<std::ptrdiff_t>(at),
                         arcd.begin() + static_cast<std::ptrdiff_t>(at + 8));
        at += 8;
        if (code == Bytes(korarc::kGroupEndCode.begin(), korarc::kGroupEndCode.end())) {
            // The end code has to be the very last thing in the contents, so leftovers are
            // reported instead of ignored.
            if (at != arcd.size()) {
                throw std::runtime_error("bytes after the end code");
            }
            return groups;
        }
        if (code != Bytes(korarc::kGroupStartCode.begin(), korarc::kGroupStartCode.end())) {
            throw std::runtime_error("neither start nor end code");
        }
        // Only the package structure tells how long a group is; unpackage leaves at on the next
        // code.
        groups.push_back(unpackage(arcd, at));
    }
}

// The chunks of a decompressed group or index stream, in order.
struct InnerChunk
{
    std::string id;
    std::int64_t headerLength = 0;
    std::size_t offset = 0;
    Bytes contents; // for ARId: the unpacked item data
};

// Walks forwards, and offsets count from the start of the decompressed stream, as the values from
// syncPoints do.
inline std::vector<InnerChunk> splitInner(const Bytes& stream)
{
    std::vector<InnerChunk> chunks;
    std::size_t at = 0;
    while (at < stream.size()) {
        InnerChunk inner;
        inner.offset = at;
        inner.id.assign(reinterpret_cast<const char*>(stream.data() + at), 4);
        inner.headerLength = korarc::getI64(stream.data() + at + 4);
        at += 16;
        // A negative length means the contents are packaged and their extent is known only after
        // unpacking. This uses the default package size, so such chunks must have been cut at
        // 65536.
        if (inner.headerLength < 0) {
            inner.contents = unpackage(stream, at);
        } else {
            const auto length = static_cast<std::size_t>(inner.headerLength);
            inner.contents.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                  stream.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        // Skips the tail, which follows both kinds of contents.
        at += 20;
        chunks.push_back(std::move(inner));
    }
    return chunks;
}

// Compresses `data` with a sync flush after every `flushEvery` bytes, as the
// archive writer does.
inline Bytes compressWith(korarc::CCompressor& compressor, const Bytes& data,
                          std::size_t flushEvery)
{
    Bytes out;
    Bytes piece(65536);
    // Takes output until a call returns 0, which means nothing more for now, not that the stream
    // has ended. Input is therefore worked off before the next setInput or request.
    auto drain = [&] {
        for (;;) {
            const std::int32_t got =
                compressor.compress(piece.data(), static_cast<std::int32_t>(piece.size()));
            out.insert(out.end(), piece.begin(), piece.begin() + got);
            if (got == 0) {
                return;
            }
        }
    };
    compressor.begin();
    for (std::size_t fed = 0; fed < data.size();) {
        // flushEvery must be above zero, or fed would not advance. Ten bytes with flushEvery 4 are
        // fed as 4, 4 and 2.
        const std::size_t n = std::min(flushEvery, data.size() - fed);
        compressor.setInput(data.data() + fed, static_cast<std::int32_t>(n));
        fed += n;
        drain();
        // No flush follows the final piece, because the finish request pushes out what is left. In
        // the example above, flushes fall after bytes 4 and 8 only.
        if (fed < data.size()) {
            compressor.requestFlush();
            drain();
        }
    }
    compressor.requestFinish();
    while (!compressor.hasEnded()) {
        drain();
    }
    compressor.end();
    return out;
}

// Offsets of the decompressed stream at which a zlib stream can be decoded up
// to, found at every empty stored block (00 00 FF FF) that a sync flush ends with.
inline std::set<std::size_t> syncPoints(const Bytes& compressed)
{
    std::set<std::size_t> points;
    const Bytes marker{0x00, 0x00, 0xFF, 0xFF};
    for (std::size_t at = 0; at + 4 <= compressed.size(); ++at) {
        if (!std::equal(marker.begin(), marker.end(),
                        compressed.begin() + static_cast<std::ptrdiff_t>(at))) {
            continue;
        }
        // Every candidate is decoded afresh from the first byte, with input cut right after the
        // marker. The zeroed struct matters: inflateInit reads the allocator and input fields.
        z_stream z{};
        EXPECT_EQ(inflateInit(&z), Z_OK);
        Bytes out(65536);
        // zlib declares next_in without const but does not write through it.
        z.next_in = const_cast<Bytef*>(compressed.data());
        z.avail_in = static_cast<uInt>(at + 4);
        int result = Z_OK;
        while (result == Z_OK && z.avail_in > 0) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            result = inflate(&z, Z_SYNC_FLUSH);
        }
        // Z_BUF_ERROR only says that no progress was possible, which is normal for a prefix. A
        // data error or a finished stream adds no point.
        if ((result == Z_OK || result == Z_BUF_ERROR) && z.avail_in == 0) {
            points.insert(z.total_out);
        }
        inflateEnd(&z);
    }
    return points;
}

// The whole output of one zlib inflate; none unless the stream ends exactly
// where the bytes do.
inline std::optional<Bytes> inflatedWhole(const Bytes& stream)
{
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    Bytes out;
    Bytes block(1 << 16);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = block.data();
        z.avail_out = static_cast<uInt>(block.size());
        result = inflate(&z, Z_NO_FLUSH);
        // avail_out is the unused rest of the block, so only the bytes inflate really wrote are
        // appended.
        out.insert(out.end(), block.begin(), block.end() - z.avail_out);
    }
    // A truncated stream leaves the loop with Z_BUF_ERROR once its input runs out, and trailing
    // bytes leave avail_in above zero; both give nullopt. It is worked out before inflateEnd
    // releases the state.
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? std::optional<Bytes>(out) : std::nullopt;
}

} // namespace zelt::test::archive
