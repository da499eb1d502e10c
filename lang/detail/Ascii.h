#pragma once

namespace zelt::detail {

// ASCII-only character tests for language ids and file names, independent of
// the C locale: ids and names are compared the same way on every machine.

constexpr bool isAsciiAlpha(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isAsciiAlnum(char c) noexcept
{
    return isAsciiAlpha(c) || (c >= '0' && c <= '9');
}

constexpr char toAsciiLower(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace zelt::detail
