/*
 * Runs the decrypt command on real files in a temporary folder and checks the outcome, the boxes
 * and status texts shown, and what is left on the disk. CHookedUi plays the user: a test queues
 * its answers before the run, in the order in which the questions will come, and reads back
 * afterwards what was shown. The DecryptCommand fixture holds the folder, the user interface and
 * the password, and two fixtures derived from it add write-protected folders and calls for a
 * single file. Hooks on status texts and cancel questions let a test step in at a chosen moment of
 * a run. The last tests kill whole runs at many points and check that the data survives in one
 * form or the other.
 */
#include "operations/DecryptOperation.h"

#include "operations/Commands.h"
#include "operations/FileDialogs.h"
#include "operations/SafeOutput.h"
#include "tests/operations/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CHookedUi;
using test::CTempDir;
using test::passwordOf;
using test::patternBytes;
using test::RawItem;
using test::readFile;
using test::Shown;
using test::writeFile;
using test::writeRawContainer;

// Nanoseconds since 1900 of 2001-09-09 01:46:40 UTC (10^9 s after 1970) plus
// a fraction, and a day later.
constexpr std::int64_t kSecondsFrom1900To1970 = 2208988800;
// In seconds this is 3208988800, so the value is about 3.2 * 10^18 and still fits a signed 64-bit
// integer, which ends near 9.2 * 10^18. The uneven fraction shows whether the nanoseconds survive
// the conversion.
constexpr std::int64_t kWriteTime = (kSecondsFrom1900To1970 + 1000000000) * 1000000000 + 123456789;
// The LL matters: 86400 * 1000000000 is 8.64 * 10^13, far beyond a 32-bit int.
constexpr std::int64_t kAccessTime = kWriteTime + 86400LL * 1000000000;

// A file long enough to be written past the page cache, in more than one
// block and with a tail.
constexpr std::size_t kLongFile =
    CUncachedWriter::kUncachedFrom + 2 * CUncachedWriter::kBlockSize + 4097;

// Attribute values as the containers store them, joined with a bitwise or: a read-only folder has
// 16 | 1 = 17.
constexpr std::uint32_t kNormal = 128;
constexpr std::uint32_t kReadOnly = 1;
constexpr std::uint32_t kDirectory = 16;

// The members are made anew for each test, so folders, queued answers and recorded boxes do not
// carry over from one test to the next. Within a test they do: a test that loops over cases with
// m_ui has to allow for the boxes of earlier passes or use a CHookedUi of its own.
class DecryptCommand : public ::testing::Test
{
protected:
    // Gives a string because the commands take their paths as strings, and because the expected
    // message texts are put together from the same full path.
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Runs the command with the test's temporary folder as the base folder and the password
    // "secret". Containers written with another password therefore lead to the wrong-password
    // question.
    CommandOutcome decrypt(const std::vector<std::string>& items)
    {
        return RunDecryptCommand(m_ui, nullptr, m_protected, m_dir.path().string(), items,
                                 m_password);
    }

    // Declared first and so destroyed last, after the user interface and the other members that a
    // test uses together with the folder.
    CTempDir m_dir;
    CHookedUi m_ui;
    CProtectedItemList m_protected;
    CPassword m_password = passwordOf("secret");
};

// The path in the text is that of the encrypted file, not that of the item at which the damage was
// met.
std::string damagedText(const std::string& path)
{
    return "There was an error while decrypting the file '" + path +
           "'. It is possible that the file has been corrupted.";
}

// Uses EXPECT rather than ASSERT, so that one wrong text does not hide a wrong caption, button set
// or icon of the same box.
void expectBox(const Shown& box, const std::string& text, const std::string& caption,
               MessageButtons buttons, MessageIcon icon)
{
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.buttons, buttons);
    EXPECT_EQ(box.icon, icon);
}

// Looks at the last component alone, so it works on entries at any depth of a folder walk.
bool isPartial(const fs::path& path)
{
    return path.filename().string().starts_with(kTemporaryOutputPrefix);
}

