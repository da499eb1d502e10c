#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <iterator>
#include <span>

namespace zelt {
namespace {

struct FoldingEntry
{
    char32_t from;
    char32_t to;
};

// Generated at build time from CaseFolding.txt (statuses C and S), sorted by
// `from`; see cmake/GenerateCaseFolding.cmake.
constexpr auto kFoldings = std::to_array<FoldingEntry>({
#include "CaseFoldingTable.inc"
});
static_assert(std::is_sorted(kFoldings.begin(), kFoldings.end(),
                             [](const FoldingEntry& a, const FoldingEntry& b) {
                                 return a.from < b.from;
                             }));

struct CodePointRange
{
    char32_t first;
    char32_t last;
};

// Generated at build time from the Unicode character database's derived
// property files, sorted and merged; see cmake/GenerateUnicodeRanges.cmake.
// Combining marks and format characters (Mn, Me, Cf):
constexpr auto kZeroWidth = std::to_array<CodePointRange>({
#include "ZeroWidthTable.inc"
});
// East Asian wide and fullwidth (W, F, and the blocks whose unassigned code
// points default to W):
constexpr auto kWide = std::to_array<CodePointRange>({
#include "WideTable.inc"
});

bool contains(std::span<const CodePointRange> ranges, char32_t codePoint)
{
    // The first range that starts beyond the code point; the one before it is
    // the only one that can hold it.
    const auto after = std::upper_bound(
        ranges.begin(), ranges.end(), codePoint,
        [](char32_t key, const CodePointRange& range) { return key < range.first; });
    return after != ranges.begin() && codePoint <= std::prev(after)->last;
}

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
    const auto end = kFoldings.end();
    const auto found =
        std::lower_bound(kFoldings.begin(), end, codePoint,
                         [](const FoldingEntry& entry, char32_t key) { return entry.from < key; });
    return found != end && found->from == codePoint ? found->to : codePoint;
}

bool isControlCharacter(char32_t codePoint) noexcept
{
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
}

std::size_t displayColumns(char32_t codePoint) noexcept
{
    if (contains(kZeroWidth, codePoint)) {
        return 0;
    }
    return contains(kWide, codePoint) ? 2 : 1;
}

} // namespace zelt
