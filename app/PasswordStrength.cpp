#include "app/PasswordStrength.h"

#include "platform/LocalText.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bitset>
#include <climits>
#include <cstdint>

namespace zelt {

namespace {

// The four classes of the strength rating, as bit positions.
enum class CharacterClass
{
    Digits,
    LowerCaseLetters,
    OtherLetters,
    Others,
};
constexpr std::size_t kClassCount = 4;

CharacterClass classOf(UChar32 codeUnit)
{
    switch (u_charType(codeUnit)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return CharacterClass::Digits;
    case U_LOWERCASE_LETTER:
        return CharacterClass::LowerCaseLetters;
    case U_UPPERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
        return CharacterClass::OtherLetters;
    default:
        return CharacterClass::Others;
    }
}

// Walks the UTF-16 code units a UTF-8 text stands for without converting it,
// so that no further copy of a password is made. A code point beyond the
// Basic Multilingual Plane is two surrogate units; an ill-formed sequence is
// one replacement character.
template <class Visit> void forEachUtf16Unit(std::string_view utf8, Visit visit)
{
    // Passwords are short; the ICU macros index with 32 bits.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(utf8.size(), INT32_MAX));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(utf8.data());
    std::int32_t index = 0;
    while (index < length) {
        UChar32 codePoint = 0;
        U8_NEXT(bytes, index, length, codePoint);
        if (codePoint < 0) {
            visit(UChar32{0xFFFD});
        } else if (codePoint > 0xFFFF) {
            visit(static_cast<UChar32>(U16_LEAD(codePoint)));
            visit(static_cast<UChar32>(U16_TRAIL(codePoint)));
        } else {
            visit(codePoint);
        }
    }
}

} // namespace

PasswordStrength ratePasswordStrength(std::string_view utf8)
{
    std::size_t units = 0;
    std::bitset<kClassCount> seen;
    forEachUtf16Unit(utf8, [&](UChar32 codeUnit) {
        ++units;
        seen.set(static_cast<std::size_t>(classOf(codeUnit)));
    });
    const std::size_t classes = seen.count();
    if (units >= 14 && classes >= 3) {
        return PasswordStrength::Best;
    }
    if (units < 8) {
        return PasswordStrength::Weak;
    }
    if (classes >= 3) {
        return PasswordStrength::Good;
    }
    return classes == 2 ? PasswordStrength::Medium : PasswordStrength::Weak;
}

std::string strengthText(PasswordStrength strength)
{
    switch (strength) {
    case PasswordStrength::Best:
        return LocalText("zelt.passwordStrength.best", "Best");
    case PasswordStrength::Good:
        return LocalText("zelt.passwordStrength.good", "Good");
    case PasswordStrength::Medium:
        return LocalText("zelt.passwordStrength.medium", "Medium");
    case PasswordStrength::Weak:
        break;
    }
    return LocalText("zelt.passwordStrength.weak", "Weak");
}

RgbColour strengthColour(PasswordStrength strength)
{
    switch (strength) {
    case PasswordStrength::Best:
    case PasswordStrength::Good:
        return {76, 178, 76};
    case PasswordStrength::Medium:
        return {255, 217, 84};
    case PasswordStrength::Weak:
        break;
    }
    return {205, 31, 28};
}

} // namespace zelt