// Uses lstat, so a symbolic link would be described itself instead of the file it points to. If
// the call fails, the expectation is recorded and the caller gets a zeroed structure, not random
// values.
struct stat statOf(const std::string& path)
{
    struct stat info
    {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// ---------------------------------------------------------------------------
// Round trips

TEST_F(DecryptCommand, RestoresWhatTheEncryptCommandReplaced)
{
    // Two files cover the two extremes: one with enough data for a real round trip and one with
    // none at all, which must still come back as an empty file.
    fs::create_directories(m_dir / "docs");
    const std::string content = patternBytes(150000);
    writeFile(m_dir / "docs/a.bin", content);
    writeFile(m_dir / "docs/empty.txt", "");
    ::chmod(path("docs/a.bin").c_str(), 0640);
    // An access time after the status change that setting it makes, so that
    // the validation's reading of the file (relatime) does not move it
    // before it is stored.
    const auto later = static_cast<time_t>(::time(nullptr) + 3600);
    // utimensat takes the access time first and the modification time second. The different
    // nanoseconds, 5 and 7, reveal both a loss of precision and a swap of the two times.
    const std::array<timespec, 2> times = {timespec{later, 5}, timespec{1100000000, 7}};
    ::utimensat(AT_FDCWD, path("docs/a.bin").c_str(), times.data(), 0);
    ::chown(path("docs/a.bin").c_str(), 1234, 5678);
    // The same user interface serves both commands, so the check for no message boxes at the end
    // covers the encryption as well.
    ASSERT_EQ(RunEncryptCommand(m_ui, nullptr, m_protected, true, m_dir.path().string(),
                                {path("docs")}, m_password),
              CommandOutcome::Completed);
    // Without this the test could pass on the untouched original, or decryption would meet an
    // existing file and ask about it.
    ASSERT_FALSE(fs::exists(path("docs/a.bin")));

    EXPECT_EQ(decrypt({path("docs")}), CommandOutcome::Completed);

    // Before anything reads the file and moves its access time.
    const struct stat info = statOf(path("docs/a.bin"));
    EXPECT_EQ(test::treeOf(m_dir / "docs"), (std::vector<std::string>{"a.bin", "empty.txt"}));
    EXPECT_EQ(readFile(m_dir / "docs/a.bin"), content);
    EXPECT_EQ(readFile(m_dir / "docs/empty.txt"), "");
    // The mask keeps the permission, set-id and sticky bits and drops the file type, which st_mode
    // also holds.
    EXPECT_EQ(info.st_mode & 07777, 0640U);
    EXPECT_EQ(info.st_atim.tv_sec, later);
    EXPECT_EQ(info.st_atim.tv_nsec, 5);
    EXPECT_EQ(info.st_mtim.tv_sec, 1100000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 7);
    // Giving a file to another owner needs root. For other users the chown above fails, so there
    // is no foreign owner to restore.
    if (::geteuid() == 0) {
        EXPECT_EQ(info.st_uid, 1234U);
        EXPECT_EQ(info.st_gid, 5678U);
    }
    EXPECT_TRUE(m_ui.messageBoxes().empty());
    // The files are handled in the order a.bin, empty.txt, so the last status text names the empty
    // one.
    EXPECT_EQ(m_ui.statusTexts().back(), "Decrypting file 'empty.txt'...");
}

// Containers written elsewhere: folders, times and attributes as stored.
TEST_F(DecryptCommand, RecreatesFoldersAndFilesWithTheirStoredMetadata)
{
    // The items cover separate sources of metadata: a folder with POSIX permissions, a read-only
    // folder that must still receive a file, a file with times, a read-only file, and a file whose
    // parent folder "top\\sub" has no item of its own.
    writeRawContainer(
        path("tree.zlenc"),
        {{.type = korarc::kItemTypeFolder,
          .name = "top",
          .posix = korarc::PosixAttributes{0750, 0, 0}},
         {.type = korarc::kItemTypeFolder,
          .name = "top\\locked",
          .attributeBits = kDirectory | kReadOnly},
         {.name = "top\\locked\\a.txt",
          .data = "alpha",
          .lastWriteTime = kWriteTime,
          .lastAccessTime = kAccessTime},
         {.name = "top\\ro.txt", .data = "read only", .attributeBits = kReadOnly},
         {.name = "top\\sub\\no folder item.txt", .data = "beta", .attributeBits = kNormal}},
        "secret");

    EXPECT_EQ(decrypt({path("tree.zlenc")}), CommandOutcome::Completed);

    // Taken before the contents are read below, since reading may move the access time that is
    // checked further down.
    const struct stat info = statOf(path("top/locked/a.txt"));
    EXPECT_FALSE(fs::exists(path("tree.zlenc")));
    EXPECT_EQ(readFile(path("top/locked/a.txt")), "alpha");
    EXPECT_EQ(readFile(path("top/sub/no folder item.txt")), "beta");
    // The stored POSIX mode is taken over as it is, 0750.
    EXPECT_EQ(statOf(path("top")).st_mode & 07777, 0750U);
    // Without permissions of their own, a read-only bit takes write permission away.
    EXPECT_EQ(statOf(path("top/ro.txt")).st_mode & 0222, 0U);
    // The folder ends up without write permission although a.txt was written into it, so the
    // permission has to be taken away after the contents are in place.
    EXPECT_EQ(statOf(path("top/locked")).st_mode & 0222, 0U);
    // kWriteTime is 3208988800 s and 123456789 ns after 1900. Less the 2208988800 s up to 1970,
    // that leaves 1000000000 s, and the fraction stays as it was.
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 123456789);
    EXPECT_EQ(info.st_atim.tv_sec, 1000000000 + 86400);
    // Stored names use backslashes, the texts show slashes. The folder "top/sub" gets no text of
    // its own, since it comes into being only as the parent of a file.
    EXPECT_EQ(m_ui.statusTexts(),
              (std::vector<std::string>{
                  "Creating folder 'top'...", "Creating folder 'top/locked'...",
                  "Decrypting file 'top/locked/a.txt'...", "Decrypting file 'top/ro.txt'...",
                  "Decrypting file 'top/sub/no folder item.txt'..."}));
}

// Decrypted files of a run of several containers wait for a common flush,
// each holding a descriptor: a container of many files must not exhaust them.
TEST_F(DecryptCommand, DecryptsAContainerOfMoreFilesThanTheProcessMayOpenInARunOfSeveral)
{
    // Must stay well above the limit of 200 descriptors set below, or the test no longer shows
    // that descriptors are given back during the run.
    constexpr int kFiles = 300;
    std::vector<RawItem> items;
    for (int n = 0; n < kFiles; ++n) {
        // Each file holds its own number, so contents that ended up under a wrong name would be
        // noticed.
        items.push_back({.name = "many\\f" + std::to_string(n) + ".txt", .data = std::to_string(n)});
    }
    writeRawContainer(path("many.zlenc"), items, "secret");
    // The second container makes this a run of several, the case in which finished files wait for
    // a common flush.
    writeRawContainer(path("one.zlenc"), {{.name = "one.txt", .data = "one"}}, "secret");

    struct rlimit saved
    {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    // Only the soft limit is lowered, which allows it to be raised again afterwards. The minimum
    // keeps a limit that is already below 200 as it is.
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The result is kept in a variable so that the old limit is restored before any check. A
    // failing check, or the reading of 300 files, then does not run under the lowered limit.
    const CommandOutcome outcome = decrypt({path("many.zlenc"), path("one.zlenc")});
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(outcome, CommandOutcome::Completed);
    EXPECT_TRUE(m_ui.shown().empty());
    // ASSERT ends the loop at the first wrong file instead of reporting up to 300 of them.
    for (int n = 0; n < kFiles; ++n) {
        ASSERT_EQ(readFile(path("many/f" + std::to_string(n) + ".txt")), std::to_string(n));
    }
    EXPECT_EQ(readFile(path("one.txt")), "one");
    EXPECT_FALSE(fs::exists(path("many.zlenc")));
    EXPECT_FALSE(fs::exists(path("one.zlenc")));
}

// A run keeps the folders it writes into open from one encrypted file to the
// next, a few at a time: a run that goes back and forth over more folders
// than that still puts every file where it belongs. The temporary files it
// makes ahead, taken where the next file goes to the same folder and not
// taken where it does not, are all gone at the end.
TEST_F(DecryptCommand, DecryptsARunGoingBackAndForthOverManyFolders)
{
    // With two rounds the order is d0, d1, ... d39 and then d0 again, so 39 other folders come
    // between two visits to the same one.
    constexpr int kFolders = 40;
    std::vector<std::string> selected;
    fs::create_directories(path("same"));
    // Three containers in a row for one folder, the case in which a temporary file made ahead can
    // be used by the next file. The item name is the part after "same/": substr(5) of "same/a" is
    // "a".
    for (const std::string name : {"same/a", "same/b", "same/c"}) {
        writeRawContainer(path(name + ".zlenc"), {{.name = name.substr(5), .data = name}},
                          "secret");
        selected.push_back(path(name + ".zlenc"));
    }
    for (int round = 0; round < 2; ++round) {
        for (int folder = 0; folder < kFolders; ++folder) {
            const std::string name = "d" + std::to_string(folder) + "/r" + std::to_string(round);
            fs::create_directories(path("d" + std::to_string(folder)));
            // The container d0/r0.zlenc holds "r0\\in.txt", which belongs in the container's own
            // folder as d0/r0/in.txt. The content is the path "d0/r0", so a file put into the
            // wrong folder shows up by its text.
            writeRawContainer(path(name + ".zlenc"),
                              {{.name = "r" + std::to_string(round) + "\\in.txt", .data = name}},
                              "secret");
            selected.push_back(path(name + ".zlenc"));
        }
    }

    EXPECT_EQ(decrypt(selected), CommandOutcome::Completed);

    EXPECT_TRUE(m_ui.shown().empty());
    for (int round = 0; round < 2; ++round) {
        for (int folder = 0; folder < kFolders; ++folder) {
            const std::string name = "d" + std::to_string(folder) + "/r" + std::to_string(round);
            ASSERT_EQ(readFile(path(name + "/in.txt")), name);
            ASSERT_FALSE(fs::exists(path(name + ".zlenc")));
        }
    }
    for (const std::string name : {"same/a", "same/b", "same/c"}) {
        EXPECT_EQ(readFile(path(name)), name);
    }
    // Walks the whole tree, since temporary files are made in the folders that are written to and
    // not in one common place.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
        EXPECT_FALSE(isPartial(entry.path())) << entry.path();
    }
}

// ---------------------------------------------------------------------------
// Questions

TEST_F(DecryptCommand, SkipsAnItemTheUserWillNotOverwriteAndKeepsTheEncryptedFile)
{
    // One item collides and the other does not. The refusal must skip the first alone and let the
    // run go on to b.txt.
    writeRawContainer(path("two.zlenc"),
                      {{.name = "a.txt", .data = "new alpha"}, {.name = "b.txt", .data = "beta"}},
                      "secret");
    writeFile(path("a.txt"), "old alpha");
    m_ui.answer(MessageAnswer::No);

    EXPECT_EQ(decrypt({path("two.zlenc")}), CommandOutcome::SomeSkipped);

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    expectBox(boxes[0],
              "The file '" + path("a.txt") + "' already exists.\n\nDo you want to overwrite it?",
              "Overwrite?", MessageButtons::YesNoCancel, MessageIcon::Question);
    EXPECT_EQ(readFile(path("a.txt")), "old alpha");
    EXPECT_EQ(readFile(path("b.txt")), "beta");
    // The container still holds the only copy of "new alpha", so it has to stay although b.txt was
    // decrypted.
    EXPECT_TRUE(fs::exists(path("two.zlenc")));
}

// Decrypted files of a run wait for a common flush before they take their
// names; an item of the same run that is to take such a name must still find
// the earlier file there, be asked about it and win or lose as if the two
// were written in turn.
TEST_F(DecryptCommand, AsksAboutANameAnEarlierFileOfTheSameRunTook)
{
    // The fields after the name give the containers in the order they are decrypted, the answer to
    // the one overwrite question, the expected content of same.txt and the containers that must
    // remain.
    struct Case
    {
        const char* name;
        std::vector<std::pair<std::string, std::vector<test::RawItem>>> containers;
        MessageAnswer answer;
        std::string kept;
        std::vector<std::string> containersLeft;
    };
    // The collision is tried across two containers and within one. In the last case y.zlenc has no
    // part in the collision; it makes the run one of several containers, so that its files wait
    // for the common flush. With the answer No, y.zlenc stays because its item was not written,
    // while x.zlenc is done and goes.
    const std::vector<Case> cases = {
        {"in another encrypted file, overwritten",
         {{"x.zlenc", {{.name = "same.txt", .data = "first"}}},
          {"y.zlenc", {{.name = "same.txt", .data = "second"}}}},
         MessageAnswer::Yes,
         "second",
         {}},
        {"in another encrypted file, kept",
         {{"x.zlenc", {{.name = "same.txt", .data = "first"}}},
          {"y.zlenc", {{.name = "same.txt", .data = "second"}}}},
         MessageAnswer::No,
         "first",
         {"y.zlenc"}},
        {"twice in one encrypted file",
         {{"x.zlenc",
           {{.name = "same.txt", .data = "first"}, {.name = "same.txt", .data = "second"}}},
          {"y.zlenc", {{.name = "other.txt", .data = "other"}}}},
         MessageAnswer::Yes,
         "second",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = m_dir / "run";
        fs::remove_all(folder);
        fs::create_directories(folder);
        std::vector<std::string> paths;
        for (const auto& [name, items] : c.containers) {
            writeRawContainer(folder / name, items, "secret");
            paths.push_back((folder / name).string());
        }
        // A user interface for this case alone, so that the count of boxes below is not raised by
        // earlier cases.
        CHookedUi ui;
        ui.answer(c.answer);

        // The outcome is not compared here; the content kept and the containers left tell the
        // cases apart.
        RunDecryptCommand(ui, nullptr, m_protected, folder.string(), paths, m_password);

        const auto boxes = ui.messageBoxes();
        // One question for one collision. None would mean that the waiting first file was
        // overlooked.
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].caption, "Overwrite?");
        EXPECT_EQ(readFile(folder / "same.txt"), c.kept);
        // Collected in the order of c.containers, not in that of a directory listing, so the
        // comparison does not depend on the file system.
        std::vector<std::string> left;
        for (const auto& [name, items] : c.containers) {
            if (fs::exists(folder / name)) {
                left.push_back(name);
            }
        }
        EXPECT_EQ(left, c.containersLeft);
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(isPartial(entry.path())) << entry.path();
        }
    }
}

