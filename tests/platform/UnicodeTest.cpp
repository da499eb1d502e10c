/*
 * Compares the program's own case folding, terminal widths and UTF-8 and UTF-16 conversion with
 * ICU. Functions of a single code point are run over the whole Unicode range, decoding over short
 * byte sequences, and conversions over random texts built from awkward pieces. A few fixed
 * examples cover what a comparison would not explain. Conversion goes in two steps: the length
 * function gives the exact size, and the caller supplies a buffer of that size.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zelt {
namespace {

// ICU is the reference here: the decrypt path dropped it, and these tests
// make sure nothing it answered has changed.

TEST(Unicode, FoldsEveryCodePointLikeIcuSimpleDefaultFolding)
{
    // Runs through all 1114112 code points, surrogates included.
    for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        const auto expected =
            static_cast<char32_t>(u_foldCase(static_cast<UChar32>(codePoint), U_FOLD_CASE_DEFAULT));
        // A plain comparison instead of EXPECT_EQ, so that the message shows the code point in hex
        // and the loop ends at the first difference.
        if (foldCase(codePoint) != expected) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(codePoint)
                          << " folds to " << static_cast<std::uint32_t>(foldCase(codePoint))
                          << ", ICU gives " << static_cast<std::uint32_t>(expected);
            return;
        }
    }
}

TEST(Unicode, FoldingKeepsLengthsAndTurkicDottedCapitalI)
{
    EXPECT_EQ(foldCase(U'A'), U'a');
    EXPECT_EQ(foldCase(U'\u212A'), U'k');      // KELVIN SIGN
    EXPECT_EQ(foldCase(U'\u1E9E'), U'\u00DF'); // CAPITAL SHARP S: simple form only
    EXPECT_EQ(foldCase(U'\u0130'), U'\u0130'); // only full and Turkic foldings exist
    // Lies above U+FFFF, so a table limited to 16 bits would miss it.
    EXPECT_EQ(foldCase(U'\U00010400'), U'\U00010428');
}

// The terminal's rule as it read with ICU: marks and format characters take
// no column, East Asian wide and fullwidth characters two.
std::size_t icuColumns(UChar32 codePoint)
{
    // The category is checked before the width because a mark can be wide as well: U+3099 is a
    // non-spacing mark with the wide property and still takes no column.
    switch (u_charType(codePoint)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
        return 0;
    default:
        break;
    }
    const auto width = u_getIntPropertyValue(codePoint, UCHAR_EAST_ASIAN_WIDTH);
    // Characters of ambiguous width count as one column, like all others that are neither wide nor
    // fullwidth.
    return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 2 : 1;
}

TEST(Unicode, ClassifiesEveryCodePointForTheTerminalLikeIcu)
{
    for (char32_t codePoint = 0; codePoint <= 0x10FFFF; ++codePoint) {
        const auto icuCodePoint = static_cast<UChar32>(codePoint);
        const bool control = u_charType(icuCodePoint) == U_CONTROL_CHAR;
        // Control characters are a separate answer: the column rule does not single them out and
        // gives them one column.
        if (isControlCharacter(codePoint) != control ||
            displayColumns(codePoint) != icuColumns(icuCodePoint)) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(codePoint)
                          << ": control " << isControlCharacter(codePoint) << ", columns "
                          << displayColumns(codePoint) << "; ICU: " << control << ", "
                          << icuColumns(icuCodePoint);
            return;
        }
    }
}

// Compares one decoding step with ICU's U8_NEXT on `bytes`.
void expectDecodesLikeIcu(const std::string& bytes)
{
    std::int32_t next = 0;
    UChar32 expected = 0;
    // Moves next past the character or the broken part and makes expected negative for malformed
    // input.
    U8_NEXT(bytes.data(), next, static_cast<std::int32_t>(bytes.size()), expected);
    const Utf8Character character = decodeUtf8(bytes, 0);
    // Malformed input must give the replacement character and valid == false; the flag tells it
    // from a correctly encoded U+FFFD.
    const bool sameCodePoint =
        expected < 0 ? !character.valid && character.codePoint == kReplacementCharacter
                     : character.valid && character.codePoint == static_cast<char32_t>(expected);
    // The length matters for broken input too, since it decides where decoding resumes and so how
    // many replacements a text gets.
    if (!sameCodePoint || character.length != static_cast<std::size_t>(next)) {
        std::string hex;
        for (const unsigned char byte : bytes) {
            // Bytes are printed as decimal numbers, so C3 appears as 195.
            hex += std::to_string(byte) + ' ';
        }
        ADD_FAILURE() << "bytes " << hex << "give "
                      << static_cast<std::uint32_t>(character.codePoint) << "/" << character.length
                      << ", ICU " << expected << "/" << next;
    }
}

TEST(Unicode, DecodesEveryShortSequenceLikeIcu)
{
    std::string bytes;
    for (int first = 0; first < 256; ++first) {
        // A lone byte also covers a sequence cut off by the end of the text.
        expectDecodesLikeIcu(std::string(1, static_cast<char>(first)));
        for (int second = 0; second < 256; ++second) {
            expectDecodesLikeIcu({static_cast<char>(first), static_cast<char>(second)});
        }
    }
    // Every three-byte start; the third byte matters only after E0..EF and
    // F0..F4.
    for (int first = 0xE0; first <= 0xF4; ++first) {
        for (int second = 0; second < 256; ++second) {
            for (int third = 0; third < 256; ++third) {
                // The "x" is no trail byte. A three-byte character has to stop before it, and a
                // four-byte start has to fail on it.
                expectDecodesLikeIcu({static_cast<char>(first), static_cast<char>(second),
                                      static_cast<char>(third), 'x'});
            }
        }
    }
    // A decoder that is already wrong would only add thousands of similar messages below.
    if (HasFailure()) {
        return;
    }
    // Four-byte sequences on the boundaries of each trail byte's range.
    const std::array<int, 10> trails{0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    for (int first = 0xF0; first <= 0xF7; ++first) {
        for (const int second : trails) {
            for (const int third : trails) {
                for (const int fourth : trails) {
                    expectDecodesLikeIcu({static_cast<char>(first), static_cast<char>(second),
                                          static_cast<char>(third), static_cast<char>(fourth)});
                }
            }
        }
    }
}

TEST(Unicode, ValidatesWholeTexts)
{
    EXPECT_TRUE(isValidUtf8(""));
    // NUL is an ordinary character here; the explicit length keeps the literal from ending at it.
    EXPECT_TRUE(isValidUtf8(std::string("a\0b", 3)));
    // The last three bytes are U+FFFF, a noncharacter, which is still valid UTF-8.
    EXPECT_TRUE(isValidUtf8("Gr\xC3\xBC\xC3\x9F \xF0\x9F\x94\x92 \xEF\xBF\xBF"));
    EXPECT_FALSE(isValidUtf8("Gr\xC3"));
    // An encoded surrogate, U+D800, is refused although its bytes have the shape of a three-byte
    // character.
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));
    EXPECT_FALSE(isValidUtf8("ok\x80"));
}

// Texts of short, mostly troublesome pieces: cut sequences, stray trail bytes,
// surrogates, overlong forms and characters of every length.
std::vector<std::string> troublesomeUtf8Texts()
{
    // Neighbouring pieces can join into something valid: \xE2\x82 followed by \x80 is U+2080.
    // \xC0\xAF is an overlong slash, and \xF4\x90\x80\x80 would lie just above U+10FFFF.
    const std::array<std::string, 14> pieces{
        "a",        "\xC3\xA9",         "\xE2\x82\xAC", "\xF0\x9F\x94\x92",  "\xC3",
        "\xE2\x82", "\xF0\x9F\x94",     "\x80",         "\xBF\xBF",          "\xED\xA0\x80",
        "\xC0\xAF", "\xF4\x90\x80\x80", "\xFF",         std::string(1, '\0')};
    // The fixed seed repeats the same texts on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 random(20261213);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> count(0, 8);
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i) {
        std::string text;
        for (int n = count(random); n > 0; --n) {
            text += pieces[pick(random)];
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(Unicode, ConvertsUtf8ToUtf16LikeIcuWithSubstitution)
{
    for (const std::string& text : troublesomeUtf8Texts()) {
        // UTF-16 never needs more units than UTF-8 has bytes, so this is ample; the extra one
        // keeps the buffer non-empty for an empty text.
        std::vector<UChar> expected(text.size() * 2 + 1);
        std::int32_t expectedLength = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(expected.data(), static_cast<std::int32_t>(expected.size()),
                             &expectedLength, text.data(), static_cast<std::int32_t>(text.size()),
                             0xFFFD, nullptr, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        // Checked before the conversion, whose output buffer is sized by this function.
        ASSERT_EQ(utf16LengthOf(text), static_cast<std::size_t>(expectedLength));
        std::u16string converted(utf16LengthOf(text), u'\0');
        convertUtf8ToUtf16(text, converted);
        ASSERT_EQ(converted, std::u16string(reinterpret_cast<const char16_t*>(expected.data()),
                                            static_cast<std::size_t>(expectedLength)));
    }
}

TEST(Unicode, ConvertsUtf16ToUtf8LikeIcuWithSubstitution)
{
    // D83D followed by DD12 is a valid pair, as is D800 followed by DFFF; alone or in the wrong
    // order they have to be replaced. 07FF and 0800 are the last two-byte and the first three-byte
    // character.
    const std::array<char16_t, 10> units{u'a',   0x00E9, 0x07FF, 0x0800, 0xD83D,
                                         0xDD12, 0xD800, 0xDFFF, 0xFFFF, 0x0000};
    std::mt19937 random(13122026);
    std::uniform_int_distribution<std::size_t> pick(0, units.size() - 1);
    std::uniform_int_distribution<int> count(0, 8);
    for (int i = 0; i < 5000; ++i) {
        std::u16string text;
        for (int n = count(random); n > 0; --n) {
            text += units[pick(random)];
        }
        // Three bytes per unit are enough: a pair takes four bytes for its two units.
        std::string expected(text.size() * 3 + 1, '\0');
        std::int32_t expectedLength = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strToUTF8WithSub(expected.data(), static_cast<std::int32_t>(expected.size()),
                           &expectedLength, reinterpret_cast<const UChar*>(text.data()),
                           static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr, &status);
        ASSERT_TRUE(U_SUCCESS(status));
        // Cuts off the unused rest, so the comparisons below see only what ICU wrote.
        expected.resize(static_cast<std::size_t>(expectedLength));
        ASSERT_EQ(utf8LengthOf(text), expected.size());
        std::string converted(expected.size(), '\0');
        convertUtf16ToUtf8(text, converted);
        ASSERT_EQ(converted, expected);
    }
}

} // namespace
} // namespace zelt
