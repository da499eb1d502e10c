/*
 * Drives the language manager through its C functions against real folders on disk. The fixture
 * fills a temporary folder with two loadable files, German and French, plus entries that must be
 * skipped, and then creates the manager; cases that need another folder build their own. Language
 * files are written before the manager that is to list them is created. Indexes follow the order
 * of the ids, and the current language starts as -1, so lookups give their fallback until one is
 * set.
 */
#include "lang/qel_lang.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

// This prototype is written by hand and must be kept in step with the definition: C linkage
// carries no argument types, so a mismatch would still link.
extern "C" int qelLangTestCallFromC(const char* folder);

namespace {

using zelt::test::CTempDir;
using zelt::test::writeFile;

// Lets unique_ptr free the manager through the C function, also when an ASSERT leaves a test
// early.
struct ManagerDeleter
{
    void operator()(qelLangMan* manager) const { qelLangMan_destroy(manager); }
};
using Manager = std::unique_ptr<qelLangMan, ManagerDeleter>;

// Both `texts` and `extraHeader` must be whole lines, each with its newline. Without the last one,
// "end" or "texts" would be glued to the line before and the file would no longer parse.
std::string langFile(const std::string& id, const std::string& englishName,
                     const std::string& texts, const std::string& extraHeader = "")
{
    return "qellang 1\nid = " + id + "\nenglish-name = " + englishName + "\nnative-name = Native " +
           englishName + "\n" + extraHeader + "texts\n" + texts + "end\n";
}

// A language folder with two good files and one of every kind that must be
// skipped.
class LangManTest : public ::testing::Test
{
protected:
    // The French file names no product and is still listed, while the Swedish one names another
    // product and is not. The Portuguese file is skipped because its content says nl-nl, which
    // does not match its file name. Three more Dutch files are complete but have the wrong prefix,
    // the wrong extension or no id in the name.
    void SetUp() override
    {
        writeFile(m_dir / "lockmere-de-de.qellang",
                  langFile("de-de", "German", "zelt.button.cancel = Abbrechen\nzelt.empty =\n",
                           "english-sub-name = Germany\nnative-sub-name = Deutschland\n"
                           "comment = Vollständig\nproduct = zeltvane\n"));
        writeFile(m_dir / "lockmere-fr-fr.qellang",
                  langFile("fr-fr", "French", "zelt.button.cancel = Annuler\n"));
        const std::string cut = langFile("it-it", "Italian", "zelt.button.cancel = Annulla\n");
        // The last five bytes are the newline before "end", the word itself and its newline, so
        // the file now stops after its text.
        writeFile(m_dir / "lockmere-it-it.qellang", cut.substr(0, cut.size() - 5));
        writeFile(m_dir / "lockmere-es-es.qellang", "\x01\x02garbage\xFF");
        writeFile(m_dir / "lockmere-pt-pt.qellang", langFile("nl-nl", "Dutch", ""));
        writeFile(m_dir / "lockmere-sv-se.qellang",
                  langFile("sv-se", "Swedish", "", "product = otherproduct\n"));
        writeFile(m_dir / "other-nl-nl.qellang", langFile("nl-nl", "Dutch", ""));
        writeFile(m_dir / "lockmere-nl-nl.txt", langFile("nl-nl", "Dutch", ""));
        writeFile(m_dir / "lockmere-.qellang", langFile("nl-nl", "Dutch", ""));
        std::filesystem::create_directory(m_dir / "lockmere-da-dk.qellang");
        // Opening a FIFO for reading normally blocks until a writer comes, so a manager that
        // opened this entry like a plain file would hang the test.
        mkfifo((m_dir / "lockmere-fi-fi.qellang").c_str(), 0600);
        m_manager.reset(qelLangMan_create(m_dir.path().c_str(), "lockmere-", "zeltvane"));
        ASSERT_NE(m_manager, nullptr);
    }