// The new password serves only the file it was asked for.
TEST_F(DecryptCommand, UsesAPasswordEnteredAfterAWrongOneOnlyForThatFile)
{
    // The first and third containers share the password "other", and the second has that of the
    // run. If the entered password were kept, the second would fail with it; if it were remembered
    // for later files, the third would not ask again.
    writeRawContainer(path("1.zlenc"), {{.name = "1.txt", .data = "one"}}, "other");
    writeRawContainer(path("2.zlenc"), {{.name = "2.txt", .data = "two"}}, "secret");
    writeRawContainer(path("3.zlenc"), {{.name = "3.txt", .data = "three"}}, "other");
    // The answers are used up in turn: "still wrong" and then "other" for 1.zlenc, nothing for
    // 2.zlenc, and "other" once more for 3.zlenc.
    m_ui.answerWrongPassword(WrongPasswordChoice::Ok, "still wrong")
        .answerWrongPassword(WrongPasswordChoice::Ok, "other")
        .answerWrongPassword(WrongPasswordChoice::Ok, "other");

    EXPECT_EQ(decrypt({path("1.zlenc"), path("2.zlenc"), path("3.zlenc")}),
              CommandOutcome::Completed);

    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 3U);
    // Boxes 0 and 1 belong to the two attempts at the first file and box 2 to the third file. For
    // a wrong-password box the recorded text is the path of the file.
    for (const auto& [index, file] : {std::pair{0, "1.zlenc"}, {1, "1.zlenc"}, {2, "3.zlenc"}}) {
        EXPECT_EQ(shown[index].kind, test::ShownKind::WrongPassword);
        EXPECT_EQ(shown[index].text, path(file));
    }
    EXPECT_EQ(readFile(path("1.txt")), "one");
    EXPECT_EQ(readFile(path("2.txt")), "two");
    EXPECT_EQ(readFile(path("3.txt")), "three");
}

TEST_F(DecryptCommand, SkipsOrStopsAtAWrongPasswordAsTheUserChooses)
{
    // The last field tells whether the run got as far as 2.zlenc, which opens with the run's own
    // password.
    struct Case
    {
        const char* name;
        WrongPasswordChoice choice;
        CommandOutcome outcome;
        bool laterFileDecrypted;
    };
    for (const Case& testCase :
         {Case{"Skip File", WrongPasswordChoice::SkipFile, CommandOutcome::SomeSkipped, true},
          Case{"Cancel", WrongPasswordChoice::Cancel, CommandOutcome::Aborted, false}}) {
        SCOPED_TRACE(testCase.name);
        CHookedUi ui;
        // Both containers are written again for each case, because the first case decrypts and
        // removes 2.zlenc.
        writeRawContainer(path("1.zlenc"), {{.name = "1.txt", .data = "one"}}, "other");
        writeRawContainer(path("2.zlenc"), {{.name = "2.txt", .data = "two"}}, "secret");
        ui.answerWrongPassword(testCase.choice);

        EXPECT_EQ(RunDecryptCommand(ui, nullptr, m_protected, m_dir.path().string(),
                                    {path("1.zlenc"), path("2.zlenc")}, m_password),
                  testCase.outcome);

        EXPECT_TRUE(fs::exists(path("1.zlenc")));
        EXPECT_FALSE(fs::exists(path("1.txt")));
        EXPECT_EQ(fs::exists(path("2.txt")), testCase.laterFileDecrypted);
        // The encrypted file and its decrypted content are never both expected: 2.zlenc is gone
        // exactly when 2.txt was written.
        EXPECT_EQ(fs::exists(path("2.zlenc")), !testCase.laterFileDecrypted);
        // Clears the result of the first case, which would otherwise look like a decrypted file in
        // the second. Removing a file that does not exist is no error.
        fs::remove(path("2.txt"));
    }
}

// ---------------------------------------------------------------------------
// Damaged and hostile containers

