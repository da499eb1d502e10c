/*
 * Serves translated texts from one process-wide language manager, held in an atomic pointer that
 * readers load without a lock. startLanguageManager creates the manager, lets chooseStartLanguage
 * pick its language and only then publishes it; stopLanguageManager swaps in null, after which
 * LocalText falls back to the caller's default. The locale functions turn environment values into
 * ids for that choice, and the file lookups use the folder remembered at the start.
 */
#include "platform/LocalText.h"

#include "platform/Platform.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>

#ifndef LOCKMERE_LANG_FROM_LIBDIR
#define LOCKMERE_LANG_FROM_LIBDIR "../share/lockmere/lang"
#endif
#ifndef LOCKMERE_LANG_FROM_BINDIR
#define LOCKMERE_LANG_FROM_BINDIR "../share/lockmere/lang"
#endif

namespace zelt {
namespace {

std::atomic<qelLangMan*> s_manager{nullptr};
// The folder the manager reads; written only by startLanguageManager.
std::string s_languageFolder;

// Plain ranges are used because std::isalpha follows the C locale and is undefined for negative
// char values.
bool isAsciiLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char toLowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerLetters(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), toLowerAscii);
    return out;
}

bool allLetters(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), isAsciiLetter);
}

} // namespace

std::string LocalText(std::string_view key, std::string_view englishDefault)
{
    try {
        const qelLangMan* manager = s_manager.load();
        if (manager == nullptr) {
            return std::string(englishDefault);
        }
        // The C interface wants terminated strings; the default's own pointer
        // comes back when the language has no text for the key.
        const std::string keyText(key);
        // Both copies must outlive the call, since the returned pointer may point into
        // defaultText; the result is copied into a std::string before they are destroyed.
        const std::string defaultText(englishDefault);
        return qelLangMan_getLocalString(manager, keyText.c_str(), defaultText.c_str());
    } catch (...) {
        // An exception, such as a failed allocation, ends in an empty text rather than the
        // default, because copying the default could throw again.
        return {};
    }
}

std::string ReplaceAll(std::string text, std::string_view placeholder, std::string_view value)
{
    // find reports an empty placeholder at every position, so the loop would insert without end.
    if (placeholder.empty()) {
        return text;
    }
    std::string::size_type position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), value);
        // Skipping the inserted value also guarantees an end: with "%1" replaced by "x%1", "a%1b"
        // becomes "ax%1b" and the search goes on at position 4, behind the new "%1".
        position += value.size();
    }
    return text;
}

std::string LanguageTagFromLocale(std::string_view localeName)
{
    // With no "." or "@" the search gives npos and substr keeps the whole name. "sr_RS@latin" is
    // cut to "sr_RS" and ends as "sr-rs"; "C.UTF-8" is cut to "C", which is too short for a
    // language.
    localeName = localeName.substr(0, localeName.find_first_of(".@"));
    const auto underscore = localeName.find('_');
    const std::string_view language = localeName.substr(0, underscore);
    if (language.size() < 2 || language.size() > 3 || !allLetters(language)) {
        return {};
    }
    std::string tag = lowerLetters(language);
    if (underscore != std::string_view::npos) {
        const std::string_view territory = localeName.substr(underscore + 1);
        if (territory.size() == 2 && allLetters(territory)) {
            tag += '-';
            tag += lowerLetters(territory);
        }
    }
    return tag;
}

std::string LanguageTagFromLocale()
{
    // The first non-empty variable decides even when it yields no tag: with LC_ALL=C the result is
    // "" and LANG is not consulted.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return LanguageTagFromLocale(value);
        }
    }
    return {};
}

std::string installedLanguageFolder()
{
    const char* relative = LOCKMERE_LANG_FROM_LIBDIR;
    if (isModuleMainProgram()) {
        relative = LOCKMERE_LANG_FROM_BINDIR;
    }
    // The ".." is folded as text: "/usr/lib" joined with "../share/lockmere/lang" gives
    // "/usr/share/lockmere/lang".
    return (std::filesystem::path(moduleFolder()) / relative).lexically_normal().string();
}

void startLanguageManager(const std::string& languageFolder, const LanguageChoices& choices)
{
    qelLangMan* manager =
        qelLangMan_create(languageFolder.c_str(), kLanguageFilePrefix, kLanguageProduct);
    // The language is set while the manager is still private to this function, so no reader finds
    // it published without its start-up language.
    qelLangMan_setCurrentLang(manager, chooseStartLanguage(manager, choices));
    s_languageFolder = languageFolder;
    // The exchange hands back the earlier manager, which is destroyed only once the new one is in
    // place.
    qelLangMan_destroy(s_manager.exchange(manager));
}

void stopLanguageManager()
{
    qelLangMan_destroy(s_manager.exchange(nullptr));
}

qelLangMan* languageManager()
{
    return s_manager.load();
}

std::int32_t chooseStartLanguage(const qelLangMan* manager, const LanguageChoices& choices)
{
    if (manager == nullptr) {
        return -1;
    }
    // A user's choice rules out the locale altogether: if the chosen language is not found, the
    // next attempt is the machine default.
    const std::string wanted =
        choices.userLanguage ? *choices.userLanguage : LanguageTagFromLocale();
    std::int32_t index = qelLangMan_findLangWithMatchingID(manager, wanted.c_str());
    if (index < 0) {
        index = qelLangMan_findLangWithMatchingID(manager, choices.machineDefault.c_str());
    }
    if (index < 0) {
        index =
            qelLangMan_findLangWithMatchingID(manager, std::string(kFallbackLanguageId).c_str());
    }
    return index;
}

std::string currentLanguageId()
{
    const qelLangMan* manager = s_manager.load();
    return qelLangMan_getLangID(manager, qelLangMan_getCurrentLang(manager));
}

std::string currentLanguageFile()
{
    const std::string id = currentLanguageId();
    if (id.empty()) {
        return {};
    }
    return findLocalFile(s_languageFolder, kLanguageFilePrefix, kLanguageFileExtension, id);
}

std::string findLocalFile(const std::string& folder, const std::string& prefix,
                          const std::string& extension, const std::string& id)
{
    const char* path = qelLangMan_findLocalFile(s_manager.load(), folder.c_str(), prefix.c_str(),
                                                extension.c_str(), id.c_str());
    // A null result has to become "" here, since building a std::string from a null pointer is
    // undefined.
    return path != nullptr ? std::string(path) : std::string();
}

} // namespace zelt
