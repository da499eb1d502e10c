// The flat interface of libKBRN.so against a stand-in engine: settings,
// lists, the parameter record the engine receives, events and outcomes.

#include "burner/EngineRecord.h"
#include "burner/Kbrn.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using kbrn::Word;

// Lets a unique_ptr own a project handle, so a handle is destroyed through the library even when
// an ASSERT leaves the test early. unique_ptr doesn't call the deleter for a null handle.
struct HandleDeleter
{
    void operator()(KBRN_Project* project) const { KBRN_Destroy(project); }
};
using Handle = std::unique_ptr<KBRN_Project, HandleDeleter>;

// Creates a project on the complete fake engine. The check inside is non-fatal, so after a failed
// creation the caller still receives an empty Handle and carries on with a null pointer.
Handle makeHandle()
{
    Handle handle(KBRN_CreateA(FAKE_ENGINE_DIR));
    EXPECT_NE(handle, nullptr);
    return handle;
}

// Looks up a helper function in the copy of the fake engine that is already in the process.
// RTLD_NOLOAD makes dlopen find a loaded library but never load one, so a project must have been
// created first. Sharing that copy matters because the outcome and the last record are globals
// inside it. F must match the real signature, since the cast checks nothing.
template <class F> F engineFunction(const char* name)
{
    void* engine = dlopen(FAKE_ENGINE_DIR "libpyrnexau.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(engine, nullptr);
    return reinterpret_cast<F>(dlsym(engine, name));
}

// The record the engine received on the last run.
const Word* runAndGetRecord(KBRN_HANDLE handle)
{
    // The fake engine stores just the pointer it was passed, not a copy of the words. Callers
    // therefore read the record while their handle is still alive and before another run replaces
    // the pointer.
    KBRN_Execute(handle);
    return engineFunction<const Word* (*)()>("FakeEngine_LastRecord")();
}

// Turns a null pointer into the visible text "<null>". A test can then tell "no text" from "empty
// text", and a string is never constructed from null.
std::u16string w(const char16_t* text)
{
    return text == nullptr ? std::u16string(u"<null>") : std::u16string(text);
}

// The same null marker for the narrow texts of the A functions.
std::string a(const char* text)
{
    return text == nullptr ? std::string("<null>") : std::string(text);
}

// Follows two levels of pointers: one word of the main record holds the address of a table, and
// each table slot holds the address of a sub-record. In these tests slot 0 is audio, 1 is data and
// 2 is MP3. An unfilled slot comes back as null, so check before indexing into it.
const Word* subRecord(const Word* record, int slot)
{
    return reinterpret_cast<const Word*>(
        reinterpret_cast<const Word*>(record[kbrn::kWordSubRecords])[slot]);
}

// Reads a record word as the address of a UTF-16 text. A zero word becomes "<null>".
std::u16string recordText(Word word)
{
    return w(reinterpret_cast<const char16_t*>(word));
}

// Creation has to fail as a whole in three situations: a folder without an engine, an engine
// lacking one of its five entry points, and a folder that doesn't exist. None of them may yield a
// half-working handle.
TEST(KbrnLifeCycle, MissingEngineOrEntryPointGivesNoHandle)
{
    // Has to outlive the loop, because the temporary folder should exist and be empty while
    // creation is tried, unlike the nonexistent path.
    zelt::test::CTempDir empty;
    const std::string emptyFolder = empty.path().string();
    for (const std::string& folder :
         {emptyFolder, std::string(FAKE_PARTIAL_ENGINE_DIR), std::string("/nonexistent/kbrn")}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(KBRN_CreateA(folder.c_str()), nullptr);
    }
    EXPECT_EQ(KBRN_CreateW(u"/nonexistent/kbrn"), nullptr);
    // Destroying a null handle has to return without effect.
    KBRN_Destroy(nullptr);
}

TEST(KbrnLifeCycle, EngineFolderHoldsTheDefaultImageAndLanguageFolders)
{
    // Given without its trailing "/", as a W text.
    std::u16string folder;
    // Widening character by character is correct for ASCII only, so the build path of the fake
    // engine has to be ASCII.
    for (const char c : std::string(FAKE_ENGINE_DIR)) {
        folder += static_cast<char16_t>(c);
    }
    folder.pop_back();
    Handle handle(KBRN_CreateW(folder.c_str()));
    ASSERT_NE(handle, nullptr);
    // The expected text joins the macro, which ends in "/", to "images". The library was given the
    // folder without that slash, so it has to supply the separator itself.
    EXPECT_EQ(a(KBRN_GetImageFolderA(handle.get())), std::string(FAKE_ENGINE_DIR) + "images");
    EXPECT_EQ(a(KBRN_GetLanguageFolderA(handle.get())), std::string(FAKE_ENGINE_DIR) + "lang");
}

// Pins the state of an untouched project. Each row wraps one getter in a lambda that copies the
// raw handle h, so the owning handle must stay alive until both loops are done.
TEST(KbrnSettings, Defaults)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    struct Case
    {
        const char* name;
        // Pointers, booleans and integers are all widened to long long so that one table can hold
        // them.
        std::function<long long()> read;
        long long expected;
    };
    // The -1 rows mark options nobody has set, which is a third state beside 0 and 1. The constant
    // 0x80000001 is an unsigned literal, so the cast gives 2147483649; a root key that had been
    // sign-extended to 64 bits would not match it.
    const std::vector<Case> values{
        {"owner window", [h] { return reinterpret_cast<long long>(KBRN_GetOwnerWindow(h)); }, 0},
        {"big icon", [h] { return reinterpret_cast<long long>(KBRN_GetBigIcon(h)); }, 0},
        {"small icon", [h] { return reinterpret_cast<long long>(KBRN_GetSmallIcon(h)); }, 0},
        {"options root",
         [h] { return reinterpret_cast<long long>(KBRN_GetOptionsRegistryKeyBase(h)); },
         static_cast<long long>(0x80000001)},
        {"user data", [h] { return reinterpret_cast<long long>(KBRN_GetUserData(h)); }, 0},
        {"init handler", [h] { return reinterpret_cast<long long>(KBRN_GetInitHandler(h)); }, 0},
        {"command handler", [h] { return reinterpret_cast<long long>(KBRN_GetCommandHandler(h)); },
         0},
        {"menu handler", [h] { return reinterpret_cast<long long>(KBRN_GetMenuModifyHandler(h)); },
         0},
        {"show menu", [h] { return KBRN_GetShowMenu(h); }, 0},
        {"audio enabled", [h] { return KBRN_GetEnableAudioCDProject(h); }, 0},
        {"mp3 enabled", [h] { return KBRN_GetEnableMP3DiscProject(h); }, 0},
        {"data enabled", [h] { return KBRN_GetEnableDataDiscProject(h); }, 0},
        {"copy enabled", [h] { return KBRN_GetEnableCopyDiscProject(h); }, 0},
        {"several discs", [h] { return KBRN_GetAllowWriteMultipleDiscs(h); }, 1},
        {"project type", [h] { return KBRN_GetProjectType(h); }, 0},
        {"tracks page", [h] { return KBRN_AudioCD_GetIncludeTracksPage(h); }, 1},
        {"normalize", [h] { return KBRN_AudioCD_GetNormalizeOptionDefault(h); }, -1},
        {"abort on errors", [h] { return KBRN_AudioCD_GetAbortOnInputErrors(h); }, 0},
        {"data files page", [h] { return KBRN_DataDisc_GetIncludeFilesPage(h); }, 1},
        {"data verify", [h] { return KBRN_DataDisc_GetVerifyOptionDefault(h); }, -1},
        {"mp3 files page", [h] { return KBRN_MP3Disc_GetIncludeFilesPage(h); }, 1},
        {"mp3 verify", [h] { return KBRN_MP3Disc_GetVerifyOptionDefault(h); }, -1},
        {"text style", [h] { return KBRN_GetProjectPageTextStyle(h); }, 0},
        {"text colour", [h] { return KBRN_GetProjectPageTextColor(h); }, 0},
        {"halo colour", [h] { return KBRN_GetProjectPageTextHaloColor(h); }, 0xFFFFFF},
        {"result", [h] { return KBRN_GetResult(h); }, 0},
    };
    for (const Case& value : values) {
        EXPECT_EQ(value.read(), value.expected) << value.name;
    }

    struct TextCase
    {
        const char* name;
        std::function<std::u16string()> read;
        std::u16string expected;
    };
    // Unset texts come in two kinds. Disc titles and help files are null until set, while the
    // default language and post action are empty texts. Pages 200 and 402 have a help topic
    // without having a help file, and page 7 is unknown and has neither.
    const std::vector<TextCase> texts{
        {"options key", [h] { return w(KBRN_GetOptionsRegistryKeyW(h)); },
         u"Software\\Tarvelin\\KBRN"},
        {"default language", [h] { return w(KBRN_GetDefaultLanguageIDW(h)); }, u""},
        {"app name", [h] { return w(KBRN_GetAppNameW(h)); }, u"KBRN Disc Burner"},
        {"company", [h] { return w(KBRN_GetVisibleCompanyNameW(h)); }, u"Tarvelin"},
        {"post action", [h] { return w(KBRN_GetProblemReportPostActionW(h)); }, u""},
        {"post encoding", [h] { return w(KBRN_GetProblemReportPostEncodingW(h)); }, u"text/plain"},
        {"data warning", [h] { return w(KBRN_DataDisc_GetVerifyOptionDisableWarningMessageW(h)); },
         u""},
        {"data title", [h] { return w(KBRN_DataDisc_GetDiscTitleW(h)); }, u"<null>"},
        {"mp3 title", [h] { return w(KBRN_MP3Disc_GetDiscTitleW(h)); }, u"<null>"},
        {"help file of page 200", [h] { return w(KBRN_GetHelpFileW(h, 200)); }, u"<null>"},
        {"help topic of page 200", [h] { return w(KBRN_GetHelpTopicW(h, 200)); },
         u"::/kbrn_datadisc_filespage.htm"},
        {"help topic of page 402", [h] { return w(KBRN_GetHelpTopicW(h, 402)); },
         u"::/kbrn_mp3disc_writepage.htm"},
        {"help topic of an unknown page", [h] { return w(KBRN_GetHelpTopicW(h, 7)); }, u"<null>"},
    };
    for (const TextCase& text : texts) {
        EXPECT_TRUE(text.read() == text.expected) << text.name;
    }
}