// Names that would write outside the output folder are refused before
// anything is written under them.
TEST_F(DecryptCommand, ReportsAContainerWhoseNamesLeaveTheOutputFolderAsDamaged)
{
    // An absolute path inside the temporary folder but outside "out". Nothing is ever written
    // there on purpose, so if it exists the stored absolute name was followed.
    const std::string victim = path("victim.txt");
    const std::vector<std::pair<const char*, std::string>> names = {
        {"parent", "..\\escaped.txt"},
        {"parent after a folder", "in\\..\\..\\escaped.txt"},
        {"parent with slashes", "in/../../escaped.txt"},
        {"absolute with backslash", "\\" + victim},
        {"absolute with slash", victim},
        {"drive letter", "C:\\escaped.txt"},
        {"drive letter without separator", "C:escaped.txt"},
        {"dot", ".\\escaped.txt"},
        {"empty component", "in\\\\escaped.txt"},
        {"empty", ""},
    };
    for (const auto& [name, storedName] : names) {
        SCOPED_TRACE(name);
        CHookedUi ui;
        // The output folder lies one level below m_dir, so that a name such as "..\\escaped.txt"
        // would land in m_dir, where the listing below would show it.
        const std::string output = path("out");
        fs::create_directories(output);
        const std::string encrypted = output + "/hostile.zlenc";
        // The proper first item shows that the name is refused when its turn comes and that
        // earlier work is not undone.
        writeRawContainer(
            encrypted,
            {{.name = "first.txt", .data = "first"}, {.name = storedName, .data = "escaped"}},
            "secret");
        ui.answer(MessageAnswer::Ok);

        EXPECT_EQ(RunDecryptCommand(ui, nullptr, m_protected, output, {encrypted}, m_password),
                  CommandOutcome::SomeSkipped);

        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        expectBox(boxes[0], damagedText(encrypted), "Decryption Error", MessageButtons::Ok,
                  MessageIcon::Error);
        // What came before stays; nothing lands outside; the container stays.
        EXPECT_EQ(test::treeOf(m_dir.path()),
                  (std::vector<std::string>{"out", "out/first.txt", "out/hostile.zlenc"}));
        // A place the listing of m_dir cannot cover: the root folder, where a stored name reduced
        // to its last part after a separator could end up.
        EXPECT_FALSE(fs::exists("/escaped.txt"));
        // The next name needs a fresh folder; a first.txt left over would bring up the overwrite
        // question.
        fs::remove_all(output);
    }
}

// The reader checks every package; the file being written when damage shows
// is removed, the files finished before stay.
TEST_F(DecryptCommand, RemovesTheHalfWrittenFileWhenTheContainerTurnsOutDamaged)
{
    // A short file, and one long enough to be written past the page cache,
    // with a block on its way to the disk when the damage is met.
    for (const std::size_t size : {std::size_t{400000}, kLongFile}) {
        SCOPED_TRACE(size);
        const std::string big = patternBytes(size);
        writeRawContainer(
            path("damaged.zlenc"),
            {{.name = "small.txt", .data = "small"}, {.name = "big.bin", .data = big}}, "secret");
        std::string bytes = readFile(path("damaged.zlenc"));
        // Flipping one bit keeps the length of the container. At 100000 bytes from the end, with
        // big.bin at least 400000 bytes long, small.txt and a good part of big.bin are read before
        // the damage is met.
        bytes[bytes.size() - 100000] ^= 0x40; // inside the last packages of big.bin
        writeFile(path("damaged.zlenc"), bytes);
        // Proves that the run had begun big.bin. Were the damage found earlier, there would be no
        // half-written file and the test would show nothing. The hook is set anew in each pass
        // because it refers to this local variable.
        bool bigStarted = false;
        m_ui.onStatusText = [&](std::string_view text) {
            bigStarted = bigStarted || text == "Decrypting file 'big.bin'...";
        };
        m_ui.answer(MessageAnswer::Ok);
        // m_ui serves both sizes and keeps the boxes of the first pass, so the second pass has to
        // count from here.
        const std::size_t boxesBefore = m_ui.messageBoxes().size();

        EXPECT_EQ(decrypt({path("damaged.zlenc")}), CommandOutcome::SomeSkipped);

        EXPECT_TRUE(bigStarted);
        const auto boxes = m_ui.messageBoxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        EXPECT_EQ(boxes.back().text, damagedText(path("damaged.zlenc")));
        EXPECT_EQ(readFile(path("small.txt")), "small");
        // Neither big.bin nor a temporary file may be listed, whichever way of writing the size
        // led to.
        EXPECT_EQ(test::treeOf(m_dir.path()),
                  (std::vector<std::string>{"damaged.zlenc", "small.txt"}));
        // The damaged container is kept byte for byte; it may be all the user has of big.bin.
        EXPECT_EQ(readFile(path("damaged.zlenc")), bytes);
        // Otherwise the second pass would find small.txt in place and ask whether to overwrite it.
        fs::remove(path("small.txt"));
    }
}

// A link standing at an item's name is replaced, never written through.
TEST_F(DecryptCommand, ReplacesASymbolicLinkAtATargetNameInsteadOfWritingThroughIt)
{
    // The links stand in "in" and point to "outside", so writing through either of them would show
    // in a different folder from the one being decrypted into.
    fs::create_directories(m_dir / "outside");
    writeFile(m_dir / "outside/victim.txt", "victim");
    fs::create_directories(m_dir / "in");
    // This link has a target whose content could be overwritten; the one below points to nothing,
    // and writing through it would create the file.
    fs::create_symlink(m_dir / "outside/victim.txt", m_dir / "in/a.txt");
    fs::create_symlink(m_dir / "outside/created.txt", m_dir / "in/b.txt"); // dangling
    writeRawContainer(path("in/x.zlenc"),
                      {{.name = "a.txt", .data = "alpha"}, {.name = "b.txt", .data = "beta"}},
                      "secret");
    m_ui.answer(MessageAnswer::Yes);

    EXPECT_EQ(decrypt({path("in/x.zlenc")}), CommandOutcome::Completed);

    EXPECT_EQ(readFile(m_dir / "outside/victim.txt"), "victim");
    EXPECT_FALSE(fs::exists(m_dir / "outside/created.txt"));
    // The name must now be a regular file. Reading "alpha" through it would not prove that, since
    // a followed link gives the same text.
    EXPECT_FALSE(fs::is_symlink(m_dir / "in/a.txt"));
    EXPECT_EQ(readFile(m_dir / "in/a.txt"), "alpha");
    EXPECT_EQ(readFile(m_dir / "in/b.txt"), "beta");
}

TEST_F(DecryptCommand, NeverWritesAnItemOverTheEncryptedFileBeingRead)
{
    // An item that bears its container's own name resolves to the very file being read. The second
    // item shows that only this one is passed over.
    writeRawContainer(path("self.zlenc"),
                      {{.name = "self.zlenc", .data = "would destroy the container"},
                       {.name = "other.txt", .data = "other"}},
                      "secret");
    const std::string bytes = readFile(path("self.zlenc"));
    m_ui.answer(MessageAnswer::Ok);

    EXPECT_EQ(decrypt({path("self.zlenc")}), CommandOutcome::SomeSkipped);

    // Compared in full, since a container that merely still exists could have been replaced or cut
    // short.
    EXPECT_EQ(readFile(path("self.zlenc")), bytes);
    EXPECT_EQ(readFile(path("other.txt")), "other");
    // A skip says why.
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    // The key identifies the message itself, apart from its wording, which is checked next.
    EXPECT_EQ(boxes[0].key, "zelt.decryptError.ownContainer");
    expectBox(boxes[0],
              "The item '" + path("self.zlenc") +
                  "' was not written: it would replace the encrypted file it comes from.",
              "Decryption Error", MessageButtons::Ok, MessageIcon::Warning);
}

