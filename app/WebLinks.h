#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelt {

// The maker's web pages, the help pages and the online update. Every web page
// is reached through one link address whose query names the product, its
// version and edition, the languages and the page wanted ("target"); the
// site decides where each target leads.

// The product code the link address and the update check carry.
inline constexpr std::string_view kProductCode = "2402";
// The link address before its query.
inline constexpr std::string_view kLinkAddress = "https://lockmere.example/link";

// The targets of the main window's Internet and Help menus, and of the
// online update.
inline constexpr std::string_view kLinkTargetUpdate = "update";

// What a link carries besides its target.
struct LinkValues
{
    std::string edition;    // the machine-wide "Edition" setting
    std::string systemLang; // the tag of the user's locale ("de-de"), may be empty
    std::string lang;       // the current language's id; empty: "en-us"
};

// `value` escaped for the query: ASCII letters and digits and - _ . ! ~ * ' ( )
// stay; every other UTF-16 code unit up to 0xFF becomes "%" and its value in
// two upper-case hex digits ("%20" for a space, "%E4" for "ä"), as the site
// reads them. A character beyond 0xFF becomes the percent-escaped bytes of
// its UTF-8 form, which web servers decode as the standard says.
std::string escapeLinkValue(std::string_view value);

// The full link address for `target`.
std::string buildWebLink(std::string_view target, const LinkValues& values);

// The values of this process: the settings, the locale and the language
// manager's current language.
LinkValues currentLinkValues();

// Opens the link for `target` with the desktop's web browser. False when no
// browser could be started.
bool openWebLink(std::string_view target);

// The help page to show: the current language's, else that of the
// machine-wide default language ("defaultLangID", default "en-us"), looked up
// in `languageFolder` as "lockmere-<id>.html" (letter case aside). When
// neither exists, the English page. "" when there is none at all.
std::string helpPagePath(const std::string& languageFolder);

// What the online update does for the machine-wide "UpdateType". There is no
// update library on this system: every type but 0 opens the "update" link,
// where the site offers what is new, and the program goes on. 0 means the
// menu item is absent.
enum class OnlineUpdateAction
{
    None,
    OpenUpdateLink,
};
OnlineUpdateAction onlineUpdateAction(std::uint32_t updateType);

// Runs the online update for the settings of this machine; false would mean
// that the program must quit, which no action here asks for.
bool onlineUpdate();

} // namespace zelt
