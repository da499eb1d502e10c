/*
 * Feeds language files held in strings to parseLangFile and checks either the fields and texts it
 * returns or the error and line it reports. After one full sample file come tables of cases, run
 * in a loop with one parse per row. Rows are mostly built on one shared good header, so that they
 * differ from a valid file in a single spot. Whether result.ok is set decides which part of the
 * result a test reads.
 */
#include "lang/detail/LangFile.h"

#include <gtest/gtest.h>

#include <string>

namespace zelt::detail {
namespace {

const std::string kHeader = "qellang 1\n"
                            "id = de-de\n"
                            "english-name = German\n"
                            "native-name = Deutsch\n";

TEST(LangFile, ReadsHeaderAndTexts)
{
    // A comment may stand ahead of the magic line. The id is written DE-de here and expected as
    // de-de below, because ids are folded to lower case.
    const LangFileResult result = parseLangFile("# German\n"
                                                "qellang 1\n"
                                                "id = DE-de\n"
                                                "english-name = German\n"
                                                "native-name = Deutsch\n"
                                                "english-sub-name = Germany\n"
                                                "native-sub-name = Deutschland\n"
                                                "comment = Vollständig\n"
                                                "product = zeltvane\n"
                                                "texts\n"
                                                "zelt.button.cancel = Abbrechen\n"
                                                "zelt.button.ok = OK\n"
                                                "end\n");
    // ASSERT leaves the test on failure, so the fields of a failed parse are not read, and the
    // streamed error tells why it failed.
    ASSERT_TRUE(result.ok) << result.error;
    const LangFile& file = result.file;
    EXPECT_EQ(file.id, "de-de");
    EXPECT_EQ(file.englishName, "German");
    EXPECT_EQ(file.nativeName, "Deutsch");
    EXPECT_EQ(file.englishSubName, "Germany");
    EXPECT_EQ(file.nativeSubName, "Deutschland");
    EXPECT_EQ(file.comment, "Vollständig");
    EXPECT_EQ(file.product, "zeltvane");
    ASSERT_EQ(file.texts.size(), 2U);
    EXPECT_EQ(file.texts.at("zelt.button.cancel"), "Abbrechen");
    EXPECT_EQ(file.texts.at("zelt.button.ok"), "OK");
}

TEST(LangFile, DecodesTextForms)
{
    struct Case
    {
        const char* name;
        std::string line;
        std::string expected;
    };
    // The literals are escaped twice. The row a\\\\n reaches the parser as a\\n, whose doubled
    // backslash gives one backslash and a plain n, not a line break. With \s at both ends,
    // trimming stops at the escape, so the escaped space and the raw one beside it both survive,
    // two on each side.
    const Case cases[] = {
        {"line break", "k = eins\\nzwei", "eins\nzwei"},
        {"tab", "k = a\\tb", "a\tb"},
        {"backslash", "k = C:\\\\Pfad", "C:\\Pfad"},
        {"escaped backslash before n", "k = a\\\\n", "a\\n"},
        {"kept outer spaces", "k = \\s zwei \\s", "  zwei  "},
        {"blanks around trimmed", "  k\t=\t Wert \t", "Wert"},
        {"equals sign in text", "k = a = b", "a = b"},
        {"empty text", "k =", ""},
        {"placeholder kept", "k = Datei %FILE% fehlt", "Datei %FILE% fehlt"},
        {"multibyte text", "k = Größe 日本", "Größe 日本"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LangFileResult result = parseLangFile(kHeader + "texts\n" + c.line + "\nend\n");
        ASSERT_TRUE(result.ok) << result.error;
        // at() throws when the key is absent, so the empty-text row also proves that "k =" stores
        // an empty text instead of dropping the key.
        EXPECT_EQ(result.file.texts.at("k"), c.expected);
    }
}

TEST(LangFile, AcceptsLayoutVariants)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The CRLF row spells out its header because kHeader has bare LF ends. After "end", comments
    // and blank lines are still allowed, and a header field the parser does not know is passed
    // over.
    const Case cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + kHeader + "texts\nk = v\nend\n"},
        {"CRLF line ends",
         "qellang 1\r\nid = de-de\r\nenglish-name = German\r\nnative-name = Deutsch\r\n"
         "texts\r\nk = v\r\nend\r\n"},
        {"no newline after end", kHeader + "texts\nk = v\nend"},
        {"comments and blank lines everywhere",
         "\n# a\nqellang 1\n\n# b\nid = de-de\nenglish-name = German\nnative-name = Deutsch\n"
         "  # c\ntexts\n\n# d\nk = v\nend\n# e\n\n"},
        {"unknown header field", kHeader + "future-field = x\ntexts\nk = v\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LangFileResult result = parseLangFile(c.bytes);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(result.file.id, "de-de");
        EXPECT_EQ(result.file.texts.at("k"), "v");
    }
}

// The validation is the library's own; each row sits on one side of a
// boundary of well-formed UTF-8 (Unicode's table of well-formed byte
// sequences).
TEST(LangFile, AcceptsExactlyWellFormedUtf8)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Overlong rows hold a value that fits a shorter form: C1 BF would give 1 * 64 + 63 = 127,
    // which is U+007F and needs one byte. In the missing-trail rows a space stands where the next
    // trail byte belongs.
    const Case cases[] = {
        {"highest one-byte", "\x7F", true},
        {"lowest two-byte", "\xC2\x80", true},
        {"overlong two-byte", "\xC1\xBF", false},
        {"highest two-byte", "\xDF\xBF", true},
        {"lowest three-byte", "\xE0\xA0\x80", true},
        {"overlong three-byte", "\xE0\x9F\xBF", false},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"first surrogate", "\xED\xA0\x80", false},
        {"last surrogate", "\xED\xBF\xBF", false},
        {"noncharacter U+FFFF", "\xEF\xBF\xBF", true},
        {"lowest four-byte", "\xF0\x90\x80\x80", true},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", false},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"stray trail byte", "a\x80", false},
        {"missing second trail", "\xE2\x82 x", false},
        {"missing third trail", "\xF0\x9F\x98 x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LangFileResult result = parseLangFile(kHeader + "texts\nk = " + c.text + "\nend\n");
        EXPECT_EQ(result.ok, c.accepted) << result.error;
        if (!c.accepted) {
            EXPECT_EQ(result.error, "not valid UTF-8");
        }
    }
}

