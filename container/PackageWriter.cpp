/*
 * Computes how large a stream becomes when cut into CRC-protected packages, inverts that
 * calculation, and builds the packages one at a time in a single reused buffer. Payload is written
 * in place through freeSpace(), and commit() counts it and, once the package is full or an end is
 * given, adds type, length and CRC around it without moving it. The finished package must be
 * written out before freeSpace() is called again, since that call discards it.
 */
#include "container/PackageWriter.h"

#include "container/ChunkFormat.h"
#include "container/Crc.h"
#include "container/Error.h"

#include <cassert>
#include <limits>

namespace korarc {

namespace {

// Far above any package size in use (65536) and far below what would make the
// buffer size or the package arithmetic overflow.
constexpr std::int64_t kMaxWriterPackageSize = std::int64_t{1} << 30;

} // namespace

std::int64_t packagedSize(std::int64_t payloadSize, std::int64_t packageSize,
                          std::int64_t headerSize, std::int64_t trailerSize) noexcept
{
    if (payloadSize < 0 || packageSize < 1 || headerSize < 0 || trailerSize < 0) {
        return -1;
    }
    // Rounds up without forming payloadSize + packageSize, which could overflow. An empty payload
    // still needs one package. With S = 65536, 65537 bytes give 65536 / 65536 + 1 = 2 frames,
    // hence 2 * 5 + 65537 + 8 = 65555 bytes.
    const std::int64_t frames = payloadSize == 0 ? 1 : (payloadSize - 1) / packageSize + 1;
    std::int64_t size = 0;
    if (__builtin_mul_overflow(frames, headerSize + trailerSize, &size) ||
        __builtin_add_overflow(size, payloadSize, &size) ||
        __builtin_add_overflow(size, kLastPackageLengthSize, &size)) {
        return -1;
    }
    return size;
}

std::int64_t maxPayloadSize(std::int64_t packagedBytes, std::int64_t packageSize,
                            std::int64_t headerSize, std::int64_t trailerSize) noexcept
{
    // The last test keeps packageSize + frame below from overflowing.
    if (packagedBytes < 0 || packageSize < 1 || headerSize < 0 || trailerSize < 0 ||
        packageSize > std::numeric_limits<std::int64_t>::max() - headerSize - trailerSize) {
        return -1;
    }
    const std::int64_t frame = headerSize + trailerSize;
    const std::int64_t body = packagedBytes - kLastPackageLengthSize;
    if (body <= frame) {
        return 0;
    }
    const std::int64_t fullPackages = body / (packageSize + frame);
    // What is left after the full packages counts only beyond its own header and trailer: for
    // 65555 bytes and S = 65536, body is 65547, one package takes 65541, and the remaining 6 bytes
    // hold 1 of payload.
    const std::int64_t rest = body - fullPackages * (packageSize + frame);
    // fullPackages * packageSize <= body, so neither term can overflow.
    return fullPackages * packageSize + (rest > frame ? rest - frame : 0);
}

CPackageWriter::CPackageWriter(std::int64_t packageSize) : m_packageSize(packageSize)
{
    if (packageSize < 1 || packageSize > kMaxWriterPackageSize) {
        throw CError(ErrorCode::InvalidArgument, "CPackageWriter: invalid package size.");
    }
    m_buffer = CByteBuffer(static_cast<std::size_t>(packageSize) + kPayloadOffset +
                           static_cast<std::size_t>(kPackageTrailerSize));
}

void CPackageWriter::reset() noexcept
{
    m_filled = 0;
    m_complete = false;
    m_last = false;
    m_moreParts = false;
    m_packageStart = 0;
    m_packageBytes = 0;
}

std::span<std::uint8_t> CPackageWriter::freeSpace() noexcept
{
    // Resetting here rather than in commit() keeps the finished package readable until the caller
    // wants room for the next one.
    if (m_complete) {
        reset();
    }
    const auto capacity = static_cast<std::size_t>(m_packageSize);
    return {m_buffer.data() + kPayloadOffset + m_filled, capacity - m_filled};
}

// See docs/format.md, "Packages".
void CPackageWriter::commit(std::size_t n, PackageEnd end) noexcept
{
    assert(!m_complete);
    const auto capacity = static_cast<std::size_t>(m_packageSize);
    assert(n <= capacity - m_filled);
    m_filled += n;
    if (m_filled < capacity && end == PackageEnd::None) {
        return;
    }
    // An end takes precedence over a full buffer, so S bytes committed with an end become a last
    // package.
    if (end != PackageEnd::None) {
        m_last = true;
        m_moreParts = end == PackageEnd::EndOfPart;
        m_buffer[0] = m_moreParts ? kLastPackageOfPart : kLastPackage;
        putU64(m_buffer.data() + 1, static_cast<std::uint64_t>(m_filled));
        m_packageStart = 0;
    } else {
        m_buffer[kPayloadOffset - 1] = kFullPackage;
        m_packageStart = kPayloadOffset - 1;
    }
    // The CRC covers type, length if present, and payload, so it has to come after those are
    // written.
    const std::size_t crcOffset = kPayloadOffset + m_filled;
    putU32(m_buffer.data() + crcOffset,
           crc32Update(0, m_buffer.data() + m_packageStart, crcOffset - m_packageStart));
    m_packageBytes = crcOffset + static_cast<std::size_t>(kPackageTrailerSize) - m_packageStart;
    m_complete = true;
}

std::span<const std::uint8_t> CPackageWriter::finishedPackage() const noexcept
{
    if (!m_complete) {
        return {};
    }
    return {m_buffer.data() + m_packageStart, m_packageBytes};
}

} // namespace korarc