// Any non-zero input is stored and returned as 1, so 5 and -2 both read back as 1.
TEST(KbrnSettings, BooleanSettersStoreOne)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    using Setter = KBRN_BOOL (*)(KBRN_HANDLE, KBRN_BOOL);
    using Getter = KBRN_BOOL (*)(KBRN_HANDLE);
    // Several rows set through one name and read through the other, such as SetEnableMP3CDProject
    // with GetEnableMP3DiscProject. They pass only if both names work on the same stored value.
    const std::vector<std::pair<Setter, Getter>> settings{
        {KBRN_SetShowMenu, KBRN_GetShowMenu},
        {KBRN_SetEnableAudioCDProject, KBRN_GetEnableAudioCDProject},
        {KBRN_SetEnableMP3DiscProject, KBRN_GetEnableMP3DiscProject},
        {KBRN_SetEnableMP3CDProject, KBRN_GetEnableMP3DiscProject},
        {KBRN_SetEnableDataDiscProject, KBRN_GetEnableDataDiscProject},
        {KBRN_SetEnableDataCDProject, KBRN_GetEnableDataDiscProject},
        {KBRN_SetEnableCopyDiscProject, KBRN_GetEnableCopyDiscProject},
        {KBRN_SetEnableCopyCDProject, KBRN_GetEnableCopyCDProject},
        {KBRN_SetAllowWriteMultipleDiscs, KBRN_GetAllowWriteMultipleCDs},
        {KBRN_SetAllowWriteMultipleCDs, KBRN_GetAllowWriteMultipleDiscs},
        {KBRN_AudioCD_SetIncludeTracksPage, KBRN_AudioCD_GetIncludeTracksPage},
        {KBRN_AudioCD_SetAbortOnInputErrors, KBRN_AudioCD_GetAbortOnInputErrors},
        {KBRN_DataDisc_SetIncludeFilesPage, KBRN_DataCD_GetIncludeFilesPage},
        {KBRN_DataCD_SetIncludeFilesPage, KBRN_DataDisc_GetIncludeFilesPage},
        {KBRN_MP3Disc_SetIncludeFilesPage, KBRN_MP3CD_GetIncludeFilesPage},
        {KBRN_MP3CD_SetIncludeFilesPage, KBRN_MP3Disc_GetIncludeFilesPage},
    };
    for (std::size_t i = 0; i < settings.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [set, get] = settings[i];
        // The order 1, 0, 1 makes the value change at least twice. A setter that did nothing would
        // fail whichever default the option starts with.
        EXPECT_EQ(set(h, 5), 1);
        EXPECT_EQ(get(h), 1);
        EXPECT_EQ(set(h, 0), 0);
        EXPECT_EQ(get(h), 0);
        EXPECT_EQ(set(h, -2), 1);
        EXPECT_EQ(get(h), 1);
    }
}

