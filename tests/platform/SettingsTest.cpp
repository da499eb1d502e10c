/*
 * Checks typed settings kept in two key files, one for the user and one for the machine. Entries
 * have the form name=type:data below a group line, and a read yields the caller's fallback when
 * the file, the entry or the type does not fit. Some tests write raw bytes and read them through
 * the settings functions; others store values through those functions and inspect contents, inode
 * or permissions. The write functions take no hive and change the user's file, so machine values
 * are always placed by hand.
 */
#include "platform/Settings.h"

#include "tests/platform/ScopedEnvironment.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelt {
namespace {

using test::CScopedEnvironment;
using test::CTempDir;
using test::readFile;
using test::writeFile;

// The mask keeps the permission bits with setuid, setgid and sticky and drops the file type, so
// results compare directly with values like 0600. If stat fails, the failure is recorded and the
// zeroed structure gives 0.
unsigned permissions(const std::filesystem::path& path)
{
    struct stat info
    {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Both settings files redirected into a temporary folder; neither exists at
// first.
class SettingsTest : public ::testing::Test
{
protected:
    SettingsTest()
    {
        // Both paths are redirected before a test body runs, so neither the tester's own settings
        // nor those of the machine are read or changed.
        m_env.set("LOCKMERE_USER_CONFIG", userFile().string());
        m_env.set("LOCKMERE_SYSTEM_CONFIG", machineFile().string());
    }

    // The "user" folder does not exist at first. Writes through the settings functions have to
    // create it, and tests that place the file by hand do so themselves.
    std::filesystem::path userFile() const { return m_dir / "user" / "lockmere2.conf"; }
    std::filesystem::path machineFile() const { return m_dir / "machine.conf"; }

    void writeMachine(const std::string& bytes) const { writeFile(machineFile(), bytes); }

    CTempDir m_dir;
    CScopedEnvironment m_env;
};

TEST_F(SettingsTest, MissingFilesGiveTheDefaults)
{
    // The expected values are spelled out next to the default constants, so changing a constant
    // makes this test fail.
    EXPECT_EQ(readSettingNumber(SettingsHive::Machine, kSettingEnableInfoChannels,
                                kDefaultEnableInfoChannels),
              1U);
    EXPECT_EQ(readSettingNumber(SettingsHive::Machine, kSettingIncludeInternetMenu,
                                kDefaultIncludeInternetMenu),
              1U);
    EXPECT_EQ(readSettingNumber(SettingsHive::Machine, kSettingUpdateType, kDefaultUpdateType), 3U);
    EXPECT_EQ(readSettingString(SettingsHive::Machine, kSettingEdition, kDefaultEdition), "");
    EXPECT_EQ(
        readSettingString(SettingsHive::Machine, kSettingDefaultLangId, kDefaultDefaultLangId),
        "en-us");
    // Without a fallback, a missing value is nullopt, which stays distinct from a stored empty
    // string.
    EXPECT_EQ(findSettingString(SettingsHive::User, kSettingLang), std::nullopt);
    std::array<std::uint8_t, 20> hash{};
    EXPECT_FALSE(readSettingBinary(kSettingPrevPasswordHash, hash));
    // Reading must not create the file.
    EXPECT_FALSE(std::filesystem::exists(userFile()));
}

TEST_F(SettingsTest, ReadsEachValueOnlyAsItsOwnType)
{
    // Numbers are plain decimal digits from 0 to 4294967295, the largest 32-bit value. One more is
    // refused instead of wrapping round to 0, and so are a sign, a hex prefix, a leading blank and
    // an empty number. A value without a type prefix matches no type.
    writeMachine("# machine-wide settings\n"
                 "[Tarvelin Lockmere 2]\n"
                 "zero=number:0\n"
                 "seven=number:7\n"
                 "largest=number:4294967295\n"
                 "tooLarge=number:4294967296\n"
                 "negative=number:-1\n"
                 "hex=number:0x10\n"
                 "spaced=number: 5\n"
                 "emptyNumber=number:\n"
                 "bare=5\n"
                 "text=string:Pro Edition\n"
                 "escaped=string:\\sa\\nb\\\\\n"
                 "emptyText=string:\n"
                 "numeric=string:12\n"
                 "upper=NUMBER:3\n"
                 "blob=binary:AAEC\n");
    // What each reader must return for one name. A value of another type counts as missing: the
    // number is then kFallback and the text nullopt.
    struct Case
    {
        const char* name;
        std::uint32_t number;
        std::optional<std::string> text;
    };
    // Stored nowhere in the file above, so a fallback cannot be mistaken for a value that was
    // read.
    constexpr std::uint32_t kFallback = 99;
    const Case cases[] = {
        {"zero", 0, std::nullopt},
        {"seven", 7, std::nullopt},
        {"largest", 4294967295U, std::nullopt},
        {"tooLarge", kFallback, std::nullopt},
        {"negative", kFallback, std::nullopt},
        {"hex", kFallback, std::nullopt},
        {"spaced", kFallback, std::nullopt},
        {"emptyNumber", kFallback, std::nullopt},
        {"bare", kFallback, std::nullopt},
        {"text", kFallback, "Pro Edition"},
        {"escaped", kFallback, " a\nb\\"},
        {"emptyText", kFallback, ""},
        {"numeric", kFallback, "12"},
        {"upper", kFallback, std::nullopt},
        {"blob", kFallback, std::nullopt},
        {"absent", kFallback, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readSettingNumber(SettingsHive::Machine, c.name, kFallback), c.number);
        EXPECT_EQ(findSettingString(SettingsHive::Machine, c.name), c.text);
        // A stored empty text is a real value, so "emptyText" gives "" here and not the fallback.
        EXPECT_EQ(readSettingString(SettingsHive::Machine, c.name, "fallback"),
                  c.text.value_or("fallback"));
    }
}

TEST_F(SettingsTest, ReadsBinaryOnlyWithTheExpectedLengthAndValidData)
{
    // readSettingBinary takes no hive and reads the user's file, so the entries go there and its
    // folder has to be made first.
    std::filesystem::create_directories(userFile().parent_path());
    writeFile(userFile(), "[Tarvelin Lockmere 2]\n"
                          "three=binary:AAEC\n"
                          "empty=binary:\n"
                          "padded=binary:AAE=\n"
                          "badChar=binary:AA*C\n"
                          "badLength=binary:AAECA\n"
                          "innerPadding=binary:AA=C\n"
                          "text=string:AAEC\n");
    struct Case
    {
        const char* name;
        std::size_t size;
        std::vector<std::uint8_t> expected; // empty: the read must fail
    };
    // The same three-byte entry is asked for as 3, 2 and 4 bytes; only the exact length succeeds,
    // with no cutting and no padding. "padded" holds two bytes. "badLength" has five characters,
    // which is not a multiple of four, and "innerPadding" has its equals sign before the end.
    const Case cases[] = {
        {"three", 3, {0, 1, 2}}, {"three", 2, {}},   {"three", 4, {}},
        {"padded", 2, {0, 1}},   {"badChar", 3, {}}, {"badLength", 3, {}},
        {"innerPadding", 3, {}}, {"text", 3, {}},    {"absent", 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " as " + std::to_string(c.size) + " bytes");
        // The filler shows that a failed read leaves the caller's buffer untouched.
        std::vector<std::uint8_t> value(c.size, 0xEE);
        const bool read = readSettingBinary(c.name, value);
        EXPECT_EQ(read, !c.expected.empty());
        EXPECT_EQ(value, c.expected.empty() ? std::vector<std::uint8_t>(c.size, 0xEE) : c.expected);
    }
    // Tested outside the table, where an empty expectation stands for failure. Empty data read
    // into an empty buffer is a success.
    std::vector<std::uint8_t> none;
    EXPECT_TRUE(readSettingBinary("empty", none));
}

TEST_F(SettingsTest, DamagedFilesGiveTheDefaults)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // Wherever UpdateType=number:1 appears, the expected 3 shows that the file was rejected as a
    // whole rather than read up to the damage. The first row passes its length because the text
    // contains a zero byte. The last is well formed and fails for its size alone, with more than
    // 1048576 bytes.
    const Case cases[] = {
        {"binary garbage", std::string("\x7F"
                                       "ELF\x01\x00\xFF\xFE",
                                       8)},
        {"line without group", "UpdateType=number:1\n"},
        {"broken group line", "[Tarvelin Lockmere 2\nUpdateType=number:1\n"},
        {"value not UTF-8", "[Tarvelin Lockmere 2]\nUpdateType=number:1\xFF\n"},
        {"too large", "[Tarvelin Lockmere 2]\nUpdateType=number:1\n#" + std::string(1 << 20, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeMachine(c.bytes);
        EXPECT_EQ(readSettingNumber(SettingsHive::Machine, kSettingUpdateType, kDefaultUpdateType),
                  3U);
        EXPECT_EQ(readSettingString(SettingsHive::Machine, kSettingEdition, "none"), "none");
    }
    // A folder in place of the file exists but cannot be read as one, and must give the defaults
    // too.
    std::filesystem::remove(machineFile());
    std::filesystem::create_directory(machineFile());
    EXPECT_EQ(readSettingNumber(SettingsHive::Machine, kSettingUpdateType, kDefaultUpdateType), 3U);
}

TEST_F(SettingsTest, KeepsHivesAndSubkeysApart)
{
    // One name is used in three groups, and a subkey follows the main group's name after a slash.
    // Different numbers show where each answer came from.
    writeMachine("[Tarvelin Lockmere 2]\nvalue=number:1\n"
                 "[Tarvelin Lockmere 2/qel_inet]\nvalue=number:2\n"
                 "[Tarvelin Lockmere 2/kbrn]\nvalue=number:3\n");
    // These go to the user's file and must leave the machine's 1 and 2 alone.
    ASSERT_TRUE(writeSettingNumber("value", 4));
    ASSERT_TRUE(writeSettingNumber("value", 5, kSettingsInetKey));
    struct Case
    {
        SettingsHive hive;
        std::string_view subkey;
        std::uint32_t expected;
    };
    // The last row was never written for the user. It gives the fallback 0 and not the machine's
    // 3, so one hive does not stand in for the other.
    const Case cases[] = {
        {SettingsHive::Machine, kSettingsMainKey, 1},
        {SettingsHive::Machine, kSettingsInetKey, 2},
        {SettingsHive::Machine, kSettingsBurnerKey, 3},
        {SettingsHive::User, kSettingsMainKey, 4},
        {SettingsHive::User, kSettingsInetKey, 5},
        {SettingsHive::User, kSettingsBurnerKey, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.hive == SettingsHive::User ? "user " : "machine ") +
                     std::string(c.subkey));
        EXPECT_EQ(readSettingNumber(c.hive, "value", 0, c.subkey), c.expected);
    }
}

TEST_F(SettingsTest, WritesValuesThatReadBackWithTheirTypes)
{
    // Contains 0, 255 and 254 so that bytes with no place in plain text take part in the round
    // trip.
    const std::array<std::uint8_t, 20> hash{1,  2,  3,  0,  255, 254, 7,  8,  9,  10,
                                            11, 12, 13, 14, 15,  16,  17, 18, 19, 20};
    ASSERT_TRUE(writeSettingString(kSettingLang, "de-de"));
    ASSERT_TRUE(writeSettingBinary(kSettingPrevPasswordHash, hash));
    ASSERT_TRUE(writeSettingNumber("count", 42, kSettingsBurnerKey));
    // Outer blanks, a line break, a tab, a backslash, brackets and an equals sign could all be
    // lost or misread if they were stored unescaped.
    ASSERT_TRUE(writeSettingString("multiLine", " eins\nzwei\t\\ [x]=y "));

    EXPECT_EQ(findSettingString(SettingsHive::User, kSettingLang), "de-de");
    std::array<std::uint8_t, 20> readHash{};
    EXPECT_TRUE(readSettingBinary(kSettingPrevPasswordHash, readHash));
    EXPECT_EQ(readHash, hash);
    EXPECT_EQ(readSettingNumber(SettingsHive::User, "count", 0, kSettingsBurnerKey), 42U);
    EXPECT_EQ(findSettingString(SettingsHive::User, "multiLine"), " eins\nzwei\t\\ [x]=y ");
    // Types stay apart after a round trip as well.
    EXPECT_EQ(findSettingString(SettingsHive::User, kSettingPrevPasswordHash), std::nullopt);
    EXPECT_EQ(readSettingNumber(SettingsHive::User, kSettingLang, 7), 7U);

    // Replacing one value rewrites the file, and the hash read at the end shows that its
    // neighbours survive.
    ASSERT_TRUE(writeSettingString(kSettingLang, "fr-fr"));
    EXPECT_EQ(findSettingString(SettingsHive::User, kSettingLang), "fr-fr");
    EXPECT_TRUE(readSettingBinary(kSettingPrevPasswordHash, readHash));
}

// Every command stores the password hint again; the same value must not
// cost a rewrite and a flush of the disk.
TEST_F(SettingsTest, LeavesTheFileAloneWhenAValueIsWrittenUnchanged)
{
    // A write renames a new file over the old one, so the inode number changes with each real
    // write and stays the same when the write was skipped.
    const auto inode = [this] {
        struct stat info
        {};
        EXPECT_EQ(stat(userFile().c_str(), &info), 0);
        return info.st_ino;
    };
    ASSERT_TRUE(writeSettingString(kSettingLang, "de-de"));
    const auto written = inode();
    ASSERT_TRUE(writeSettingString(kSettingLang, "de-de"));
    EXPECT_EQ(inode(), written);
    // A changed value is written as before.
    ASSERT_TRUE(writeSettingString(kSettingLang, "de-dex"));
    EXPECT_NE(inode(), written);
    EXPECT_EQ(findSettingString(SettingsHive::User, kSettingLang), "de-dex");
}

TEST_F(SettingsTest, CreatesAPrivateFileInAPrivateFolder)
{
    // Two folder levels are missing here, and both have to be created with access for the owner
    // only.
    m_env.set("LOCKMERE_USER_CONFIG", (m_dir / "a" / "b" / "lockmere2.conf").string());
    ASSERT_TRUE(writeSettingString(kSettingLang, "de-de"));
    EXPECT_EQ(permissions(m_dir / "a"), 0700U);
    EXPECT_EQ(permissions(m_dir / "a" / "b"), 0700U);
    EXPECT_EQ(permissions(m_dir / "a" / "b" / "lockmere2.conf"), 0600U);

    // An existing file that others could read becomes private on the next write.
    chmod((m_dir / "a" / "b" / "lockmere2.conf").c_str(), 0644);
    ASSERT_TRUE(writeSettingString(kSettingLang, "fr-fr"));
    EXPECT_EQ(permissions(m_dir / "a" / "b" / "lockmere2.conf"), 0600U);
    // A single entry means that no temporary file was left next to the settings.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir / "a" / "b"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(SettingsTest, UsesFilesWhosePathsAreNotUtf8)
{
    // The bytes FF and FE never occur in UTF-8 but are legal in Linux file names. Only the
    // contents have to be UTF-8; the path is passed on as bytes.
    m_env.set("LOCKMERE_USER_CONFIG", (m_dir / "\xFF\xFE" / "lockmere2.conf").string());
    ASSERT_TRUE(writeSettingString(kSettingLang, "de-de"));
    EXPECT_EQ(findSettingString(SettingsHive::User, kSettingLang), "de-de");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "\xFF\xFE" / "lockmere2.conf"));
}

TEST_F(SettingsTest, KeepsOtherValuesAndCommentsOnWrite)
{
    std::filesystem::create_directories(userFile().parent_path());
    // "kept=yes" has no type prefix and sits in a foreign group, so it is nothing the readers
    // would accept, yet a write has to carry it over.
    writeFile(userFile(), "# written by hand\n"
                          "[Tarvelin Lockmere 2]\n"
                          "lang=string:fr-fr\n"
                          "[Other]\n"
                          "kept=yes\n");
    ASSERT_TRUE(writeSettingNumber("added", 1));
    const std::string contents = readFile(userFile());
    EXPECT_NE(contents.find("# written by hand"), std::string::npos);
    EXPECT_NE(contents.find("kept=yes"), std::string::npos);
    EXPECT_EQ(findSettingString(SettingsHive::User, kSettingLang), "fr-fr");
    EXPECT_EQ(readSettingNumber(SettingsHive::User, "added", 0), 1U);
}

TEST_F(SettingsTest, ReplacesAnUnreadableUserFileOnWrite)
{
    std::filesystem::create_directories(userFile().parent_path());
    // Cannot be parsed, so there is nothing to merge with. The write starts a new file; otherwise
    // a damaged one would block every later write.
    writeFile(userFile(), "\x01\x02 not a key file");
    ASSERT_TRUE(writeSettingString(kSettingLang, "de-de"));
    EXPECT_EQ(findSettingString(SettingsHive::User, kSettingLang), "de-de");
}

TEST_F(SettingsTest, FailedWritesLeaveEverythingAsItWas)
{
    // The target is a folder, so the final rename fails after the temporary
    // file was written.
    std::filesystem::create_directories(userFile() / "inside");
    EXPECT_FALSE(writeSettingString(kSettingLang, "de-de"));
    EXPECT_TRUE(std::filesystem::is_directory(userFile() / "inside"));
    // Only the folder itself remains, so the temporary file was removed after the failed rename.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(userFile().parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    // The folder cannot be created below a plain file.
    writeFile(m_dir / "plain", "x");
    // A plain file is in the position of the parent folder, so the write fails before there is a
    // place for a temporary file.
    m_env.set("LOCKMERE_USER_CONFIG", (m_dir / "plain" / "lockmere2.conf").string());
    EXPECT_FALSE(writeSettingString(kSettingLang, "de-de"));
    EXPECT_EQ(readFile(m_dir / "plain"), "x");
}

TEST_F(SettingsTest, RefusesNamesAndTextsItCannotStore)
{
    struct Case
    {
        const char* name;
        std::string valueName;
        std::string subkey;
        std::string text;
    };
    // Each row breaks one rule. An equals sign would end the name early, a line break would end
    // the entry, and "]" would close the group line. \xC3 is a first byte without its second. The
    // text with NUL passes its length, since as a plain literal it would shrink to a valid "a".
    const Case cases[] = {
        {"empty name", "", "", "x"},
        {"name with equals", "a=b", "", "x"},
        {"name with bracket", "a[de]", "", "x"},
        {"name with line break", "a\nb", "", "x"},
        {"name with outer blank", " a", "", "x"},
        {"name not UTF-8", "a\xFF", "", "x"},
        {"subkey with bracket", "a", "x]", "x"},
        {"subkey with slash", "a", "../x", "x"},
        {"text not UTF-8", "a", "", "\xC3"},
        {"text with NUL", "a", "", std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(writeSettingString(c.valueName, c.text, c.subkey));
        // The same name and subkey must be harmless to read as well and find nothing.
        EXPECT_EQ(findSettingString(SettingsHive::User, c.valueName, c.subkey), std::nullopt);
    }
    // Refusals happen before anything is written, so not even an empty file appears.
    EXPECT_FALSE(std::filesystem::exists(userFile()));
}

TEST(SettingsPath, FollowsTheRedirectionsThenXdgThenHome)
{
    // A nullptr means the variable is unset, while "" means it is set but empty; the last row
    // needs that difference.
    struct Case
    {
        const char* name;
        const char* userRedirect;
        const char* xdgConfigHome;
        const char* home;
        std::string expected;
    };
    // The redirection wins, then XDG_CONFIG_HOME, then .config below HOME. A relative
    // XDG_CONFIG_HOME and an empty redirection are passed over as if they were unset.
    const Case cases[] = {
        {"redirected", "/r/user.conf", "/xdg", "/home/h", "/r/user.conf"},
        {"XDG_CONFIG_HOME", nullptr, "/xdg", "/home/h", "/xdg/tarvelin/lockmere2.conf"},
        {"relative XDG_CONFIG_HOME ignored", nullptr, "rel", "/home/h",
         "/home/h/.config/tarvelin/lockmere2.conf"},
        {"HOME", nullptr, nullptr, "/home/h", "/home/h/.config/tarvelin/lockmere2.conf"},
        {"empty redirection ignored", "", nullptr, "/home/h",
         "/home/h/.config/tarvelin/lockmere2.conf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each row, so the previous row's variables are restored before the next
        // ones are set.
        CScopedEnvironment env;
        // All three variables are set or cleared in every row, so the tester's own environment
        // cannot decide the result.
        for (const auto& [variable, value] :
             {std::pair{"LOCKMERE_USER_CONFIG", c.userRedirect},
              std::pair{"XDG_CONFIG_HOME", c.xdgConfigHome}, std::pair{"HOME", c.home}}) {
            if (value != nullptr) {
                env.set(variable, value);
            } else {
                env.clear(variable);
            }
        }
        EXPECT_EQ(settingsFilePath(SettingsHive::User), c.expected);
    }
    CScopedEnvironment env;
    // The fixed system path shows only without a redirection. Clearing and then setting the
    // variable on one object still restores the value from before both.
    env.clear("LOCKMERE_SYSTEM_CONFIG");
    EXPECT_EQ(settingsFilePath(SettingsHive::Machine), "/etc/xdg/tarvelin/lockmere2.conf");
    env.set("LOCKMERE_SYSTEM_CONFIG", "/r/machine.conf");
    EXPECT_EQ(settingsFilePath(SettingsHive::Machine), "/r/machine.conf");
}

} // namespace
} // namespace zelt
