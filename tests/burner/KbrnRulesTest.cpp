// The component's rules without an engine: stored locations, the options key
// mapping, the language candidates; and the engine's job.

#include "burner/KbrnRules.h"

#include "burner/BurnJob.h"
#include "burner/Kbrn.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

TEST(KbrnLocation, AbsoluteLocations)
{
    struct Case
    {
        const char* given;
        const char* stored;
    };
    // Dots are resolved in the text: "/home//x/./y/../z" loses the doubled slash and the single
    // dot, then "y/.." cancels, which leaves "/home/x/z". A backslash is an ordinary character
    // here, so in "/home/x\y/.." the two dots remove the whole name "x\y" and leave "/home"; as a
    // separator it would have left "/home/x". A "file:" with nothing behind it gives an empty
    // result, just like an empty location.
    const Case cases[] = {
        {"file:///home/x", "file:///home/x"},
        {"File:///home/x/", "file:///home/x/"},
        {"file:///home//x/./y/../z", "file:///home/x/z"},
        {"file://server/share", "file://server/share"},
        {"file:/home/x", "file:///home/x"},
        {"file:rel/a", "file:///work/base/rel/a"},
        {"file:///", "file:///"},
        {"/home/x", "/home/x"},
        {"/home/x\\y/..", "/home"},
        {"a\\b", "/work/base/a\\b"},
        {"../up", "/work/up"},
        {"ab:c", "/work/base/ab:c"},       // the colon comes too early for a URL
        {"dir/x:y", "/work/base/dir/x:y"}, // a separator before the colon
        {"http://host/a\\b", "http://host/a\\b"},
        {"mailto:someone", "mailto:someone"},
        {"", ""},
        {"file:", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kbrn::absoluteLocation(c.given, "/work/base"), c.stored) << c.given;
    }
    // A relative path can only become absolute on an absolute base; with a relative base the
    // result is empty instead of half resolved.
    EXPECT_EQ(kbrn::absoluteLocation("rel", "not/absolute"), "");
}

TEST(KbrnLocation, LocalPathsAndEngineFolders)
{
    EXPECT_EQ(kbrn::localPathOf("file:///home/x"), "/home/x");
    EXPECT_EQ(kbrn::localPathOf("file://server/x"), "//server/x");
    EXPECT_EQ(kbrn::localPathOf("/home/x"), "/home/x");
    EXPECT_EQ(kbrn::localPathOf("https://example.org/x"), "");
    // The first folder wins unless it is empty, and the result ends in one slash so that a file
    // name can be appended directly: "/usr/lib/lockmere" gains a slash, "/opt/kbrn/" keeps its
    // own.
    EXPECT_EQ(kbrn::engineFolderOf("", "/usr/lib/lockmere"), "/usr/lib/lockmere/");
    EXPECT_EQ(kbrn::engineFolderOf("/opt/kbrn/", "/ignored"), "/opt/kbrn/");
    EXPECT_EQ(kbrn::engineFolderOf("", ""), "./");
}

