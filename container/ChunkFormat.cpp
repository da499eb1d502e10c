#include "container/ChunkFormat.h"

#include "container/Crc.h"

#include <cassert>
#include <cstring>

namespace korarc {

namespace {

void putId(std::uint8_t* buffer, std::string_view id) noexcept
{
    assert(id.size() == kChunkIdSize);
    std::memcpy(buffer, id.data(), kChunkIdSize);
}

} // namespace

std::size_t putU32(std::uint8_t* buffer, std::uint32_t value) noexcept
{
    for (std::size_t i = 0; i < 4; ++i) {
        buffer[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return 4;
}

std::size_t putU64(std::uint8_t* buffer, std::uint64_t value) noexcept
{
    for (std::size_t i = 0; i < 8; ++i) {
        buffer[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    return 8;
}

std::size_t putString(std::uint8_t* buffer, std::string_view text) noexcept
{
    assert(text.size() < kMaxStringLength);
    putU32(buffer, static_cast<std::uint32_t>(text.size()));
    if (!text.empty()) {
        std::memcpy(buffer + 4, text.data(), text.size());
    }
    return sizeOfString(text);
}

// See docs/format.md, "Chunks".
std::size_t formatHeader(std::uint8_t* buffer, std::string_view id, std::int64_t length)
{
    putId(buffer, id);
    putU64(buffer + 4, static_cast<std::uint64_t>(length));
    putU32(buffer + 12, crc32Update(0, buffer, 12));
    return kChunkHeaderSize;
}

// The tail mirrors the header (length, then id, read from the end backwards) so
// that a reader can find the start of the last chunk of a stream.
std::size_t formatTail(std::uint8_t* buffer, std::string_view id, std::int64_t length,
                       std::uint32_t contentsCrc)
{
    putU32(buffer, contentsCrc);
    putU64(buffer + 8, static_cast<std::uint64_t>(length));
    putId(buffer + 16, id);
    putU32(buffer + 4, crc32Update(0, buffer + 8, 12));
    return kChunkTailSize;
}

} // namespace korarc
