/*
 * Checks how the program picks its language and texts. A POSIX locale name becomes a language id,
 * startLanguageManager weighs it against the choices read from the settings and loads one language
 * from a folder, and LocalText then serves that language's text or the caller's default. The
 * running language is shared by the whole process, so the fixture stops it after each test. The
 * fixture also points the settings and the language folder into a temporary folder, so results
 * depend only on what a test writes there.
 */
#include "platform/LocalText.h"

#include "platform/Settings.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zelt {
namespace {

using test::CScopedEnvironment;
using test::CTempDir;
using test::writeFile;

TEST(ReplaceAll, ReplacesEveryExactOccurrenceOnce)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string placeholder;
        std::string value;
        std::string expected;
    };
    // The search has to go on after the inserted value, not inside it: "[%FILE%]" with the value
    // "<%FILE%>" becomes "[<%FILE%>]" and stops there, where a rescan would never end. In
    // "%%FILE%%" the match starts at the second percent sign, so one sign stays on each side of
    // the value. An empty placeholder leaves the text as it is.
    const Case cases[] = {
        {"two occurrences", "%FILE% and %FILE%", "%FILE%", "a.txt", "a.txt and a.txt"},
        {"lower case untouched", "%FILE% %file% %File%", "%FILE%", "x", "x %file% %File%"},
        {"value holds placeholder", "[%FILE%]", "%FILE%", "<%FILE%>", "[<%FILE%>]"},
        {"value repeats placeholder", "%FILE%%FILE%", "%FILE%", "%FILE%%FILE%",
         "%FILE%%FILE%%FILE%%FILE%"},
        {"adjacent occurrences", "%A%%A%%A%", "%A%", "-", "---"},
        {"empty value", "x%DIR%y", "%DIR%", "", "xy"},
        {"no occurrence", "nothing here", "%PATH%", "p", "nothing here"},
        {"empty text", "", "%PATH%", "p", ""},
        {"empty placeholder", "abc", "", "x", "abc"},
        {"overlapping candidates", "%%FILE%%", "%FILE%", "f", "%f%"},
        {"multibyte value", "Datei %FILE%", "%FILE%", "Größe.txt", "Datei Größe.txt"},
        {"placeholder cut at end", "end %FIL", "%FILE%", "x", "end %FIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplaceAll(c.text, c.placeholder, c.value), c.expected);
    }
}

