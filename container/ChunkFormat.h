#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Byte-level helpers for the chunk frame and the little-endian fields inside
// chunks (see docs/format.md, "Conventions" and "Chunks"). Writers build whole
// chunks in memory: reserve kChunkHeaderSize bytes, append the contents, then
// formatHeader() at the front and formatTail() behind the contents.
//
// None of these functions allocate or throw; the caller provides a buffer large
// enough for what is written (the return value says how many bytes that was).

namespace korarc {

// Header: id, content length, header CRC.
inline constexpr std::size_t kChunkHeaderSize = 16;
// Trailer as read backwards from the end of a chunk: trailer CRC, length, id.
inline constexpr std::size_t kChunkTrailerSize = 16;
// Tail as written behind the contents: contents CRC followed by the trailer.
inline constexpr std::size_t kChunkTailSize = 20;
// Bytes a chunk adds around its contents.
inline constexpr std::size_t kChunkFrameSize = kChunkHeaderSize + kChunkTailSize;
// Every chunk identifier has exactly four ASCII characters.
inline constexpr std::size_t kChunkIdSize = 4;
// A chunk header or trailer carries this length when the writer did not know it.
inline constexpr std::int64_t kUnknownLength = -1;
// A string field's length must be below this (a set top bit is invalid).
inline constexpr std::uint32_t kMaxStringLength = 0x7FFFFFFFU;

// Writes the 16-byte chunk header for `id` (4 characters) and `length` (-1 when
// not known yet) and returns 16.
std::size_t formatHeader(std::uint8_t* buffer, std::string_view id, std::int64_t length);

// Writes the 20-byte tail: `contentsCrc` (crc32Update over exactly the contents),
// the trailer CRC, the true `length` and `id`. Returns 20.
std::size_t formatTail(std::uint8_t* buffer, std::string_view id, std::int64_t length,
                       std::uint32_t contentsCrc);

// Little-endian stores; each returns the number of bytes written.
std::size_t putU32(std::uint8_t* buffer, std::uint32_t value) noexcept;
std::size_t putU64(std::uint8_t* buffer, std::uint64_t value) noexcept;

// Writes a string field (u32 length, then the bytes without a NUL) and returns
// sizeOfString(text). `text` must be shorter than kMaxStringLength bytes.
std::size_t putString(std::uint8_t* buffer, std::string_view text) noexcept;

// Bytes a string field takes: 4 + text.size().
constexpr std::size_t sizeOfString(std::string_view text) noexcept
{
    return 4 + text.size();
}

// Little-endian loads, shared by every layer that parses fields.
constexpr std::uint32_t getU32(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8U) |
           (static_cast<std::uint32_t>(bytes[2]) << 16U) |
           (static_cast<std::uint32_t>(bytes[3]) << 24U);
}

constexpr std::uint64_t getU64(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::uint64_t>(getU32(bytes)) |
           (static_cast<std::uint64_t>(getU32(bytes + 4)) << 32U);
}

constexpr std::int32_t getI32(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::int32_t>(getU32(bytes));
}

constexpr std::int64_t getI64(const std::uint8_t* bytes) noexcept
{
    return static_cast<std::int64_t>(getU64(bytes));
}

} // namespace korarc