// ---------------------------------------------------------------------------
// Cancel

TEST_F(DecryptCommand, DeletesTheFileBeingWrittenWhenCancelled)
{
    // Cancelled while the file is short, and while a long one is written
    // past the page cache.
    for (const std::size_t size : {std::size_t{400000}, kLongFile}) {
        SCOPED_TRACE(size);
        // The size the temporary file must pass before the user cancels: 65536 of 400000 bytes for
        // the short file, half of the length for the long one. Either way some data is written and
        // some is still to come.
        const std::size_t cancelFrom = size == kLongFile ? kLongFile / 2 : 65536;
        writeRawContainer(path("big.zlenc"), {{.name = "big.bin", .data = patternBytes(size)}},
                          "secret");
        // The data is written under a temporary name until complete.
        m_ui.cancel = false;
        // The run asks again and again whether it was cancelled, and this hook uses the moment to
        // look at the folder. It goes by the size of the temporary file, not by a count of
        // questions, so it does not depend on how often the run asks.
        m_ui.onCancelQuestion = [&](std::size_t /*question*/) {
            for (const auto& entry : fs::directory_iterator(m_dir.path())) {
                if (isPartial(entry.path()) && entry.file_size() > cancelFrom) {
                    m_ui.cancel = true;
                }
            }
        };

        EXPECT_EQ(decrypt({path("big.zlenc")}), CommandOutcome::Aborted);

        // Makes sure that the hook saw the file grow past the threshold, so that a run which ended
        // for another reason does not pass.
        EXPECT_TRUE(m_ui.cancel);
        // Neither the temporary file nor big.bin may remain, and the container must.
        EXPECT_EQ(test::treeOf(m_dir.path()), std::vector<std::string>{"big.zlenc"});
    }
}

// ---------------------------------------------------------------------------
// Replacing files