TEST(KbrnOptions, KeysMapOntoSectionsOfTheSettingsFiles)
{
    // Both structures must outlive the table, which holds their addresses. The first carries the
    // magic number, so its path ends up in the location; the second has 0 there, so its path is
    // ignored and the user's settings are taken, as for a null root.
    KBRN_OptionsFile file{KBRN_OPTIONS_FILE_MAGIC, "/tmp/options.conf"};
    KBRN_OptionsFile notAFile{0, "/tmp/ignored.conf"};
    struct Case
    {
        const void* root;
        const char* key;
        kbrn::OptionsLocation expected;
    };
    // Leading parts are dropped in a fixed order and without regard to case: "Software", then
    // "Tarvelin", then "Tarvelin Lockmere 2". The rest is put in lower case and joined with dots,
    // while spaces, brackets and non-ASCII bytes become underscores. In "Tarvelin\Software\x" the
    // word "software" stays because it comes after the maker. In the last row two bytes of one
    // letter and a bracket give the three underscores of "br___n_".
    const Case cases[] = {
        {KBRN_OPTIONS_USER, "Software\\Tarvelin\\KBRN", {kbrn::OptionsHive::User, "", "kbrn"}},
        {nullptr,
         "Software\\Tarvelin\\Tarvelin Lockmere 2\\kbrn",
         {kbrn::OptionsHive::User, "", "kbrn"}},
        {KBRN_OPTIONS_MACHINE,
         "software\\tarvelin\\tarvelin lockmere 2\\KBRN",
         {kbrn::OptionsHive::Machine, "", "kbrn"}},
        {&file,
         "Software\\Tarvelin\\Tarvelin Lockmere 2\\kbrn",
         {kbrn::OptionsHive::File, "/tmp/options.conf", "kbrn"}},
        {&notAFile, "kbrn", {kbrn::OptionsHive::User, "", "kbrn"}},
        {KBRN_OPTIONS_USER,
         "Software\\Other Maker\\Burn Tool\\Options",
         {kbrn::OptionsHive::User, "", "other_maker.burn_tool.options"}},
        {KBRN_OPTIONS_USER,
         "Software\\Tarvelin\\Tarvelin Lockmere 2",
         {kbrn::OptionsHive::User, "", ""}},
        {KBRN_OPTIONS_USER,
         "\\\\Software\\\\Tarvelin\\KBRN\\",
         {kbrn::OptionsHive::User, "", "kbrn"}},
        {KBRN_OPTIONS_USER, "Tarvelin\\Software\\x", {kbrn::OptionsHive::User, "", "software.x"}},
        {KBRN_OPTIONS_USER,
         "Software\\Tarvelin\\Br\xc3\xbc[n]",
         {kbrn::OptionsHive::User, "", "br___n_"}},
    };
    for (const Case& c : cases) {
        const kbrn::OptionsLocation location = kbrn::optionsLocationOf(c.root, c.key);
        EXPECT_EQ(location.hive, c.expected.hive) << c.key;
        EXPECT_EQ(location.file, c.expected.file) << c.key;
        EXPECT_EQ(location.subkey, c.expected.subkey) << c.key;
    }
}

TEST(KbrnOptions, EngineOptionsAreReadFromTheMappedSection)
{
    zelt::test::CTempDir folder;
    const std::string path = (folder / "options.conf").string();
    // The subkey "kbrn" names the section "Tarvelin Lockmere 2/kbrn". Values carry their type in
    // front, and a backslash is doubled in the file: four in this literal are two in the file and
    // one in the value read. The last section repeats imageFile, so a reader that took no notice
    // of sections would return "/wrong.iso".
    zelt::test::writeFile(path, "[Tarvelin Lockmere 2/kbrn]\n"
                                "imageFile=string:/out/a b\\\\c.iso\n"
                                "drive=string:/dev/sr1\n"
                                "confirmBurn=number:1\n"
                                "cdCapacity=number:12\n"
                                "[Tarvelin Lockmere 2/other]\n"
                                "imageFile=string:/wrong.iso\n");
    kbrn::OptionsLocation location{kbrn::OptionsHive::File, path, "kbrn"};
    const kbrn::EngineOptions options = kbrn::readEngineOptions(location);
    EXPECT_EQ(options.imageFile, "/out/a b\\c.iso");
    EXPECT_EQ(options.drive, "/dev/sr1");
    EXPECT_TRUE(options.confirmBurn);
    EXPECT_EQ(options.cdCapacity, 12u);

    zelt::test::writeFile(path,
                          "[Tarvelin Lockmere 2/kbrn]\nimageFile=number:3\ncdCapacity=string:9\n");
    // A value of the wrong type counts as absent. The string "9" is not converted: cdCapacity
    // falls back to 360000 and imageFile to the empty string.
    const kbrn::EngineOptions mistyped = kbrn::readEngineOptions(location);
    EXPECT_EQ(mistyped.imageFile, "");
    EXPECT_EQ(mistyped.cdCapacity, 360000u);
    location.file = (folder / "missing.conf").string();
    EXPECT_EQ(kbrn::readEngineOptions(location).imageFile, "");
}

TEST(KbrnLanguage, CandidatesInOrderWithoutRepeats)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(kbrn::languageCandidates("fr-fr", "de-de", "it-it"),
              (V{"fr-fr", "de-de", "it-it", "en-us"}));
    EXPECT_EQ(kbrn::languageCandidates("", "de-de", ""), (V{"de-de", "en-us"}));
    // The second "de-de" is dropped, and "en-us", already there as the third argument, is not
    // appended again: three arguments give two candidates.
    EXPECT_EQ(kbrn::languageCandidates("de-de", "de-de", "en-us"), (V{"de-de", "en-us"}));
    EXPECT_EQ(kbrn::languageCandidates("", "", ""), (V{"en-us"}));
}

