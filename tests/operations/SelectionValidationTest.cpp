/*
 * Checks how a selection of paths is reduced to what a command may work on, and what the user is
 * told about the rest. The first tests exercise the path helpers and the protected list alone,
 * largely with literal paths. The fixture tests build real files, folders and links in a temporary
 * folder, queue answers in a scripted user interface and run the validation. They then compare the
 * rewritten items, the boxes shown and the dropped paths. Answers must be queued before the call,
 * because boxes are answered while it runs. Tests that change the environment do so through a
 * guard that restores it.
 */
#include "operations/SelectionValidation.h"

#include "operations/detail/CommandSelection.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CScriptedUi;
using test::CTempDir;
using test::Shown;

// These captions and texts are literal copies of what the validation must show. The comparisons
// are exact, so a change of wording there, even of a space, fails the tests until it is repeated
// here.
constexpr const char* kIgnoredCaption = "Items ignored";
constexpr const char* kProtectedText =
    "The following items are essential operating system components and can not be encrypted, "
    "decrypted or wiped. They will be ignored.";
constexpr const char* kLinksText = "The following items are symbolic links or special files, "
                                   "which are never followed or opened. They will be ignored.";
constexpr const char* kAlreadyEncryptedText =
    "The following files are already encrypted and have been ignored:";
constexpr const char* kNotEncryptedText =
    "The following files are not encrypted and have been ignored:";
constexpr const char* kNotRelativeText =
    "The following items are not children of the current directory. They will be ignored.";
// Shown in a box of its own, after any reports, when the filters leave no item at all.
constexpr const char* kNothingValidText = "No valid items have been selected.";

// Replaces the file's contents with exactly these bytes. The view carries its own length, so a
// fragment such as the four bytes "ZELT" reaches the disk without padding or a terminator.
void writeBytes(const fs::path& path, std::string_view bytes)
{
    // An output stream does not create missing folders, so the parents have to exist before it
    // opens the file. Folders that are already there are left as they are.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void writePlain(const fs::path& path)
{
    // The text is longer than the eight-byte signature, so the file counts as plain because its
    // first bytes differ and not because it is too short. The short case has its own test.
    writeBytes(path, "plain text, long enough to be looked at");
}

void writeEncrypted(const fs::path& path)
{
    // The eight signature bytes at the start are enough for the state check to class the file as
    // encrypted; what follows need not be a valid container.
    writeBytes(path, std::string("ZELTFENC") + "container bytes");
}

// The text of an "Items ignored" box listing `entries`.
std::string listText(const std::string& text, const std::vector<std::string>& entries)
{
    // The layout is the text, an empty line, then one entry per line. The last entry ends in a
    // newline as well, which lets a caller append "...\n" for a list that was cut short.
    std::string result = text + "\n\n";
    for (const std::string& entry : entries) {
        result += entry + "\n";
    }
    return result;
}

// The Cancel button is part of the contract: a report of ignored items is also the user's chance
// to stop, which CancelInAnyReportRunsNothing relies on.
void expectIgnoredBox(const Shown& box, const std::string& text)
{
    EXPECT_EQ(box.caption, kIgnoredCaption);
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.buttons, MessageButtons::OkCancel);
    EXPECT_EQ(box.icon, MessageIcon::Warning);
}

// Only Ok is offered, since there is nothing left that could be continued.
void expectNothingValidBox(const Shown& box)
{
    EXPECT_EQ(box.caption, "Cannot continue");
    EXPECT_EQ(box.text, kNothingValidText);
    EXPECT_EQ(box.buttons, MessageButtons::Ok);
    EXPECT_EQ(box.icon, MessageIcon::Error);
}

// The result is the number of levels from base to candidate, 0 for the base itself and -1 when the
// candidate is neither the base nor below it. Letter case is ignored and both kinds of slash
// separate levels. The function works on the text as given: "/home/anna/" is one level below
// "/home/anna", so a caller that wants them equal has to normalise first.
TEST(PathDepth, MeasuresHowFarACandidateLiesBelowItsBase)
{
    struct Case
    {
        const char* name;
        const char* candidate;
        const char* base;
        int depth;
    };
    // The last three rows cover names that are not valid UTF-8. Such bytes must match exactly:
    // \xff\xfe equals itself, but differs from \xff\xfd, and \xc4 must not be folded into a
    // letter. Otherwise two different files could be taken for one.
    const Case cases[] = {
        {"the base itself", "/home/anna", "/home/anna", 0},
        {"a direct child", "/home/anna/notes", "/home/anna", 1},
        {"three levels below", "/home/anna/a/b/c", "/home/anna", 3},
        {"a trailing separator counts as a level", "/home/anna/", "/home/anna", 1},
        {"other letter case", "/HOME/Anna/Notes", "/home/anna", 1},
        {"letter case beyond ASCII", "/Ärger/Ödland", "/ärger", 1},
        {"mixed separators", "\\home/anna\\a\\b", "/home\\anna", 2},
        {"backslashes below the base count", "/home/anna/a\\b", "/home/anna", 2},
        {"a longer name is not below", "/home/annabel", "/home/anna", -1},
        {"a shorter candidate", "/home", "/home/anna", -1},
        {"a different folder", "/home/bert/x", "/home/anna", -1},
        {"the root itself", "/", "/", 0},
        {"a folder in the root is not below its entry", "/etc", "/", -1},
        {"an empty candidate", "", "/home", -1},
        {"equal bytes that are not UTF-8", "/data/\xff\xfe/x", "/data/\xff\xfe", 1},
        {"different bytes that are not UTF-8", "/data/\xff\xfe", "/data/\xff\xfd", -1},
        {"a byte that is not UTF-8 against a letter", "/data/\xc4", "/data/a", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pathDepth(c.candidate, c.base), c.depth);
    }
}