TEST(LangFile, RejectsMalformedFiles)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string error;
        // Counted from 1; 0 where the error concerns the file as a whole, such as its size or
        // encoding.
        std::size_t line;
    };
    const std::string complete = kHeader + "texts\nzelt.a = eins\nzelt.b = zwei\nend\n";
    const Case cases[] = {
        {"empty file", "", "file ends before \"end\"", 0},
        {"no magic line", "id = de-de\n", "missing \"qellang 1\" first line", 1},
        {"other version", "qellang 2\n", "unsupported format version", 1},
        {"cut before texts", kHeader, "file ends before \"end\"", 0},
        {"cut at a line boundary", complete.substr(0, complete.find("zelt.b")),
         "file ends before \"end\"", 0},
        {"cut inside a line", complete.substr(0, complete.find("zwei") + 2),
         "file ends before \"end\"", 0},
        {"cut inside a character", kHeader + "texts\nk = Gr\xC3", "not valid UTF-8", 0},
        {"invalid UTF-8", kHeader + "texts\nk = \xFF\nend\n", "not valid UTF-8", 0},
        {"NUL byte", kHeader + "texts\nk = a" + std::string(1, '\0') + "b\nend\n",
         "NUL byte in file", 0},
        {"missing id", "qellang 1\nenglish-name = G\nnative-name = D\ntexts\nend\n",
         "header lacks id, english-name or native-name", 4},
        {"missing native name", "qellang 1\nid = de-de\nenglish-name = G\ntexts\nend\n",
         "header lacks id, english-name or native-name", 4},
        {"id with slash", "qellang 1\nid = ../x\nenglish-name = G\nnative-name = D\ntexts\nend\n",
         "invalid language id", 5},
        {"id starting with digit",
         "qellang 1\nid = 1de\nenglish-name = G\nnative-name = D\ntexts\nend\n",
         "invalid language id", 5},
        {"id too long",
         "qellang 1\nid = " + std::string(33, 'a') +
             "\nenglish-name = G\nnative-name = D\n"
             "texts\nend\n",
         "invalid language id", 5},
        {"header field twice", kHeader + "id = fr-fr\ntexts\nend\n", "header field given twice", 5},
        {"header line without equals", kHeader + "comment\ntexts\nend\n",
         "expected \"name = text\"", 5},
        {"text line without equals", kHeader + "texts\nzelt.a Abbrechen\nend\n",
         "expected \"name = text\"", 6},
        {"empty key", kHeader + "texts\n= x\nend\n", "invalid name", 6},
        {"key with blank", kHeader + "texts\nzelt a = x\nend\n", "invalid name", 6},
        {"key twice", kHeader + "texts\nk = a\nk = b\nend\n", "key given twice", 7},
        {"unknown escape", kHeader + "texts\nk = a\\qb\nend\n", "unknown escape \\q", 6},
        {"backslash at line end", kHeader + "texts\nk = a\\\nend\n",
         "backslash at the end of a line", 6},
        {"text after end", complete + "k = spät\n", "text after \"end\"", 9},
        {"too large", std::string(kMaxLangFileSize + 1, '#'), "file too large", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LangFileResult result = parseLangFile(c.bytes);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.error, c.error);
        EXPECT_EQ(result.line, c.line);
    }
}

} // namespace
} // namespace zelt::detail
