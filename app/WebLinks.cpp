/*
 * Builds the query of a web link from escaped values and hands the address to the desktop, and
 * picks the help page that fits the current language. Opening a link gathers this process's
 * values, fills the query template with them and starts the browser. The online update is the same
 * path with a fixed target, taken unless the update type is 0.
 */
#include "app/WebLinks.h"

#include "platform/LocalText.h"
#include "platform/Process.h"
#include "platform/Settings.h"
#include "platform/Unicode.h"

#include <array>
#include <cstdio>
#include <vector>

#include "version/Version.h"

namespace zelt {

namespace {

// buildWebLink replaces each %NAME% mark. Filling %LANG% leaves %SYSLANG% alone, since an S and
// not a % stands before its LANG.
constexpr std::string_view kLinkQuery = "?product=%PROD%&version=%VERSION%&edition=%EDITION%"
                                        "&syslang=%SYSLANG%&lang=%LANG%&target=%TARGET%";
constexpr std::string_view kFallbackLanguage = "en-us";

// Accepts ASCII only, so escapeLinkValue can narrow an accepted unit to char without loss.
bool staysAsItIs(char16_t unit)
{
    if ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
        (unit >= u'0' && unit <= u'9')) {
        return true;
    }
    return std::u16string_view(u"-_.!~*'()").find(unit) != std::u16string_view::npos;
}

void appendEscaped(std::string& out, unsigned value)
{
    std::array<char, 8> digits{};
    std::snprintf(digits.data(), digits.size(), "%%%02X", value);
    out += digits.data();
}

} // namespace

std::string escapeLinkValue(std::string_view value)
{
    std::u16string units(utf16LengthOf(value), u'\0');
    convertUtf8ToUtf16(value, units);
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        if (staysAsItIs(unit)) {
            out += static_cast<char>(unit);
        } else if (unit <= 0xFF) {
            appendEscaped(out, unit);
        } else {
            // A surrogate pair travels as one character.
            const std::size_t length =
                (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size()) ? 2 : 1;
            // The euro sign U+20AC is one unit and gives "%E2%82%AC"; U+1F600 is the pair D83D
            // DE00 and gives "%F0%9F%98%80".
            const std::u16string_view character(units.data() + i, length);
            std::string bytes(utf8LengthOf(character), '\0');
            convertUtf16ToUtf8(character, bytes);
            for (const char byte : bytes) {
                // Without the cast to unsigned char, a byte such as 0xE2 could turn negative and
                // print as more than two digits.
                appendEscaped(out, static_cast<unsigned char>(byte));
            }
            // Steps over the second half of a pair, which would otherwise be escaped again by
            // itself.
            i += length - 1;
        }
    }
    return out;
}

std::string buildWebLink(std::string_view target, const LinkValues& values)
{
    // An escaped value has a % only before two hex digits, so no value can bring in a later mark
    // such as %LANG% or %TARGET%. Nor can it start a new parameter: "a&b" becomes "a%26b".
    std::string query(kLinkQuery);
    query = ReplaceAll(query, "%PROD%", escapeLinkValue(kProductCode));
    query = ReplaceAll(query, "%VERSION%", escapeLinkValue(kProductVersion));
    query = ReplaceAll(query, "%EDITION%", escapeLinkValue(values.edition));
    query = ReplaceAll(query, "%SYSLANG%", escapeLinkValue(values.systemLang));
    query = ReplaceAll(query, "%LANG%",
                       escapeLinkValue(values.lang.empty() ? kFallbackLanguage : values.lang));
    query = ReplaceAll(query, "%TARGET%", escapeLinkValue(target));
    return std::string(kLinkAddress) + query;
}

LinkValues currentLinkValues()
{
    LinkValues values;
    values.edition =
        readSettingString(SettingsHive::Machine, kSettingEdition, std::string(kDefaultEdition));
    values.systemLang = LanguageTagFromLocale();
    values.lang = currentLanguageId();
    return values;
}

bool openWebLink(std::string_view target)
{
    std::error_code error;
    return openWithDefaultApplication(buildWebLink(target, currentLinkValues()), {}, error);
}

std::string helpPagePath(const std::string& languageFolder)
{
    std::vector<std::string> candidates;
    // An empty id is left out, so the search then starts with the machine-wide default.
    if (std::string current = currentLanguageId(); !current.empty()) {
        candidates.push_back(std::move(current));
    }
    candidates.push_back(readSettingString(SettingsHive::Machine, kSettingDefaultLangId,
                                           std::string(kDefaultDefaultLangId)));
    candidates.emplace_back(kFallbackLanguage);
    // The first page found wins; an id listed twice only costs a second lookup.
    for (const std::string& id : candidates) {
        std::string path = findLocalFile(languageFolder, "lockmere-", ".html", id);
        if (!path.empty()) {
            return path;
        }
    }
    return {};
}

OnlineUpdateAction onlineUpdateAction(std::uint32_t updateType)
{
    return updateType == 0 ? OnlineUpdateAction::None : OnlineUpdateAction::OpenUpdateLink;
}

bool onlineUpdate()
{
    const std::uint32_t type =
        readSettingNumber(SettingsHive::Machine, kSettingUpdateType, kDefaultUpdateType);
    // The result of opening the link is not passed on: the program continues even when no browser
    // started.
    if (onlineUpdateAction(type) == OnlineUpdateAction::OpenUpdateLink) {
        openWebLink(kLinkTargetUpdate);
    }
    return true;
}

} // namespace zelt
