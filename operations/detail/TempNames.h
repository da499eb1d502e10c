#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace zelt::detail {

// Which failures of one attempt move the search to the next name.
enum class TempNameRetry
{
    OnAnyFailure,   // temporary folders: any failure
    OnlyWhenExists, // temporary files: only a name that is taken
};

// The name of attempt `attempt` (0 to 999): `prefix` and start + attempt as an
// unsigned 32-bit number in upper-case hexadecimal without leading zeros
// (wrapping past 0xFFFFFFFF).
std::string tempName(std::string_view prefix, std::uint32_t start, std::uint32_t attempt);

// Tries `create` on folder/tempName(prefix, start, k) for k = 0 to 999 and
// returns the first path it created (an empty error code). Empty when every
// attempt failed or a failure that `retry` does not allow ended the search.
std::string makeTempPath(const std::string& folder, std::string_view prefix, std::uint32_t start,
                         TempNameRetry retry,
                         const std::function<std::error_code(const std::string& path)>& create);

inline constexpr std::uint32_t kTempNameAttempts = 1000;

} // namespace zelt::detail
