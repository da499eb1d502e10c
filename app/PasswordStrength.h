#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelt {

// The strength rating of the new-password dialog. It classifies characters by
// their Unicode general category and so needs ICU; it is kept apart from the
// dialog rules, which the self-decrypting program (linked statically, without
// ICU) also uses and which have no rating.

enum class PasswordStrength
{
    Weak = 0,
    Medium = 1,
    Good = 2,
    Best = 3,
};

struct RgbColour
{
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;

    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};

// The live rating shown beside the first field. Each UTF-16 code unit is put
// into one of four classes by its Unicode general category (numbers, lower-
// case letters, other letters, everything else including surrogate halves);
// c is the number of classes present and n the number of units:
// Best when n >= 14 and c >= 3; else Good (c >= 3), Medium (c == 2) or Weak
// (c < 2) when n >= 8; else Weak. The rating never blocks OK.
PasswordStrength ratePasswordStrength(std::string_view utf8);
// The localized label text of a rating ("Weak" ... "Best").
std::string strengthText(PasswordStrength strength);
// Text colour of the label: green for Good and Best, yellow for Medium, red
// for Weak; the background is white.
RgbColour strengthColour(PasswordStrength strength);

} // namespace zelt