// An entry's depth says how many levels below its path are protected too: 0 is the path alone, 1
// adds its direct contents, and -1 takes in the whole tree.
TEST(ProtectedItemList, ProtectsEachEntryDownToItsDepth)
{
    CProtectedItemList list;
    // With "/" as the base, "/tmp" is not below it by pathDepth, so this entry protects the root
    // folder and nothing inside it.
    list.add("/", 0);
    list.add("/usr", -1);
    list.add("/opt/", 0); // the trailing separator is dropped
    list.add("/home/anna", 1);
    // This entry overlaps the one for /home/anna. For example, /home/anna/work/notes.txt lies two
    // levels below /home/anna, which reaches 1, and three below /home, which reaches 2, so it
    // stays unprotected. /home/bert/notes.txt is two levels below /home and is protected.
    list.add("/home", 2);
    list.add("/home/anna/.config", 0);

    struct Case
    {
        const char* path;
        bool expected;
    };
    const Case cases[] = {
        {"/", true},
        {"/tmp", false},
        {"/usr", true},
        {"/usr/share/doc/a/b/c", true},
        {"/usrlocal", false},
        {"/opt", true},
        {"/OPT", true},
        {"/opt/app", false},
        {"/opt/app/bin/tool", false},
        {"/home", true},
        {"/home/bert", true},
        {"/home/bert/notes.txt", true},
        {"/home/bert/work/notes.txt", false},
        {"/home/anna", true},
        {"/home/anna/notes.txt", true},
        {"/home/anna/work/notes.txt", false},
        {"\\Home\\Anna\\Notes.txt", true},
        {"/home/anna/.config", true},
        {"/home/anna/.config/app", false},
    };
    // Entries keep the order in which they were added, so index 2 is the third one, given as
    // "/opt/".
    EXPECT_EQ(list.items().at(2).path, "/opt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(list.isProtected(c.path), c.expected);
    }
}

// Sets environment variables for one test and restores them afterwards.
class CEnvironment
{
public:
    // Declaring the copy constructor, even as deleted, suppresses the implicit default
    // constructor, so it has to be asked for.
    CEnvironment() = default;
    // A second copy would restore the same variables again when it is destroyed, possibly over
    // values set in the meantime.
    CEnvironment(const CEnvironment&) = delete;
    CEnvironment& operator=(const CEnvironment&) = delete;
    ~CEnvironment()
    {
        // Restoring runs from the newest change to the oldest, so a name set twice ends with its
        // first value. If X was "a" and was set to "b" and then "c", the saved values are "a" and
        // "b"; going backwards writes "b", then "a".
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }
    // A null value removes the variable, which is different from setting it to an empty string.
    void set(const std::string& name, const char* value)
    {
        // The pointer refers to the environment itself and may become invalid once the variable
        // changes, so the old value is copied into m_saved before setenv or unsetenv runs.
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

private:
    // Name and previous value, in order of change. An empty optional records that the variable did
    // not exist, so the destructor unsets it instead of leaving it empty.
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Looks for the exact text of a path, without case folding or normalising, and returns the depth
// of the first match. An absent entry gives nullopt, which stays distinct from both 0 and -1.
std::optional<int> depthOf(const CProtectedItemList& list, const std::string& path)
{
    for (const ProtectedItem& item : list.items()) {
        if (item.path == path) {
            return item.depth;
        }
    }
    return std::nullopt;
}

// A folder's entries are checked against the entries of the list that lie
// at, above or below the folder: each answer must be the whole list's.
TEST(ProtectedItemList, EntriesNearAFolderAnswerAsTheWholeListForItsContents)
{
    CProtectedItemList list;
    list.add("/", 0);
    list.add("/usr", -1);
    list.add("/home", 2);
    list.add("/home/anna", 1);
    // Protects names that start with a dot directly in this folder, along with everything below
    // them. The same kind of name deeper down, as in work/.hidden, is not covered.
    list.addHiddenEntries("/home/anna");
    list.add("/home/anna/work/keep", 0);
    // An entry protects downwards only. Its parent /home/anna/work/deep is therefore expected to
    // be unprotected, although a protected path lies inside it.
    list.add("/home/anna/work/deep/er", 0);
    list.add("/srv/data", -1);
    list.add("relative/sub", 0);

    struct Case
    {
        const char* folder;
        const char* path;
        bool expected;
    };
    const auto cases = std::to_array<Case>({
        {"/home/anna", "/home/anna/notes.txt", true},        // depth 1 below it
        {"/home/anna", "/home/anna/.profile", true},         // a hidden entry in it
        {"/home/anna/work", "/home/anna/work/a.txt", false}, // depth 2, not hidden
        {"/home/anna/work", "/home/anna/work/keep", true},   // an entry below the folder
        {"/home/anna/work", "/home/anna/work/deep", false},
        {"/home/anna/.cache", "/home/anna/.cache/x", true},  // below a hidden entry
        {"/Home/Anna/Work", "/Home/Anna/Work/Keep", true},   // case folded
        {"/home/anna/work/", "/home/anna/work/keep", true},  // not normalised
        {"/usr/share", "/usr/share/doc", true},              // a whole tree above
        {"/srv", "/srv/data", true},
        {"/srv", "/srv/other", false},
        {"/tmp/run", "/tmp/run/f.bin", false},
        {"relative", "relative/sub", true},
        {".", "relative", false},
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.path);
        // The whole list is asked first, so a wrong expectation in the table shows up here and is
        // not mistaken for an error in the narrowed list below.
        EXPECT_EQ(list.isProtected(c.path), c.expected) << "the case is wrong";
        // The narrowed list must not lose an entry that matters for the folder's contents. For
        // /home/anna/work it has to keep /home/anna, which lies above, as well as
        // /home/anna/work/keep, which lies below.
        EXPECT_EQ(list.forPathsIn(c.folder).isProtected(c.path), c.expected);
    }
    // Right answers alone would also come from a list that was not narrowed at all, so the size is
    // bounded too. Of the entries above, none but "/" can concern /tmp/run.
    EXPECT_LE(list.forPathsIn("/tmp/run").items().size(), 1U) << "only / lies near it";
}

// Three sources of a folder are covered: a default below the home folder, an absolute path from a
// variable, and a relative value that has to be ignored.
TEST(ProtectedItemList, BuildsTheSystemListFromTheEnvironment)
{
    CTempDir temp;
    const std::string home = (temp / "anna").string();
    fs::create_directories(home);
    CEnvironment environment;
    environment.set("HOME", home.c_str());
    // Without this variable the configuration folder falls back to .config in the home folder,
    // which is the entry expected below.
    environment.set("XDG_CONFIG_HOME", nullptr);
    environment.set("XDG_CACHE_HOME", (temp / "cache").c_str());
    environment.set("XDG_DATA_HOME", "relative/data"); // not absolute: the default applies

    // The list is built from the variables as they stand at this call, so every set has to come
    // before it.
    const CProtectedItemList list = CProtectedItemList::forThisSystem();
    struct Case
    {
        std::string path;
        int depth;
    };
    // Home, Documents and Desktop have depth 0: the folders themselves may not be wiped or
    // encrypted, but what the user keeps in them may. Configuration, cache and system trees have
    // -1 and are closed throughout.
    const Case expected[] = {
        {"/", 0},
        {"/etc", -1},
        {"/usr", -1},
        {"/proc", -1},
        {home, 0},
        {"/home", 1},
        {home + "/.config", -1},
        {home + "/Documents", 0},
        {home + "/Desktop", 0},
        {(temp / "cache").string(), -1},
        {"/etc/xdg/autostart", -1},
        {"/etc/xdg/menus", -1},
        {"/opt", 0},
        {"/usr/local", 0},
    };
    for (const Case& c : expected) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(depthOf(list, c.path), c.depth);
    }
    // The optional is tested for presence, not for its value: an entry of depth 0 would still
    // count as found and fail this line.
    EXPECT_FALSE(depthOf(list, "relative/data/applications"));

    // Ordinary files and folders in the home folder are the user's own.
    struct Protection
    {
        std::string path;
        bool expected;
    };
    // /home has depth 1, so /home/bert is protected while /home/bert/notes.txt, two levels down,
    // is not. The .bashrc and .ssh paths are covered as hidden entries of the home folder, which
    // does not extend to work/.hidden.
    const Protection protection[] = {
        {home, true},
        {home + "/notes.txt", false},
        {home + "/work/notes.txt", false},
        {home + "/Documents", true},
        {home + "/Documents/letter.txt", false},
        {home + "/.bashrc", true},
        {home + "/.ssh/id_ed25519", true},
        {home + "/.local/share/applications/x.desktop", true},
        {home + "/work/.hidden", false},
        {"/home/bert", true},
        {"/home/bert/notes.txt", false},
        {(temp / "cache" / "a" / "b").string(), true},
    };
    for (const Protection& c : protection) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(list.isProtected(c.path), c.expected);
    }
}

