/*
 * Strips the package framing from a source stream and delivers the bare payload. read() drives a
 * state machine from header to payload to trailer, and repeats it until a package marked as last
 * is done. The running CRC starts at the header, takes in the payload and is compared in the
 * trailer. readExact() and skipExact() both charge what they consume to the byte limit, which the
 * last package must meet exactly. seek() relies on every earlier package being full: it jumps to a
 * package start and skips forward from there through read().
 */
#include "container/UnpackagingStream.h"

#include "container/ChunkFormat.h"
#include "container/Crc.h"
#include "container/Error.h"
#include "container/PackageWriter.h"

#include <algorithm>
#include <limits>

namespace korarc {

namespace {

// The source takes a 32-bit count per call, so longer transfers are cut into slices of at most
// this size.
constexpr std::int64_t kMaxSlice = std::numeric_limits<std::int32_t>::max();
// Keeps S + header + trailer and k x (S + header + trailer) within i64 for any
// k reachable inside a byte limit.
constexpr std::int64_t kMaxPackageSize = std::int64_t{1} << 62;

[[noreturn]] void fail(ErrorCode code, const char* message)
{
    throw CError(code, message);
}

} // namespace

CUnpackagingStream::CUnpackagingStream(CInputStream& source, std::int64_t packageSize,
                                       std::int32_t headerSize, std::int32_t trailerSize,
                                       std::int64_t byteLimit, bool invert)
    : m_source(&source), m_packageSize(packageSize), m_headerSize(headerSize),
      m_trailerSize(trailerSize), m_invert(invert)
{
    // The geometry comes from a stored header, so it is outside input.
    if (packageSize < 1 || packageSize > kMaxPackageSize || headerSize < 1 ||
        headerSize > kMaxFrameField || trailerSize < 4 || trailerSize > kMaxFrameField) {
        // A header needs at least its type byte, and a trailer at least the four bytes of the CRC.
        fail(ErrorCode::InvalidArgument, "CUnpackagingStream: invalid package geometry.");
    }
    reset(byteLimit);
}

void CUnpackagingStream::reset(std::int64_t byteLimit)
{
    // Any negative limit is stored as -1, meaning no limit. The payload length is then unknown and
    // the stream is not seekable.
    m_byteLimit = byteLimit < 0 ? -1 : byteLimit;
    m_limitLeft = m_byteLimit;
    m_payloadLength = m_byteLimit < 0
                          ? -1
                          : maxPayloadSize(m_byteLimit, m_packageSize, m_headerSize, m_trailerSize);
    // The source must already stand at a package header here; seek() measures its offsets from
    // this point.
    m_start = m_source->position();
    m_position = 0;
    m_state = State::ExpectHeader;
    m_payloadLeft = 0;
    m_crc = 0;
    m_crcCheckable = true;
    m_last = false;
    m_moreParts = false;
}

bool CUnpackagingStream::isSeekable()
{
    return m_payloadLength >= 0 && m_source->isSeekable();
}

// Every source read goes through here or skipExact(): both stay inside the byte
// limit and treat a source that stops early as the end of the packaged data.
void CUnpackagingStream::readExact(void* buffer, std::int64_t n)
{
    // Takes what the limit allows before reporting a shortfall, so m_limitLeft matches the bytes
    // consumed even when this throws.
    const std::int64_t allowed = m_limitLeft < 0 ? n : std::min(n, m_limitLeft);
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < allowed) {
        const auto slice = static_cast<std::int32_t>(std::min(allowed - done, kMaxSlice));
        const std::int32_t got = m_source->read(out + done, slice);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    if (m_limitLeft >= 0) {
        m_limitLeft -= done;
    }
    if (done < n) {
        fail(ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream.");
    }
}

void CUnpackagingStream::skipExact(std::int64_t n)
{
    const std::int64_t allowed = m_limitLeft < 0 ? n : std::min(n, m_limitLeft);
    std::int64_t done = 0;
    while (done < allowed) {
        const auto slice = static_cast<std::int32_t>(std::min(allowed - done, kMaxSlice));
        const std::int32_t got = m_source->skip(slice);
        if (got <= 0) {
            break;
        }
        done += got;
    }
    if (m_limitLeft >= 0) {
        m_limitLeft -= done;
    }
    if (done < n) {
        fail(ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream.");
    }
}

// See docs/format.md, "Packages".
void CUnpackagingStream::readPackageHeader()
{
    readExact(m_frame.data(), m_headerSize);
    m_crc = crc32Update(0, m_frame.data(), static_cast<std::size_t>(m_headerSize));
    m_crcCheckable = true;
    const std::uint8_t type = m_frame[0];
    // With bit 0 clear the package is full: it has no length field and holds exactly m_packageSize
    // bytes. Bit 1 is looked at only in a last package.
    if ((type & 0x01U) == 0) {
        m_last = false;
        m_payloadLeft = m_packageSize;
        m_state = State::InPayload;
        return;
    }
    m_last = true;
    m_moreParts = (type & 0x02U) != 0;
    std::array<std::uint8_t, kLastPackageLengthSize> lengthField{};
    readExact(lengthField.data(), lengthField.size());
    // The length field is covered by the CRC too, so it has to be added before any payload.
    m_crc = crc32Update(m_crc, lengthField.data(), lengthField.size());
    const std::int64_t length = getI64(lengthField.data());
    // A last package never holds more than S bytes; a larger length would also
    // break the package arithmetic of seek() and length().
    if (length < 0 || length > m_packageSize) {
        fail(ErrorCode::Corrupt, "CUnpackagingStream: last package has invalid size.");
    }
    // Under a limit, the last payload and its trailer must use up all that is left: with 150 bytes
    // left and a trailer of 20, only a length of 130 passes.
    if (m_limitLeft >= 0) {
        if (length > m_limitLeft - m_trailerSize) {
            fail(ErrorCode::Corrupt, "CUnpackagingStream: last package has invalid size.");
        }
        if (length < m_limitLeft - m_trailerSize) {
            fail(ErrorCode::Corrupt, "CUnpackagingStream: last package ends too early.");
        }
    }
    m_payloadLeft = length;
    m_state = State::InPayload;
}

void CUnpackagingStream::readPackageTrailer()
{
    // This overwrites the header in m_frame, which is already counted in m_crc. The whole trailer
    // is consumed, so the source then stands at the next header.
    readExact(m_frame.data(), m_trailerSize);
    if (m_crcCheckable && getU32(m_frame.data()) != m_crc) {
        fail(ErrorCode::Corrupt, "CUnpackagingStream: CRC error.");
    }
    m_state = m_last ? State::Finished : State::ExpectHeader;
}

std::int32_t CUnpackagingStream::read(void* buffer, std::int32_t n)
{
    if (n <= 0) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t delivered = 0;
    while (m_state != State::Finished) {
        if (m_state == State::ExpectHeader) {
            if (delivered >= n) {
                break;
            }
            readPackageHeader();
        }
        if (m_state == State::InPayload) {
            const auto count =
                static_cast<std::int32_t>(std::min<std::int64_t>(n - delivered, m_payloadLeft));
            if (count > 0) {
                if (out != nullptr) {
                    readExact(out + delivered, count);
                    if (m_crcCheckable) {
                        m_crc =
                            crc32Update(m_crc, out + delivered, static_cast<std::size_t>(count));
                    }
                } else {
                    // A null buffer means skip. The CRC never sees these bytes, so the check is
                    // off for this package until the next header turns it on again.
                    skipExact(count);
                    m_crcCheckable = false;
                }
                delivered += count;
                m_payloadLeft -= count;
                m_position += count;
            }
            // Payload is left only when the caller's request is met; the next read() resumes in
            // this state. An empty last package falls through to its trailer.
            if (m_payloadLeft > 0) {
                break;
            }
            m_state = State::ExpectCrc;
        }
        // The CRC is checked as soon as a package's payload is used up, so that
        // the end of the stream shows in isEndOfPart() without another read.
        readPackageTrailer();
        if (delivered >= n) {
            break;
        }
    }
    return delivered;
}

void CUnpackagingStream::seek(std::int64_t position)
{
    if (!isSeekable()) {
        fail(ErrorCode::NotSupported, "CUnpackagingStream: Seek is not supported");
    }
    if (position < 0 || position > m_payloadLength) {
        fail(ErrorCode::InvalidArgument, "CUnpackagingStream: invalid seek position.");
    }
    std::int64_t package = position / m_packageSize;
    // The end of a payload that fills its last package lies inside that package.
    if (position == m_payloadLength && position % m_packageSize == 0 && package > 0) {
        --package;
    }
    // With packages of 100 bytes, a header of 5 and a trailer of 10, position 250 lies in package
    // 2. That starts 2 x 115 = 230 bytes after m_start, and the loop below skips 50 payload bytes.
    const std::int64_t offset = package * (m_packageSize + m_headerSize + m_trailerSize);
    m_source->seek(m_start + offset);
    // The remaining limit must follow the jump, or the exact length check of the last package
    // would fail.
    m_limitLeft = m_byteLimit < 0 ? -1 : m_byteLimit - offset;
    m_state = State::ExpectHeader;
    m_payloadLeft = 0;
    m_crc = 0;
    m_crcCheckable = true;
    m_last = false;
    m_moreParts = false;
    m_position = package * m_packageSize;
    // Skipping through read() parses the header again and restores the state. If the target is
    // where a package's payload ends, its trailer is consumed as well, so seeking to the end of a
    // non-empty payload finishes the stream when that package is marked as last.
    while (m_position < position) {
        const auto step = static_cast<std::int32_t>(std::min(position - m_position, kMaxSlice));
        if (read(nullptr, step) <= 0) {
            fail(ErrorCode::UnexpectedEnd, "CUnpackagingStream: unexpected end of stream.");
        }
    }
}

} // namespace korarc