// The setters take an integer but store only 0 or 1. Passing -1 stores 1, so the unset state can't
// be brought back through them.
TEST(KbrnSettings, VerifyDefaultStoresZeroOrOneUnderBothNames)
{
    using Setter = int32_t (*)(KBRN_HANDLE, int32_t);
    using Getter = int32_t (*)(KBRN_HANDLE);
    // Each setter is paired with the getter of the other name, so the Disc and CD names must share
    // one value.
    const std::vector<std::pair<Setter, Getter>> settings{
        {KBRN_DataDisc_SetVerifyOptionDefault, KBRN_DataCD_GetVerifyOptionDefault},
        {KBRN_DataCD_SetVerifyOptionDefault, KBRN_DataDisc_GetVerifyOptionDefault},
        {KBRN_MP3Disc_SetVerifyOptionDefault, KBRN_MP3CD_GetVerifyOptionDefault},
        {KBRN_MP3CD_SetVerifyOptionDefault, KBRN_MP3Disc_GetVerifyOptionDefault},
    };
    for (const auto& [set, get] : settings) {
        for (const auto& [given, stored] :
             std::vector<std::pair<int32_t, int32_t>>{{5, 1}, {1, 1}, {0, 0}, {-1, 1}}) {
            // A fresh project for each input is needed because the first check expects the unset
            // value -1, which no setter call can restore.
            const Handle handle = makeHandle();
            EXPECT_EQ(get(handle.get()), -1);
            EXPECT_EQ(set(handle.get(), given), stored) << given;
            EXPECT_EQ(get(handle.get()), stored) << given;
        }
    }
    // The other project keeps its own.
    const Handle handle = makeHandle();
    KBRN_DataDisc_SetVerifyOptionDefault(handle.get(), 0);
    EXPECT_EQ(KBRN_MP3Disc_GetVerifyOptionDefault(handle.get()), -1);
}

// Text set in one encoding must be readable in the other. App names and titles treat null
// differently: a null app name becomes an empty text, while a null title removes the title.
TEST(KbrnSettings, TextsKeepBothFormsAndTitlesMayBeRemoved)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    // Covers a two-byte letter and a character outside the basic plane. U+1F4BF is a surrogate
    // pair in UTF-16 and must become the single four-byte UTF-8 sequence f0 9f 92 bf, not two
    // converted halves.
    KBRN_SetAppNameW(h, u"Gr\u00fc\u00dfe \U0001F4BF");
    // The literal is split before "e" because e is a hexadecimal digit and would otherwise be read
    // as part of the escape \x9f.
    EXPECT_EQ(a(KBRN_GetAppNameA(h)), "Gr\xc3\xbc\xc3\x9f"
                                      "e \xf0\x9f\x92\xbf");
    KBRN_SetAppNameA(h, "\xc3\x84pfel");
    EXPECT_TRUE(w(KBRN_GetAppNameW(h)) == u"\u00c4pfel");
    KBRN_SetAppNameA(h, nullptr);
    EXPECT_TRUE(w(KBRN_GetAppNameW(h)) == u"");

    KBRN_DataCD_SetDiscTitleW(h, u"Backup");
    EXPECT_TRUE(w(KBRN_DataDisc_GetDiscTitleW(h)) == u"Backup");
    EXPECT_EQ(a(KBRN_DataCD_GetDiscTitleA(h)), "Backup");
    // Setting the data title under either name must leave the MP3 title unset.
    EXPECT_EQ(a(KBRN_MP3Disc_GetDiscTitleA(h)), "<null>");
    // An empty title is still a title and reads back as "", unlike the null that follows.
    KBRN_DataDisc_SetDiscTitleA(h, "");
    EXPECT_EQ(a(KBRN_DataDisc_GetDiscTitleA(h)), "");
    KBRN_DataDisc_SetDiscTitleW(h, nullptr);
    EXPECT_EQ(KBRN_DataCD_GetDiscTitleW(h), nullptr);

    KBRN_SetHelpFileA(h, 201, "/usr/share/help.html");
    EXPECT_EQ(a(KBRN_GetHelpFileA(h, 201)), "/usr/share/help.html");
    // A page number the library doesn't know is ignored, so reading it back gives null instead of
    // "/x".
    KBRN_SetHelpFileA(h, 9999, "/x");
    EXPECT_EQ(KBRN_GetHelpFileA(h, 9999), nullptr);
}

