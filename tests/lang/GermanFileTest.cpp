// The German file must translate every key the program uses. The keys are
// read from the sources themselves, so adding a LocalText call anywhere makes
// this test name the missing translation.

#include "lang/detail/LangFile.h"
#include "lang/qel_lang.h"
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zelt::detail {
namespace {

namespace fs = std::filesystem;
using zelt::test::readFile;

// One use of a key in the sources, with the English default when a string
// literal follows the key, as in LocalText("zelt.a.b", "Default") or
// warn("zelt.a.text", "Default", "zelt.a.caption", "Caption").
struct KeyUse
{
    // The key without its quotes, as it is looked up in the language file.
    std::string key;
    std::string englishDefault; // empty when the default is not a literal
    // Path relative to the scanned root, for the failure messages.
    std::string where;
};

// The folder comes from the environment. An unset variable gives an empty path, which SetUp turns
// into a failure.
fs::path sourceDir()
{
    const char* dir = std::getenv("LOCKMERE_SOURCE_DIR");
    return dir != nullptr ? fs::path(dir) : fs::path();
}

// Matches by name at any depth. The look for CMakeCache.txt also catches build folders whose names
// do not start with "build".
bool isSkippedFolder(const fs::directory_entry& entry)
{
    const std::string name = entry.path().filename().string();
    static const std::set<std::string> kSkipped = {"tests", "fuzz", "bench", "docs"};
    return name.starts_with(".") || name.starts_with("build") || kSkipped.count(name) != 0 ||
           fs::exists(entry.path() / "CMakeCache.txt");
}

bool isSourceFile(const fs::path& path)
{
    static const std::set<std::string> kExtensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".cxx"};
    return kExtensions.count(path.extension().string()) != 0;
}

// Capture 1 is the key, and capture 2 is the default as it stands in the source, quotes included.
// In the warn example above, the first match takes "zelt.a.text" with "Default" and the next one
// starts at "zelt.a.caption". The quote right after the key keeps longer strings that merely begin
// like a key from matching.
std::vector<KeyUse> keyUsesIn(const fs::path& root)
{
    // A literal that is a whole key, then optionally a comma and one or more
    // adjacent string literals (the default, maybe split over lines).
    static const std::regex kKeyUse(
        R"re("(zelt(?:\.[A-Za-z0-9_\-]+)+)"(?:\s*,\s*((?:"(?:[^"\\\n]|\\.)*"\s*)+))?)re");
    std::vector<KeyUse> uses;
    auto it =
        fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink);
    for (; it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_directory()) {
            if (isSkippedFolder(*it)) {
                // Must happen before the loop's increment, which is the step that would enter the
                // folder.
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file() || !isSourceFile(it->path())) {
            continue;
        }
        // The regex iterators point into this string, so it needs a name and must outlive the
        // inner loop.
        const std::string text = readFile(it->path());
        for (auto match = std::sregex_iterator(text.begin(), text.end(), kKeyUse);
             match != std::sregex_iterator(); ++match) {
            // An unmatched capture 2 yields an empty string, which marks a default that is not a
            // literal.
            uses.push_back(
                {(*match)[1].str(), (*match)[2].str(), fs::relative(it->path(), root).string()});
        }
    }
    return uses;
}

// A set ignores order and repetition, so a translation may rearrange its sentence: "%B% of %A%"
// and "%A%: %B%" both give %A% and %B%.
std::set<std::string> placeholdersIn(const std::string& text)
{
    static const std::regex kPlaceholder("%[A-Z_]+%");
    std::set<std::string> found;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), kPlaceholder);
         match != std::sregex_iterator(); ++match) {
        found.insert(match->str());
    }
    return found;
}

// Comparing the joined text is as strict as comparing the sets, since a placeholder contains no
// space, and a failure prints readably.
std::string joined(const std::set<std::string>& items)
{
    std::string out;
    for (const std::string& item : items) {
        out += (out.empty() ? "" : " ") + item;
    }
    return out;
}

class GermanFileTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a parsed
    // file.
    void SetUp() override
    {
        ASSERT_FALSE(sourceDir().empty()) << "LOCKMERE_SOURCE_DIR is not set";
        m_langFolder = sourceDir() / "lang";
        ASSERT_TRUE(fs::is_regular_file(m_langFolder / "lockmere-de-de.qellang"));
        m_parsed = parseLangFile(readFile(m_langFolder / "lockmere-de-de.qellang"));
        ASSERT_TRUE(m_parsed.ok) << "line " << m_parsed.line << ": " << m_parsed.error;
    }

    fs::path m_langFolder;
    LangFileResult m_parsed;
};

TEST_F(GermanFileTest, IsALanguageOfTheProduct)
{
    qelLangMan* manager = qelLangMan_create(m_langFolder.c_str(), "lockmere-", "zeltvane");
    // Fatal, as the calls below need a manager. The later checks are not fatal, so destroy is
    // reached even when they fail.
    ASSERT_NE(manager, nullptr);
    const int32_t index = qelLangMan_findLangWithMatchingID(manager, "de-de");
    EXPECT_GE(index, 0);
    EXPECT_STREQ(qelLangMan_getEnglishLangName(manager, index), "German");
    EXPECT_STREQ(qelLangMan_getNativeLangName(manager, index), "Deutsch");
    qelLangMan_destroy(manager);
}

TEST_F(GermanFileTest, TranslatesEveryKeyTheSourcesUseWithTheSamePlaceholders)
{
    const std::vector<KeyUse> uses = keyUsesIn(sourceDir());
    // Without this, a scan that found nothing would pass as if everything were translated.
    ASSERT_FALSE(uses.empty()) << "no keys found below " << sourceDir();
    std::map<std::string, KeyUse> missing;
    for (const KeyUse& use : uses) {
        const auto found = m_parsed.file.texts.find(use.key);
        if (found == m_parsed.file.texts.end()) {
            // emplace keeps the first use of a key, so a key used in many places is reported once.
            missing.emplace(use.key, use);
            continue;
        }
        // Without a literal default there is nothing to compare the placeholders with; the key's
        // presence has been checked by now.
        if (!use.englishDefault.empty()) {
            EXPECT_EQ(joined(placeholdersIn(found->second)),
                      joined(placeholdersIn(use.englishDefault)))
                << use.key << " (" << use.where << ")";
        }
    }
    // Gathers the missing keys into one message, so a single run lists them all with default and
    // place.
    std::string report;
    for (const auto& [key, use] : missing) {
        report += "  " + key + " = " + use.englishDefault + "   [" + use.where + "]\n";
    }
    EXPECT_TRUE(missing.empty()) << "keys missing from lockmere-de-de.qellang:\n" << report;
}

} // namespace
} // namespace zelt::detail
