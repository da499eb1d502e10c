// Walks the chunks of arbitrary bytes with CChunkReader: the first byte chooses
// how the stream behaves (seekable, length known, short reads), the second
// seeds the choice of operations on each chunk (reads with and without buffer,
// skips, strings, seeks, a packaged stream inside the contents), and the rest
// is the stream. Afterwards the same bytes are searched backwards. Only
// korarc::CError may leave the library.

#include "container/ChunkContentStream.h"
#include "container/ChunkReader.h"
#include "container/Error.h"
#include "container/UnpackagingStream.h"
#include "testing/MemoryInputStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace {

using korarc::CChunkReader;
using zelt::test::CMemoryInputStream;

// A linear congruential generator whose 32-bit state wraps by unsigned arithmetic. The sequence
// depends on the seed alone, so an input that fails repeats the same operations when it is run
// again.
class CChoices
{
public:
    explicit CChoices(std::uint8_t seed) : m_state(seed * 2654435761U + 1U) {}
    // Returns a value in [0, bound); bound must not be 0. The result comes from the upper 16 bits
    // of the state, because the low bits of such a generator repeat after short periods. With seed
    // 0 the state goes from 1 to 1103527590, the shift gives 16838, and next(8) returns 6.
    std::uint32_t next(std::uint32_t bound)
    {
        m_state = m_state * 1103515245U + 12345U;
        return (m_state >> 16U) % bound;
    }

private:
    std::uint32_t m_state;
};

// The upper four bits matter only when bit 2 is set, and then limit a read to 1 to 16 bytes. Flags
// 0x35 give a seekable stream of unknown length with reads of at most 4 bytes.
void configure(CMemoryInputStream& stream, std::uint8_t flags)
{
    stream.setSeekable((flags & 0x01U) != 0);
    stream.setLengthKnown((flags & 0x02U) != 0);
    if ((flags & 0x04U) != 0) {
        stream.setMaxReadSize(1 + (flags >> 4U));
    }
}

void readPackaged(CChunkReader& reader, CChoices& choices)
{
    korarc::CChunkContentStream content(reader);
    const std::int64_t packageSize = 1 + choices.next(40);
    korarc::CUnpackagingStream packaged(content, packageSize, 1, 4, content.length(),
                                        choices.next(2) == 0);
    std::array<std::uint8_t, 97> block{};
    if (packaged.isSeekable() && choices.next(2) == 0) {
        // The + 1 keeps the bound above 0 for an empty stream and lets the end itself be a target:
        // length 10 gives 0 to 10.
        packaged.seek(choices.next(static_cast<std::uint32_t>(packaged.length() % 100000 + 1)));
    }
    for (int i = 0; i < 1000 && !packaged.isEndOfPart(); ++i) {
        // At least one byte is asked for, so a return of 0 means no progress, not an empty
        // request.
        const auto n = static_cast<std::int32_t>(1 + choices.next(block.size()));
        if (packaged.read(choices.next(4) == 0 ? nullptr : block.data(), n) == 0) {
            break;
        }
    }
}

// `content` wraps the same reader that the other cases call directly, so the two kinds of access
// are mixed within one chunk.
void operateOnChunk(CChunkReader& reader, CChoices& choices)
{
    std::array<std::uint8_t, 300> buffer{};
    korarc::CChunkContentStream content(reader);
    for (int op = 0; op < 12 && !reader.isEnded(); ++op) {
        const std::int64_t length = reader.contentLength();
        const std::int64_t left = length >= 0 ? length - reader.position() : 300;
        // Keeps n within both the contents and the buffer: 10 bytes left give 0 to 10, an unknown
        // length gives 0 to 299, and a negative `left` gives 0.
        const auto n = static_cast<std::int64_t>(choices.next(
            static_cast<std::uint32_t>(left < 0 ? 1 : std::min<std::int64_t>(left, 299) + 1)));
        switch (choices.next(8)) {
        case 0:
            reader.read(buffer.data(), n);
            break;
        case 1:
            reader.read(nullptr, n);
            break;
        case 2:
            reader.skip(n);
            break;
        case 3:
            static_cast<void>(reader.readString());
            break;
        case 4:
            // These fixed-size reads ignore `left`, so they are also tried close to the end of the
            // contents.
            static_cast<void>(reader.readU64());
            static_cast<void>(reader.readI32());
            break;
        case 5:
            if (length >= 0 && content.isSeekable()) {
                reader.seek(choices.next(static_cast<std::uint32_t>(length % 100000 + 1)));
            }
            break;
        case 6:
            static_cast<void>(content.read(buffer.data(), static_cast<std::int32_t>(n)));
            static_cast<void>(content.skip(static_cast<std::int32_t>(n)));
            break;
        default:
            readPackaged(reader, choices);
            break;
        }
    }
    reader.endChunk();
}

void walkForwards(std::span<const std::uint8_t> bytes, std::uint8_t flags, std::uint8_t seed)
{
    CMemoryInputStream stream(bytes);
    configure(stream, flags);
    CChunkReader reader(stream);
    CChoices choices(seed);
    try {
        // One reader serves all the chunks, and a CError from any operation ends the whole walk.
        for (int chunk = 0; chunk < 256 && reader.readHeader(); ++chunk) {
            operateOnChunk(reader, choices);
        }
    } catch (const korarc::CError&) {
    }
}

void searchBackwards(std::span<const std::uint8_t> bytes, std::uint8_t flags)
{
    // Each id gets a fresh stream and reader, so no search starts from where the previous one
    // stopped.
    for (const char* id : {"ENCT", "ARGI", "TEST"}) {
        CMemoryInputStream stream(bytes);
        configure(stream, flags);
        CChunkReader reader(stream);
        try {
            if (reader.findChunkBackwards(id) == 1 && reader.readHeader()) {
                reader.endChunk();
            }
        } catch (const korarc::CError&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    // An input of exactly two bytes gives an empty stream, which is still walked and searched.
    const std::span<const std::uint8_t> bytes(data + 2, size - 2);
    walkForwards(bytes, data[0], data[1]);
    searchBackwards(bytes, data[0]);
    return 0;
}