// A user-dirs.dirs file in the configuration folder decides where the user's folders are, and its
// values take the place of the default names.
TEST(ProtectedItemList, TakesTheUserFoldersFromUserDirsDirs)
{
    CTempDir temp;
    const std::string home = (temp / "anna").string();
    // The three assignments differ in kind: one starts with $HOME and must be expanded, one is
    // absolute and taken as it is, and one is relative and must be skipped. The comment line at
    // the top has to be passed over.
    writeBytes(temp / "config" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\n"
               "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
               "XDG_DESKTOP_DIR=\"" + (temp / "desk").string() + "\"\n"
               "XDG_MUSIC_DIR=relative/music\n");
    CEnvironment environment;
    environment.set("HOME", home.c_str());
    environment.set("XDG_CONFIG_HOME", (temp / "config").c_str());

    const CProtectedItemList list = CProtectedItemList::forThisSystem();
    EXPECT_EQ(depthOf(list, home + "/Dokumente"), 0);
    EXPECT_EQ(depthOf(list, (temp / "desk").string()), 0);
    // Documents was moved to Dokumente by the file, so the default name must not be listed beside
    // it.
    EXPECT_FALSE(depthOf(list, home + "/Documents"));
    EXPECT_FALSE(depthOf(list, "relative/music"));
    EXPECT_FALSE(list.isProtected(home + "/Dokumente/letter.txt"));
}

