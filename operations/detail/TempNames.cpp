/*
 * Finds a free temporary path by counting up from a start number and letting the caller's function
 * try to create each candidate.
 */
#include "operations/detail/TempNames.h"

#include <cstdio>

namespace zelt::detail {

std::string tempName(std::string_view prefix, std::uint32_t start, std::uint32_t attempt)
{
    // Eight digits and the terminating zero; start 0xFFFFFFFE with attempt 3 wraps to "1".
    char digits[9];
    // The sum wraps at 32 bits, so the names stay eight hex digits at most.
    std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(start + attempt));
    return std::string(prefix) + digits;
}

std::string makeTempPath(const std::string& folder, std::string_view prefix, std::uint32_t start,
                         TempNameRetry retry,
                         const std::function<std::error_code(const std::string& path)>& create)
{
    // Avoids a doubled slash when the folder already ends in one.
    const std::string stem = folder.ends_with('/') ? folder : folder + '/';
    for (std::uint32_t attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        const std::string path = stem + tempName(prefix, start, attempt);
        const std::error_code error = create(path);
        if (!error) {
            return path;
        }
        // A missing folder, for example, would fail for each name alike.
        if (retry == TempNameRetry::OnlyWhenExists && error != std::errc::file_exists) {
            break;
        }
    }
    return {};
}

} // namespace zelt::detail