// Empty and null both mean "back to the default". The two are tried on different folders and
// through different text forms.
TEST(KbrnSettings, EmptyFolderRestoresTheDefault)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    KBRN_SetImageFolderA(h, "/srv/images");
    EXPECT_EQ(a(KBRN_GetImageFolderA(h)), "/srv/images");
    KBRN_SetImageFolderW(h, u"");
    EXPECT_EQ(a(KBRN_GetImageFolderA(h)), std::string(FAKE_ENGINE_DIR) + "images");
    KBRN_SetLanguageFolderA(h, "/srv/lang");
    KBRN_SetLanguageFolderA(h, nullptr);
    EXPECT_EQ(a(KBRN_GetLanguageFolderA(h)), std::string(FAKE_ENGINE_DIR) + "lang");
}

// Shows how a location is normalised when it is set; the getter returns the normalised text, not
// the one given.
TEST(KbrnSettings, LocationsAreStoredAbsoluteAndFileUrlsStayUrls)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    struct Case
    {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {
        {"file:///home/x/images", "file:///home/x/images"},
        {"FILE:///home/x/../y", "file:///home/y"},
        {"file:/home/x", "file:///home/x"},
        {"file://server/share/a", "file://server/share/a"},
        {"/home/x/./a\\b", "/home/x/a\\b"},
        {"https://example.org/a", "https://example.org/a"},
    };
    for (const Case& c : cases) {
        KBRN_SetImageFolderA(h, c.given);
        EXPECT_EQ(a(KBRN_GetImageFolderA(h)), c.stored) << c.given;
    }
    // A non-ASCII letter in a file URL stays as it is and isn't percent-encoded.
    KBRN_SetImageFolderW(h, u"file:///home/\u00e4");
    EXPECT_TRUE(w(KBRN_GetImageFolderW(h)) == u"file:///home/\u00e4");
}

// Entry words for every flag combination, as the engine receives them.
TEST(KbrnRecord, EntryWordsForEveryFlagCombination)
{
    // The flags passed to the four adding calls, followed by the first word of the entry each call
    // should produce.
    struct Case
    {
        int flags;
        Word single, files, filesAndFolders, folder;
    };
    // Flag 1 takes 0x04 away, as in 0x14 to 0x10, and flag 2 adds 0x80. When both are given, flag
    // 1 has no effect, which is why rows 2 and 3 are equal, as are 6 and 7. Flag 4 adds 0x20 to
    // the file entries and 0x18 to the folder entry, and for a single file it also replaces 0x10
    // with 0x08: 0x14 becomes 0x2C.
    const Case cases[] = {
        {0, 0x14, 0x04, 0x05, 0x44}, {1, 0x10, 0x00, 0x01, 0x40}, {2, 0x94, 0x84, 0x85, 0xC4},
        {3, 0x94, 0x84, 0x85, 0xC4}, {4, 0x2C, 0x24, 0x25, 0x5C}, {5, 0x28, 0x20, 0x21, 0x58},
        {6, 0xAC, 0xA4, 0xA5, 0xDC}, {7, 0xAC, 0xA4, 0xA5, 0xDC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const Handle handle = makeHandle();
        KBRN_HANDLE h = handle.get();
        KBRN_DataDisc_AddSingleFileA(h, "/a/one", "T", c.flags);
        KBRN_DataCD_AddFilesW(h, u"/a/*.txt", u"T", c.flags);
        KBRN_DataDisc_AddFilesAndFoldersA(h, "/a/*", "T", c.flags);
        KBRN_DataDisc_CreateFolderA(h, "T/new", c.flags);
        const Word* data = subRecord(runAndGetRecord(h), 1);
        const auto* entries = reinterpret_cast<const Word*>(data[kbrn::kDiscEntries]);
        std::vector<Word> words;
        for (Word i = 0; i < data[kbrn::kDiscEntryCount]; ++i) {
            // An entry takes three words: its flags, then the source, then the target. Stepping by
            // three collects the flags alone.
            words.push_back(entries[3 * i]);
        }
        // Entries must appear in the order of the calls. With flags 5 the full list is 0x28, 0x5C,
        // 0x20, 0x5C, 0x21, 0x58.
        std::vector<Word> expected{c.single};
        // With flag 4 the two calls that take a pattern first add an entry for their target
        // folder; the single-file call doesn't. That entry is 0x5C for flags 4 to 7, even where an
        // explicit folder gets 0x58 or 0xDC. It is added again for the second call although both
        // name "T".
        if (c.flags & 4) {
            expected.push_back(0x5C); // the target folder first
        }
        expected.push_back(c.files);
        if (c.flags & 4) {
            expected.push_back(0x5C);
        }
        expected.push_back(c.filesAndFolders);
        expected.push_back(c.folder);
        EXPECT_EQ(words, expected);
    }
}

TEST(KbrnRecord, EntriesCarrySourceAndTargetAndGoToTheirProject)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    // Added before the data entries, so a mix-up between the projects would show in the counts
    // below.
    KBRN_MP3CD_AddSingleFileA(h, "/music/a.mp3", "Music", 1);
    KBRN_DataDisc_AddFilesAndFoldersW(h, u"/tmp/qeltemp_1/*", u"", 1);
    KBRN_DataDisc_CreateFolderA(h, "Empty", 1);
    const Word* record = runAndGetRecord(h);
    const Word* data = subRecord(record, 1);
    const Word* mp3 = subRecord(record, 2);
    // Stops the test here when the count is wrong, because the lines below index into both
    // entries. Flag 4 isn't set, so no extra folder entries are expected.
    ASSERT_EQ(data[kbrn::kDiscEntryCount], 2u);
    const auto* entries = reinterpret_cast<const Word*>(data[kbrn::kDiscEntries]);
    EXPECT_TRUE(recordText(entries[1]) == u"/tmp/qeltemp_1/*");
    EXPECT_TRUE(recordText(entries[2]) == u"");
    // Index 4 is the second entry's source word, 3 * 1 + 1, and index 5 its target.
    EXPECT_EQ(entries[4], 0u) << "a folder entry has no source";
    EXPECT_TRUE(recordText(entries[5]) == u"Empty");
    ASSERT_EQ(mp3[kbrn::kDiscEntryCount], 1u);
    EXPECT_TRUE(recordText(reinterpret_cast<const Word*>(mp3[kbrn::kDiscEntries])[1]) ==
                u"/music/a.mp3");
    // A slot without a sub-record is a null pointer in the table.
    EXPECT_EQ(subRecord(record, 3), nullptr);
}

