#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace zelt {
namespace {

struct FoldingEntry
{
    char32_t from;
    char32_t to;
};

// Generated at build time from CaseFolding.txt (statuses C and S), sorted by
// `from`; see cmake/GenerateCaseFolding.cmake.
constexpr FoldingEntry kFoldings[] = {
#include "CaseFoldingTable.inc"
};
static_assert(std::is_sorted(std::begin(kFoldings), std::end(kFoldings),
                             [](const FoldingEntry& a, const FoldingEntry& b) {
                                 return a.from < b.from;
                             }));

constexpr char32_t kHighSurrogateFirst = 0xD800;
constexpr char32_t kLowSurrogateFirst = 0xDC00;
constexpr char32_t kSurrogateEnd = 0xE000;

unsigned char byteAt(std::string_view text, std::size_t index)
{
    return static_cast<unsigned char>(text[index]);
}

std::size_t utf8LengthOfCodePoint(char32_t codePoint)
{
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

// Writes `codePoint` at `out` and returns the bytes written.
std::size_t encodeUtf8(char32_t codePoint, char* out)
{
    const std::size_t length = utf8LengthOfCodePoint(codePoint);
    if (length == 1) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    static constexpr std::array<unsigned char, 5> kLeadMarks{0, 0, 0xC0, 0xE0, 0xF0};
    for (std::size_t i = length - 1; i > 0; --i) {
        out[i] = static_cast<char>(0x80 | (codePoint & 0x3F));
        codePoint >>= 6;
    }
    out[0] = static_cast<char>(kLeadMarks[length] | codePoint);
    return length;
}

// Calls visit(unit) for each UTF-16 code unit that `utf8` converts to.
template <class Visit> void forEachUtf16Unit(std::string_view utf8, Visit visit)
{
    for (std::size_t index = 0; index < utf8.size();) {
        const Utf8Character character = decodeUtf8(utf8, index);
        index += character.length;
        if (character.codePoint < 0x10000) {
            visit(static_cast<char16_t>(character.codePoint));
        } else {
            const char32_t offset = character.codePoint - 0x10000;
            visit(static_cast<char16_t>(kHighSurrogateFirst + (offset >> 10)));
            visit(static_cast<char16_t>(kLowSurrogateFirst + (offset & 0x3FF)));
        }
    }
}

// Calls visit(codePoint) for each code point of `utf16`, an unpaired surrogate
// being U+FFFD.
template <class Visit> void forEachCodePoint(std::u16string_view utf16, Visit visit)
{
    for (std::size_t index = 0; index < utf16.size(); ++index) {
        const char32_t unit = utf16[index];
        if (unit < kHighSurrogateFirst || unit >= kSurrogateEnd) {
            visit(unit);
        } else if (unit < kLowSurrogateFirst && index + 1 < utf16.size() &&
                   utf16[index + 1] >= kLowSurrogateFirst && utf16[index + 1] < kSurrogateEnd) {
            const char32_t low = utf16[++index];
            visit(0x10000 + ((unit - kHighSurrogateFirst) << 10) + (low - kLowSurrogateFirst));
        } else {
            visit(kReplacementCharacter);
        }
    }
}

} // namespace

Utf8Character decodeUtf8(std::string_view text, std::size_t index) noexcept
{
    assert(index < text.size());
    const unsigned char lead = byteAt(text, index);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    // The range of the first trail byte depends on the lead: it is what rules
    // out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF
    // (F4). Later trail bytes are always 80..BF.
    std::size_t length = 0;
    char32_t codePoint = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return {kReplacementCharacter, 1, false};
    }
    for (std::size_t used = 1; used < length; ++used) {
        if (index + used >= text.size()) {
            return {kReplacementCharacter, used, false};
        }
        const unsigned char trail = byteAt(text, index + used);
        if (trail < low || trail > high) {
            return {kReplacementCharacter, used, false};
        }
        codePoint = (codePoint << 6) | (trail & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {codePoint, length, true};
}

bool isValidUtf8(std::string_view text) noexcept
{
    for (std::size_t index = 0; index < text.size();) {
        const Utf8Character character = decodeUtf8(text, index);
        if (!character.valid) {
            return false;
        }
        index += character.length;
    }
    return true;
}

std::size_t utf16LengthOf(std::string_view utf8) noexcept
{
    std::size_t units = 0;
    forEachUtf16Unit(utf8, [&units](char16_t) { ++units; });
    return units;
}

void convertUtf8ToUtf16(std::string_view utf8, std::span<char16_t> out) noexcept
{
    std::size_t written = 0;
    forEachUtf16Unit(utf8, [&](char16_t unit) {
        assert(written < out.size());
        out[written++] = unit;
    });
    assert(written == out.size());
}

std::size_t utf8LengthOf(std::u16string_view utf16) noexcept
{
    std::size_t bytes = 0;
    forEachCodePoint(utf16,
                     [&bytes](char32_t codePoint) { bytes += utf8LengthOfCodePoint(codePoint); });
    return bytes;
}

void convertUtf16ToUtf8(std::u16string_view utf16, std::span<char> out) noexcept
{
    std::size_t written = 0;
    forEachCodePoint(utf16, [&](char32_t codePoint) {
        assert(written + utf8LengthOfCodePoint(codePoint) <= out.size());
        written += encodeUtf8(codePoint, out.data() + written);
    });
    assert(written == out.size());
}

char32_t foldCase(char32_t codePoint) noexcept
{
    const auto* end = std::end(kFoldings);
    const auto* found =
        std::lower_bound(std::begin(kFoldings), end, codePoint,
                         [](const FoldingEntry& entry, char32_t key) { return entry.from < key; });
    return found != end && found->from == codePoint ? found->to : codePoint;
}

} // namespace zelt