// "//", "/./" or "/usr/../" name "/" as surely as "/" does.
TEST(ProtectedItemList, ComparesPathsInTheirNormalisedForm)
{
    // Each entry stands for one way a spelling could slip past: the root alone, a whole tree, a
    // single folder and the hidden entries of that folder.
    CProtectedItemList list;
    list.add("/", 0);
    list.add("/usr", -1);
    list.add("/home/anna", 0);
    list.addHiddenEntries("/home/anna");

    struct Case
    {
        const char* path;
        bool expected;
    };
    // Dots are resolved before the comparison. "/home/anna/work/../.ssh/id" becomes
    // /home/anna/.ssh/id and is protected as a hidden entry, while /home/anna/work/.ssh stays in
    // work and is not. Climbing above the root, as in "/tmp/../../", ends at the root.
    const Case cases[] = {
        {"//", true},
        {"///", true},
        {"/./", true},
        {"/.", true},
        {"/..", true},
        {"/usr/../", true},
        {"/tmp/..", true},
        {"/tmp/../../", true},
        {"/tmp/", false},
        {"//tmp//", false},
        {"//usr//lib", true},
        {"/tmp/../usr/bin/", true},
        {"/home/anna/", true},
        {"/home/anna/.", true},
        {"/home//anna/./notes/..", true},
        {"/home/anna/notes.txt", false},
        {"/home/anna/./.ssh/", true},
        {"/home/anna/work/../.ssh/id", true},
        {"/home/anna/work/.ssh", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(list.isProtected(c.path), c.expected);
    }
}

// The work is done on the text alone. At the root a ".." has nowhere to go and disappears, but in
// "a/../.." the first one cancels "a" and the second has to stay, since a relative path can lead
// upwards. An empty path stays empty and does not turn into ".".
TEST(NormalisedPath, CollapsesSeparatorsAndResolvesDots)
{
    const std::pair<const char*, const char*> cases[] = {
        {"//", "/"},          {"/./", "/"},        {"/usr/../", "/"},   {"/..", "/"},
        {"/a//b/", "/a/b"},   {"/a/./b/.", "/a/b"}, {"/a/b/../c", "/a/c"}, {"a/../..", ".."},
        {"./a/", "a"},        {".", "."},          {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(normalisedPath(path), expected);
    }
}

TEST(ProtectedItemList, AddsTheResolvedFormOfALinkedHomeFolder)
{
    CTempDir temp;
    fs::create_directories(temp / "real" / "anna");
    // The link is the parent of the home folder, not the home folder itself, so the path has to be
    // resolved as a whole to find the real place.
    fs::create_directory_symlink(temp / "real", temp / "linked");
    const std::string linkedHome = (temp / "linked" / "anna").string();
    CEnvironment environment;
    environment.set("HOME", linkedHome.c_str());

    const CProtectedItemList list = CProtectedItemList::forThisSystem();
    // The temporary folder may itself be reached through a link, so the expected path is resolved
    // the same way instead of being put together from temp.
    const std::string realHome = fs::canonical(temp / "real" / "anna").string();
    EXPECT_EQ(depthOf(list, linkedHome), 0);
    EXPECT_EQ(depthOf(list, realHome), 0);
    // Hidden entries are protected under the resolved path as well; otherwise the same file would
    // be open to a command when named by its real location.
    EXPECT_TRUE(list.isProtected(realHome + "/.profile"));
}

// The short form is used only for something strictly below the folder. The folder itself would
// leave an empty name, and an empty folder gives nothing to shorten against, so both fall back to
// the full path.
TEST(DisplayName, IsThePathBelowTheFolderOrElseTheFullPath)
{
    EXPECT_EQ(displayName("/data/a/b.txt", "/data"), "a/b.txt");
    // The folder is matched without regard to letter case, and the part that is kept has the
    // spelling of the path.
    EXPECT_EQ(displayName("/DATA/a/b.txt", "/data"), "a/b.txt");
    EXPECT_EQ(displayName("/other/b.txt", "/data"), "/other/b.txt");
    EXPECT_EQ(displayName("/data", "/data"), "/data");
    EXPECT_EQ(displayName("/data/b.txt", ""), "/data/b.txt");
}

// A selection in a temporary folder, validated through the scripted port.
class SelectionValidationTest : public ::testing::Test
{
protected:
    std::string path(const std::string& relative) const { return (m_temp / relative).string(); }
    std::string folder() const { return m_temp.path().string(); }

    // The vector is both input and output: the validation replaces it with the items that are
    // left, so a test that needs the original selection again must pass a copy.
    ValidationResult validate(std::vector<std::string>& items, StateCheck check,
                              bool includeFolders, bool relativeOnly,
                              const std::string& selectionFolder)
    {
        const OperationContext context{m_ui};
        return ValidateSelection(context, m_protected, check, selectionFolder, items,
                                 includeFolders, relativeOnly);
    }
    // The short form uses the temporary folder as the selection folder, which is why the boxes
    // list names such as "box/f01.zlenc" and not full paths.
    ValidationResult validate(std::vector<std::string>& items, StateCheck check,
                              bool includeFolders = false, bool relativeOnly = false)
    {
        return validate(items, check, includeFolders, relativeOnly, folder());
    }

    CTempDir m_temp;
    CScriptedUi m_ui;
    // Starts empty and then protects nothing, so a test adds just the entries it is about.
    CProtectedItemList m_protected;
};

// A report names at most twenty entries and marks the rest with one line of dots. All 25 files are
// still removed from the items, not just the twenty that are named.
TEST_F(SelectionValidationTest, ListsTwentyOfTwentyFiveEncryptedFilesAndThenDots)
{
    std::vector<std::string> names;
    for (int i = 1; i <= 25; ++i) {
        char name[32];
        // The number is padded to two digits so that sorting by name gives the numeric order; with
        // plain numbers f10 would come before f2 and the expected list would not match.
        std::snprintf(name, sizeof name, "box/f%02d.zlenc", i);
        writeEncrypted(m_temp / name);
        if (i <= 20) {
            names.emplace_back(name);
        }
    }
    writePlain(m_temp / "box" / "plain.txt");
    m_ui.answer(MessageAnswer::Ok);

    std::vector<std::string> items{path("box")};
    ASSERT_TRUE(validate(items, StateCheck::DropEncrypted));

    // The folder itself is gone too, because folders are not included by default: it was replaced
    // by its contents, and only the plain file passed the filter.
    EXPECT_EQ(items, std::vector<std::string>{path("box/plain.txt")});
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    expectIgnoredBox(boxes[0], listText(kAlreadyEncryptedText, names) + "...\n");
}

// The boundary case: with exactly twenty entries nothing is left out, so the dots must not appear.
TEST_F(SelectionValidationTest, ListsExactlyTwentyEntriesWithoutDots)
{
    std::vector<std::string> items;
    std::vector<std::string> names;
    for (int i = 1; i <= 20; ++i) {
        const std::string name = "p" + std::to_string(100 + i) + ".txt";
        writePlain(m_temp / name);
        items.push_back(path(name));
        names.push_back(name);
    }
    // Two answers are needed, one for the report of ignored files and one for the box saying that
    // nothing is left.
    m_ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);

    EXPECT_FALSE(validate(items, StateCheck::DropPlain));

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    expectIgnoredBox(boxes[0], listText(kNotEncryptedText, names));
    expectNothingValidBox(boxes[1]);
    EXPECT_TRUE(items.empty());
}

TEST_F(SelectionValidationTest, DecryptingOnlyPlainFilesReportsThemAndThatNothingIsLeft)
{
    writePlain(m_temp / "a.txt");
    writeBytes(m_temp / "short.bin", "ZELT"); // shorter than a signature: plain
    m_ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);

    std::vector<std::string> items{path("a.txt"), path("short.bin")};
    EXPECT_FALSE(validate(items, StateCheck::DropPlain));

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    expectIgnoredBox(boxes[0], listText(kNotEncryptedText, {"a.txt", "short.bin"}));
    expectNothingValidBox(boxes[1]);
}

TEST_F(SelectionValidationTest, KeepsFilesInTheWantedStateWithoutAnyBox)
{
    writeEncrypted(m_temp / "a.zlenc");
    // A second signature, different from the one in writeEncrypted, also counts as encrypted. The
    // file's .bin ending shows that the contents decide and not the name.
    writeBytes(m_temp / "legacy.bin", std::string("\xD6\x41\xDC\x53\x8F\x2A\x1E\x55", 8) + "x");
    writePlain(m_temp / "b.txt");

    std::vector<std::string> decrypting{path("a.zlenc"), path("legacy.bin")};
    EXPECT_TRUE(validate(decrypting, StateCheck::DropPlain));
    EXPECT_EQ(decrypting, (std::vector<std::string>{path("a.zlenc"), path("legacy.bin")}));

    std::vector<std::string> wiping{path("a.zlenc"), path("b.txt")};
    // Without a state check the two files are kept side by side although one is encrypted and one
    // is plain.
    EXPECT_TRUE(validate(wiping, StateCheck::None));
    EXPECT_EQ(wiping, (std::vector<std::string>{path("a.zlenc"), path("b.txt")}));
    EXPECT_TRUE(m_ui.messageBoxes().empty());
}

