#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace zelt {

// The little Unicode the decrypt path needs, without a Unicode library: the
// self-decrypting program is linked statically and must not carry one.

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character of a UTF-8 text.
struct Utf8Character
{
    // The code point, or kReplacementCharacter when `valid` is false.
    char32_t codePoint;
    // Bytes the character takes, at least 1. An ill-formed sequence takes its
    // longest start that a well-formed sequence could have (at least its first
    // byte), so that the next character starts where a reader would resume:
    // the usual practice for substituting U+FFFD, and ICU's.
    std::size_t length;
    // False for an ill-formed sequence: a stray trail byte, a byte that no
    // sequence starts with, an overlong form, a surrogate, a value beyond
    // U+10FFFF or a sequence cut short.
    bool valid;
};

// The character that starts at `index`; `index` must be below text.size().
Utf8Character decodeUtf8(std::string_view text, std::size_t index) noexcept;

// True when `text` is well-formed UTF-8 throughout (noncharacters and NUL are
// well-formed).
bool isValidUtf8(std::string_view text) noexcept;

// Conversions for texts that must be copied into storage the caller owns (the
// password holder cleanses its own buffers). Every ill-formed UTF-8 sequence
// and every unpaired surrogate becomes U+FFFD.

// UTF-16 code units that convertUtf8ToUtf16 writes for `utf8`.
std::size_t utf16LengthOf(std::string_view utf8) noexcept;
// `out` must have exactly utf16LengthOf(utf8) units.
void convertUtf8ToUtf16(std::string_view utf8, std::span<char16_t> out) noexcept;
// Bytes that convertUtf16ToUtf8 writes for `utf16`.
std::size_t utf8LengthOf(std::u16string_view utf16) noexcept;
// `out` must have exactly utf8LengthOf(utf16) bytes.
void convertUtf16ToUtf8(std::u16string_view utf16, std::span<char> out) noexcept;

// The simple case folding of `codePoint` (statuses C and S of the Unicode
// character database's CaseFolding.txt): the one code point that caseless
// matching compares instead of it, or `codePoint` itself. Folding that would
// need several code points (status F) is not applied, so lengths never change.
char32_t foldCase(char32_t codePoint) noexcept;

// Whether `codePoint` is a control character (general category Cc: U+0000 to
// U+001F and U+007F to U+009F).
bool isControlCharacter(char32_t codePoint) noexcept;

// Terminal columns that `codePoint` takes: 0 for combining marks (general
// categories Mn and Me) and format characters (Cf), 2 for East Asian wide and
// fullwidth characters (unassigned code points of the ideograph blocks
// included), 1 for everything else.
std::size_t displayColumns(char32_t codePoint) noexcept;

} // namespace zelt