    // Members are destroyed in reverse order, so the manager goes before the folder it was created
    // on.
    CTempDir m_dir;
    Manager m_manager;
};

TEST_F(LangManTest, ListsOnlyWellFormedFilesOfTheProductInIdOrder)
{
    qelLangMan* manager = m_manager.get();
    ASSERT_EQ(qelLangMan_getLangCount(manager), 2);
    EXPECT_STREQ(qelLangMan_getLangID(manager, 0), "de-de");
    EXPECT_STREQ(qelLangMan_getLangID(manager, 1), "fr-fr");
    EXPECT_STREQ(qelLangMan_getEnglishLangName(manager, 0), "German");
    EXPECT_STREQ(qelLangMan_getNativeLangName(manager, 0), "Native German");
    EXPECT_STREQ(qelLangMan_getEnglishSubLangName(manager, 0), "Germany");
    EXPECT_STREQ(qelLangMan_getNativeSubLangName(manager, 0), "Deutschland");
    EXPECT_STREQ(qelLangMan_getLangComment(manager, 0), "Vollständig");
    // The French file has no sub-name line; that gives an empty string, not null.
    EXPECT_STREQ(qelLangMan_getEnglishSubLangName(manager, 1), "");
    EXPECT_EQ(qelLangMan_getCurrentLang(manager), -1);
}

TEST_F(LangManTest, FindsLanguageByIdIgnoringCase)
{
    struct Case
    {
        const char* id;
        int32_t index;
    };
    // A bare "de" or a sibling "de-at" does not fall back to de-de. The last two ids have files in
    // the folder, but those were skipped.
    const Case cases[] = {{"de-de", 0},  {"DE-DE", 0}, {"fr-FR", 1},  {"de", -1},
                          {"de-at", -1}, {"", -1},     {"it-it", -1}, {"es-es", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(qelLangMan_findLangWithMatchingID(m_manager.get(), c.id), c.index);
    }
}

TEST_F(LangManTest, LooksTextsUpInTheCurrentLanguageOnly)
{
    qelLangMan* manager = m_manager.get();
    const char* fallback = "Cancel";
    // EXPECT_EQ compares the pointers here, so the caller's own fallback must come back, not a
    // copy of it.
    EXPECT_EQ(qelLangMan_getLocalString(manager, "zelt.button.cancel", fallback), fallback);

    qelLangMan_setCurrentLang(manager, 0);
    EXPECT_EQ(qelLangMan_getCurrentLang(manager), 0);
    EXPECT_STREQ(qelLangMan_getLocalString(manager, "zelt.button.cancel", fallback), "Abbrechen");
    // A key with an empty text counts as translated, so the fallback is not used.
    EXPECT_STREQ(qelLangMan_getLocalString(manager, "zelt.empty", "Default"), "");
    EXPECT_EQ(qelLangMan_getLocalString(manager, "zelt.missing", fallback), fallback);
    EXPECT_STREQ(qelLangMan_getLocalString(manager, "zelt.missing", nullptr), "");

    qelLangMan_setCurrentLang(manager, 1);
    EXPECT_STREQ(qelLangMan_getLocalString(manager, "zelt.button.cancel", fallback), "Annuler");

    // Out of range keeps the current language; -1 clears it.
    qelLangMan_setCurrentLang(manager, 2);
    EXPECT_EQ(qelLangMan_getCurrentLang(manager), 1);
    qelLangMan_setCurrentLang(manager, -2);
    EXPECT_EQ(qelLangMan_getCurrentLang(manager), 1);
    qelLangMan_setCurrentLang(manager, -1);
    EXPECT_EQ(qelLangMan_getCurrentLang(manager), -1);
    EXPECT_EQ(qelLangMan_getLocalString(manager, "zelt.button.cancel", fallback), fallback);
}

TEST_F(LangManTest, AnswersOutOfRangeIndexesWithEmptyTexts)
{
    // With two languages listed, 2 is the first index past the end.
    for (int32_t index : {-1, 2, 1000}) {
        SCOPED_TRACE(index);
        EXPECT_STREQ(qelLangMan_getLangID(m_manager.get(), index), "");
        EXPECT_STREQ(qelLangMan_getEnglishLangName(m_manager.get(), index), "");
        EXPECT_STREQ(qelLangMan_getNativeLangName(m_manager.get(), index), "");
        EXPECT_STREQ(qelLangMan_getLangComment(m_manager.get(), index), "");
    }
}

TEST_F(LangManTest, FindsLocalFilesExactlyThenIgnoringCase)
{
    writeFile(m_dir / "lockmere-de-de.html", "<html/>");
    // This name differs in case in its prefix, id and extension, and the result below must spell
    // it as it is on disk. Both files are written after the manager was created, so the lookup has
    // to read the folder when it is called.
    writeFile(m_dir / "Lockmere-FR-fr.HTML", "<html/>");
    const std::string folder = m_dir.path().string();
    qelLangMan* manager = m_manager.get();

    const char* exact =
        qelLangMan_findLocalFile(manager, folder.c_str(), "lockmere-", ".html", "de-de");
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(std::string(exact), folder + "/lockmere-de-de.html");

    const char* folded =
        qelLangMan_findLocalFile(manager, folder.c_str(), "lockmere-", ".html", "fr-fr");
    ASSERT_NE(folded, nullptr);
    EXPECT_EQ(std::string(folded), folder + "/Lockmere-FR-fr.HTML");

    const char* own =
        qelLangMan_findLocalFile(manager, folder.c_str(), "lockmere-", ".qellang", "de-de");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(std::string(own), folder + "/lockmere-de-de.qellang");
    // Earlier results stay valid after later calls.
    EXPECT_EQ(std::string(exact), folder + "/lockmere-de-de.html");
}

TEST_F(LangManTest, FindsNoLocalFileForBadOrMissingNames)
{
    // Gives the prefix row a real target: "../lockmere-" + "escape" + ".html" names this file in
    // the parent folder, so null there means the name was refused, not that nothing was found.
    writeFile(m_dir.path().parent_path() / "lockmere-escape.html", "");
    const std::string folder = m_dir.path().string();
    struct Case
    {
        const char* name;
        const char* prefix;
        const char* extension;
        const char* id;
    };
    const Case cases[] = {
        {"missing file", "lockmere-", ".html", "it-it"},
        {"empty id", "lockmere-", ".html", ""},
        {"null id", "lockmere-", ".html", nullptr},
        {"folder, not file", "lockmere-", ".qellang", "da-dk"},
        {"id leaving the folder", "lockmere-", ".html", "../lockmere-escape"},
        {"prefix leaving the folder", "../lockmere-", ".html", "escape"},
        {"extension with slash", "lockmere-", "/../x", "de-de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            qelLangMan_findLocalFile(m_manager.get(), folder.c_str(), c.prefix, c.extension, c.id),
            nullptr);
    }
}

TEST(LangMan, MissingFolderGivesNoLanguages)
{
    CTempDir dir;
    // The path is a temporary that ends with this statement, so the manager can use the pointer
    // only during the call. A folder that does not exist still gives a manager, just one without
    // languages.
    Manager manager(qelLangMan_create((dir / "absent").c_str(), "lockmere-", "zeltvane"));
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(qelLangMan_getLangCount(manager.get()), 0);
    qelLangMan_setCurrentLang(manager.get(), 0);
    EXPECT_EQ(qelLangMan_getCurrentLang(manager.get()), -1);
    EXPECT_STREQ(qelLangMan_getLocalString(manager.get(), "zelt.a", "A"), "A");
}

TEST(LangMan, KeepsOneOfTwoFilesWhoseIdsDifferOnlyInCase)
{
    CTempDir dir;
    writeFile(dir / "lockmere-DE-DE.qellang", langFile("DE-DE", "Upper", ""));
    // Needs a file system that tells case apart; otherwise this write would replace the file
    // above. 'D' is 0x44 and 'd' is 0x64, so the DE-DE file is met first and kept, with its id
    // folded to de-de.
    writeFile(dir / "lockmere-de-de.qellang", langFile("de-de", "Lower", ""));
    Manager manager(qelLangMan_create(dir.path().c_str(), "lockmere-", "zeltvane"));
    ASSERT_EQ(qelLangMan_getLangCount(manager.get()), 1);
    EXPECT_STREQ(qelLangMan_getLangID(manager.get(), 0), "de-de");
    // Names sort by byte value, so the upper-case file comes first every time.
    EXPECT_STREQ(qelLangMan_getEnglishLangName(manager.get(), 0), "Upper");
}

TEST_F(LangManTest, WorksFromC)
{
    // Two languages; the first one, German, translates the key.
    EXPECT_EQ(qelLangTestCallFromC(m_dir.path().c_str()), 21);
}

TEST(LangMan, ReadsAFolderWhosePathIsNotUtf8)
{
    CTempDir dir;
    // Neither byte can occur in UTF-8. File contents must be valid UTF-8, but the folder path is
    // taken and given back byte for byte.
    const auto folder = dir / "lang\xFF\xFE";
    std::filesystem::create_directory(folder);
    writeFile(folder / "lockmere-de-de.qellang", langFile("de-de", "German", "zelt.a = A\n"));
    Manager manager(qelLangMan_create(folder.c_str(), "lockmere-", "zeltvane"));
    EXPECT_EQ(qelLangMan_getLangCount(manager.get()), 1);
    const char* path = qelLangMan_findLocalFile(manager.get(), folder.c_str(), "lockmere-",
                                                ".qellang", "de-de");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path), (folder / "lockmere-de-de.qellang").string());
}