TEST_F(SelectionValidationTest, CancelInAnyReportRunsNothing)
{
    // Each case produces exactly one kind of removal next to a valid item,
    // so the one box shown is the one cancelled.
    struct Case
    {
        const char* name;
        StateCheck check;
        bool relativeOnly;
        std::string selectionFolder;
        std::vector<std::string> items;
        std::string text;
    };
    writePlain(m_temp / "plain.txt");
    writeEncrypted(m_temp / "done.zlenc");
    writePlain(m_temp / "sys" / "kernel.bin");
    fs::create_symlink(m_temp / "plain.txt", m_temp / "link.txt");
    const Case cases[] = {
        {"protected item",
         StateCheck::None,
         false,
         folder(),
         {path("plain.txt"), path("sys/kernel.bin")},
         listText(kProtectedText, {"sys/kernel.bin"})},
        {"symbolic link",
         StateCheck::None,
         false,
         folder(),
         {path("plain.txt"), path("link.txt")},
         listText(kLinksText, {"link.txt"})},
        {"already encrypted",
         StateCheck::DropEncrypted,
         false,
         folder(),
         {path("plain.txt"), path("done.zlenc")},
         listText(kAlreadyEncryptedText, {"done.zlenc"})},
        {"not encrypted",
         StateCheck::DropPlain,
         false,
         folder(),
         {path("done.zlenc"), path("plain.txt")},
         listText(kNotEncryptedText, {"plain.txt"})},
        {"not relative",
         StateCheck::None,
         true,
         path("sys"),
         {path("sys/kernel.bin"), path("plain.txt")},
         listText(kNotRelativeText, {path("plain.txt")})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own interface, so the count below covers the boxes of this case
        // alone.
        CScriptedUi ui;
        ui.answer(MessageAnswer::Cancel);
        CProtectedItemList protectedItems;
        // In the relative case sys holds the item that has to stay valid. Protecting it there
        // would add a second reason for removal, and the box shown would no longer be the one
        // under test.
        if (!c.relativeOnly) {
            protectedItems.add(path("sys"), -1);
        }
        std::vector<std::string> items = c.items;
        // Cancel makes the whole validation fail, even though one valid item is left in each case.
        EXPECT_FALSE(ValidateSelection(OperationContext{ui}, protectedItems, c.check,
                                       c.selectionFolder, items, false, c.relativeOnly));
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        expectIgnoredBox(boxes[0], c.text);
    }
}

// The boxes follow a fixed order of reasons, not the order of the selection: done.zlenc is
// selected before etc-link, yet the links are reported before the encrypted files.
TEST_F(SelectionValidationTest, ReportsEveryListInOrderBeforeGoingOn)
{
    writePlain(m_temp / "plain.txt");
    writeEncrypted(m_temp / "done.zlenc");
    writePlain(m_temp / "sys" / "kernel.bin");
    fs::create_symlink("/etc", m_temp / "etc-link");
    m_protected.add(path("sys"), -1);
    m_ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);

    std::vector<std::string> items{path("sys/kernel.bin"), path("done.zlenc"), path("etc-link"),
                                   path("plain.txt")};
    const ValidationResult result = validate(items, StateCheck::DropEncrypted);
    ASSERT_TRUE(result.valid);

    EXPECT_EQ(items, std::vector<std::string>{path("plain.txt")});
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 3u);
    expectIgnoredBox(boxes[0], listText(kProtectedText, {"sys/kernel.bin"}));
    expectIgnoredBox(boxes[1], listText(kLinksText, {"etc-link"}));
    expectIgnoredBox(boxes[2], listText(kAlreadyEncryptedText, {"done.zlenc"}));
    EXPECT_EQ(boxes[0].key, "zelt.osItemsSelected.text");
    EXPECT_EQ(boxes[1].key, "zelt.linksSelected.text");
    EXPECT_EQ(boxes[2].key, "zelt.alreadyEncrypted.text");

    // What was dropped comes back by reason, with full paths.
    const DroppedItems& dropped = result.dropped;
    EXPECT_EQ(dropped.protectedItems, std::vector<std::string>{path("sys/kernel.bin")});
    EXPECT_EQ(dropped.notFollowed, std::vector<std::string>{path("etc-link")});
    EXPECT_EQ(dropped.alreadyEncrypted, std::vector<std::string>{path("done.zlenc")});
    EXPECT_TRUE(dropped.unreadable.empty());
    EXPECT_TRUE(dropped.notEncrypted.empty());
    EXPECT_TRUE(dropped.notRelative.empty());
    EXPECT_FALSE(dropped.empty());
}

// Nothing can lie below an empty folder path, so every item is refused. The folder is expanded
// before this check, which is why sub/b.txt is reported as well although it was not selected by
// name.
TEST_F(SelectionValidationTest, RelativeOnlyWithAnEmptyFolderReportsEveryItem)
{
    writePlain(m_temp / "a.txt");
    fs::create_directories(m_temp / "sub");
    writePlain(m_temp / "sub" / "b.txt");
    m_ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);

    std::vector<std::string> items{path("a.txt"), path("sub")};
    const ValidationResult result = validate(items, StateCheck::None, true, true, "");
    EXPECT_FALSE(result.valid);

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    expectIgnoredBox(boxes[0],
                     listText(kNotRelativeText, {path("a.txt"), path("sub"), path("sub/b.txt")}));
    expectNothingValidBox(boxes[1]);
    EXPECT_EQ(boxes[0].key, "zelt.nonRelativePaths.text");
    EXPECT_EQ(boxes[1].key, "zelt.nothingValidSelected.text");
    EXPECT_EQ(result.dropped.notRelative,
              (std::vector<std::string>{path("a.txt"), path("sub"), path("sub/b.txt")}));
}