// One project type is split into two record words. Types 0 and 3 share kind 0 and types 1 and 2
// share kind 1, so the mode word is needed to tell them apart.
TEST(KbrnRecord, ProjectKindAndModeByProjectType)
{
    struct Case
    {
        int32_t type;
        Word kind, mode;
    };
    // Type 9 is unknown: the setter still stores and returns 9, but the record falls back to the
    // words of type 0.
    const Case cases[] = {{0, 0, 0}, {1, 1, 2}, {2, 1, 1}, {3, 0, 1},
                          {4, 3, 1}, {5, 2, 1}, {9, 0, 0}};
    for (const Case& c : cases) {
        const Handle handle = makeHandle();
        EXPECT_EQ(KBRN_SetProjectType(handle.get(), c.type), c.type);
        const Word* record = runAndGetRecord(handle.get());
        EXPECT_EQ(record[kbrn::kWordProjectKind], c.kind) << c.type;
        EXPECT_EQ(record[kbrn::kWordProjectMode], c.mode) << c.type;
    }
}

// Each row is the complete flag word, so an unexpected extra bit fails as surely as a lacking one.
// An untouched project gives 0xC00135E0.
TEST(KbrnRecord, FlagWordBits)
{
    // Set in every row, whatever the settings.
    constexpr Word kBase = 0x3040 | 0x400;
    // One bit for each of the three optional pages, which are included by default. Turning off the
    // data files page removes 0x100.
    constexpr Word kPages = 0x80 | 0x100 | 0x10000;
    // Both top bits are set as long as no post action has been given.
    constexpr Word kNoPost = 0xC0000000u;
    struct Case
    {
        const char* name;
        std::function<void(KBRN_HANDLE)> setUp;
        Word expected;
    };
    // 0x20 means the user chooses the project, which holds for type 0 and for unknown types such
    // as 17. Then each enabled project adds its bit: 0x10 audio, 4 data, 8 MP3, 0x800 copy. A
    // fixed type ignores the enabled projects. With the menu shown it sets 1 and its own project's
    // bit, so type 5 gives 1 and 8. Forbidding several discs adds 0x4000.
    const std::vector<Case> cases{
        {"defaults", [](KBRN_HANDLE) {}, kBase | kPages | kNoPost | 0x20},
        {"all projects to choose from",
         [](KBRN_HANDLE h) {
             KBRN_SetEnableAudioCDProject(h, 1);
             KBRN_SetEnableDataDiscProject(h, 1);
             KBRN_SetEnableMP3CDProject(h, 1);
             KBRN_SetEnableCopyDiscProject(h, 1);
         },
         kBase | kPages | kNoPost | 0x20 | 0x10 | 4 | 8 | 0x800},
        {"unknown type counts as choosing",
         [](KBRN_HANDLE h) {
             KBRN_SetProjectType(h, 17);
             KBRN_SetEnableDataDiscProject(h, 1);
         },
         kBase | kPages | kNoPost | 0x20 | 4},
        {"fixed type ignores the enabled projects",
         [](KBRN_HANDLE h) {
             KBRN_SetProjectType(h, 1);
             KBRN_SetEnableAudioCDProject(h, 1);
         },
         kBase | kPages | kNoPost},
        {"fixed type with menu",
         [](KBRN_HANDLE h) {
             KBRN_SetProjectType(h, 5);
             KBRN_SetShowMenu(h, 1);
         },
         kBase | kPages | kNoPost | 1 | 8},
        {"copy with menu",
         [](KBRN_HANDLE h) {
             KBRN_SetProjectType(h, 4);
             KBRN_SetShowMenu(h, 1);
         },
         kBase | kPages | kNoPost | 1 | 0x800},
        {"the disc commands' project",
         [](KBRN_HANDLE h) {
             KBRN_SetEnableDataDiscProject(h, 1);
             KBRN_DataDisc_SetIncludeFilesPage(h, 0);
             KBRN_SetProjectType(h, 1);
         },
         kBase | 0x80 | 0x10000 | kNoPost},
        {"one disc only, no pages, post action set",
         [](KBRN_HANDLE h) {
             KBRN_SetProjectType(h, 2);
             KBRN_SetAllowWriteMultipleDiscs(h, 0);
             KBRN_AudioCD_SetIncludeTracksPage(h, 0);
             KBRN_DataDisc_SetIncludeFilesPage(h, 0);
             KBRN_MP3Disc_SetIncludeFilesPage(h, 0);
             KBRN_SetProblemReportPostActionA(h, "https://example.org/report");
         },
         kBase | 0x4000},
    };
    for (const Case& c : cases) {
        // Settings persist in a project, so each row needs its own.
        const Handle handle = makeHandle();
        c.setUp(handle.get());
        EXPECT_EQ(runAndGetRecord(handle.get())[kbrn::kWordFlags], c.expected) << c.name;
    }
}