TEST(BurnJob, GraftsOfEntries)
{
    zelt::test::CTempDir tree;
    const std::string root = tree.path().string();
    zelt::test::writeFile(tree / "a.zlenc", "1");
    zelt::test::writeFile(tree / ".hidden.zlenc", "2");
    zelt::test::writeFile(tree / "sub/b.zlenc", "3");
    zelt::test::writeFile(tree / "sub/deeper/c.txt", "4");
    std::filesystem::create_directory(tree / "empty");
    // The link's name matches both "*" and "*.zlenc", yet it is in no expected list: symbolic
    // links are left out.
    std::filesystem::create_symlink("a.zlenc", tree / "link.zlenc");

    using G = std::vector<kbrn::Graft>;
    struct Case
    {
        const char* name;
        kbrn::Word word;
        std::string source;
        const char* target;
        G expected;
    };
    // Compare 0x01 with 0x05 and 0x00 with 0x04: the bit 0x04 turns recursion off. With folders
    // included, a recursive entry grafts "sub" as one pair with its source, while a flat one lists
    // it with an empty source, as a bare folder. Files alone need a pair each and keep their path
    // below the root, as in "/T/sub/b.zlenc". Targets may use either slash, with or without one at
    // the ends.
    const std::vector<Case> cases{
        {"files and folders, recursive", 0x01, root + "/*", "",
         G{{root + "/.hidden.zlenc", "/.hidden.zlenc"},
           {root + "/a.zlenc", "/a.zlenc"},
           {root + "/empty", "/empty"},
           {root + "/sub", "/sub"}}},
        {"files and folders, flat", 0x05, root + "/*", "Disc\\In",
         G{{root + "/.hidden.zlenc", "/Disc/In/.hidden.zlenc"},
           {root + "/a.zlenc", "/Disc/In/a.zlenc"},
           {"", "/Disc/In/empty"},
           {"", "/Disc/In/sub"}}},
        {"files, recursive", 0x00, root + "/*.zlenc", "/T/",
         G{{root + "/.hidden.zlenc", "/T/.hidden.zlenc"},
           {root + "/a.zlenc", "/T/a.zlenc"},
           {root + "/sub/b.zlenc", "/T/sub/b.zlenc"}}},
        {"files, flat", 0x04, root + "/*.zlenc", "T",
         G{{root + "/.hidden.zlenc", "/T/.hidden.zlenc"}, {root + "/a.zlenc", "/T/a.zlenc"}}},
        {"single file", 0x14, root + "/sub/b.zlenc", "x/y",
         G{{root + "/sub/b.zlenc", "/x/y/b.zlenc"}}},
        {"single file from a file URL", 0x10, "file://" + root + "/a.zlenc", "",
         G{{root + "/a.zlenc", "/a.zlenc"}}},
        {"folder", 0x5C, "", "New\\Folder", G{{"", "/New/Folder"}}},
        {"missing folder", 0x01, root + "/gone/*", "", G{}},
    };
    for (const Case& c : cases) {
        // The lists are compared in order. A file system hands out directory entries in no fixed
        // order, so the grafts have to be sorted for this to hold.
        EXPECT_EQ(kbrn::graftsOfEntry(c.word, c.source, c.target), c.expected) << c.name;
    }
}

TEST(BurnJob, JobTravelsThroughItsTextForm)
{
    kbrn::BurnJob job;
    // The literal is split because a hexadecimal escape takes as many digits as follow: unsplit,
    // the "e" would become part of the last escape.
    job.title = "Gr\xc3\xbc\xc3\x9f"
                "e";
    job.verify = 2;
    job.cdOnly = true;
    job.languageFile = "/l/kbrn-de-de.qelLang";
    job.options = {kbrn::OptionsHive::File, "/o.conf", "kbrn"};
    job.grafts = {{"/src/a b", "/a b"}, {"", "/empty"}};
    EXPECT_EQ(kbrn::decodeJob(kbrn::encodeJob(job)), job);
    job.title.reset();
    job.grafts.clear();
    EXPECT_EQ(kbrn::decodeJob(kbrn::encodeJob(job)), job);

    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes that end each field; a string made from a plain literal
    // would stop at the first one. The rows are, in turn: nothing, another format number, a key
    // without a value, a value without its closing NUL, an unknown key, either half of a graft
    // alone, a relative disc path, and a source not followed at once by its discPath.
    const std::string damaged[] = {
        ""s,
        "kbrn-job 2\0"s,
        "kbrn-job 1\0title\0"s,
        "kbrn-job 1\0title\0x"s,
        "kbrn-job 1\0unknown\0x\0"s,
        "kbrn-job 1\0source\0/a\0"s,
        "kbrn-job 1\0discPath\0/a\0"s,
        "kbrn-job 1\0source\0/a\0discPath\0relative\0"s,
        "kbrn-job 1\0source\0/a\0title\0x\0discPath\0/a\0"s,
    };
    for (const std::string& text : damaged) {
        EXPECT_FALSE(kbrn::decodeJob(text).has_value()) << text;
    }
}

