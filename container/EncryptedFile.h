#pragma once

#include "container/InputStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The outer layout of an encrypted file (see docs/format.md, "Encrypted
// file"): an 8-byte signature followed by the container, either as a file of
// its own or appended to a host file and closed by a count of the appended
// bytes.

namespace korarc {

inline constexpr std::size_t kSignatureSize = 8;
// "ZELTFENC", no terminator.
inline constexpr std::array<std::uint8_t, kSignatureSize> kFileSignature = {'Z', 'E', 'L', 'T',
                                                                            'F', 'E', 'N', 'C'};
// The signature of the older format that only the legacy decrypter reads.
inline constexpr std::array<std::uint8_t, kSignatureSize> kLegacyFileSignature = {
    0xD6, 0x41, 0xDC, 0x53, 0x8F, 0x2A, 0x1E, 0x55};
// The u64 count that closes the embedded form.
inline constexpr std::size_t kEmbeddedCountSize = 8;

// What 8 bytes at the start of a container region say about the file. The
// values are the ones the file-format detection reports.
enum class SignatureKind
{
    Plain = 0,   // fewer than 8 bytes, or any other value
    Legacy = 1,  // the legacy signature
    Current = 2, // "ZELTFENC"
};

// Classifies the first 8 bytes of `bytes`; fewer than 8 bytes are plain.
SignatureKind classifySignature(std::span<const std::uint8_t> bytes) noexcept;

// Where an embedded container lies inside its host file.
struct EmbeddedContainerRegion
{
    std::int64_t signatureOffset = 0; // start of the appended data
    std::int64_t containerOffset = 0; // signatureOffset + 8
    std::int64_t containerLength = 0; // bytes of the container, without the count
};

// The region described by the count at the end of a host file of fileSize
// bytes: the appended data starts at fileSize - 8 - count and holds the
// signature and count - 8 container bytes. Every value is checked against the
// file size; a count or size that cannot describe such a region raises CError
// ErrorCode::Corrupt ("CEmbeddedContainer: ...").
EmbeddedContainerRegion embeddedContainerRegion(std::int64_t fileSize, std::uint64_t count);

// Reads the count at the end of `file` (a seekable stream over the whole host
// file whose length is known), computes the region and checks that the
// signature "ZELTFENC" stands at its start. Leaves the stream positioned at
// the container's first byte. Raises CError ErrorCode::Corrupt ("CEmbeddedContainer: ...")
// for a bad count or a missing signature, ErrorCode::NotSupported for a stream that cannot
// seek or does not know its length; errors of the stream propagate.
EmbeddedContainerRegion findEmbeddedContainer(CInputStream& file);

// The writer's side of the embedded form. The caller appends signature(), then
// the container's bytes, telling addContainerBytes() how many it wrote, and
// finally countField(), which says how far back the appended data starts:
//   CEmbeddedContainerWriter writer(hostSize);
//   write(writer.signature()); ...; writer.addContainerBytes(n); ...;
//   write(writer.countField());
// Raises CError ErrorCode::InvalidArgument ("CEmbeddedContainer: ...") for a negative host size or
// a region beyond the i64 range. Not thread-safe.
class CEmbeddedContainerWriter
{
public:
    // hostSize: the host file's length, where the appended data starts.
    explicit CEmbeddedContainerWriter(std::int64_t hostSize);

    std::span<const std::uint8_t> signature() const noexcept { return kFileSignature; }
    void addContainerBytes(std::int64_t n);
    // Little-endian 8 + container bytes: the signature counts, the field not.
    std::array<std::uint8_t, kEmbeddedCountSize> countField() const noexcept;

    std::int64_t signatureOffset() const noexcept { return m_start; }
    std::int64_t containerBytes() const noexcept { return m_containerBytes; }
    // The region a reader will find once countField() is written.
    EmbeddedContainerRegion region() const noexcept;

private:
    std::int64_t m_start;
    std::int64_t m_containerBytes = 0;
};

} // namespace korarc
