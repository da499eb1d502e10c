/*
 * Runs the language chooser against a language manager that finds a single language file, German,
 * in a temporary folder. The fixture copies that file in, each test starts the manager with a user
 * language and en-us behind it, and a scripted UI gives the answers and records what was shown.
 * The effect of a choice is then read from the user's stored language setting, the recorded boxes
 * and the current language id. The manager outlives a test body, so TearDown stops it.
 */
#include "app/LanguageChoice.h"

#include "platform/LocalText.h"
#include "platform/Settings.h"
#include "tests/operations/OperationsTestSupport.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zelt {
namespace {

using test::CScriptedUi;
using test::ShownKind;

class LanguageChoiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::filesystem::path source = std::getenv("LOCKMERE_SOURCE_DIR");
        // This one file is why the tests can count on exactly one row and pick the German language
        // with index 0.
        std::filesystem::copy_file(source / "lang" / "lockmere-de-de.qellang",
                                   m_languages.path() / "lockmere-de-de.qellang");
    }
    void TearDown() override { stopLanguageManager(); }

    void start(const char* userLanguage)
    {
        startLanguageManager(m_languages.path().string(), {std::string(userLanguage), "en-us"});
    }
    std::optional<std::string> storedLanguage() const
    {
        return findSettingString(SettingsHive::User, kSettingLang);
    }

    test::CRedirectedSettings m_settings;
    test::CTempDir m_languages;
};

TEST_F(LanguageChoiceTest, ListsTheManagersLanguagesWithTheCurrentOneSelected)
{
    start("de-de");
    const auto rows = languageRows();
    ASSERT_EQ(rows.size(), 1u);
    // With position 0, rfind can match only at the very start, so this is a prefix test that
    // leaves the rest of the name open.
    EXPECT_EQ(rows[0].name.rfind("German", 0), 0u) << rows[0].name;
    EXPECT_EQ(rows[0].nativeName.rfind("Deutsch", 0), 0u) << rows[0].nativeName;

    CScriptedUi ui;
    ui.answerCancel();
    chooseLanguage(ui, nullptr);
    ASSERT_EQ(ui.shown().size(), 1u);
    EXPECT_EQ(ui.shown()[0].kind, ShownKind::Language);
    EXPECT_FALSE(storedLanguage());
}

TEST_F(LanguageChoiceTest, OnlyAnotherLanguageIsStoredAndAnnounced)
{
    struct Case
    {
        const char* name;
        const char* startLanguage;
        bool changes;
    };
    const Case cases[] = {
        {"the current language again", "de-de", false},
        {"another language", "xx-xx", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::CRedirectedSettings settings;
        start(c.startLanguage);
        CScriptedUi ui;
        ui.answerLanguage(0);
        // An answer is queued just for the row that should raise a box.
        if (c.changes) {
            ui.answer(MessageAnswer::Ok);
        }
        chooseLanguage(ui, nullptr);

        EXPECT_EQ(storedLanguage(), c.changes ? std::optional<std::string>("de-de") : std::nullopt);
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), c.changes ? 1u : 0u);
        if (c.changes) {
            // Said in the language of this run, which did not change.
            EXPECT_EQ(boxes[0].caption, "Language Changed");
            EXPECT_EQ(boxes[0].text,
                      "The new language will become active the next time the program is started.");
            EXPECT_EQ(boxes[0].icon, MessageIcon::Information);
        }
        // No file exists for xx-xx, so that run has no current language, and storing de-de does
        // not switch it: the id is still empty afterwards.
        EXPECT_EQ(currentLanguageId(), c.changes ? "" : "de-de");
    }
}

} // namespace
} // namespace zelt