// Sets a broad mix of options, runs once and then walks through the main record and the tables it
// points to. Options left alone matter as well: their words show which defaults the library fills
// in.
TEST(KbrnRecord, MainWordsAndSubRecords)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    KBRN_SetOwnerWindow(h, reinterpret_cast<void*>(0x4400007));
    KBRN_SetAppNameA(h, "Tarvelin Lockmere 2");
    KBRN_SetOptionsRegistryKeyA(h, "Software\\Tarvelin\\Tarvelin Lockmere 2\\kbrn");
    KBRN_SetProjectPageTextStyle(h, 0xFF);
    KBRN_SetProjectPageTextColor(h, 0x102030);
    KBRN_DataDisc_SetVerifyOptionDefault(h, 0);
    KBRN_DataDisc_SetVerifyOptionDisableWarningMessageA(h, "careful");
    KBRN_MP3Disc_SetVerifyOptionDefault(h, 1);
    KBRN_AudioCD_SetNormalizeOptionDefault(h, 0);
    KBRN_AudioCD_SetAbortOnInputErrors(h, 1);
    KBRN_AudioCD_AddFileA(h, "/music/t1.wav", nullptr);
    KBRN_AddPluginFolderA(h, "/plugins");
    // The address of this local goes into the record, so it has to stay in scope until the last
    // check.
    int object = 0;
    KBRN_AddPluginObject(h, &object);
    const char* bigIcon = "/icons/big.png";
    KBRN_SetBigIcon(h, bigIcon);
    const Word* record = runAndGetRecord(h);

    EXPECT_EQ(record[0], 13u);
    EXPECT_TRUE(recordText(record[kbrn::kWordOptionsKey]) ==
                u"Software\\Tarvelin\\Tarvelin Lockmere 2\\kbrn");
    EXPECT_EQ(record[kbrn::kWordOptionsRoot], 0x80000001u);
    // This compares addresses, not characters. The icon pointer is handed on as given, so the
    // caller's text must stay valid during the run.
    EXPECT_EQ(reinterpret_cast<const char*>(record[kbrn::kWordBigIcon]), bigIcon);
    // An unset small icon reads as null through its getter, but the engine receives the path of a
    // default image. Icon paths are narrow text, unlike the UTF-16 texts around them.
    EXPECT_EQ(a(reinterpret_cast<const char*>(record[kbrn::kWordSmallIcon])),
              std::string(FAKE_ENGINE_DIR) + "images/kbrn-16.png");
    EXPECT_TRUE(recordText(record[kbrn::kWordAppName]) == u"Tarvelin Lockmere 2");
    EXPECT_NE(record[kbrn::kWordAboutText], 0u);
    EXPECT_EQ(record[kbrn::kWordOwnerWindow], 0x4400007u);
    const std::string images = std::string(FAKE_ENGINE_DIR) + "images";
    EXPECT_TRUE(recordText(record[kbrn::kWordImageFolder]) ==
                std::u16string(images.begin(), images.end()));
    // The handle itself is the context word. The engine gives it back with each event, which lets
    // the library find the project an event belongs to.
    EXPECT_EQ(record[kbrn::kWordContext], reinterpret_cast<Word>(h));
    EXPECT_TRUE(recordText(record[kbrn::kWordCompanyName]) == u"Tarvelin");
    // No post action was set and its getter would return an empty text, yet the engine gets a mail
    // address with a placeholder for the report title.
    EXPECT_TRUE(recordText(record[kbrn::kWordPostAction]).starts_with(u"mailto:"));
    EXPECT_NE(recordText(record[kbrn::kWordPostAction]).find(u"$REPORTTITLE$"),
              std::u16string::npos);
    EXPECT_TRUE(recordText(record[kbrn::kWordPostEncoding]) == u"text/plain");
    EXPECT_EQ(record[kbrn::kWordTextColor], 0x102030u);
    EXPECT_EQ(record[kbrn::kWordOne], 1u);
    // The style was set to 0xFF but arrives as 3, so the given value isn't passed on unchanged.
    EXPECT_EQ(record[kbrn::kWordTextStyle], 3u);
    EXPECT_EQ(record[kbrn::kWordHaloColor], 0xFFFFFFu);
    EXPECT_EQ(record[kbrn::kWordSubRecordCount], 15u);
    EXPECT_EQ(record[kbrn::kWordLast], 0x80u);
    // Words outside the known set must be zero, so that a value written to the wrong position is
    // noticed.
    for (const int unlisted :
         {3, 6, 10, 11, 15, 17, 21, 27, 30, 31, 32, 36, 37, 38, 42, 50, 53, 55, 56}) {
        EXPECT_EQ(record[unlisted], 0u) << "word " << unlisted;
    }

    // The audio sub-record has its own layout: word 1 is the number of files, word 2 points to
    // their paths, and word 3 combines the normalise and abort options.
    const Word* audio = subRecord(record, 0);
    EXPECT_EQ(audio[0], 1u);
    EXPECT_EQ(audio[1], 1u);
    EXPECT_TRUE(recordText(reinterpret_cast<const Word*>(audio[2])[0]) == u"/music/t1.wav");
    EXPECT_EQ(audio[3], 2u + 4u);
    const Word* data = subRecord(record, 1);
    EXPECT_EQ(data[kbrn::kDiscKind], 2u);
    EXPECT_EQ(data[kbrn::kDiscTitle], 0u) << "no title gives a null title word";
    // The verify word isn't the stored option: a default of 0 is sent as 2, while the 1 of the MP3
    // project is sent as 1.
    EXPECT_EQ(data[kbrn::kDiscVerify], 2u);
    EXPECT_TRUE(recordText(data[kbrn::kDiscVerifyWarning]) == u"careful");
    const Word* mp3 = subRecord(record, 2);
    EXPECT_EQ(mp3[kbrn::kDiscVerify], 1u);
    // The warning was set for the data project only. Without a warning the word is null, although
    // the getter reports an unset one as empty text.
    EXPECT_EQ(mp3[kbrn::kDiscVerifyWarning], 0u);

    const auto* help = reinterpret_cast<const Word*>(record[kbrn::kWordHelp]);
    EXPECT_EQ(help[0], 1u);
    EXPECT_EQ(help[1], 16u);
    EXPECT_EQ(help[3], 1u) << "no page has a help file";
    const auto* helpEntries = reinterpret_cast<const Word*>(help[2]);
    // Help entries are three words long too, so this is word 1 of entry 5. The entry carries the
    // topic of page 200, but its page number in the record is 500.
    EXPECT_EQ(helpEntries[3 * 5 + 1], 500u);
    EXPECT_TRUE(recordText(helpEntries[3 * 5 + 2]) == u"::/kbrn_datadisc_filespage.htm");

    // Folders and objects are two separate lists, each given as a count followed by a pointer.
    // Folders are passed as texts and objects as the bare addresses the caller supplied.
    const auto* plugins = reinterpret_cast<const Word*>(record[kbrn::kWordPlugins]);
    EXPECT_EQ(plugins[0], 1u);
    EXPECT_EQ(plugins[1], 1u);
    EXPECT_TRUE(recordText(reinterpret_cast<const Word*>(plugins[2])[0]) == u"/plugins");
    EXPECT_EQ(plugins[3], 1u);
    EXPECT_EQ(reinterpret_cast<const Word*>(plugins[4])[0], reinterpret_cast<Word>(&object));
    EXPECT_EQ(plugins[5], 0u);
}