TEST_F(SelectionValidationTest, RelativeOnlyRewritesItemsBelowTheFolder)
{
    writePlain(m_temp / "sel" / "a.txt");
    writePlain(m_temp / "sel" / "sub" / "b.txt");

    std::vector<std::string> items{path("sel/a.txt"), path("sel/sub")};
    ASSERT_TRUE(validate(items, StateCheck::None, true, true, path("sel")));

    // The items themselves are rewritten as names below the selection folder: with sel as the
    // base, the full path of sel/sub/b.txt becomes "sub/b.txt".
    EXPECT_EQ(items, (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
}

// Runs one selection through the settings of three commands. They differ in whether folders are
// kept, whether paths become relative and whether encrypted files are left out.
TEST_F(SelectionValidationTest, EachCommandValidatesWithItsOwnSettings)
{
    writePlain(m_temp / "sel" / "a.txt");
    writeEncrypted(m_temp / "sel" / "b.zlenc");
    writePlain(m_temp / "sel" / "sub" / "c.txt");
    const std::vector<std::string> selection{path("sel/a.txt"), path("sel/b.zlenc"),
                                             path("sel/sub")};
    struct Case
    {
        const char* name;
        SelectionSettings settings;
        std::vector<std::string> expected;
        bool someDropped;
    };
    const Case cases[] = {
        // An archive of a program keeps folders and names them below the folder.
        {"self-decrypting program",
         kSelfDecryptSelection,
         {"a.txt", "b.zlenc", "sub", "sub/c.txt"},
         false},
        // Mail takes every file as it is, encrypted or not, by its full path.
        {"e-mail of files",
         kEmailSelection,
         {path("sel/a.txt"), path("sel/b.zlenc"), path("sel/sub/c.txt")},
         false},
        {"encrypt", kEncryptSelection, {path("sel/a.txt"), path("sel/sub/c.txt")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi ui;
        // A box is expected only when something is dropped. For encryption that is b.zlenc, which
        // is already encrypted.
        if (c.someDropped) {
            ui.answer(MessageAnswer::Ok);
        }
        // Takes the selection as a constant and returns the remaining items in the result, so the
        // same selection serves all cases unchanged.
        const detail::ValidatedSelection result = detail::validateForCommand(
            OperationContext{ui}, m_protected, c.settings, path("sel"), selection);
        EXPECT_TRUE(result.valid);
        EXPECT_EQ(result.items, c.expected);
        EXPECT_EQ(result.someDropped, c.someDropped);
    }
}

// The selected items come first, then the contents of each folder. The entries of one folder are
// listed together in name order before the walk goes into the first sub-folder.
TEST_F(SelectionValidationTest, ExpandsFoldersWithEachFoldersEntriesBeforeItsSubFolders)
{
    writePlain(m_temp / "top" / "b.txt");
    writePlain(m_temp / "top" / "a" / "x.txt");
    writePlain(m_temp / "top" / "a" / "deep" / "y.txt");
    writePlain(m_temp / "top" / "c" / "z.txt");
    fs::create_directories(m_temp / "top" / "empty");
    writePlain(m_temp / "loose.txt");

    const std::vector<std::string> selection{path("top"), path("loose.txt")};
    struct Case
    {
        const char* name;
        bool includeFolders;
        std::vector<std::string> expected;
    };
    // In the first case c/z.txt comes after a/deep/y.txt: the walk finishes everything below a
    // before it turns to c. Going level by level would put z.txt before y.txt.
    const Case cases[] = {
        {"folders kept (wipe)",
         true,
         {path("top"), path("loose.txt"), path("top/a"), path("top/b.txt"), path("top/c"),
          path("top/empty"), path("top/a/deep"), path("top/a/x.txt"), path("top/a/deep/y.txt"),
          path("top/c/z.txt")}},
        {"folders replaced by their contents (encrypt)",
         false,
         {path("loose.txt"), path("top/b.txt"), path("top/a/x.txt"), path("top/a/deep/y.txt"),
          path("top/c/z.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> items = selection;
        ASSERT_TRUE(validate(items, StateCheck::None, c.includeFolders));
        EXPECT_EQ(items, c.expected);
    }
}

// Links are covered in both positions, found inside a folder and selected directly. None of them
// may bring in secret.txt, and each is reported by the name of the link, not of its target.
TEST_F(SelectionValidationTest, NeverFollowsSymbolicLinks)
{
    // Outside the selection: a folder and a file the links point at.
    writePlain(m_temp / "outside" / "secret.txt");
    writePlain(m_temp / "sel" / "own.txt");
    fs::create_directory_symlink(m_temp / "outside", m_temp / "sel" / "folder-link");
    fs::create_symlink(m_temp / "outside" / "secret.txt", m_temp / "sel" / "file-link");
    // The target does not exist. The entry must still be recognised as a link and not be treated
    // as a missing file.
    fs::create_symlink(m_temp / "nowhere", m_temp / "sel" / "dangling");
    fs::create_directory_symlink(m_temp / "outside", m_temp / "chosen-link");
    m_ui.answer(MessageAnswer::Ok);

    std::vector<std::string> items{path("sel"), path("chosen-link")};
    ASSERT_TRUE(validate(items, StateCheck::DropEncrypted, true));

    EXPECT_EQ(items, (std::vector<std::string>{path("sel"), path("sel/own.txt")}));
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The links found in sel stand before chosen-link, which was selected after that folder.
    expectIgnoredBox(boxes[0], listText(kLinksText, {"sel/dangling", "sel/file-link",
                                                     "sel/folder-link", "chosen-link"}));
}

TEST_F(SelectionValidationTest, DropsSpecialFilesInsteadOfOpeningThem)
{
    // Opening a FIFO for reading would wait for a writer for ever.
    writePlain(m_temp / "sel" / "a.txt");
    ASSERT_EQ(::mkfifo(path("sel/pipe").c_str(), 0600), 0);
    m_ui.answer(MessageAnswer::Ok);

    std::vector<std::string> items{path("sel")};
    // The state check is what makes the validation read the start of a file, so a pipe that was
    // not sorted out beforehand would block the test here.
    ASSERT_TRUE(validate(items, StateCheck::DropEncrypted));

    EXPECT_EQ(items, std::vector<std::string>{path("sel/a.txt")});
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    expectIgnoredBox(boxes[0], listText(kLinksText, {"sel/pipe"}));
}

TEST_F(SelectionValidationTest, ReportsProtectedItemsFoundInsideAFolderAndSkipsThem)
{
    writePlain(m_temp / "sel" / "a.txt");
    writePlain(m_temp / "sel" / "system" / "core.bin");
    writePlain(m_temp / "sel" / "profile" / "settings.ini");
    writePlain(m_temp / "sel" / "profile" / "work" / "letter.txt");
    m_protected.add(path("sel/system"), -1);
    // Depth 1 covers settings.ini but not work/letter.txt, which lies two levels down. The letter
    // is left out all the same, because the walk stops at the profile folder.
    m_protected.add(path("sel/profile"), 1);
    m_ui.answer(MessageAnswer::Ok);

    std::vector<std::string> items{path("sel")};
    ASSERT_TRUE(validate(items, StateCheck::None, true));

    // The outer folder stays in the items although it holds protected folders; only those folders
    // and their contents are left out.
    EXPECT_EQ(items, (std::vector<std::string>{path("sel"), path("sel/a.txt")}));
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    // The profile folder is protected itself, so nothing below it is entered.
    expectIgnoredBox(boxes[0], listText(kProtectedText, {"sel/profile", "sel/system"}));
}

// The last part of door/core.bin is an ordinary file, so it is not reported as a link. Its real
// location is system/core.bin, inside a protected tree, and that decides. The box still shows the
// path as it was selected.
TEST_F(SelectionValidationTest, ChecksProtectionWhereAPathReallyLies)
{
    writePlain(m_temp / "system" / "core.bin");
    fs::create_directory_symlink(m_temp / "system", m_temp / "door");
    // The entry is added in resolved form to match the resolved item, even when the temporary
    // folder is itself reached through a link.
    m_protected.add(fs::canonical(m_temp.path() / "system").string(), -1);
    m_ui.answer(MessageAnswer::Cancel);

    std::vector<std::string> items{path("door/core.bin")};
    EXPECT_FALSE(validate(items, StateCheck::None));

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    expectIgnoredBox(boxes[0], listText(kProtectedText, {"door/core.bin"}));
}

TEST_F(SelectionValidationTest, FollowsTheOpenBoxWhenAFileCannotBeExamined)
{
    writePlain(m_temp / "a.txt");
    const std::string missing = path("missing.txt");

    // Ignore drops the file without a report; Abort ends the validation.
    {
        CScriptedUi ui;
        ui.answer(MessageAnswer::Ignore);
        std::vector<std::string> items{missing, path("a.txt")};
        // Examining the file is part of the state check, so DropEncrypted is what makes the
        // missing file noticeable here.
        const ValidationResult result =
            ValidateSelection(OperationContext{ui}, m_protected, StateCheck::DropEncrypted,
                              folder(), items, false, false);
        EXPECT_TRUE(result.valid);
        EXPECT_EQ(items, std::vector<std::string>{path("a.txt")});
        // Left out without a report, but still dropped.
        EXPECT_EQ(result.dropped.unreadable, std::vector<std::string>{missing});
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error opening file");
        EXPECT_EQ(boxes[0].buttons, MessageButtons::AbortRetryIgnore);
    }
    {
        CScriptedUi ui;
        ui.answer(MessageAnswer::Abort);
        std::vector<std::string> items{path("a.txt"), missing};
        EXPECT_FALSE(ValidateSelection(OperationContext{ui}, m_protected, StateCheck::DropEncrypted,
                                       folder(), items, false, false));
        // Just the error box is shown: after Abort there is neither a report nor the box saying
        // that nothing valid is left.
        EXPECT_EQ(ui.messageBoxes().size(), 1u);
    }
}

// With StateCheck::None a file need not be opened, so a missing path raises no box and is passed
// on as it is.
TEST_F(SelectionValidationTest, KeepsPathsThatDoNotExistWithoutAStateCheck)
{
    std::vector<std::string> items{path("gone.txt")};
    const ValidationResult result = validate(items, StateCheck::None, true);
    EXPECT_TRUE(result.valid);
    EXPECT_TRUE(result.dropped.empty());
    EXPECT_EQ(items, std::vector<std::string>{path("gone.txt")});
}

TEST_F(SelectionValidationTest, AnEmptySelectionIsRefused)
{
    m_ui.answer(MessageAnswer::Ok);
    std::vector<std::string> items;
    EXPECT_FALSE(validate(items, StateCheck::None));
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    expectNothingValidBox(boxes[0]);
}

// Handling a file twice encrypts (or wipes) what the first pass has just
// replaced: each file, however it was named, is kept once, where it was met
// first.
TEST_F(SelectionValidationTest, KeepsEachFileOnceHoweverItWasNamed)
{
    writePlain(m_temp / "dir" / "a.txt");
    writePlain(m_temp / "dir" / "sub" / "b.txt");
    fs::create_hard_link(m_temp / "dir" / "a.txt", m_temp / "other.txt");

    struct Case
    {
        const char* name;
        std::vector<std::string> selection;
        bool includeFolders;
        std::vector<std::string> expected;
    };
    // Where a file is met first depends on the walk: selected items count before the contents of
    // folders. With dir and other.txt selected, other.txt is kept and its hard link dir/a.txt,
    // found later inside dir, is left out. A path that does not exist has no file to compare, so
    // its two spellings have to match as normalised text.
    const Case cases[] = {
        {"the same file twice",
         {path("dir/a.txt"), path("dir/a.txt")},
         false,
         {path("dir/a.txt")}},
        {"a file and its folder",
         {path("dir"), path("dir/a.txt")},
         false,
         {path("dir/a.txt"), path("dir/sub/b.txt")}},
        {"a folder and its sub-folder, folders kept",
         {path("dir"), path("dir/sub")},
         true,
         {path("dir"), path("dir/sub"), path("dir/a.txt"), path("dir/sub/b.txt")}},
        {"one folder twice",
         {path("dir/sub"), path("dir/sub/")},
         false,
         {path("dir/sub/b.txt")}},
        {"several spellings",
         {path("dir/a.txt"), path("dir/./a.txt"), path("dir//a.txt"), path("dir/sub/../a.txt")},
         false,
         {path("dir/a.txt")}},
        {"two hard links of one file",
         {path("other.txt"), path("dir/a.txt")},
         false,
         {path("other.txt")}},
        {"a hard link given and one found in a folder",
         {path("dir"), path("other.txt")},
         false,
         {path("other.txt"), path("dir/sub/b.txt")}},
        {"a path that does not exist, twice",
         {path("gone.txt"), path("./gone.txt")},
         false,
         {path("gone.txt")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> items = c.selection;
        const ValidationResult result = validate(items, StateCheck::None, c.includeFolders);
        ASSERT_TRUE(result.valid);
        EXPECT_EQ(items, c.expected);
        EXPECT_TRUE(result.dropped.empty()); // nothing to report: every file is still handled
    }
    EXPECT_TRUE(m_ui.messageBoxes().empty());
}

// A chain of folders whose full path is longer than PATH_MAX, made and
// removed through descriptors, since no path call reaches its end.
class CDeepChain
{
public:
    // Goes down one level at a time, holding a descriptor for the current folder and naming just
    // the next one, so no single call sees the long path.
    CDeepChain(const fs::path& top, int levels) : m_top(top), m_levels(levels)
    {
        int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < levels && fd >= 0; ++i) {
            ::mkdirat(fd, kName.c_str(), 0700);
            const int next = ::openat(fd, kName.c_str(), O_RDONLY | O_DIRECTORY);
            ::close(fd);
            // A failed open leaves -1 here, which ends the loop and skips the creation of the
            // file.
            fd = next;
        }
        if (fd >= 0) {
            const int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0600);
            ::close(file);
            ::close(fd);
        }
    }
    ~CDeepChain()
    {
        // The descriptors of all levels are kept open on the way down, because each folder has to
        // be removed through its parent.
        std::vector<int> fds{::open(m_top.c_str(), O_RDONLY | O_DIRECTORY)};
        for (int i = 0; i < m_levels && fds.back() >= 0; ++i) {
            fds.push_back(::openat(fds.back(), kName.c_str(), O_RDONLY | O_DIRECTORY));
        }
        if (fds.back() >= 0) {
            ::unlinkat(fds.back(), "deep.txt", 0);
        }
        // A folder can be removed only when it is empty, so this goes from the deepest level up.
        // Index 0 is the top folder, which the constructor did not create and which is therefore
        // closed but not removed.
        for (std::size_t i = fds.size() - 1; i > 0; --i) {
            ::close(fds[i]);
            ::unlinkat(fds[i - 1], kName.c_str(), AT_REMOVEDIR);
        }
        ::close(fds.front());
    }
    // Two objects for one chain would both try to remove it.
    CDeepChain(const CDeepChain&) = delete;
    CDeepChain& operator=(const CDeepChain&) = delete;

    // At 200 characters each name is within the usual limit of 255 for one component, so only the
    // length of the whole path can cause the failure.
    inline static const std::string kName = std::string(200, 'd');

private:
    fs::path m_top;
    int m_levels;
};

// A folder that cannot be read would otherwise be left out in silence and
// the run would report success with files left plain.
TEST_F(SelectionValidationTest, ReportsFoldersItCannotListWithTheSystemsReason)
{
    writePlain(m_temp / "sel" / "a.txt");
    fs::create_directories(m_temp / "sel" / "long");
    // 4096 / 200 + 2 gives 22 levels. With its separator each adds 201 characters, 4422 in all,
    // which is beyond a PATH_MAX of 4096. The object needs a name: a temporary would remove the
    // chain again before the validation runs.
    const CDeepChain chain(m_temp / "sel" / "long", 4096 / 200 + 2);
    std::vector<std::string> modes;
    if (::geteuid() != 0) { // the superuser reads every folder
        // Mode 0000 gives the owner no access at all, while 0311 allows entering the folder but
        // not listing it. The file inside is written before the mode changes, since nothing can be
        // created in the closed folder afterwards.
        for (const auto& [name, mode] : {std::pair{"closed", 0000}, {"search-only", 0311}}) {
            writePlain(m_temp / "sel" / name / "inside.txt");
            ::chmod(path(std::string("sel/") + name).c_str(), static_cast<mode_t>(mode));
            modes.push_back(name);
        }
    }
    m_ui.answer(MessageAnswer::Ok);

    std::vector<std::string> items{path("sel")};
    // Folders are included so that the checks below mean something: without them sel and sel/long
    // would be absent from the items in any case.
    const ValidationResult result = validate(items, StateCheck::None, true);
    // The modes are restored before the first ASSERT, which would leave the test at once and keep
    // folders behind whose contents cannot be removed.
    for (const std::string& name : modes) {
        ::chmod(path("sel/" + name).c_str(), 0700);
    }

    ASSERT_TRUE(result.valid);
    // The folders that hold an unreadable one cannot be emptied either.
    EXPECT_EQ(std::count(items.begin(), items.end(), path("sel")), 0);
    EXPECT_EQ(std::count(items.begin(), items.end(), path("sel/a.txt")), 1);
    EXPECT_EQ(std::count(items.begin(), items.end(), path("sel/long")), 0);
    // One more than the folders with changed modes: the extra one is the folder in the chain at
    // which the path becomes too long.
    ASSERT_EQ(result.dropped.unlisted.size(), modes.size() + 1);
    for (const std::string& unlisted : result.dropped.unlisted) {
        // A failure prints the length of the path, because the one from the chain runs to
        // thousands of characters.
        EXPECT_EQ(std::count(items.begin(), items.end(), unlisted), 0) << unlisted.size();
    }
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].key, "zelt.unreachableItems.text");
    EXPECT_EQ(boxes[0].caption, kIgnoredCaption);
    // Both reasons share a single box. Its text is searched in parts and not compared as a whole,
    // because it contains the long path and its entries depend on whether the test runs as the
    // superuser.
    EXPECT_NE(boxes[0].text.find("could not be read"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("(File name too long)"), std::string::npos) << boxes[0].text;
    for (const std::string& name : modes) {
        EXPECT_NE(boxes[0].text.find("sel/" + name + " (Permission denied)"), std::string::npos)
            << boxes[0].text;
    }
}

} // namespace
} // namespace zelt
