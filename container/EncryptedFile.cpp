/*
 * Computes and checks the outer layout around a container. Reading works backwards:
 * findEmbeddedContainer() takes the count from the last 8 bytes, embeddedContainerRegion() turns
 * it into offsets from the file size alone, and the signature at the computed start confirms the
 * result. CEmbeddedContainerWriter does the same arithmetic forwards from the host's size and a
 * running total, so its count is final only after the last addContainerBytes().
 */
#include "container/EncryptedFile.h"

#include "container/ChunkFormat.h"
#include "container/Error.h"

#include <algorithm>
#include <limits>

namespace korarc {

namespace {

// Signed forms of the sizes, so that arithmetic with the std::int64_t offsets is not converted to
// unsigned.
constexpr auto kSignature = static_cast<std::int64_t>(kSignatureSize);
constexpr auto kCount = static_cast<std::int64_t>(kEmbeddedCountSize);
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void fail(ErrorCode code, const char* message)
{
    throw CError(code, message);
}

// Reads exactly n bytes or reports how many there were.
std::int64_t readUpTo(CInputStream& stream, std::uint8_t* buffer, std::int32_t n)
{
    std::int32_t done = 0;
    while (done < n) {
        const std::int32_t got = stream.read(buffer + done, n - done);
        // A read may return fewer bytes than asked, hence the loop; zero or less ends it, and the
        // caller sees a total below n.
        if (got <= 0) {
            break;
        }
        done += got;
    }
    return done;
}

} // namespace

SignatureKind classifySignature(std::span<const std::uint8_t> bytes) noexcept
{
    // Must come first: taking first(8) of a shorter span is undefined.
    if (bytes.size() < kSignatureSize) {
        return SignatureKind::Plain;
    }
    const auto head = bytes.first(kSignatureSize);
    if (std::equal(head.begin(), head.end(), kFileSignature.begin())) {
        return SignatureKind::Current;
    }
    if (std::equal(head.begin(), head.end(), kLegacyFileSignature.begin())) {
        return SignatureKind::Legacy;
    }
    return SignatureKind::Plain;
}

EmbeddedContainerRegion embeddedContainerRegion(std::int64_t fileSize, std::uint64_t count)
{
    if (fileSize < kSignature + kCount) {
        fail(ErrorCode::Corrupt, "CEmbeddedContainer: file too short for an embedded container.");
    }
    // The count covers the signature, so it is at least 8; and the region it
    // describes must start inside the file.
    if (count < kSignatureSize) {
        fail(ErrorCode::Corrupt, "CEmbeddedContainer: region size below the signature size.");
    }
    // Compared unsigned, so a count above the i64 range is rejected here instead of turning
    // negative in the casts below. For a file of 100 bytes, counts from 8 to 92 pass.
    if (count > static_cast<std::uint64_t>(fileSize - kCount)) {
        fail(ErrorCode::Corrupt, "CEmbeddedContainer: region size exceeds the file size.");
    }
    EmbeddedContainerRegion region;
    // Example: size 1000 and count 108 give signatureOffset 1000 - 8 - 108 = 884, containerOffset
    // 892 and containerLength 100, which ends at 992, where the count begins.
    region.signatureOffset = fileSize - kCount - static_cast<std::int64_t>(count);
    region.containerOffset = region.signatureOffset + kSignature;
    region.containerLength = static_cast<std::int64_t>(count) - kSignature;
    return region;
}

EmbeddedContainerRegion findEmbeddedContainer(CInputStream& file)
{
    const std::int64_t fileSize = file.length();
    if (fileSize < 0 || !file.isSeekable()) {
        fail(ErrorCode::NotSupported,
             "CEmbeddedContainer: the file must be seekable and of known length.");
    }
    // Checked before the seek as well, which would get a negative offset for a file under 8 bytes.
    if (fileSize < kSignature + kCount) {
        fail(ErrorCode::Corrupt, "CEmbeddedContainer: file too short for an embedded container.");
    }
    std::array<std::uint8_t, kEmbeddedCountSize> countBytes{};
    file.seek(fileSize - kCount);
    if (readUpTo(file, countBytes.data(), kCount) != kCount) {
        fail(ErrorCode::Corrupt, "CEmbeddedContainer: file too short for an embedded container.");
    }
    const EmbeddedContainerRegion region =
        embeddedContainerRegion(fileSize, getU64(countBytes.data()));
    std::array<std::uint8_t, kSignatureSize> signature{};
    file.seek(region.signatureOffset);
    // Reading exactly 8 bytes also leaves the stream at containerOffset, so no second seek is
    // needed.
    if (readUpTo(file, signature.data(), kSignature) != kSignature ||
        classifySignature(signature) != SignatureKind::Current) {
        fail(ErrorCode::Corrupt, "CEmbeddedContainer: signature not found at the region's start.");
    }
    return region;
}

CEmbeddedContainerWriter::CEmbeddedContainerWriter(std::int64_t hostSize) : m_start(hostSize)
{
    // Leaves room for the signature and the count, so the limit computed in addContainerBytes()
    // starts out non-negative.
    if (hostSize < 0 || hostSize > kMaxI64 - kSignature - kCount) {
        fail(ErrorCode::InvalidArgument, "CEmbeddedContainer: invalid host file size.");
    }
}

void CEmbeddedContainerWriter::addContainerBytes(std::int64_t n)
{
    // Written as a subtraction from the maximum because adding n first could overflow.
    if (n < 0 || n > kMaxI64 - kSignature - kCount - m_start - m_containerBytes) {
        fail(ErrorCode::InvalidArgument, "CEmbeddedContainer: container too large.");
    }
    m_containerBytes += n;
}

std::array<std::uint8_t, kEmbeddedCountSize> CEmbeddedContainerWriter::countField() const noexcept
{
    std::array<std::uint8_t, kEmbeddedCountSize> field{};
    // For 100 container bytes the field holds 108.
    putU64(field.data(), static_cast<std::uint64_t>(kSignature + m_containerBytes));
    return field;
}

EmbeddedContainerRegion CEmbeddedContainerWriter::region() const noexcept
{
    return {m_start, m_start + kSignature, m_containerBytes};
}

} // namespace korarc