// The counterpart of the default case: a given post action replaces the mail address and clears
// both top flag bits.
TEST(KbrnRecord, SetPostActionIsPassedOnAndAHelpFileClearsTheHelpFlag)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    KBRN_SetProblemReportPostActionA(h, "https://example.org/report");
    KBRN_SetProblemReportPostEncodingA(h, "multipart/form-data");
    KBRN_SetHelpFileA(h, 200, "/help/kbrn.html");
    KBRN_DataDisc_SetDiscTitleA(h, "Backup");
    const Word* record = runAndGetRecord(h);
    EXPECT_EQ(record[kbrn::kWordFlags] & 0xC0000000u, 0u);
    EXPECT_TRUE(recordText(record[kbrn::kWordPostAction]) == u"https://example.org/report");
    EXPECT_TRUE(recordText(record[kbrn::kWordPostEncoding]) == u"multipart/form-data");
    const auto* help = reinterpret_cast<const Word*>(record[kbrn::kWordHelp]);
    // A help file on one page is enough to turn this word from 1 to 0.
    EXPECT_EQ(help[3], 0u);
    // The page's file is put in front of its topic, giving "file::/topic". Entry 5 is again the
    // one for page 200.
    EXPECT_TRUE(recordText(reinterpret_cast<const Word*>(help[2])[3 * 5 + 2]) ==
                u"/help/kbrn.html::/kbrn_datadisc_filespage.htm");
    EXPECT_TRUE(recordText(subRecord(record, 1)[kbrn::kDiscTitle]) == u"Backup");
}

// The engine's outcome code is translated, not passed through: 1 gives -1, 2 gives 0, and 3 gives
// 1. Codes without a meaning of their own, here 0 and 42, also give 1. Execute returns 1 in each
// case, so a caller has to ask GetResult for the outcome.
TEST(KbrnRun, OutcomeCodesGiveTheResult)
{
    const Handle handle = makeHandle();
    const auto setOutcome = engineFunction<void (*)(int32_t)>("FakeEngine_SetOutcome");
    const std::pair<int32_t, int32_t> cases[] = {{1, -1}, {2, 0}, {3, 1}, {0, 1}, {42, 1}};
    for (const auto& [outcome, result] : cases) {
        setOutcome(outcome);
        EXPECT_EQ(KBRN_Execute(handle.get()), 1);
        EXPECT_EQ(KBRN_GetResult(handle.get()), result) << outcome;
    }
    // The outcome is a global in the fake engine and would carry over to later tests while the
    // engine stays loaded, so its initial value is put back.
    setOutcome(3);
}

// The handlers below capture nothing and can't reach the test's locals, so they report through
// these globals.
int g_commands = 0;
KBRN_HANDLE g_seen = nullptr;
void* g_window = nullptr;

TEST(KbrnRun, EventsReachTheHandlers)
{
    const Handle handle = makeHandle();
    KBRN_HANDLE h = handle.get();
    // The fake engine calls all three events on every run without testing for null. The record
    // therefore needs callable functions even when the project has no handlers, and the menu event
    // then answers 0.
    KBRN_Execute(h);
    EXPECT_EQ(engineFunction<std::intptr_t (*)()>("FakeEngine_MenuAnswer")(), 0) << "no handler";

    KBRN_SetCommandHandler(h, [](KBRN_HANDLE project, int32_t command, int32_t value) {
        g_seen = project;
        // The fake engine sends command 5 with value 6, which gives 5 * 10 + 6 = 56. Swapped
        // arguments would give 65.
        g_commands = command * 10 + value;
    });
    // The fake engine asks about menu 77, so 78 shows that the number arrived and the answer
    // travelled back.
    KBRN_SetMenuModifyHandler(h, [](KBRN_HANDLE, int32_t menu) -> intptr_t { return menu + 1; });
    KBRN_SetInitHandler(h, [](KBRN_HANDLE, void* window) -> intptr_t {
        g_window = window;
        return 9;
    });
    KBRN_Execute(h);
    EXPECT_EQ(g_seen, h);
    EXPECT_EQ(g_commands, 56);
    EXPECT_EQ(engineFunction<std::intptr_t (*)()>("FakeEngine_MenuAnswer")(), 78);
    EXPECT_EQ(engineFunction<std::intptr_t (*)()>("FakeEngine_InitAnswer")(), 9);
    // The init event carries only the context. The window passed to the handler is the one the
    // engine's GetMainWindow returns, so the library has to ask for it.
    EXPECT_EQ(g_window, reinterpret_cast<void*>(0x5150));
}

// Sending a report needs no earlier run: the call builds a record from the current settings and
// hands it to the engine's report entry point, which stores it where a run would.
TEST(KbrnRun, ProblemReportBuildsTheRecord)
{
    const Handle handle = makeHandle();
    KBRN_SetAppNameA(handle.get(), "Reporter");
    EXPECT_EQ(KBRN_SendProblemReport(handle.get()), 1);
    const Word* record = engineFunction<const Word* (*)()>("FakeEngine_LastRecord")();
    EXPECT_TRUE(recordText(record[kbrn::kWordAppName]) == u"Reporter");
}