TEST(LanguageTagFromLocale, TurnsPosixLocaleNamesIntoLanguageIds)
{
    struct Case
    {
        const char* locale;
        const char* tag;
    };
    // The codeset after the dot and the modifier after the at sign are dropped, and the rest is
    // put in lower case. The language part needs two or three ASCII letters, otherwise the result
    // is empty, as for "x_US" and "abcd_US". The country needs exactly two letters, otherwise it
    // alone is dropped: "es_419.UTF-8" gives "es", "pt_BRA" gives "pt".
    const Case cases[] = {
        {"de_AT.UTF-8", "de-at"},
        {"en_US", "en-us"},
        {"fr_FR@euro", "fr-fr"},
        {"sr_RS.UTF-8@latin", "sr-rs"},
        {"de", "de"},
        {"DE_de", "de-de"},
        {"es_419.UTF-8", "es"},
        {"pt_BRA", "pt"},
        {"de_", "de"},
        {"ast_ES.UTF-8", "ast-es"},
        {"C", ""},
        {"C.UTF-8", ""},
        {"POSIX", ""},
        {"", ""},
        {"x_US", ""},
        {"abcd_US", ""},
        {"d3_DE", ""},
        {"de_D3", "de"},
        {"\xC3\xA4\xC3\xA4_DE", ""},
        {"/usr/share/locale", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(LanguageTagFromLocale(c.locale), c.tag);
    }
}

TEST(LanguageTagFromLocale, TakesTheFirstSetOfLcAllLcMessagesAndLang)
{
    struct Case
    {
        const char* name;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* tag;
    };
    // An empty variable is passed over like an unset one, but the first one with a value decides
    // alone. "C" in LC_ALL therefore gives no tag, although LC_MESSAGES names German.
    const Case cases[] = {
        {"LC_ALL wins", "fr_FR.UTF-8", "de_DE.UTF-8", "it_IT.UTF-8", "fr-fr"},
        {"LC_MESSAGES next", nullptr, "de_DE.UTF-8", "it_IT.UTF-8", "de-de"},
        {"empty LC_ALL skipped", "", "de_DE.UTF-8", "it_IT.UTF-8", "de-de"},
        {"LANG last", nullptr, nullptr, "it_IT.UTF-8", "it-it"},
        {"C in LC_ALL gives nothing", "C", "de_DE.UTF-8", "it_IT.UTF-8", ""},
        {"nothing set", nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScopedEnvironment env;
        for (const auto& [variable, value] :
             {std::pair{"LC_ALL", c.lcAll}, std::pair{"LC_MESSAGES", c.lcMessages},
              std::pair{"LANG", c.lang}}) {
            // Null has to clear the variable actively, because a value inherited from the shell
            // that runs the tests would otherwise decide the case.
            if (value != nullptr) {
                env.set(variable, value);
            } else {
                env.clear(variable);
            }
        }
        EXPECT_EQ(LanguageTagFromLocale(), c.tag);
    }
}

// Writes a language file with a single text, the one for zelt.button.cancel. The id goes into both
// the file name and the id line, so "de-de" gives lockmere-de-de.qellang with "id = de-de". Any
// other key is missing from the file and can be used to test the fallback.
void writeLanguage(const std::filesystem::path& folder, const std::string& id,
                   const std::string& cancelText)
{
    writeFile(folder / ("lockmere-" + id + ".qellang"),
              "qellang 1\nid = " + id + "\nenglish-name = L " + id + "\nnative-name = N " + id +
                  "\ntexts\nzelt.button.cancel = " + cancelText + "\nend\n");
}

// A language folder and both settings files in a temporary folder, with the
// locale cleared; each test adds what it needs.
class LanguageStartTest : public ::testing::Test
{
protected:
    LanguageStartTest()
    {
        std::filesystem::create_directory(languages());
        // These two variables redirect the settings, which keeps the real user's and machine's
        // files out of the tests. Neither file is created here, so a test starts with no setting
        // at all.
        m_env.set("LOCKMERE_USER_CONFIG", (m_dir / "user.conf").string());
        m_env.set("LOCKMERE_SYSTEM_CONFIG", (m_dir / "machine.conf").string());
        m_env.clear("LC_ALL");
        m_env.clear("LC_MESSAGES");
        m_env.clear("LANG");
    }
    // The body runs before the members are destroyed, so the manager stops while its folder and
    // the environment still exist.
    ~LanguageStartTest() override { stopLanguageManager(); }

    std::filesystem::path languages() const { return m_dir / "lang"; }

    CTempDir m_dir;
    CScopedEnvironment m_env;
};

TEST_F(LanguageStartTest, PrefersUserThenLocaleThenMachineDefaultThenEnglish)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> files;
        const char* userLang;       // null: not set
        const char* locale;         // LANG
        const char* machineDefault; // null: not set
        const char* expected;       // "" for none
    };
    // Any string set by the user, even an empty one or one without a file, shuts out the locale:
    // "it-it" with LANG de_DE.UTF-8 and machine default fr-fr gives fr-fr, not de-de. Ids match
    // regardless of case but must be complete, so the locale "de" does not select de-de. When the
    // machine default is unset or has no file, en-us is tried last, and without that file no
    // language is loaded.
    const Case cases[] = {
        {"user's choice", {"de-de", "fr-fr", "en-us"}, "fr-fr", "de_DE.UTF-8", "de-de", "fr-fr"},
        {"user's choice in other case", {"de-de", "fr-fr"}, "FR-FR", nullptr, nullptr, "fr-fr"},
        {"locale without user's choice",
         {"de-de", "fr-fr", "en-us"},
         nullptr,
         "de_DE.UTF-8",
         "fr-fr",
         "de-de"},
        {"user's choice missing, locale not asked",
         {"de-de", "fr-fr"},
         "it-it",
         "de_DE.UTF-8",
         "fr-fr",
         "fr-fr"},
        {"empty user's choice, locale not asked",
         {"de-de", "en-us"},
         "",
         "de_DE.UTF-8",
         nullptr,
         "en-us"},
        {"locale without file", {"fr-fr", "en-us"}, nullptr, "de_AT.UTF-8", "fr-fr", "fr-fr"},
        {"locale without country", {"de-de", "en-us"}, nullptr, "de", nullptr, "en-us"},
        {"machine default missing", {"de-de", "en-us"}, nullptr, "it_IT.UTF-8", "fr-fr", "en-us"},
        {"built-in default en-us", {"de-de", "en-us"}, nullptr, "C", nullptr, "en-us"},
        {"no match at all", {"de-de", "fr-fr"}, nullptr, "it_IT.UTF-8", "es-es", ""},
        {"no files", {}, "de-de", "de_DE.UTF-8", "de-de", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Language files left from the previous case could be picked in this one, so the folder is
        // rebuilt.
        std::filesystem::remove_all(languages());
        std::filesystem::create_directory(languages());
        for (const std::string& id : c.files) {
            writeLanguage(languages(), id, "cancel " + id);
        }
        // Removing the file is what makes the choice unset, since an empty string would still
        // count as a choice. In the first case there is no file yet, and remove then just returns
        // false.
        std::filesystem::remove(m_dir / "user.conf");
        if (c.userLang != nullptr) {
            ASSERT_TRUE(writeSettingString(kSettingLang, c.userLang));
        }
        // A null default writes an empty text, so that the previous case's default does not carry
        // over.
        writeFile(m_dir / "machine.conf", c.machineDefault != nullptr
                                              ? "[Tarvelin Lockmere 2]\ndefaultLangID=string:" +
                                                    std::string(c.machineDefault) + "\n"
                                              : "");
        if (c.locale != nullptr) {
            m_env.set("LANG", c.locale);
        } else {
            m_env.clear("LANG");
        }

        // The manager is not stopped between cases, so a new start has to replace the language
        // before it, even when it finds none.
        startLanguageManager(languages().string(), readLanguageChoices());
        EXPECT_EQ(currentLanguageId(), c.expected);
        // The id alone would not prove that the right file was read. Each file holds "cancel " and
        // its own id, so fr-fr must give "cancel fr-fr", while no language gives the default
        // "Cancel".
        const std::string expectedCancel =
            *c.expected != '\0' ? "cancel " + std::string(c.expected) : "Cancel";
        EXPECT_EQ(LocalText("zelt.button.cancel", "Cancel"), expectedCancel);
    }
}

TEST_F(LanguageStartTest, AUserChoiceOfAnotherTypeCountsAsMissing)
{
    writeLanguage(languages(), "de-de", "Abbrechen");
    writeLanguage(languages(), "fr-fr", "Annuler");
    // A number is stored where a string is expected. Unlike an empty string, it must not shut out
    // the locale, so LANG still selects fr-fr.
    ASSERT_TRUE(writeSettingNumber(kSettingLang, 1));
    m_env.set("LANG", "fr_FR.UTF-8");
    startLanguageManager(languages().string(), readLanguageChoices());
    EXPECT_EQ(currentLanguageId(), "fr-fr");
}

// A program without settings (the self-decrypting one) starts without
// choices: whatever the settings files say, the locale decides, then English.
TEST_F(LanguageStartTest, WithoutChoicesTheSettingsFilesAreNotRead)
{
    writeLanguage(languages(), "de-de", "Abbrechen");
    writeLanguage(languages(), "fr-fr", "Annuler");
    writeLanguage(languages(), "en-us", "Cancel (US)");
    // Both settings name de-de, so reading either of them would show up as de-de in one of the two
    // starts below.
    ASSERT_TRUE(writeSettingString(kSettingLang, "de-de"));
    writeFile(m_dir / "machine.conf", "[Tarvelin Lockmere 2]\ndefaultLangID=string:de-de\n");

    m_env.set("LANG", "fr_FR.UTF-8");
    startLanguageManager(languages().string());
    EXPECT_EQ(currentLanguageId(), "fr-fr");

    // There is no it-it file, so this start goes past the locale. A machine default taken from the
    // settings would give de-de; en-us shows that it was not consulted.
    m_env.set("LANG", "it_IT.UTF-8");
    startLanguageManager(languages().string());
    EXPECT_EQ(currentLanguageId(), "en-us");
}

TEST_F(LanguageStartTest, TextsFallBackToTheDefaultsWithoutLanguage)
{
    writeLanguage(languages(), "de-de", "Abbrechen");
    m_env.set("LANG", "de_DE.UTF-8");
    EXPECT_EQ(LocalText("zelt.button.cancel", "Cancel"), "Cancel"); // not started yet

    startLanguageManager(languages().string(), readLanguageChoices());
    ASSERT_NE(languageManager(), nullptr);
    EXPECT_EQ(LocalText("zelt.button.cancel", "Cancel"), "Abbrechen");
    // A key that the language file lacks gives the default back with its placeholder untouched.
    EXPECT_EQ(LocalText("zelt.not.translated", "English %FILE%"), "English %FILE%");
    // This view covers the first 18 characters, exactly "zelt.button.cancel", with no terminator
    // behind them. A lookup that ignored the length would search for "zelt.button.cancelled" and
    // return "Cancel".
    EXPECT_EQ(LocalText(std::string_view("zelt.button.cancelled").substr(0, 18), "Cancel"),
              "Abbrechen");

    // The fixture's destructor stops the manager once more, so a second stop must do no harm.
    stopLanguageManager();
    EXPECT_EQ(languageManager(), nullptr);
    EXPECT_EQ(currentLanguageId(), "");
    EXPECT_EQ(LocalText("zelt.button.cancel", "Cancel"), "Cancel");
}

TEST_F(LanguageStartTest, FindsTheCurrentLanguagesOwnFiles)
{
    writeLanguage(languages(), "de-de", "Abbrechen");
    writeFile(languages() / "lockmere-de-de.html", "<html/>");
    m_env.set("LANG", "de_DE.UTF-8");
    startLanguageManager(languages().string(), readLanguageChoices());
    const std::string folder = languages().string();
    EXPECT_EQ(
        findLocalFile(folder, kLanguageFilePrefix, kLanguageFileExtension, currentLanguageId()),
        folder + "/lockmere-de-de.qellang");
    EXPECT_EQ(findLocalFile(folder, kLanguageFilePrefix, ".html", "de-de"),
              folder + "/lockmere-de-de.html");
    // A missing file gives an empty string rather than a path that does not exist. An empty id
    // must do the same, since currentLanguageId returns one when no language is loaded.
    EXPECT_EQ(findLocalFile(folder, kLanguageFilePrefix, ".html", "fr-fr"), "");
    EXPECT_EQ(findLocalFile(folder, kLanguageFilePrefix, ".html", ""), "");
}

TEST(LanguageFolder, LiesInTheInstalledShareFolder)
{
    const std::string folder = installedLanguageFolder();
    // Only the end of the path can be fixed, because the front depends on where the test program
    // stands.
    EXPECT_TRUE(folder.ends_with("share/lockmere/lang")) << folder;
    EXPECT_EQ(folder.front(), '/');
}

} // namespace
} // namespace zelt
