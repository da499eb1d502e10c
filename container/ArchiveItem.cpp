/*
 * Keeps an archive item's values in memory and converts Windows and POSIX timestamps to and from
 * the archive's nanoseconds since 1900. Items store times exactly as given, so callers convert
 * first. Conversions into archive time clamp at both ends instead of wrapping.
 */
#include "container/ArchiveItem.h"

#include "container/Error.h"

namespace korarc {

namespace {

// 100 ns units from 1601-01-01 to 1900-01-01.
constexpr std::uint64_t kFileTimeOf1900 = 94354848000000000ULL;
// The largest count of 100 ns units whose nanoseconds fit an i64.
constexpr std::uint64_t kLatestFileTimeOffset = 92233720368547758ULL;
// Seconds from 1900-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochSince1900 = 2208988800;
constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

} // namespace

SourceStreamPtr CArchiveItemBase::createStream()
{
    throw CError(ErrorCode::NotSupported, "CArchiveItemBase: createStream not supported.");
}

void CArchiveItemBase::setTimes(std::int64_t creation, std::int64_t lastWrite,
                                std::int64_t lastAccess)
{
    m_creationTime = creation;
    m_lastWriteTime = lastWrite;
    m_lastAccessTime = lastAccess;
}

// Works through the virtual getters, so any implementation can be the source. Only values are
// copied: createStream() on this class still throws afterwards.
void CArchiveItemBase::assign(const CArchiveItemInfo& info)
{
    m_type = info.type();
    m_name = info.name();
    m_size = info.size();
    setTimes(info.creationTime(), info.lastWriteTime(), info.lastAccessTime());
    m_attributes = info.attributes();
}

std::int64_t archiveTimeFromFileTime(std::uint64_t fileTime) noexcept
{
    // The unsigned subtraction below would wrap to a huge offset for earlier times.
    if (fileTime < kFileTimeOf1900) {
        return 0;
    }
    std::uint64_t offset = fileTime - kFileTimeOf1900;
    if (offset > kLatestFileTimeOffset) {
        offset = kLatestFileTimeOffset;
    }
    return static_cast<std::int64_t>(offset * 100);
}

std::int64_t archiveTimeFromUnixTime(std::int64_t seconds, std::uint32_t nanoseconds) noexcept
{
    if (seconds < -kUnixEpochSince1900) {
        return 0;
    }
    constexpr std::int64_t kLatestSeconds = kLatestArchiveTime / kNanosecondsPerSecond;
    // Compare before adding so that no sum can overflow.
    if (seconds > kLatestSeconds - kUnixEpochSince1900) {
        return kLatestArchiveTime;
    }
    const std::int64_t since1900 = seconds + kUnixEpochSince1900;
    // Whole seconds in nanoseconds are dropped, not carried: 1500000000 counts as 500000000.
    const auto nanos = static_cast<std::int64_t>(nanoseconds % kNanosecondsPerSecond);
    const std::int64_t whole = since1900 * kNanosecondsPerSecond;
    // Matters only in the last admitted second, 9223372036 since 1900, where at most 854775800
    // nanoseconds still fit.
    if (whole > kLatestArchiveTime - nanos) {
        return kLatestArchiveTime;
    }
    return whole + nanos;
}

UnixTime unixTimeFromArchiveTime(std::int64_t archiveTime) noexcept
{
    // Clamping first keeps the remainder non-negative for the unsigned cast. An archive time of
    // 1500000000 gives second -2208988799 and 500000000 nanoseconds.
    const std::int64_t since1900 = archiveTime < 0 ? 0 : archiveTime;
    return {since1900 / kNanosecondsPerSecond - kUnixEpochSince1900,
            static_cast<std::uint32_t>(since1900 % kNanosecondsPerSecond)};
}

} // namespace korarc