TEST(BurnJob, VolumeIds)
{
    // An underscore stands for a whole character, not a byte: the two non-ASCII letters take two
    // bytes each but give "GR__E". The id is cut at 32 characters, so the 36 of the third row lose
    // "6789".
    const std::pair<const char*, const char*> iso[] = {
        {"Backup 2026", "BACKUP_2026"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "GR__E"},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"},
        {"a.b-c", "A_B_C"},
        {"", ""},
    };
    for (const auto& [title, id] : iso) {
        EXPECT_EQ(kbrn::isoVolumeId(title), id) << title;
    }
    const auto units = [](const std::string& bytes) {
        std::u16string result;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            // The casts to unsigned char keep a byte such as 0xfc from being sign-extended, which
            // would fill the high half of the unit with ones.
            result += static_cast<char16_t>((static_cast<unsigned char>(bytes[i]) << 8) |
                                            static_cast<unsigned char>(bytes[i + 1]));
        }
        return result;
    };
    EXPECT_TRUE(units(kbrn::jolietVolumeIdBytes("Gr\xc3\xbc\xc3\x9f"
                                                "e")) == u"Gr\u00fc\u00dfe           ");
    EXPECT_TRUE(units(kbrn::jolietVolumeIdBytes("0123456789abcdefXYZ")) == u"0123456789abcdef");
    // A pair of surrogates that would be cut is left out whole.
    EXPECT_TRUE(units(kbrn::jolietVolumeIdBytes("0123456789abcde\xf0\x9f\x92\xbf")) ==
                u"0123456789abcde ");
}

TEST(BurnJob, JolietPatchNeedsAJolietDescriptor)
{
    zelt::test::CTempDir folder;
    const std::string path = (folder / "image").string();
    std::string image(20 * 2048, '\0');
    const auto descriptor = [&image](int sector, unsigned char type, const char* escape) {
        image[sector * 2048] = static_cast<char>(type);
        image.replace(sector * 2048 + 1, 5, "CD001");
        if (escape != nullptr) {
            image.replace(sector * 2048 + 88, 3, escape);
        }
    };
    // ISO 9660 puts its volume descriptors from sector 16 on: here the primary one of type 1, a
    // supplementary one of type 2 and the terminator of type 255. The escape sequence "%/E" is
    // what marks the second as Joliet.
    descriptor(16, 1, nullptr);
    descriptor(17, 2, "%/E");
    descriptor(18, 255, nullptr);
    zelt::test::writeFile(path, image);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string id = kbrn::jolietVolumeIdBytes("Disc");
    EXPECT_TRUE(kbrn::patchJolietVolumeId(fd, id));
    ::close(fd);
    const std::string patched = zelt::test::readFile(path);
    EXPECT_EQ(patched.substr(17 * 2048 + 40, 32), id);
    // The primary descriptor has its own id field at the same offset, and the patch must leave
    // that one alone.
    EXPECT_EQ(patched.substr(16 * 2048 + 40, 32), std::string(32, '\0'));

    descriptor(17, 2, "%/X"); // a supplementary descriptor that is not Joliet
    zelt::test::writeFile(path, image);
    const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_FALSE(kbrn::patchJolietVolumeId(other, id));
    ::close(other);
}

TEST(BurnJob, TheWizardAsksTheTerminalElseAWindowUnlessTheImageFileIsGiven)
{
    struct Case
    {
        bool terminal, display, imageFile;
        kbrn::AskerKind kind;
    };
    // A terminal wins whether or not the image file is given. Without one, a display leads to a
    // window only while the image file is still open; in the remaining rows nobody is asked.
    const Case cases[] = {
        {true, true, false, kbrn::AskerKind::Terminal},
        {true, false, true, kbrn::AskerKind::Terminal},
        {false, true, false, kbrn::AskerKind::Window},
        {false, true, true, kbrn::AskerKind::NoOne},
        {false, false, false, kbrn::AskerKind::NoOne},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kbrn::askerKindFor(c.terminal, c.display, c.imageFile), c.kind)
            << c.terminal << c.display << c.imageFile;
    }
}

} // namespace
