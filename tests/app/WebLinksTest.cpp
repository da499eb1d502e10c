#include "app/WebLinks.h"
#include "platform/LocalText.h"

#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zelt {
namespace {

TEST(WebLinks, EscapesEveryUnitButTheUnreservedOnes)
{
    struct Case
    {
        const char* value;
        const char* escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"Home Edition", "Home%20Edition"},
        {"AZaz09-_.!~*'()", "AZaz09-_.!~*'()"},
        {"a&b=c?d/e#f+g%h", "a%26b%3Dc%3Fd%2Fe%23f%2Bg%25h"},
        {"\t\n", "%09%0A"},
        // Up to 0xFF the unit itself, as the site reads it.
        {"Gr\xC3\xBC\xC3\x9F" "e", "Gr%FC%DFe"},
        // Beyond, the UTF-8 bytes; a surrogate pair is one character.
        {"\xE2\x82\xAC", "%E2%82%AC"},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeLinkValue(c.value), c.escaped) << c.value;
    }
}

TEST(WebLinks, CarriesTheProductTheLanguagesAndTheTarget)
{
    EXPECT_EQ(buildWebLink("friend", {"Home Edition", "de-de", "de-de"}),
              "https://lockmere.example/link?product=2402&version=2.02&edition=Home%20Edition"
              "&syslang=de-de&lang=de-de&target=friend");
    // Without a current language the link says English; an unknown locale
    // stays empty.
    EXPECT_EQ(buildWebLink("update", {"", "", ""}),
              "https://lockmere.example/link?product=2402&version=2.02&edition="
              "&syslang=&lang=en-us&target=update");
    // A value cannot add a parameter of its own.
    EXPECT_EQ(buildWebLink("support", {"x&target=evil", "", ""}),
              "https://lockmere.example/link?product=2402&version=2.02&edition=x%26target%3Devil"
              "&syslang=&lang=en-us&target=support");
}

TEST(WebLinks, EveryUpdateTypeButZeroOpensTheUpdateLink)
{
    EXPECT_EQ(onlineUpdateAction(0), OnlineUpdateAction::None);
    for (const std::uint32_t type : {1U, 2U, 3U, 4U, 0xFFFFFFFFU}) {
        EXPECT_EQ(onlineUpdateAction(type), OnlineUpdateAction::OpenUpdateLink) << type;
    }
}

class HelpPages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::filesystem::path source = std::getenv("LOCKMERE_SOURCE_DIR");
        std::filesystem::copy_file(source / "lang" / "lockmere-de-de.qellang",
                                   m_dir.path() / "lockmere-de-de.qellang");
    }
    void TearDown() override { stopLanguageManager(); }

    void page(const std::string& name) { test::writeFile(m_dir.path() / name, "<html></html>"); }
    std::string folder() const { return m_dir.path().string(); }

    test::CTempDir m_dir;
};

TEST_F(HelpPages, FollowTheCurrentLanguageThenTheDefaultThenEnglish)
{
    page("lockmere-en-us.html");
    page("lockmere-de-de.html");
    startLanguageManager(folder(), {std::string("de-de"), "en-us"});
    EXPECT_EQ(helpPagePath(folder()), folder() + "/lockmere-de-de.html");

    // English as the current language has no language file here: the
    // machine default (en-us) gives its page.
    startLanguageManager(folder(), {std::string("xx-xx"), "en-us"});
    EXPECT_EQ(helpPagePath(folder()), folder() + "/lockmere-en-us.html");
}

TEST_F(HelpPages, NoPageAtAllGivesNothing)
{
    startLanguageManager(folder(), {std::string("de-de"), "en-us"});
    EXPECT_EQ(helpPagePath(folder()), "");
}

} // namespace
} // namespace zelt