// Language files: kbrn-<tag>.qelLang, the first of the project's language,
// the user's locale, the default language ("en-us" when unset) and "en-us".
TEST(KbrnRecord, LanguageFileFallbackOrder)
{
    // The files to create, given as tags, and the three settings that compete for them.
    struct Case
    {
        const char* name;
        std::vector<const char*> files;
        const char* language;
        const char* locale;
        const char* defaultLanguage;
        const char* expected; // empty: no file
    };
    // Each of the first four rows removes the file that won the row before, so the next choice has
    // to step in. The locale "de_DE.UTF-8" is looked up as "de-de": lower case, a hyphen, and no
    // encoding. "FR-fr" doesn't serve a request for "fr-fr".
    const std::vector<Case> cases{
        {"the project's language",
         {"fr-fr", "de-de", "en-us"},
         "fr-fr",
         "de_DE.UTF-8",
         "",
         "fr-fr"},
        {"then the locale's", {"de-de", "en-us"}, "fr-fr", "de_DE.UTF-8", "it-it", "de-de"},
        {"then the default", {"it-it", "en-us"}, "fr-fr", "de_DE.UTF-8", "it-it", "it-it"},
        {"then en-us", {"en-us"}, "fr-fr", "de_DE.UTF-8", "it-it", "en-us"},
        {"letter case matters", {"FR-fr"}, "fr-fr", "C", "", ""},
        {"none", {"es-es"}, "fr-fr", "de_DE.UTF-8", "it-it", ""},
    };
    const char* savedLocale = std::getenv("LC_ALL");
    // Copied at once because the setenv calls in the loop may invalidate the pointer from getenv.
    // After that savedLocale only tells whether the variable was set.
    const std::string saved = savedLocale ? savedLocale : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zelt::test::CTempDir folder;
        for (const char* tag : c.files) {
            zelt::test::writeFile(folder / (std::string("kbrn-") + tag + ".qelLang"),
                                  "qellang 1\n");
        }
        ::setenv("LC_ALL", c.locale, 1);
        // Created after the locale has been changed, so the new value applies however early the
        // library reads it.
        const Handle handle = makeHandle();
        KBRN_SetLanguageFolderA(handle.get(), folder.path().c_str());
        KBRN_SetLanguageIDA(handle.get(), c.language);
        KBRN_SetDefaultLanguageIDA(handle.get(), c.defaultLanguage);
        const std::u16string file =
            recordText(runAndGetRecord(handle.get())[kbrn::kWordLanguageFile]);
        std::string expected;
        if (*c.expected != '\0') {
            expected = (folder.path() / (std::string("kbrn-") + c.expected + ".qelLang")).string();
        }
        // When nothing matches, the expected text is empty. The word must then point to an empty
        // text, since a null word would read as "<null>".
        EXPECT_TRUE(file == std::u16string(expected.begin(), expected.end()));
    }
    // An unset variable is removed again rather than set to "", which would be a different state.
    // The loop uses non-fatal checks only, so a failed row still gets here.
    if (savedLocale) {
        ::setenv("LC_ALL", saved.c_str(), 1);
    } else {
        ::unsetenv("LC_ALL");
    }
}

// Uses the real language folder instead of a temporary one, so a renamed or differently cased file
// is noticed. The folder comes from the environment, and without that variable the test fails at
// once.
TEST(KbrnRecord, ShippedLanguageFilesAreFoundUnderTheirExactNames)
{
    const char* helperDir = std::getenv("LOCKMERE_HELPER_DIR");
    ASSERT_NE(helperDir, nullptr);
    const std::string folder = std::string(helperDir) + "/lang";
    for (const char* tag : {"en-us", "de-de"}) {
        const Handle handle = makeHandle();
        KBRN_SetLanguageFolderA(handle.get(), folder.c_str());
        KBRN_SetLanguageIDA(handle.get(), tag);
        const std::u16string file =
            recordText(runAndGetRecord(handle.get())[kbrn::kWordLanguageFile]);
        const std::string expected = folder + "/kbrn-" + tag + ".qelLang";
        EXPECT_TRUE(file == std::u16string(expected.begin(), expected.end())) << tag;
    }
}

// Compares the library's dynamic symbols with the checked-in list in both directions, so adding an
// export without listing it fails just like losing one.
TEST(KbrnLibrary, ExportsExactlyTheCheckedInNames)
{
    const char* helperDir = std::getenv("LOCKMERE_HELPER_DIR");
    ASSERT_NE(helperDir, nullptr);
    const std::string command =
        std::string("nm -D --defined-only '") + helperDir + "/libKBRN.so' 2>/dev/null";
    std::set<std::string> exported;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text = line;
        // nm prints the name last on a line, after the final space. Without a space, npos + 1
        // wraps to 0 and the whole line is kept.
        text = text.substr(text.find_last_of(' ') + 1);
        text.erase(text.find_last_not_of("\n") + 1);
        exported.insert(text);
    }
    // popen succeeds even if nm can't run or can't read the library, and its error text is
    // discarded. The exit status is what reveals such a failure.
    ASSERT_EQ(::pclose(pipe), 0);
    std::ifstream listFile(KBRN_EXPORTS_LIST);
    // If the list file can't be opened this set stays empty, and each export is then reported as
    // not listed. A blank line in the file would count as a name.
    std::set<std::string> listed;
    for (std::string name; std::getline(listFile, name);) {
        listed.insert(name);
    }
    std::vector<std::string> extra, missing;
    // set_difference needs sorted input, which std::set provides.
    std::set_difference(exported.begin(), exported.end(), listed.begin(), listed.end(),
                        std::back_inserter(extra));
    std::set_difference(listed.begin(), listed.end(), exported.begin(), exported.end(),
                        std::back_inserter(missing));
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(extra.empty()) << "exported, not listed: " << extra.front();
    EXPECT_TRUE(missing.empty()) << "listed, not exported: " << missing.front();
}

} // namespace
