#pragma once

#include "container/InputStream.h"

#include <array>
#include <cstdint>

namespace korarc {

// Reads a packaged stream (see docs/format.md, "Packages") from a source
// stream and yields its payload, checking each package's CRC as the package
// ends. Memory is fixed: payload bytes go straight from the source into the
// caller's buffer.
//
// The source is not owned and must outlive this stream. Errors (CError):
//   ErrorCode::UnexpectedEnd "CUnpackagingStream: unexpected end of stream." when the source (or
//          the byte limit) ends inside the packaged data;
//   ErrorCode::Corrupt "CUnpackagingStream: last package has invalid size." for a last
//          package whose length is negative, above S, or beyond the limit;
//   ErrorCode::Corrupt "CUnpackagingStream: last package ends too early." when a last
//          package ends before the byte limit;
//   ErrorCode::Corrupt "CUnpackagingStream: CRC error." for a package read into buffers
//          whose CRC does not match (bytes skipped with a null buffer, or after
//          a seek, leave that package's CRC unchecked);
//   ErrorCode::NotSupported / ErrorCode::InvalidArgument from seek(), ErrorCode::InvalidArgument
//   "CUnpackagingStream: invalid package
//          geometry." from the constructor.
class CUnpackagingStream final : public CInputStream
{
public:
    // packageSize is S (at least 1), headerSize the bytes before a package's
    // payload (at least 1; the first is the type), trailerSize the bytes after
    // it (at least 4; the first four are the CRC); both at most kMaxFrameField.
    // The system writes 1 and 4. byteLimit is the size of the packaged data in
    // the source (-1 when not known); invert flips continuationFlag().
    CUnpackagingStream(CInputStream& source, std::int64_t packageSize, std::int32_t headerSize,
                       std::int32_t trailerSize, std::int64_t byteLimit, bool invert);
    CUnpackagingStream(const CUnpackagingStream&) = delete;
    CUnpackagingStream& operator=(const CUnpackagingStream&) = delete;

    // Starts over at the source's current position with a new byte limit. The
    // payload length is derived from the limit (-1 when the limit is unknown).
    void reset(std::int64_t byteLimit);

    std::int32_t read(void* buffer, std::int32_t n) override;
    // The last package has been consumed, its CRC included.
    bool isEndOfPart() override { return m_state == State::Finished; }
    std::int64_t length() override { return m_payloadLength; }
    std::int64_t position() override { return m_position; }
    // The source can seek and the payload length is known.
    bool isSeekable() override;
    // Seeks the source to the package holding `position` and skips forward in
    // it. ErrorCode::NotSupported "CUnpackagingStream: Seek is not supported" when not seekable,
    // ErrorCode::InvalidArgument "CUnpackagingStream: invalid seek position." outside 0..length().
    void seek(std::int64_t position) override;

    // Bit 1 of the last package's type (the packaged stream continues in the
    // next part), flipped when the stream was built with invert. Meaningful
    // once isEndOfPart().
    bool continuationFlag() const noexcept { return m_moreParts != m_invert; }

    static constexpr std::int32_t kMaxFrameField = 64;

private:
    enum class State
    {
        ExpectHeader = 1,
        InPayload = 2,
        ExpectCrc = 3,
        Finished = 4,
    };

    void readExact(void* buffer, std::int64_t n);
    void skipExact(std::int64_t n);
    void readPackageHeader();
    void readPackageTrailer();

    CInputStream* m_source;
    std::int64_t m_packageSize;
    std::int32_t m_headerSize;
    std::int32_t m_trailerSize;
    std::array<std::uint8_t, kMaxFrameField> m_frame{};
    std::int64_t m_byteLimit = -1;
    std::int64_t m_limitLeft = -1;
    std::int64_t m_payloadLength = -1;
    std::int64_t m_start = 0;
    std::int64_t m_position = 0;
    State m_state = State::ExpectHeader;
    std::int64_t m_payloadLeft = 0;
    std::uint32_t m_crc = 0;
    bool m_crcCheckable = true;
    bool m_last = false;
    bool m_moreParts = false;
    bool m_invert;
};

} // namespace korarc
