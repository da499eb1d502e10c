/*
 * The tests pin the byte layout written by the low-level format functions. A chunk is a 16-byte
 * header, the contents and a 20-byte tail, and the caller computes the contents CRC between
 * formatHeader and formatTail because the tail stores it. The put functions return the number of
 * bytes they wrote, which lets callers advance through a buffer.
 */
#include "container/ChunkFormat.h"

#include "container/Crc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The chunk "TEST" holding "abc", computed independently (Python's zlib.crc32
// over the fields laid out by hand).
const Bytes kTestChunk = {
    0x54, 0x45, 0x53, 0x54, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x63,
    0x38, 0xA5, 0x10, 0x61, 0x62, 0x63, 0xC2, 0x41, 0x24, 0x35, 0x3B, 0x58, 0xE5,
    0xC3, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x54, 0x45, 0x53, 0x54,
};

TEST(ChunkFormat, HeaderAndTailFrameTheContents)
{
    // 16 + 3 + 20 gives 39 bytes, the size of kTestChunk. The contents therefore start at offset
    // 16 and the tail at 19.
    Bytes chunk(korarc::kChunkHeaderSize + 3 + korarc::kChunkTailSize);
    ASSERT_EQ(korarc::formatHeader(chunk.data(), "TEST", 3), 16U);
    chunk[16] = 'a';
    chunk[17] = 'b';
    chunk[18] = 'c';
    const std::uint32_t contentsCrc = korarc::crc32Update(0, chunk.data() + 16, 3);
    ASSERT_EQ(korarc::formatTail(chunk.data() + 19, "TEST", 3, contentsCrc), 20U);
    EXPECT_EQ(chunk, kTestChunk);
}

TEST(ChunkFormat, HeaderOfUnknownLengthCarriesMinusOne)
{
    std::array<std::uint8_t, 16> header{};
    korarc::formatHeader(header.data(), "ARCD", -1);
    const std::array<std::uint8_t, 16> expected = {0x41, 0x52, 0x43, 0x44, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xC8, 0xB7, 0x54, 0x42};
    EXPECT_EQ(header, expected);
}

TEST(ChunkFormat, EmptyContentsHaveAZeroContentsCrc)
{
    // The tail holds the contents CRC at offset 0, the trailer CRC at 4, the length at 8 and the
    // id at 16.
    std::array<std::uint8_t, 20> tail{};
    korarc::formatTail(tail.data(), "ARId", 0, korarc::crc32Update(0, nullptr, 0));
    EXPECT_EQ(korarc::getU32(tail.data()), 0U);
    EXPECT_EQ(korarc::getI64(tail.data() + 8), 0);
}

TEST(ChunkFormat, FieldsAreLittleEndianAndRoundTrip)
{
    std::array<std::uint8_t, 8> bytes{};
    EXPECT_EQ(korarc::putU32(bytes.data(), 0x11223344U), 4U);
    EXPECT_EQ(bytes[0], 0x44);
    EXPECT_EQ(bytes[3], 0x11);
    EXPECT_EQ(korarc::getU32(bytes.data()), 0x11223344U);
    EXPECT_EQ(korarc::putU64(bytes.data(), 0x0102030405060708ULL), 8U);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(korarc::getU64(bytes.data()), 0x0102030405060708ULL);
    // All eight bytes become 0xFF, so the low four read as a 32-bit value also give -1.
    korarc::putU64(bytes.data(), static_cast<std::uint64_t>(-1));
    EXPECT_EQ(korarc::getI64(bytes.data()), -1);
    EXPECT_EQ(korarc::getI32(bytes.data()), -1);
}

TEST(ChunkFormat, StringIsLengthThenBytesWithoutNul)
{
    // The 0xCC filler makes an extra write visible: the string takes 4 + 4 bytes, and byte 8 must
    // still be 0xCC.
    Bytes out(16, 0xCC);
    EXPECT_EQ(korarc::putString(out.data(), "zlib"), 8U);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), (Bytes{4, 0, 0, 0, 'z', 'l', 'i', 'b', 0xCC}));
    EXPECT_EQ(korarc::sizeOfString("zlib"), 8U);
    // An empty string still writes its length field, here replacing the 4 left by the previous
    // call.
    EXPECT_EQ(korarc::putString(out.data(), ""), 4U);
    EXPECT_EQ(korarc::getU32(out.data()), 0U);
}

} // namespace
