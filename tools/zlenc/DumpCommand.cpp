// zlenc dump: the chunks of a container and, with --inner, of its payload,
// each with the state of its CRCs.

#include "container/ChunkFormat.h"
#include "container/ChunkReader.h"
#include "container/Error.h"
#include "container/Win32MultiPartFileStream.h"
#include "tools/zlenc/detail/ToolSupport.h"

#include <algorithm>
#include <deque>
#include <ostream>

namespace zelt::tools::detail {

namespace {

// Signed like the stream positions, so that differences and comparisons with them are not done in
// unsigned arithmetic.
constexpr auto kChunkOverhead = static_cast<std::int64_t>(korarc::kChunkFrameSize);
constexpr auto kTrailerSize = static_cast<std::int64_t>(korarc::kChunkTrailerSize);

// start is the position of the chunk's header, while length counts the contents alone; the chunk
// takes up length plus kChunkOverhead bytes.
struct ChunkSpan
{
    std::string id;
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// Finds every chunk of a seekable stream by walking the trailers back from
// its end: forwards, a header of unknown length (-1) could not be skipped.
std::deque<ChunkSpan> findChunks(korarc::CInputStream& stream, std::int64_t& leadingBytes)
{
    const std::int64_t length = stream.length();
    if (length < 0 || !stream.isSeekable()) {
        failure("the stream cannot be searched from its end");
    }
    // Chunks are found last to first, and adding each at the front restores their order in the
    // stream.
    std::deque<ChunkSpan> spans;
    std::int64_t end = length;
    // Ends when too few bytes remain for even an empty chunk. Supposing a frame of 40 bytes, a
    // stream of 100 whose trailer claims 30 moves end to 30, and those 30 bytes are reported as
    // leading.
    while (end >= kChunkOverhead) {
        stream.seek(end - kTrailerSize);
        korarc::CChunkReader reader(stream);
        reader.readTrailer();
        const std::int64_t contents = reader.contentLength();
        // Keeps end from dropping below zero when a trailer claims too much. With the same
        // figures, 60 content bytes would be the most allowed.
        if (contents > end - kChunkOverhead) {
            failure("a chunk trailer at " + std::to_string(end - kTrailerSize) +
                    " claims more bytes than lie before it");
        }
        end -= contents + kChunkOverhead;
        spans.push_front({std::string(reader.id()), end, contents});
    }
    leadingBytes = end;
    return spans;
}

// Reads every chunk through the chunk reader, so that header, contents and
// trailer CRCs are all checked. Returns false when one failed.
bool dumpChunks(korarc::CInputStream& stream, std::string_view indent, std::ostream& out)
{
    std::int64_t leading = 0;
    const std::deque<ChunkSpan> spans = findChunks(stream, leading);
    if (leading != 0) {
        out << indent << leading << " bytes before the first chunk\n";
    }
    std::vector<std::uint8_t> buffer(kBlockSize);
    bool allGood = true;
    for (const ChunkSpan& span : spans) {
        out << indent << span.id << " at " << span.start << ": " << span.length << " content bytes";
        // Errors are caught chunk by chunk, so one bad chunk does not hide the state of those
        // after it. An error in findChunks is not caught here and ends the dump.
        try {
            stream.seek(span.start);
            korarc::CChunkReader reader(stream);
            if (!reader.readHeader()) {
                throw korarc::CError(korarc::ErrorCode::UnexpectedEnd,
                                     "zlenc: chunk header missing.");
            }
            if (reader.contentLength() < 0) {
                out << " (header length unknown)";
            }
            // Uses the length from the trailer, since the header's may be unknown. The contents
            // are read only to have them checked and are then overwritten in the buffer.
            std::int64_t left = span.length;
            while (left > 0) {
                const std::int64_t step = std::min<std::int64_t>(left, kBlockSize);
                reader.read(buffer.data(), step);
                left -= step;
            }
            if (!reader.isEnded()) {
                reader.endChunk();
            }
            out << ", CRCs ok\n";
        } catch (const korarc::CError& error) {
            out << ", FAILED: " << error.message() << '\n';
            allGood = false;
        }
    }
    return allGood;
}

} // namespace

int dumpContainer(const Options& options, ToolIo& io)
{
    const std::string path = requireOne(options, "FILE");
    const korarc::EncryptedFileRegion region = locateContainer(path, options);
    requireCurrentSignature(path, region);
    io.out << "signature \"ZELTFENC\" at " << region.offset << '\n';

    korarc::CWin32MultiPartFileStream file;
    const auto signatureSize = static_cast<std::int64_t>(korarc::kSignatureSize);
    // The signature is not a chunk, so the stream begins behind it. A negative length means that
    // no end is given and must stay -1 instead of having the signature's size subtracted.
    file.setFile(path, true, region.offset + signatureSize,
                 region.length < 0 ? -1 : region.length - signatureSize);
    file.beginPart(-1);
    bool allGood = dumpChunks(file, "", io.out);

    // The payload is opened only if the outer chunks are good, so no password is asked for when
    // the container is already known to be damaged.
    if (options.inner && allGood) {
        const auto container = openContainer(path, region);
        unlockContainer(*container, obtainPassword(options, io, false));
        io.out << "payload of " << container->payload().length() << " bytes:\n";
        allGood = dumpChunks(container->payload(), "  ", io.out);
    }
    return static_cast<int>(allGood ? ToolExit::Success : ToolExit::Damaged);
}

} // namespace zelt::tools::detail