TEST(LangMan, NullArgumentsGiveEmptyResults)
{
    // A null argument gives no manager at all, unlike a missing folder. The calls below then show
    // that a null manager acts like one without languages.
    EXPECT_EQ(qelLangMan_create(nullptr, "lockmere-", "zeltvane"), nullptr);
    EXPECT_EQ(qelLangMan_create("/tmp", nullptr, "zeltvane"), nullptr);
    EXPECT_EQ(qelLangMan_create("/tmp", "lockmere-", nullptr), nullptr);
    qelLangMan_destroy(nullptr);
    EXPECT_EQ(qelLangMan_getLangCount(nullptr), 0);
    EXPECT_EQ(qelLangMan_getCurrentLang(nullptr), -1);
    EXPECT_EQ(qelLangMan_findLangWithMatchingID(nullptr, "de-de"), -1);
    qelLangMan_setCurrentLang(nullptr, 0);
    EXPECT_STREQ(qelLangMan_getLangID(nullptr, 0), "");
    EXPECT_STREQ(qelLangMan_getLocalString(nullptr, "zelt.a", "A"), "A");
    EXPECT_STREQ(qelLangMan_getLocalString(nullptr, nullptr, nullptr), "");
    EXPECT_EQ(qelLangMan_findLocalFile(nullptr, "/tmp", "a", ".b", "c"), nullptr);
}

TEST_F(LangManTest, ServesManyThreadsAtOnce)
{
    // Set before the threads start; they only look things up and never change the language.
    qelLangMan_setCurrentLang(m_manager.get(), 0);
    const std::string folder = m_dir.path().string();
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        // `t` is captured by value because the loop goes on changing it. Each thread counts in its
        // own element of a vector that is not resized, so the counters need no lock.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                const char* text =
                    qelLangMan_getLocalString(m_manager.get(), "zelt.button.cancel", "Cancel");
                const char* path = qelLangMan_findLocalFile(m_manager.get(), folder.c_str(),
                                                            "lockmere-", ".qellang", "fr-fr");
                if (std::string(text) != "Abbrechen" || path == nullptr) {
                    ++mismatches[t];
                }
            }
        });
    }
    // Joining comes before the counters are read, and a std::thread destroyed while still joinable
    // would end the program.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
