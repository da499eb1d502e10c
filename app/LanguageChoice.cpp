/*
 * Lists the language manager's languages as dialog rows and stores the user's choice as a setting.
 * A row's position is the manager's language index, which links the list, the preselected row and
 * the id that is written.
 */
#include "app/LanguageChoice.h"

#include "app/DialogRules.h"
#include "platform/LocalText.h"
#include "platform/Settings.h"

#include "lang/qel_lang.h"

namespace zelt {

namespace {

// A string_view must not be built from a null pointer, so null becomes an empty text. Nothing is
// copied.
std::string_view text(const char* value)
{
    return value != nullptr ? std::string_view(value) : std::string_view();
}

} // namespace

std::vector<LanguageRow> languageRows()
{
    std::vector<LanguageRow> rows;
    qelLangMan* manager = languageManager();
    if (manager == nullptr) {
        return rows;
    }
    const std::int32_t count = qelLangMan_getLangCount(manager);
    for (std::int32_t i = 0; i < count; ++i) {
        // Every index gets a row, even with empty names; skipping one would shift the later rows
        // against the manager's indexes.
        rows.push_back(composeLanguageRow(text(qelLangMan_getEnglishLangName(manager, i)),
                                          text(qelLangMan_getEnglishSubLangName(manager, i)),
                                          text(qelLangMan_getNativeLangName(manager, i)),
                                          text(qelLangMan_getNativeSubLangName(manager, i)),
                                          text(qelLangMan_getLangComment(manager, i))));
    }
    return rows;
}

void chooseLanguage(CUi& ui, OwnerWindow owner)
{
    qelLangMan* manager = languageManager();
    const std::vector<LanguageRow> rows = languageRows();
    std::optional<std::size_t> current;
    if (manager != nullptr) {
        // A negative index leaves current empty, so no row is preselected.
        if (const std::int32_t index = qelLangMan_getCurrentLang(manager); index >= 0) {
            current = static_cast<std::size_t>(index);
        }
    }
    const std::optional<std::size_t> chosen = ui.chooseLanguage(owner, rows, current);
    // The range test also covers a missing manager: rows is then empty, so any choice returns here
    // and the manager is not null below.
    if (!chosen || chosen == current || *chosen >= rows.size()) {
        return;
    }
    writeSettingString(kSettingLang,
                       text(qelLangMan_getLangID(manager, static_cast<std::int32_t>(*chosen))));
    ui.messageBox(owner, "zelt.LangChangeRestart.text",
                  LocalText("zelt.LangChangeRestart.text",
                            "The new language will become active the next time the program is "
                            "started."),
                  LocalText("zelt.LangChangeRestart.title", "Language Changed"),
                  MessageButtons::Ok, MessageIcon::Information);
}

} // namespace zelt