// A file the user agreed to overwrite is replaced only by a complete one;
// however the run ends early, the old file is there as it was and no
// temporary file is left behind.
TEST_F(DecryptCommand, KeepsAFileToBeOverwrittenIntactWhenTheRunEndsEarly)
{
    // The cases are functions because each needs its own preparation and expects its own outcome.
    // What must hold after all of them is checked once in the loop below.
    struct Case
    {
        const char* name;
        // Runs the decryption of big.zlenc over an existing big.bin.
        std::function<void(CHookedUi& ui)> run;
    };
    const std::string big = patternBytes(400000);
    // The result is returned and not checked here, since the early ends differ: SomeSkipped for
    // damage, Aborted for cancelling.
    const auto runIn = [&](CHookedUi& ui) {
        return RunDecryptCommand(ui, nullptr, m_protected, m_dir.path().string(),
                                 {path("big.zlenc")}, m_password);
    };
    const Case cases[] = {
        {"damaged container",
         [&](CHookedUi& ui) {
             std::string bytes = readFile(path("big.zlenc"));
             bytes[bytes.size() - 100000] ^= 0x40;
             writeFile(path("big.zlenc"), bytes);
             // Yes agrees to the overwriting and comes first; Ok then closes the box about the
             // damage.
             ui.answer(MessageAnswer::Yes).answer(MessageAnswer::Ok);
             EXPECT_EQ(runIn(ui), CommandOutcome::SomeSkipped);
         }},
        {"cancelled",
         [&](CHookedUi& ui) {
             ui.answer(MessageAnswer::Yes);
             // The first three questions pass and the fourth cancels.
             ui.onCancelQuestion = [&](std::size_t question) { ui.cancel = question > 3; };
             EXPECT_EQ(runIn(ui), CommandOutcome::Aborted);
         }},
        {"disk full, the write box cancelled",
         [&](CHookedUi& ui) {
             // In a child, whose writes fail past 100000 bytes as on a full disk.
             const pid_t child = ::fork();
             // The limit set here holds for the whole process, and without privileges a lowered
             // hard limit cannot be raised again, so it must not touch the test program itself.
             if (child == 0) {
                 // Yes agrees to the overwriting, Cancel answers the box about the failed write.
                 ui.answer(MessageAnswer::Yes).answer(MessageAnswer::Cancel);
                 ::signal(SIGXFSZ, SIG_IGN);
                 // SIGXFSZ is ignored because by default it ends the process. With it ignored, the
                 // write past the limit returns an error, which is what the command has to handle.
                 // The limit of 100000 lies well below the 400000 bytes of big.bin.
                 const rlimit limit{100000, 100000};
                 ::setrlimit(RLIMIT_FSIZE, &limit);
                 ::_exit(runIn(ui) == CommandOutcome::Aborted ? 0 : 1);
             }
             // Starts as a value that does not count as a normal exit, so a failed waitpid fails
             // the check below. The exit status carries the result, because an expectation failing
             // in the child would not be recorded in this process.
             int status = -1;
             ::waitpid(child, &status, 0);
             EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Both files are written for each case, since the first case leaves a damaged container
        // behind.
        writeRawContainer(path("big.zlenc"), {{.name = "big.bin", .data = big}}, "secret");
        writeFile(path("big.bin"), "the old contents");
        CHookedUi ui;

        testCase.run(ui);

        // Reads the old text under its own name: the file must not have been cut, partly written
        // or moved aside.
        EXPECT_EQ(readFile(path("big.bin")), "the old contents");
        EXPECT_EQ(test::treeOf(m_dir.path()), (std::vector<std::string>{"big.bin", "big.zlenc"}));
        fs::remove(path("big.bin"));
        fs::remove(path("big.zlenc"));
    }
}

// The name is given a new file; other names of the old one keep its data.
TEST_F(DecryptCommand, LeavesOtherHardLinksOfAnOverwrittenFileAlone)
{
    fs::create_directories(m_dir / "other");
    writeFile(path("a.txt"), "old data");
    fs::create_hard_link(path("a.txt"), path("other/b.txt"));
    writeRawContainer(path("a.zlenc"), {{.name = "a.txt", .data = "new data"}}, "secret");
    m_ui.answer(MessageAnswer::Yes);

    EXPECT_EQ(decrypt({path("a.zlenc")}), CommandOutcome::Completed);

    EXPECT_EQ(readFile(path("a.txt")), "new data");
    EXPECT_EQ(readFile(path("other/b.txt")), "old data");
    // The count was 2 while the names shared the file. It drops to 1 because a.txt now stands for
    // a file of its own.
    EXPECT_EQ(statOf(path("other/b.txt")).st_nlink, 1U);
}

// Temporary files of a killed run are removed by the next run in their
// folder; one that a running writer holds stays.
TEST_F(DecryptCommand, RemovesTemporaryFilesAKilledRunLeftBehind)
{
    // Three leftovers in the folder the run will write into: two that nobody holds, which must go,
    // and one locked by this test, which must stay.
    fs::create_directories(m_dir / "sub");
    writeFile(path("sub/.zelt-partial-0000DEAD"), "half of an old run");
    writeFile(path("sub/.zelt-partial-0000BEEF"), "being written");
    writeFile(path("sub/.zelt-partial-link"), "");
    // Opened for reading, which is enough for flock. The lock belongs to this open file, so an
    // attempt through another descriptor conflicts with it even within the same process. It lasts
    // until the descriptor is closed at the end of the test.
    const korarc::CFileDescriptor held(
        ::open(path("sub/.zelt-partial-0000BEEF").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    writeRawContainer(path("sub/a.zlenc"), {{.name = "a.txt", .data = "alpha"}}, "secret");

    EXPECT_EQ(decrypt({path("sub/a.zlenc")}), CommandOutcome::Completed);

    // 0000DEAD and the one ending in "link" are gone, 0000BEEF is left, and the run has added no
    // leftover of its own.
    EXPECT_EQ(test::treeOf(m_dir / "sub"),
              (std::vector<std::string>{".zelt-partial-0000BEEF", "a.txt"}));
}

// ---------------------------------------------------------------------------
// Links inside the output folder

TEST_F(DecryptCommand, NeverWritesThroughALinkInsideTheOutputFolder)
{
    // The link and the skipped item are given apart because the message names both, and they
    // differ when the link is a folder further up on the way to the item.
    struct Case
    {
        const char* name;
        std::vector<RawItem> items;
        const char* link;    // below the output folder, pointing outside
        const char* skipped; // the item whose way holds the link
    };
    // The link is tried as the direct parent of a file, as a folder in the middle of a longer way,
    // and as the very name of a folder item.
    const std::vector<Case> cases = {
        {"a file below the link",
         {{.name = "linkdir\\planted", .data = "x"}},
         "linkdir",
         "linkdir/planted"},
        {"a link below a real folder",
         {{.type = korarc::kItemTypeFolder, .name = "real"},
          {.name = "real\\linkdir\\deeper\\planted", .data = "x"}},
         "real/linkdir",
         "real/linkdir/deeper/planted"},
        {"a folder item at the link",
         {{.type = korarc::kItemTypeFolder, .name = "linkdir"}},
         "linkdir",
         "linkdir"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string output = path("out");
        fs::create_directories(m_dir / "elsewhere");
        // Makes the folders above the link: none beyond "out" for "linkdir", but "out/real" for
        // "real/linkdir". The folder item "real" then meets a folder that already exists.
        fs::create_directories(fs::path(output) / fs::path(testCase.link).parent_path());
        fs::create_directory_symlink(m_dir / "elsewhere", fs::path(output) / testCase.link);
        // A copy, since the cases are const. The added after.txt is harmless and shows that the
        // run goes on after the skipped item.
        std::vector<RawItem> items = testCase.items;
        items.push_back({.name = "after.txt", .data = "after"});
        writeRawContainer(output + "/x.zlenc", items, "secret");
        CHookedUi ui;
        ui.answer(MessageAnswer::Ok);

        EXPECT_EQ(
            RunDecryptCommand(ui, nullptr, m_protected, output, {output + "/x.zlenc"}, m_password),
            CommandOutcome::SomeSkipped);

        // Catches folders as well as files: "deeper" made through the link would also count as
        // writing outside.
        EXPECT_TRUE(fs::is_empty(m_dir / "elsewhere"));
        EXPECT_EQ(readFile(output + "/after.txt"), "after");
        EXPECT_TRUE(fs::exists(output + "/x.zlenc"));
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        expectBox(boxes[0],
                  "The item '" + output + "/" + testCase.skipped + "' was not written: '" + output +
                      "/" + testCase.link +
                      "' in the output folder is a symbolic link, and decrypted items are never "
                      "written through links.",
                  "Decryption Error", MessageButtons::Ok, MessageIcon::Warning);
        // remove_all deletes a symbolic link itself and does not follow it, so the folder outside
        // needs a removal of its own.
        fs::remove_all(output);
        fs::remove_all(m_dir / "elsewhere");
    }
}

// ---------------------------------------------------------------------------
// Folder permissions

TEST_F(DecryptCommand, GivesFoldersTheNormalModeUnlessTheirOwnIsApplied)
{
    // The cases vary whether the folder has a POSIX entry, whether it is read-only, and whether
    // the run is cancelled before the stored permissions are applied.
    struct Case
    {
        const char* name;
        std::optional<korarc::PosixAttributes> posix;
        std::uint32_t bits;
        bool cancelled;
        mode_t expected;
    };
    // With the umask of 022 the normal mode is 0777 without 022, that is 0755. Read-only takes the
    // write bits 0222 away as well and leaves 0555. A cancelled run keeps 0755 even where 0750 is
    // stored.
    const Case cases[] = {
        {"no POSIX entry", std::nullopt, kDirectory, false, 0755},
        {"no POSIX entry, read-only", std::nullopt, kDirectory | kReadOnly, false, 0555},
        {"POSIX entry", korarc::PosixAttributes{0750, 0, 0}, kDirectory, false, 0750},
        {"POSIX entry, cancelled", korarc::PosixAttributes{0750, 0, 0}, kDirectory, true, 0755},
        {"no POSIX entry, cancelled", std::nullopt, kDirectory, true, 0755},
    };
    // The umask belongs to the whole process and differs between systems, so it is fixed for the
    // expected modes and put back at the end.
    const mode_t previous = ::umask(022);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        writeRawContainer(path("d.zlenc"),
                          {{.type = korarc::kItemTypeFolder,
                            .name = "folder",
                            .posix = testCase.posix,
                            .attributeBits = testCase.bits},
                           {.name = "folder\\implicit\\a.txt", .data = patternBytes(200000)}},
                          "secret");
        CHookedUi ui;
        // Cancels at the first file, when the folder item has already been handled. That the
        // folder then still has 0755 shows that its stored mode is applied later, not on creation.
        ui.onStatusText = [&](std::string_view text) {
            ui.cancel = testCase.cancelled && text.starts_with("Decrypting file");
        };

        // The outcome is left out, since it differs between the cancelled cases and the others;
        // the test is about the modes.
        RunDecryptCommand(ui, nullptr, m_protected, m_dir.path().string(), {path("d.zlenc")},
                          m_password);

        EXPECT_EQ(statOf(path("folder")).st_mode & 07777, testCase.expected);
        // The folder "implicit" has no item, so it has the normal mode in all cases, whatever its
        // parent was given.
        EXPECT_EQ(statOf(path("folder/implicit")).st_mode & 07777, 0755U);
        ::chmod(path("folder").c_str(), 0700);
        // Needs the chmod above: in a folder of mode 0555 a user other than root could not remove
        // the entries.
        fs::remove_all(path("folder"));
        fs::remove(path("d.zlenc"));
    }
    ::umask(previous);
}

// ---------------------------------------------------------------------------
// The encrypted file is removed only after what was decrypted is on the device

TEST_F(DecryptCommand, SaysWhyItKeptTheEncryptedFileWhenTheFlushFails)
{
    writeRawContainer(path("a.zlenc"), {{.name = "a.txt", .data = "alpha"}}, "secret");
    // The decrypted file vanishes before it can be flushed.
    m_ui.onCancelQuestion = [&](std::size_t /*question*/) { fs::remove(path("a.txt")); };
    m_ui.answer(MessageAnswer::Ok);

    EXPECT_EQ(decrypt({path("a.zlenc")}), CommandOutcome::SomeSkipped);

    // The container must outlive the failure, as it is now the only copy: the hook has removed
    // a.txt.
    EXPECT_TRUE(fs::exists(path("a.zlenc")));
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    expectBox(boxes[0],
              "The encrypted file '" + path("a.zlenc") +
                  "' was kept: the decrypted files could not be written to the disk for certain, "
                  "so they may not survive a power failure.",
              "Decryption Error", MessageButtons::Ok, MessageIcon::Warning);
}

// ---------------------------------------------------------------------------
// Write-protected folders

class DecryptIntoOutputFolder : public DecryptCommand
{
protected:
    void SetUp() override
    {
        // All of this has to be written before the flags are set, because an immutable folder
        // takes no new entries.
        fs::create_directories(m_dir / "ro/sub");
        writeRawContainer(path("ro/sub/a.zlenc"), {{.name = "a.txt", .data = "alpha"}}, "secret");
        writeRawContainer(path("ro/sub/b.zlenc"), {{.name = "b.txt", .data = "beta"}}, "secret");
        fs::create_directories(m_dir / "full");
        // The immutable flag is used because it stops root too, whereas missing write permission
        // would not, and the tests may run as root.
        m_readOnly.emplace(m_dir / "ro/sub");
        m_full.emplace(m_dir / "full");
        // Setting the flag needs privileges and a file system that knows it. A skip in SetUp keeps
        // the test body from running, so the tests may rely on both folders being write-protected.
        if (!m_readOnly->isSet() || !m_full->isSet()) {
            GTEST_SKIP() << "the file system does not take the immutable flag";
        }
    }

    // Members of the derived class are destroyed before those of the base, so these objects are
    // gone before m_dir is.
    std::optional<test::CImmutableFile> m_readOnly;
    std::optional<test::CImmutableFile> m_full;
};

TEST_F(DecryptIntoOutputFolder, AsksOnceAndKeepsTheEncryptedFiles)
{
    // The folder does not exist yet and is given with a trailing slash; neither may get in the
    // way.
    m_ui.answerText(path("chosen/"));

    // Both containers lie in the write-protected folder, yet a single answer is queued: the chosen
    // folder has to serve the whole run.
    EXPECT_EQ(decrypt({path("ro/sub/a.zlenc"), path("ro/sub/b.zlenc")}), CommandOutcome::Completed);

    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].kind, test::ShownKind::OutputFolder);
    // Below the chosen folder, each file keeps its place below the selection.
    EXPECT_EQ(readFile(path("chosen/ro/sub/a.txt")), "alpha");
    EXPECT_EQ(readFile(path("chosen/ro/sub/b.txt")), "beta");
    // Completed does not mean removed here: after decryption into a chosen folder the encrypted
    // files stay where they were.
    EXPECT_TRUE(fs::exists(path("ro/sub/a.zlenc")));
    EXPECT_TRUE(fs::exists(path("ro/sub/b.zlenc")));
}

TEST_F(DecryptIntoOutputFolder, RefusesAnEmptyOrWriteProtectedChoiceWithTheDialogsTexts)
{
    // The answers alternate between the folder dialog and the box that refuses the entry: empty,
    // Ok, write-protected, Ok, and at last a usable folder. The dialog therefore has to come back
    // after each refusal.
    m_ui.answerText("")
        .answer(MessageAnswer::Ok)
        .answerText(path("full"))
        .answer(MessageAnswer::Ok)
        .answerText(path("chosen"));

    EXPECT_EQ(decrypt({path("ro/sub/a.zlenc")}), CommandOutcome::Completed);

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2U);
    expectBox(boxes[0], "Please enter a folder path.", "No path", MessageButtons::Ok,
              MessageIcon::Warning);
    expectBox(boxes[1],
              "The folder you have selected cannot be written to. Please select a different "
              "folder.",
              "Cannot write to folder", MessageButtons::Ok, MessageIcon::Warning);
    EXPECT_EQ(readFile(path("chosen/ro/sub/a.txt")), "alpha");
}

TEST_F(DecryptIntoOutputFolder, DecryptsNothingWhenTheDialogIsCancelled)
{
    // This container lies in a writable folder and is the first in the run, so it could be
    // decrypted without a question. That it is not shows that the folder is asked for before any
    // file is decrypted.
    writeRawContainer(path("c.zlenc"), {{.name = "c.txt", .data = "gamma"}}, "secret");
    m_ui.answerCancel();

    EXPECT_EQ(decrypt({path("c.zlenc"), path("ro/sub/a.zlenc")}), CommandOutcome::Aborted);

    EXPECT_FALSE(fs::exists(path("c.txt")));
    EXPECT_TRUE(fs::exists(path("c.zlenc")));
}

// ---------------------------------------------------------------------------
// One file

class DecryptOneFile : public DecryptCommand
{
protected:
    // The status dialog comes from m_ui, which is ready by then because the base class is built
    // first.
    DecryptOneFile() : m_status(m_ui.createStatusDialog(nullptr)) {}
    // Calls DecryptFile directly and so gets the result for one file, where the command reports an
    // outcome for a whole run. The status dialog is owned by the fixture and only lent to the
    // call.
    DecryptResult decryptFile(const std::string& file)
    {
        return DecryptFile({m_ui, nullptr, m_status.get()}, file, m_dir.path().string(),
                           m_password);
    }

    std::unique_ptr<CStatusDialog> m_status;
};

TEST_F(DecryptOneFile, AsksAboutAFileThatIsNotEncrypted)
{
    writeFile(path("plain.txt"), "plain");
    for (const auto& [answer, result] : {std::pair{MessageAnswer::Ok, DecryptResult::Skipped},
                                         {MessageAnswer::Cancel, DecryptResult::Aborted}}) {
        // One answer is queued per pass, so the Ok of the first pass is used up before Cancel is
        // added.
        m_ui.answer(answer);
        EXPECT_EQ(decryptFile(path("plain.txt")), result);
    }
    const auto boxes = m_ui.messageBoxes();
    // Both boxes are recorded in the same m_ui, one for each answer.
    ASSERT_EQ(boxes.size(), 2U);
    expectBox(boxes[0], "The file '" + path("plain.txt") + "' is not encrypted.",
              "File not encrypted", MessageButtons::OkCancel, MessageIcon::Warning);
    EXPECT_EQ(readFile(path("plain.txt")), "plain");
}

TEST_F(DecryptOneFile, ReportsThatTheLegacyDecrypterCannotRun)
{
    // The leading eight bytes make the difference from plain.txt above: this file is passed on to
    // the legacy decrypter instead of being reported as not encrypted. The explicit length takes
    // exactly those bytes from the literal.
    const std::string legacy = std::string("\xD6\x41\xDC\x53\x8F\x2A\x1E\x55", 8) + "old data";
    writeFile(path("old.fsm"), legacy);
    m_ui.answer(MessageAnswer::Ok);

    EXPECT_EQ(decryptFile(path("old.fsm")), DecryptResult::Skipped);

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    expectBox(boxes[0], "Internal error (Could not start legacy decrypt process.).",
              "Decryption Error", MessageButtons::Ok, MessageIcon::Error);
    EXPECT_EQ(readFile(path("old.fsm")), legacy);
    // The failed start leaves neither an output file nor a temporary one beside the untouched
    // input.
    EXPECT_EQ(test::treeOf(m_dir.path()), std::vector<std::string>{"old.fsm"});
}

TEST_F(DecryptOneFile, ReadsAContainerAppendedToAHostFile)
{
    writeRawContainer(path("container"), {{.name = "a.txt", .data = "alpha"}}, "secret");
    const std::string container = readFile(path("container"));
    // The host part is 12 bytes long, which is the offset handed to DecryptFile below. Changing
    // this text means changing that number.
    std::string host = "host program" + container;
    const std::uint64_t count = container.size();
    // Appends the length of the container as eight bytes, lowest first. A length of 300, or 0x12C,
    // gives 2C 01 and then six zero bytes.
    for (int i = 0; i < 8; ++i) {
        host += static_cast<char>((count >> (8 * i)) & 0xFF);
    }
    writeFile(path("host.exe"), host);

    // Offset 12 and the container's length mark off the part to read, so neither the host text
    // before it nor the eight bytes after it are taken as container data.
    EXPECT_EQ(DecryptFile({m_ui, nullptr, m_status.get()}, path("host.exe"), path("out"),
                          m_password, 12, static_cast<std::int64_t>(count)),
              DecryptResult::Done);

    EXPECT_EQ(readFile(path("out/a.txt")), "alpha");
}

// ---------------------------------------------------------------------------
// Nothing is lost

bool decryptAndKill(const std::string& file, std::optional<std::size_t> question,
                    std::optional<std::chrono::microseconds> delay, bool overwrite = false)
{
    // Runs the command in a way that lets it be ended at a given cancel question or after a given
    // delay. With neither set it runs to its end. The callers take a true result to mean that the
    // run finished without being killed.
    return test::runAndKill(
        [&](CHookedUi& ui) {
            // Queued only when the target file exists beforehand; the other runs expect no
            // question.
            if (overwrite) {
                ui.answer(MessageAnswer::Yes);
            }
            const CProtectedItemList none;
            RunDecryptCommand(ui, nullptr, none, {}, {file}, passwordOf("secret"));
        },
        question, delay);
}

// The encrypted file as it was, or the decrypted file complete.
void expectContainerOrCompleteFile(const std::string& encrypted, const std::string& bytes,
                                   const std::string& decrypted, const std::string& content)
{
    // Existence is tested first, so a missing file is never read. A container that is there but
    // altered does not count as intact.
    const bool containerIntact = fs::exists(encrypted) && readFile(encrypted) == bytes;
    const bool fileComplete = fs::exists(decrypted) && readFile(decrypted) == content;
    // Both may hold at once, as when the run is killed after the file is complete and before the
    // container is removed. What must not happen is that neither holds.
    EXPECT_TRUE(containerIntact || fileComplete);
}

TEST_F(DecryptCommand, LeavesTheContainerOrTheCompleteFileWhereverTheProcessIsKilled)
{
    const std::string content = patternBytes(1 << 20);
    writeRawContainer(path("original.zlenc"), {{.name = "data.bin", .data = content}}, "secret");
    // The container is made once and copied for each run, so all runs start from identical bytes,
    // and these also serve for the comparison afterwards.
    const std::string bytes = readFile(path("original.zlenc"));
    // A folder of its own for each run, so that leftovers of a killed run cannot affect the next.
    const auto fresh = [&](const std::string& name) {
        std::string folder = path(name);
        fs::create_directories(folder);
        writeFile(folder + "/data.zlenc", bytes);
        return folder;
    };

    std::size_t question = 1;
    // The kill moves one question further each time until a run ends before reaching it. If a
    // whole run asked 20 questions, the runs 1 to 20 would be killed and run 21 would finish and
    // end the loop.
    for (;; ++question) {
        SCOPED_TRACE(testing::Message() << "killed at question " << question);
        const std::string folder = fresh("q" + std::to_string(question));
        const bool finished = decryptAndKill(folder + "/data.zlenc", question, std::nullopt);
        expectContainerOrCompleteFile(folder + "/data.zlenc", bytes, folder + "/data.bin", content);
        fs::remove_all(folder);
        if (finished) {
            break;
        }
    }
    // Guards against an empty test: had the run finished after a few questions, hardly any moment
    // would have been tried.
    EXPECT_GT(question, 10U);

    // Times one run that is not killed, to spread the kills by time over the length of a run. They
    // reach moments between the cancel questions, which the loop above cannot.
    const auto started = std::chrono::steady_clock::now();
    {
        const std::string folder = fresh("timed");
        ASSERT_TRUE(decryptAndKill(folder + "/data.zlenc", std::nullopt, std::nullopt));
        fs::remove_all(folder);
    }
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    for (int step = 0; step <= 24; ++step) {
        // Gives 25 evenly spaced delays, from none at all to the whole measured time. If that was
        // 48000 us, they are 0, 2000, 4000 and so on up to 48000.
        const auto delay = whole * step / 24;
        SCOPED_TRACE(testing::Message() << "killed after " << delay.count() << " us");
        const std::string folder = fresh("t" + std::to_string(step));
        // The result is not used: with the longest delays the run may well finish first, and the
        // check below holds either way.
        decryptAndKill(folder + "/data.zlenc", std::nullopt, delay);
        expectContainerOrCompleteFile(folder + "/data.zlenc", bytes, folder + "/data.bin", content);
        fs::remove_all(folder);
    }
}

// Overwriting: the old file or the new one, complete, wherever the run is
// killed; the next run removes what the killed one left and completes.
TEST_F(DecryptCommand, LeavesTheOldOrTheNewFileWhereverAnOverwritingRunIsKilled)
{
    const std::string content = patternBytes(700000);
    // Differs from the new content in length as well as in bytes, so a mixture of the two cannot
    // pass for either.
    const std::string old(200000, 'o');
    writeRawContainer(path("original.zlenc"), {{.name = "data.bin", .data = content}}, "secret");
    const std::string bytes = readFile(path("original.zlenc"));
    // One round for the loops below: set up a folder, run and perhaps kill, check what is left,
    // then let a second run finish the work. It returns whether the first run finished, which ends
    // the loop over the questions.
    const auto check = [&](const std::string& name, std::optional<std::size_t> question,
                           std::optional<std::chrono::microseconds> delay) {
        const std::string folder = path(name);
        fs::create_directories(folder);
        writeFile(folder + "/data.zlenc", bytes);
        writeFile(folder + "/data.bin", old);
        const bool finished = decryptAndKill(folder + "/data.zlenc", question, delay, true);
        const std::string left = readFile(folder + "/data.bin");
        // Stricter than the check that follows: the name data.bin must at no moment be missing or
        // hold a part, even while the container is still intact.
        EXPECT_TRUE(left == old || left == content);
        expectContainerOrCompleteFile(folder + "/data.zlenc", bytes, folder + "/data.bin", content);

        // The container is gone if the killed run had got to the end. Otherwise a normal run must
        // succeed on what was left, and data.bin, old or new, is there to be asked about, hence
        // the Yes.
        if (fs::exists(folder + "/data.zlenc")) {
            CHookedUi ui;
            ui.answer(MessageAnswer::Yes);
            EXPECT_EQ(RunDecryptCommand(ui, nullptr, CProtectedItemList(), {},
                                        {folder + "/data.zlenc"}, passwordOf("secret")),
                      CommandOutcome::Completed);
        }
        // The container and the temporary files of the killed run must both be gone, and one run
        // has to be enough for that.
        EXPECT_EQ(test::treeOf(folder), std::vector<std::string>{"data.bin"});
        EXPECT_EQ(readFile(folder + "/data.bin"), content);
        fs::remove_all(folder);
        return finished;
    };

    std::size_t question = 1;
    // Ends as in the test above, when a run finishes before the chosen question comes.
    for (;; ++question) {
        SCOPED_TRACE(testing::Message() << "killed at question " << question);
        if (check("q" + std::to_string(question), question, std::nullopt)) {
            break;
        }
    }
    EXPECT_GT(question, 10U);

    const auto started = std::chrono::steady_clock::now();
    // This run is not killed, so it removes the container itself and no second run adds to the
    // measured time. The checks and the set-up are included, which makes the time a little longer
    // than the run alone.
    ASSERT_TRUE(check("timed", std::nullopt, std::nullopt));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    // Thirteen delays from zero to the whole time, in steps of a twelfth.
    for (int step = 0; step <= 12; ++step) {
        const auto delay = whole * step / 12;
        SCOPED_TRACE(testing::Message() << "killed after " << delay.count() << " us");
        check("t" + std::to_string(step), std::nullopt, delay);
    }
}

} // namespace
} // namespace zelt
