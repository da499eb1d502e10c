#pragma once

#include "container/ByteBuffer.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Data packages (see docs/format.md, "Packages"): long streams inside chunks
// are cut into packages of S payload bytes, each with its own CRC, so that
// damage is found close to where it is. Every stream ends with exactly one last
// package, which carries its payload length (0..S).

namespace korarc {

// The geometry this system writes: a 1-byte type, a 4-byte CRC, and the i64
// payload length that only the last package has.
inline constexpr std::int64_t kPackageHeaderSize = 1;
inline constexpr std::int64_t kPackageTrailerSize = 4;
inline constexpr std::int64_t kLastPackageLengthSize = 8;
// Package types: bit 0 marks the last package, bit 1 (with bit 0) says that the
// packaged stream continues in the next part.
inline constexpr std::uint8_t kFullPackage = 0x00;
inline constexpr std::uint8_t kLastPackage = 0x01;
inline constexpr std::uint8_t kLastPackageOfPart = 0x03;

// Packaged size of payloadSize bytes in packages of packageSize:
// (header + trailer) x max(1, ceil(L / S)) + L + 8. Returns -1 for a negative
// payload, a package size below 1, or a result beyond the i64 range.
std::int64_t packagedSize(std::int64_t payloadSize, std::int64_t packageSize,
                          std::int64_t headerSize = kPackageHeaderSize,
                          std::int64_t trailerSize = kPackageTrailerSize) noexcept;

// The largest payload whose packaged form fits in packagedBytes: with
// k = floor((T - 8) / (S + h + t)) and r = T - 8 - k (S + h + t), it is k S
// plus r - (h + t) when r exceeds h + t. For a well-formed packaged stream of
// exactly T bytes this is its payload length. 0 below one empty package; -1 for
// a negative T or a package size below 1.
std::int64_t maxPayloadSize(std::int64_t packagedBytes, std::int64_t packageSize,
                            std::int64_t headerSize = kPackageHeaderSize,
                            std::int64_t trailerSize = kPackageTrailerSize) noexcept;

// How commit() ends a package.
enum class PackageEnd
{
    None = 0,        // more payload follows; the package is finished once full
    EndOfStream = 1, // last package of the stream (type 0x01)
    EndOfPart = 2,   // last package of this part, the stream continues (type 0x03)
};

// Assembles one package at a time in a fixed buffer of S + 13 bytes, so that
// memory does not depend on the stream's length. The caller copies payload into
// freeSpace(), commits it, and writes out finishedPackage() once there is one.
//
// The last package is the one committed with an end: a payload of exactly S
// bytes committed together with EndOfStream is one last package of S bytes.
// Committing S bytes without an end finishes a full package; a later end then
// produces an (equally valid) empty last package.
class CPackageWriter
{
public:
    // packageSize must be at least 1 and small enough to allocate (ErrorCode::InvalidArgument
    // "CPackageWriter: invalid package size." otherwise).
    explicit CPackageWriter(std::int64_t packageSize);
    CPackageWriter(const CPackageWriter&) = delete;
    CPackageWriter& operator=(const CPackageWriter&) = delete;

    // Drops any package being assembled.
    void reset() noexcept;

    // Where the next payload bytes go (a finished package is discarded first).
    // Never empty once a package was discarded; valid until the next call.
    std::span<std::uint8_t> freeSpace() noexcept;

    // Records n more payload bytes written into freeSpace() (n must not exceed
    // its size). Finishes the package when it is full or `end` is not None.
    void commit(std::size_t n, PackageEnd end = PackageEnd::None) noexcept;

    // The finished package (type, [length,] payload, CRC), or an empty span.
    std::span<const std::uint8_t> finishedPackage() const noexcept;
    bool hasFinishedPackage() const noexcept { return m_complete; }
    // The finished package was a last one.
    bool isLast() const noexcept { return m_complete && m_last; }

    std::int64_t packageSize() const noexcept { return m_packageSize; }

private:
    // Payload starts here so that a last package (type + i64 length) and a full
    // one (type only, written at byte 8) both sit in the buffer contiguously.
    static constexpr std::size_t kPayloadOffset = 9;

    std::int64_t m_packageSize;
    CByteBuffer m_buffer;
    std::size_t m_filled = 0;
    bool m_complete = false;
    bool m_last = false;
    bool m_moreParts = false;
    std::size_t m_packageStart = 0;
    std::size_t m_packageBytes = 0;
};

} // namespace korarc
