/*
 * Compares a text with a prefix character by character, keeping a separate byte offset for each
 * side because equal characters may differ in length.
 */
#include "operations/detail/FoldedPrefix.h"

#include "platform/Unicode.h"

namespace zelt::detail {
namespace {

bool isSeparator(char32_t codePoint)
{
    return codePoint == U'/' || codePoint == U'\\';
}

} // namespace

// An empty prefix matches at offset 0. "C:\Temp\a" with prefix "c:/temp" gives 7 under
// AnySeparator and nothing under Exact. The match may end inside a name: "/home/annex" with
// "/home/ann" gives 9, so a caller that needs whole path components must check what follows.
std::optional<std::size_t> matchFoldedPrefix(std::string_view text, std::string_view prefix,
                                             SeparatorMatch separators)
{
    std::size_t inText = 0;
    std::size_t inPrefix = 0;
    while (inPrefix < prefix.size()) {
        if (inText >= text.size()) {
            return std::nullopt;
        }
        const Utf8Character textChar = decodeUtf8(text, inText);
        const Utf8Character prefixChar = decodeUtf8(prefix, inPrefix);
        const std::string_view textBytes = text.substr(inText, textChar.length);
        const std::string_view prefixBytes = prefix.substr(inPrefix, prefixChar.length);
        inText += textChar.length;
        inPrefix += prefixChar.length;
        if (!textChar.valid || !prefixChar.valid) {
            if (textBytes != prefixBytes) {
                return std::nullopt;
            }
        } else if (separators == SeparatorMatch::AnySeparator && isSeparator(textChar.codePoint) &&
                   isSeparator(prefixChar.codePoint)) {
            continue;
        } else if (foldCase(textChar.codePoint) != foldCase(prefixChar.codePoint)) {
            return std::nullopt;
        }
    }
    return inText;
}

} // namespace zelt::detail
