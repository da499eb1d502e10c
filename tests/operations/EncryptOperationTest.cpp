/*
 * Runs the encryption of files from outside, on files in a temporary folder: the command that
 * replaces sources with encrypted copies, the driver below it, and the functions that write and
 * verify one container. A test writes its sources, queues an answer for the boxes it expects, runs
 * the operation, then checks the outcome, the boxes and the tree left on disk. Containers are read
 * back with the library, independently of the verifier under test. Status texts and cancel
 * questions serve as hooks, so a test can change a file or cancel at a chosen moment. The last
 * tests run the command in child processes that are killed or raced, and check that the content
 * survives in the source or in a complete copy.
 */
#include "operations/EncryptOperation.h"

#include "operations/Commands.h"
#include "operations/FileDialogs.h"
#include "operations/SafeOutput.h"
#include "tests/operations/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CDecidingUi;
using test::CHookedUi;
using test::CTempDir;
using test::passwordOf;
using test::patternBytes;
using test::readFile;
using test::readRawContainer;
using test::Shown;
using test::writeFile;

// Shared state of the command tests. Tests that loop over cases with boxes or hooks make a
// CHookedUi of their own per case, so that recorded boxes, queued answers and a set cancel flag do
// not carry over into the next case.
class EncryptCommand : public ::testing::Test
{
protected:
    // Gives the full path as a string, the form in which items are passed to the command and in
    // which the expected box texts quote a file.
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Uses the fixture's interface, so boxes and status texts pile up in m_ui over repeated calls
    // within a test. Answers have to be queued in m_ui before the call, because the command asks
    // while it runs.
    CommandOutcome encrypt(const std::vector<std::string>& items, bool compressed = false)
    {
        return RunEncryptCommand(m_ui, nullptr, m_protected, compressed, m_dir.path().string(),
                                 items, m_password);
    }

    // The one item of an encrypted file, read back with the library.
    test::RawItem onlyItemOf(const std::string& encrypted)
    {
        // The password is the one m_password is made from, so a container written with another
        // password cannot be read here. A wrong number of items is recorded as a failure and an
        // empty item returned, which lets the caller's comparisons run on without touching a
        // missing element.
        const auto items = readRawContainer(encrypted, "secret");
        if (!items || items->size() != 1) {
            ADD_FAILURE() << encrypted << " does not hold exactly one item";
            return {};
        }
        return items->front();
    }

    CTempDir m_dir;
    CHookedUi m_ui;
    // Stays empty in these tests; it is there because the command takes such a list.
    CProtectedItemList m_protected;
    // onlyItemOf and the kill tests spell out the same word; changing it here alone would make the
    // containers unreadable to them.
    CPassword m_password = passwordOf("secret");
};

// Compares the text, caption, buttons and icon. The key of a box is not compared here; tests that
// care about it check it themselves.
void expectBox(const Shown& box, const std::string& text, const std::string& caption,
               MessageButtons buttons, MessageIcon icon)
{
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.caption, caption);
    EXPECT_EQ(box.buttons, buttons);
    EXPECT_EQ(box.icon, icon);
}

// The whole text is compared character for character, so the blank line between the statement and
// the question counts. The path is the full path of the output, not of the source.
std::string overwriteText(const std::string& path)
{
    return "The file '" + path + "' already exists.\n\nDo you want to overwrite it?";
}

// Takes the name of the output: for a source "a.txt" the text quotes the path ending in
// "a.txt.zlenc", although it is the source that stays unencrypted.
std::string verificationText(const std::string& encrypted)
{
    return "The verification of the encrypted version of the file '" + encrypted +
           "' has failed. It will be left unencrypted.";
}

// The size of the largest output still under its temporary name in `folder`;
// 0 when there is none.
std::uintmax_t largestPartialOutput(const fs::path& folder)
{
    // Called from cancel hooks while a run is writing, so the listing can change under it. The
    // search does not go into subfolders, hence the output has to be made directly in `folder`.
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // An entry may be renamed or removed between being listed and being measured. With an
        // error code that entry is passed over; the throwing overload would send an exception
        // through the running operation.
        std::error_code error;
        const auto size = entry.file_size(error);
        if (!error && entry.path().filename().string().starts_with(kTemporaryOutputPrefix)) {
            largest = std::max(largest, size);
        }
    }
    return largest;
}

// ---------------------------------------------------------------------------
// The command

// Sizes around the 65536-byte blocks of the writer and the verifier.
TEST_F(EncryptCommand, ReplacesEachFileWithAVerifiedEncryptedCopyBesideIt)
{
    for (const bool compressed : {false, true}) {
        // Covers the empty file, one byte below, at and above a block, and several blocks with a
        // remainder: 200000 is 3 * 65536 + 3392.
        for (const std::size_t size : {0UL, 1UL, 65535UL, 65536UL, 65537UL, 200000UL}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " compressed " << compressed);
            const std::string source = path("file" + std::to_string(size) + ".bin");
            // Kept in memory, since the source no longer exists when the copy is compared with it.
            const std::string content = patternBytes(size);
            writeFile(source, content);

            EXPECT_EQ(encrypt({source}, compressed), CommandOutcome::Completed);

            EXPECT_FALSE(fs::exists(source));
            const test::RawItem item = onlyItemOf(source + ".zlenc");
            EXPECT_EQ(item.name, "file" + std::to_string(size) + ".bin");
            EXPECT_EQ(item.data, content);
            // The second round, with compression, uses the same names again. A copy left here
            // would raise an overwrite question for which no answer is queued.
            fs::remove(source + ".zlenc");
        }
    }
    // Holds for the twelve runs together, two modes times six sizes, as they share m_ui.
    EXPECT_TRUE(m_ui.messageBoxes().empty());
}

// Pins the order the user sees: the copy is written and verified before the deletion of the source
// is announced.
TEST_F(EncryptCommand, ShowsWhatItDoesWithEachFile)
{
    writeFile(path("a.txt"), "alpha");

    ASSERT_EQ(encrypt({path("a.txt")}), CommandOutcome::Completed);

    // The texts carry the bare file name, while the message boxes quote the full path.
    EXPECT_EQ(m_ui.statusTexts(),
              (std::vector<std::string>{"Encrypting 'a.txt'...", "Verifying 'a.txt'...",
                                        "Deleting unencrypted version of file 'a.txt'..."}));
}

// A folder is walked down into its subfolders, and a copy takes its source's place in the same
// subfolder.
TEST_F(EncryptCommand, EncryptsTheFilesOfASelectedFolder)
{
    fs::create_directories(m_dir / "docs/sub");
    writeFile(m_dir / "docs/a.txt", "alpha");
    writeFile(m_dir / "docs/sub/b.txt", "beta");

    ASSERT_EQ(encrypt({path("docs")}), CommandOutcome::Completed);

    // Comparing the whole tree shows three things at once: the folder "sub" stays, both sources
    // are gone, and nothing else was left behind.
    EXPECT_EQ(test::treeOf(m_dir / "docs"),
              (std::vector<std::string>{"a.txt.zlenc", "sub", "sub/b.txt.zlenc"}));
    EXPECT_EQ(onlyItemOf(path("docs/sub/b.txt.zlenc")).data, "beta");
}

// No refuses this one item. The run goes on with the next file and reports the refusal through its
// outcome.
TEST_F(EncryptCommand, LeavesAFileAloneWhenTheUserDeclinesToOverwriteItsEncryptedName)
{
    writeFile(path("a.txt"), "alpha");
    writeFile(path("a.txt.zlenc"), "an older file of that name");
    writeFile(path("b.txt"), "beta");
    // One answer is enough: the output name of b.txt is free, so no question comes for it.
    m_ui.answer(MessageAnswer::No);

    EXPECT_EQ(encrypt({path("a.txt"), path("b.txt")}), CommandOutcome::SomeSkipped);

    const auto boxes = m_ui.messageBoxes();
    // Has to stop the test on a mismatch, because the next line indexes into the list.
    ASSERT_EQ(boxes.size(), 1U);
    expectBox(boxes[0], overwriteText(path("a.txt.zlenc")), "Overwrite?",
              MessageButtons::YesNoCancel, MessageIcon::Question);
    EXPECT_EQ(readFile(path("a.txt")), "alpha");
    EXPECT_EQ(readFile(path("a.txt.zlenc")), "an older file of that name");
    EXPECT_FALSE(fs::exists(path("b.txt")));
    EXPECT_EQ(onlyItemOf(path("b.txt.zlenc")).data, "beta");
}

TEST_F(EncryptCommand, StopsWithoutTouchingLaterFilesWhenTheOverwriteQuestionIsCancelled)
{
    writeFile(path("a.txt"), "alpha");
    writeFile(path("a.txt.zlenc"), "older");
    writeFile(path("b.txt"), "beta");
    m_ui.answer(MessageAnswer::Cancel);

    EXPECT_EQ(encrypt({path("a.txt"), path("b.txt")}), CommandOutcome::Aborted);

    EXPECT_EQ(readFile(path("a.txt.zlenc")), "older");
    EXPECT_EQ(readFile(path("b.txt")), "beta");
    EXPECT_FALSE(fs::exists(path("b.txt.zlenc")));
}

// The old file is no container, so reading "alpha" out of that name proves it now holds the
// complete new one.
TEST_F(EncryptCommand, ReplacesAnEncryptedNameWhenTheUserAgrees)
{
    writeFile(path("a.txt"), "alpha");
    writeFile(path("a.txt.zlenc"), "older");
    m_ui.answer(MessageAnswer::Yes);

    EXPECT_EQ(encrypt({path("a.txt")}), CommandOutcome::Completed);

    EXPECT_EQ(onlyItemOf(path("a.txt.zlenc")).data, "alpha");
}

// Guards against following a link: opening the output name for writing would truncate the link's
// target, a file outside the folder being encrypted.
TEST_F(EncryptCommand, ReplacesASymbolicLinkAtTheOutputNameInsteadOfWritingThroughIt)
{
    fs::create_directories(m_dir / "outside");
    writeFile(m_dir / "outside/victim", "victim");
    fs::create_directories(m_dir / "in");
    writeFile(m_dir / "in/a.txt", "alpha");
    fs::create_symlink(m_dir / "outside/victim", m_dir / "in/a.txt.zlenc");
    m_ui.answer(MessageAnswer::Yes);

    EXPECT_EQ(encrypt({path("in/a.txt")}), CommandOutcome::Completed);

    // The victim's content and the missing link are checked separately. Together they show that
    // the link itself was replaced by a regular file.
    EXPECT_EQ(readFile(m_dir / "outside/victim"), "victim");
    EXPECT_FALSE(fs::is_symlink(m_dir / "in/a.txt.zlenc"));
    EXPECT_EQ(onlyItemOf(path("in/a.txt.zlenc")).data, "alpha");
}

// The source changes after it was encrypted and before it is compared.
TEST_F(EncryptCommand, KeepsTheSourceAndRemovesTheCopyWhenVerificationFails)
{
    // One way for the source to change under the run, with the content the source must hold
    // afterwards, which is the changed content and not the original.
    struct Case
    {
        const char* name;
        std::function<void(const std::string& source)> change;
        std::string expected;
    };
    // One full block of 65536 bytes and 4464 more. The grown and shrunk versions have 70001 and
    // 69999 bytes, so they also take two blocks and differ from this in the length of the tail.
    const std::string original = patternBytes(70000);
    const std::vector<Case> cases = {
        {"grown", [](const std::string& source) { writeFile(source, patternBytes(70001)); },
         patternBytes(70001)},
        {"shrunk", [](const std::string& source) { writeFile(source, patternBytes(69999)); },
         patternBytes(69999)},
        {"one byte changed",
         [&](const std::string& source) {
             // Offset 66000 is byte 464 of the second block, so a comparison that stopped after
             // the first block would miss it. Flipping one bit keeps the size, leaving the content
             // as the sole difference.
             std::string changed = original;
             changed[66000] ^= 1;
             writeFile(source, changed);
         },
         [&] {
             // Has to repeat the change made by the hook above. The lambda is called on the spot,
             // so the result is stored in the case before a run begins.
             std::string changed = original;
             changed[66000] ^= 1;
             return changed;
         }()},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        CHookedUi ui;
        const std::string source = path(std::string("changing ") + testCase.name);
        writeFile(source, original);
        writeFile(path("later.txt"), "later");
        // The "Verifying" text comes after the copy was written and before it is compared, which
        // is the moment wanted. It comes again for later.txt; the hook then writes the same bytes
        // to the source a second time, which does not alter what is expected.
        ui.onStatusText = [&](std::string_view text) {
            if (text.starts_with("Verifying")) {
                testCase.change(source);
            }
        };
        // For the box about the failed verification; later.txt needs no answer.
        ui.answer(MessageAnswer::Ok);

        EXPECT_EQ(RunEncryptCommand(ui, nullptr, m_protected, false, m_dir.path().string(),
                                    {source, path("later.txt")}, m_password),
                  CommandOutcome::SomeSkipped);

        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        expectBox(boxes[0], verificationText(source + ".zlenc"), "Verification failed",
                  MessageButtons::Ok, MessageIcon::Error);
        // The source must hold the change made meanwhile: neither wiped nor put back to what was
        // encrypted.
        EXPECT_EQ(readFile(source), testCase.expected);
        EXPECT_FALSE(fs::exists(source + ".zlenc"));
        // The driver goes on with the next file.
        EXPECT_FALSE(fs::exists(path("later.txt")));
        // The next case encrypts later.txt again and would otherwise be asked whether to overwrite
        // it. The sources need no such cleanup, since their names differ by case.
        fs::remove(path("later.txt.zlenc"));
    }
}

// A container long enough to be written past the page cache, in several
// blocks and with a tail.
constexpr std::size_t kLongFile =
    CUncachedWriter::kUncachedFrom + 4 * CUncachedWriter::kBlockSize + 4097;

TEST_F(EncryptCommand, DeletesTheIncompleteOutputWhenCancelledWhileWriting)
{
    // The short file and the long one are meant to take different ways to the disk, so a cancel
    // has to clean up after both.
    for (const std::size_t size : {std::size_t{300000}, kLongFile}) {
        SCOPED_TRACE(size);
        CHookedUi ui;
        const std::string content = patternBytes(size);
        writeFile(path("big.bin"), content);
        writeFile(path("next.bin"), "next");
        // Cancel once part of the container is on disk: for the long one,
        // once a direct block has landed and more are to come.
        const std::uintmax_t cancelFrom =
            size == kLongFile ? CUncachedWriter::kUncachedFrom : 65536;
        // Stays 0 if the hook never saw enough data on disk, which the check after the run turns
        // into a failure instead of letting an uncancelled run pass unnoticed.
        std::uintmax_t cancelledAt = 0;
        // The operation asks this repeatedly while it works. Measuring the partial output there
        // ties the cancel to progress on disk rather than to a count of questions, which could
        // shift with the block size.
        ui.onCancelQuestion = [&](std::size_t /*question*/) {
            const std::uintmax_t written = largestPartialOutput(m_dir.path());
            // The test of the flag keeps the size at the first cancel; a later question would
            // otherwise overwrite it.
            if (written > cancelFrom && !ui.cancel) {
                ui.cancel = true;
                cancelledAt = written;
            }
        };

        EXPECT_EQ(RunEncryptCommand(ui, nullptr, m_protected, false, m_dir.path().string(),
                                    {path("big.bin"), path("next.bin")}, m_password),
                  CommandOutcome::Aborted);

        EXPECT_EQ(readFile(path("big.bin")), content);
        EXPECT_FALSE(fs::exists(path("big.bin.zlenc")));
        EXPECT_EQ(readFile(path("next.bin")), "next");
        EXPECT_FALSE(fs::exists(path("next.bin.zlenc")));
        // Covers the temporary name too, which the two checks for ".zlenc" files would not notice.
        EXPECT_EQ(test::treeOf(m_dir.path()), (std::vector<std::string>{"big.bin", "next.bin"}));
        EXPECT_TRUE(ui.messageBoxes().empty());
        EXPECT_GT(cancelledAt, 0U);
        // The container is written uncompressed, so a partial output shorter than the content
        // cannot have been complete.
        EXPECT_LT(cancelledAt, size) << "cancelled while the container was being written";
    }
}

// The long part of a large container goes to the device past the page cache,
// and the verify reads it back from there: neither brings it into the cache.
TEST_F(EncryptCommand, WritesALongContainerPastThePageCacheAndVerifiesItFromTheDevice)
{
    // On a file system where direct writes still go through the cache, the page count below would
    // say nothing about the writer.
    if (!test::directWritesPassTheCache(m_dir.path())) {
        GTEST_SKIP() << "no direct writes past the page cache on this file system";
    }
    const std::string content = patternBytes(kLongFile);
    writeFile(path("long.bin"), content);

    ASSERT_EQ(encrypt({path("long.bin")}), CommandOutcome::Completed);

    EXPECT_FALSE(fs::exists(path("long.bin")));
    // Has to come before the container is read back, because that read may itself bring pages into
    // the cache. The range holds the four blocks after kUncachedFrom; the beginning of the file
    // and the tail of 4097 bytes are left out.
    EXPECT_EQ(test::cachedPages(path("long.bin.zlenc"), CUncachedWriter::kUncachedFrom,
                                CUncachedWriter::kUncachedFrom + 4 * CUncachedWriter::kBlockSize),
              0U);
    EXPECT_EQ(onlyItemOf(path("long.bin.zlenc")).data, content);
    EXPECT_TRUE(m_ui.messageBoxes().empty());
}

// An interrupted comparison proves nothing: the copy goes, the source stays.
TEST_F(EncryptCommand, TreatsCancelDuringTheComparisonAsAFailedVerification)
{
    const std::string content = patternBytes(300000);
    writeFile(path("big.bin"), content);
    // Setting the flag when the status text appears lets the writing finish undisturbed, so the
    // cancel meets the comparison.
    m_ui.onStatusText = [&](std::string_view text) {
        if (text.starts_with("Verifying")) {
            m_ui.cancel = true;
        }
    };
    m_ui.answer(MessageAnswer::Ok);

    // Both things are reported: the box says the verification failed, and the outcome says the run
    // was cancelled rather than that an item was skipped.
    EXPECT_EQ(encrypt({path("big.bin")}), CommandOutcome::Aborted);

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].text, verificationText(path("big.bin.zlenc")));
    EXPECT_EQ(readFile(path("big.bin")), content);
    EXPECT_FALSE(fs::exists(path("big.bin.zlenc")));
}

// When the wipe fails, the verified copy already exists. Ignore leaves it next to the source and
// lets the run go on to the next file.
TEST_F(EncryptCommand, KeepsBothFilesWhenTheUserIgnoresAFailedWipe)
{
    writeFile(path("a.txt"), "alpha");
    writeFile(path("b.txt"), "beta");
    // An immutable file can be read but neither written nor deleted.
    test::CImmutableFile immutable(m_dir / "a.txt");
    // Without the flag the wipe would succeed, no box would appear, and the expectations below
    // would not apply.
    if (!immutable.isSet()) {
        GTEST_SKIP() << "the file system does not take the immutable flag";
    }
    m_ui.answer(MessageAnswer::Ignore);

    EXPECT_EQ(encrypt({path("a.txt"), path("b.txt")}), CommandOutcome::SomeSkipped);

    // One box for two files: the failed wipe of a.txt is asked about once, and b.txt passes
    // without a question.
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    expectBox(boxes[0],
              "Error deleting the file " + path("a.txt") +
                  ".\n\nPlease make sure that the file is not used by another application.",
              "Delete Error", MessageButtons::AbortRetryIgnore, MessageIcon::Error);
    EXPECT_EQ(readFile(path("a.txt")), "alpha");
    EXPECT_EQ(onlyItemOf(path("a.txt.zlenc")).data, "alpha");
    EXPECT_FALSE(fs::exists(path("b.txt")));
}

// With few descriptors a run makes many small batches, and each one's outputs
// are put in place and its sources wiped while the next batch is written. A
// source whose wipe fails there is taken up with its box afterwards; every
// other file ends encrypted and gone, each said once and in order.
TEST_F(EncryptCommand, EncryptsBatchAfterBatchWhileTheOneBeforeIsFinished)
{
    // Thirty files go into each of the folders f0, f1 and f2. The numbers in the names run from
    // 100 to 189, the same width throughout, so sorting by name and counting upwards give the same
    // order.
    constexpr int kFiles = 90;
    std::vector<std::string> names;
    for (int n = 0; n < kFiles; ++n) {
        const std::string folder = "f" + std::to_string(n / 30);
        fs::create_directories(m_dir / folder);
        names.push_back(folder + "/n" + std::to_string(100 + n) + ".txt");
        writeFile(m_dir / names.back(), "data " + std::to_string(n));
    }
    // This is "f1/n145.txt", in the middle of the second folder, so files come before it and after
    // it.
    const std::string stuck = names[45];
    test::CImmutableFile immutable(m_dir / stuck);
    // Queued even if the flag could not be set. The answer then goes unused, and the expectations
    // below follow isSet(), so the batch part of the test still runs without a skip.
    m_ui.answer(MessageAnswer::Ignore);

    struct rlimit saved
    {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit lowered = saved;
    // Lowers the soft limit alone, and never raises one that is already below 256. The hard limit
    // stays as it was, which is what allows an unprivileged process to go back to the saved value
    // afterwards.
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The outcome is stored and the limit restored before anything is checked, so that reading
    // ninety containers and the tests that follow do not run under the lowered limit.
    const CommandOutcome outcome = encrypt({path("f0"), path("f1"), path("f2")});
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(outcome, immutable.isSet() ? CommandOutcome::SomeSkipped : CommandOutcome::Completed);
    EXPECT_EQ(m_ui.messageBoxes().size(), immutable.isSet() ? 1U : 0U);
    // Filters out the other status texts, because writing and finishing overlap between batches.
    // The deletion texts on their own must follow the order of the files.
    std::vector<std::string> deleted;
    for (const std::string& text : m_ui.statusTexts()) {
        if (text.starts_with("Deleting unencrypted version of file '")) {
            deleted.push_back(text);
        }
    }
    std::vector<std::string> expected;
    for (int n = 0; n < kFiles; ++n) {
        const std::string& name = names[static_cast<std::size_t>(n)];
        SCOPED_TRACE(name);
        EXPECT_EQ(onlyItemOf(path(name) + ".zlenc").data, "data " + std::to_string(n));
        // The stuck file is expected in the list as well: its deletion is announced, once and in
        // its place, even if the wipe then fails.
        expected.push_back("Deleting unencrypted version of file '" +
                           fs::path(name).filename().string() + "'...");
        // True for the stuck file alone, and for that one just when the flag was taken.
        EXPECT_EQ(fs::exists(path(name)), name == stuck && immutable.isSet());
    }
    EXPECT_EQ(deleted, expected);
    for (const std::string& entry : test::treeOf(m_dir.path())) {
        EXPECT_EQ(entry.find(kTemporaryOutputPrefix), std::string::npos) << entry;
    }
}

// An item whose name cannot be stored, or cannot take the ".zlenc" ending,
// is refused with the reason; the run goes on with the next item.
TEST_F(EncryptCommand, RefusesAnItemItCannotNameAndGoesOn)
{
    // `name` is the name on disk, `key` identifies the message without depending on its wording.
    struct Case
    {
        std::string name;
        std::string key;
        std::string text; // the whole text, where the case pins it
    };
    // The names are valid on Linux, so the files can be created; it is the container or the ending
    // that cannot take them. A file name may have 255 bytes and the ending adds 6: 250 + 6 is 256
    // and refused, while the 249 tried at the end gives exactly 255. The 251 letters plus ".txt"
    // fill the 255 by themselves. An empty text means that the wording is not pinned.
    const std::vector<Case> cases = {
        {"back\\slash.txt", "zelt.unstorableName.text",
         "The name of '" + path("back\\slash.txt") +
             "' contains a backslash (\\), which an encrypted file cannot store. It will be "
             "left unencrypted."},
        {"c:notes.txt", "zelt.unsafeItemName.text", {}},
        {"C:", "zelt.unsafeItemName.text", {}},
        {std::string(250, 'n'), "zelt.nameTooLong.text",
         "The name of '" + path(std::string(250, 'n')) +
             "' is too long to add the ending '.zlenc'. It will be left unencrypted."},
        {std::string(251, 'o') + ".txt", "zelt.nameTooLong.text", {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        CHookedUi ui;
        writeFile(path(testCase.name), "kept");
        writeFile(path("plain.txt"), "plain");
        ui.answer(MessageAnswer::Ok);

        EXPECT_EQ(RunEncryptCommand(ui, nullptr, m_protected, false, m_dir.path().string(),
                                    {path(testCase.name), path("plain.txt")}, m_password),
                  CommandOutcome::SomeSkipped);

        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].key, testCase.key);
        // Checked for the unpinned cases too: whatever the wording, the user must learn which file
        // was refused.
        EXPECT_NE(boxes[0].text.find(path(testCase.name)), std::string::npos);
        if (!testCase.text.empty()) {
            expectBox(boxes[0], testCase.text, "Error", MessageButtons::Ok, MessageIcon::Error);
        }
        EXPECT_EQ(readFile(path(testCase.name)), "kept");
        // Shows that the refused item got no output, under a temporary name or otherwise, and that
        // the ordinary file after it was replaced.
        EXPECT_EQ(test::treeOf(m_dir.path()),
                  (std::vector<std::string>{testCase.name, "plain.txt.zlenc"}));
        EXPECT_EQ(onlyItemOf(path("plain.txt.zlenc")).data, "plain");
        // Both go, because the next case compares the whole folder again.
        fs::remove(path(testCase.name));
        fs::remove(path("plain.txt.zlenc"));
    }
    // The longest name that still takes the ending.
    const std::string longest(249, 'l');
    writeFile(path(longest), "longest");
    EXPECT_EQ(encrypt({path(longest)}), CommandOutcome::Completed);
    EXPECT_EQ(onlyItemOf(path(longest + ".zlenc")).data, "longest");
}

// A file the user agreed to overwrite stays as it was until its replacement is
// complete and verified; nothing partial is left beside it.
TEST_F(EncryptCommand, KeepsTheFileItWasToReplaceWhenTheNewOneFails)
{
    // `fail` prepares the interface, by hooks and further answers, so that the coming run breaks
    // off; it does not run anything itself.
    struct Case
    {
        const char* name;
        std::function<void(CHookedUi& ui, const std::string& source)> fail;
        CommandOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"cancelled while writing",
         [&](CHookedUi& ui, const std::string& /*source*/) {
             ui.onCancelQuestion = [&](std::size_t /*question*/) {
                 // The content has 300000 bytes, a little over four and a half blocks, so at this
                 // size part of the new container is on disk while more is still to come.
                 if (largestPartialOutput(m_dir.path()) > 65536) {
                     ui.cancel = true;
                 }
             };
         },
         CommandOutcome::Aborted},
        {"verification failed",
         [](CHookedUi& ui, const std::string& source) {
             // The hook lives on in `ui` after this lambda has returned, so it holds its own copy
             // of the path.
             ui.onStatusText = [source](std::string_view text) {
                 if (text.starts_with("Verifying")) {
                     writeFile(source, "changed");
                 }
             };
             ui.answer(MessageAnswer::Ok);
         },
         CommandOutcome::SomeSkipped},
    };
    const std::string content = patternBytes(300000);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const std::string source = path(testCase.name);
        writeFile(source, content);
        // A real container with the test password, so that the check after the run can open it and
        // see that it still holds the old item.
        test::writeRawContainer(source + ".zlenc", {{.name = "older", .data = "older"}}, "secret");
        CHookedUi ui;
        // Queued before `fail` adds its own answer: the overwrite question comes first and takes
        // the Yes, then the box about the failed verification takes the Ok.
        ui.answer(MessageAnswer::Yes);
        testCase.fail(ui, source);

        EXPECT_EQ(RunEncryptCommand(ui, nullptr, m_protected, false, m_dir.path().string(),
                                    {source}, m_password),
                  testCase.outcome);

        EXPECT_EQ(onlyItemOf(source + ".zlenc").data, "older");
        EXPECT_TRUE(fs::exists(source));
        // Exactly the source and the old encrypted file may be left; a temporary output would show
        // up as a third entry.
        EXPECT_EQ(test::treeOf(m_dir.path()),
                  (std::vector<std::string>{testCase.name, std::string(testCase.name) + ".zlenc"}));
        fs::remove(source);
        fs::remove(source + ".zlenc");
    }
}

// The copy is compared with the file the run holds and will wipe. Another
// file put at the source's name meanwhile is neither what was encrypted nor
// what may be wiped: it stays as it is.
TEST_F(EncryptCommand, LeavesAFileRenamedOverTheSourceWhileVerifying)
{
    const std::string source = path("a.bin");
    const std::string content = patternBytes(20000);
    writeFile(source, content);
    // Whatever box follows (a refused wipe) is answered Ignore, or Ok.
    test::CDecidingUi ui(MessageAnswer::Ignore);
    ui.onStatusText = [&](std::string_view text) {
        if (text.starts_with("Verifying") && !fs::exists(path("other"))) {
            // Renaming swaps the directory entry in one step. The file the run has open lives on
            // without this name, and the path now leads to a different file, which a wipe that
            // went by the name would destroy.
            writeFile(path("other"), "another file");
            fs::rename(path("other"), source);
        }
    };

    // The outcome is not checked, because the run may either keep or drop the copy here. What
    // counts is that the new file at the source's name is untouched.
    RunEncryptCommand(ui, nullptr, m_protected, false, m_dir.path().string(), {source}, m_password);

    EXPECT_EQ(readFile(source), "another file");
    // If the copy was kept it must hold what was read at the start, not the file that took over
    // the name.
    if (fs::exists(source + ".zlenc")) {
        EXPECT_EQ(onlyItemOf(source + ".zlenc").data, content);
    }
}

TEST_F(EncryptCommand, GivesTheEncryptedCopyTheSourcesPermissionsNeverWider)
{
    // Under the common umask of 022 a new file would get 0644, which is none of these, so a mode
    // that was not carried over shows up. The last one lets others read but not the group, which a
    // umask would hardly produce by chance.
    for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0604)}) {
        // The trace prints the mode in decimal: 0600 appears as 384.
        SCOPED_TRACE(static_cast<int>(mode));
        writeFile(path("a.txt"), "alpha");
        fs::permissions(path("a.txt"), mode);

        ASSERT_EQ(encrypt({path("a.txt")}), CommandOutcome::Completed);

        EXPECT_EQ(fs::status(path("a.txt.zlenc")).permissions(), mode);
        // Frees the output name for the next mode, since no answer to an overwrite question is
        // queued.
        fs::remove(path("a.txt.zlenc"));
    }
}

// A kill leaves its temporary output behind; the next run in that folder
// removes it, but never one a live run is still writing.
TEST_F(EncryptCommand, CleansUpTemporaryOutputsLeftByAKilledRunButNotLiveOnes)
{
    // Made to look like outputs of earlier runs by the prefix alone. The two files differ in just
    // one respect: the second is held open below.
    const std::string leftover = path(std::string(kTemporaryOutputPrefix) + "DEAD");
    const std::string live = path(std::string(kTemporaryOutputPrefix) + "BEEF");
    writeFile(leftover, "partial");
    writeFile(live, "being written");
    std::error_code error;
    // Stands in for a live run. The handle has to stay open until the command has returned, since
    // the open file that refuses sharing is what sets the live output apart from the leftover.
    const CFile held =
        CFile::open(live, FileAccess::ReadWrite, kShareNone, FileCreation::OpenExisting, error);
    ASSERT_TRUE(held.isOpen());
    writeFile(path("a.txt"), "alpha");

    EXPECT_EQ(encrypt({path("a.txt")}), CommandOutcome::Completed);

    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_EQ(readFile(live), "being written");
    EXPECT_EQ(onlyItemOf(path("a.txt.zlenc")).data, "alpha");
}

// Another run holds the source from reading it to wiping it.
TEST_F(EncryptCommand, LeavesASourceAnotherRunHoldsAndReportsItInUse)
{
    writeFile(path("a.txt"), "alpha");
    writeFile(path("b.txt"), "beta");
    std::error_code error;
    // Opened in the same process, but with sharing refused, as another run would hold its source.
    // The handle stays open to the end of the test.
    const CFile otherRun =
        CFile::open(path("a.txt"), FileAccess::Read, kShareNone, FileCreation::OpenExisting, error);
    ASSERT_TRUE(otherRun.isOpen());
    m_ui.answer(MessageAnswer::Ok);

    // A held source counts as skipped and does not stop the run: b.txt after it is still
    // encrypted.
    EXPECT_EQ(encrypt({path("a.txt"), path("b.txt")}), CommandOutcome::SomeSkipped);

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    expectBox(boxes[0],
              "The file '" + path("a.txt") +
                  "' is being encrypted or wiped by another run of this program. It will be left "
                  "as it is.",
              "Error", MessageButtons::Ok, MessageIcon::Error);
    EXPECT_EQ(readFile(path("a.txt")), "alpha");
    // The refusal comes without leaving a copy, so there is nothing that could be taken for a
    // finished result.
    EXPECT_FALSE(fs::exists(path("a.txt.zlenc")));
    EXPECT_EQ(onlyItemOf(path("b.txt.zlenc")).data, "beta");
}

// Wiping a file with other names would zero the data under those names. Two
// of its names in one selection are one file, refused once.
TEST_F(EncryptCommand, RefusesAFileWithOtherNamesAndLeavesEveryNameWhole)
{
    // The second name lies either outside the selection, where the run can know of it just from
    // the link count, or inside it, where the same file comes up twice.
    struct Case
    {
        const char* otherName;
        bool selected; // the other name is in the selection too
    };
    for (const Case& testCase : {Case{"other/b", false}, Case{"sel/c", true}}) {
        SCOPED_TRACE(testCase.otherName);
        CHookedUi ui;
        fs::create_directories(m_dir / "sel");
        fs::create_directories(m_dir / "other");
        writeFile(m_dir / "sel/a", "shared");
        fs::create_hard_link(m_dir / "sel/a", m_dir / testCase.otherName);
        std::vector<std::string> items = {path("sel/a")};
        if (testCase.selected) {
            items.push_back(path(testCase.otherName));
        }
        // One answer for both cases. A second box for "sel/c" would find no answer queued and
        // would break the count below.
        ui.answer(MessageAnswer::Ok);

        EXPECT_EQ(RunEncryptCommand(ui, nullptr, m_protected, false, m_dir.path().string(), items,
                                    m_password),
                  CommandOutcome::SomeSkipped);

        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].key, "zelt.hardLinked.text");
        // The text quotes "sel/a" in both cases, the name that comes first in the selection.
        EXPECT_EQ(boxes[0].text, "The file '" + path("sel/a") +
                                     "' has other names (hard links). Wiping it would destroy "
                                     "the data under those names too. It will be left "
                                     "unencrypted.");
        // Both names lead to the same data, so a wipe through either would show in both reads.
        EXPECT_EQ(readFile(m_dir / "sel/a"), "shared");
        EXPECT_EQ(readFile(m_dir / testCase.otherName), "shared");
        EXPECT_FALSE(fs::exists(m_dir / "sel/a.zlenc"));
        // The cases share "sel/a", and creating a link fails if its name is already there.
        fs::remove_all(m_dir / "sel");
        fs::remove_all(m_dir / "other");
    }
}

// When validation drops the sole item, two boxes follow one another, the second saying that
// nothing is left. The command then ends as Aborted without touching the file.
TEST_F(EncryptCommand, RunsNothingWhenTheSelectionHoldsNothingToEncrypt)
{
    writeFile(path("done.zlenc"), "ZELTFENC and more");
    // The text is no readable container, yet name and beginning are enough for the item to be
    // dropped.
    m_ui.answer(MessageAnswer::Ok).answer(MessageAnswer::Ok);

    EXPECT_EQ(encrypt({path("done.zlenc")}), CommandOutcome::Aborted);

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2U);
    EXPECT_EQ(boxes[1].text, "No valid items have been selected.");
    EXPECT_EQ(readFile(path("done.zlenc")), "ZELTFENC and more");
}

// With one valid item left, a single box appears. Going on encrypts that item, and the dropped one
// still counts towards the outcome.
TEST_F(EncryptCommand, ReportsSkippedItemsWhenTheUserWentOnAfterValidationDroppedSome)
{
    writeFile(path("done.zlenc"), "ZELTFENC and more");
    writeFile(path("a.txt"), "alpha");
    m_ui.answer(MessageAnswer::Ok);

    EXPECT_EQ(encrypt({path("done.zlenc"), path("a.txt")}), CommandOutcome::SomeSkipped);

    EXPECT_EQ(onlyItemOf(path("a.txt.zlenc")).data, "alpha");
}

// ---------------------------------------------------------------------------
// The driver and the writer on their own

class EncryptDriver : public EncryptCommand
{
protected:
    EncryptDriver() : m_status(m_ui.createStatusDialog(nullptr)) {}
    // The context carries a plain pointer to the dialog that m_status owns, so it must not be used
    // beyond the life of the fixture.
    OperationContext context() { return {m_ui, nullptr, m_status.get()}; }

    std::unique_ptr<CStatusDialog> m_status;
};

// Outputs are placed as the base folder, the output folder and flat names say.
TEST_F(EncryptDriver, PlacesAndNamesOutputsByBaseFolderAndOutputFolder)
{
    // Describes where a source lies, how the run is set up, and the two names that result: that of
    // the output file and the one stored inside the container.
    struct Case
    {
        const char* name;
        std::string source;     // below the test folder
        std::string baseFolder; // below the test folder; empty: none
        bool flatNames;
        std::string outputName; // below "out"
        std::string storedName;
    };
    // Below the base, the subfolder goes into both names, stored with a backslash:
    // "base/sub/a.txt" becomes "sub/a.txt.zlenc" holding "sub\\a.txt". Flat names shorten the
    // stored name but not the place of the output. A source that is not below the base, or a run
    // without one, is reduced to its file name in both.
    const std::vector<Case> cases = {
        {"below the base", "base/sub/a.txt", "base", false, "sub/a.txt.zlenc", "sub\\a.txt"},
        {"flat names", "base/sub/b.txt", "base", true, "sub/b.txt.zlenc", "b.txt"},
        {"base with a trailing slash", "base/sub/c.txt", "base/", false, "sub/c.txt.zlenc",
         "sub\\c.txt"},
        {"not below the base", "elsewhere/d.txt", "base", false, "d.txt.zlenc", "d.txt"},
        {"no base", "base/sub/e.txt", "", false, "e.txt.zlenc", "e.txt"},
        // Letter case names another folder on Linux.
        {"base in other letter case", "base/sub/f.txt", "BASE", false, "f.txt.zlenc", "f.txt"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        fs::create_directories(fs::path(path(testCase.source)).parent_path());
        writeFile(path(testCase.source), testCase.name);
        EncryptSettings settings;
        // Left empty on purpose when the case has no base: path("") would name the test folder,
        // and the source does lie below that.
        settings.baseFolder = testCase.baseFolder.empty() ? "" : path(testCase.baseFolder);
        // The test does not create this folder; the run has to make it, along with the subfolders.
        settings.outputFolder = path("out");
        settings.flatNames = testCase.flatNames;
        EncryptProducts products;

        EXPECT_TRUE(
            EncryptItems(context(), {path(testCase.source)}, m_password, settings, &products));

        // The products list an output twice, with its full path here and relative to the output
        // folder in the names below.
        EXPECT_EQ(products.paths, std::vector<std::string>{path("out/" + testCase.outputName)});
        EXPECT_EQ(products.names, std::vector<std::string>{testCase.outputName});
        EXPECT_EQ(products.counts.done, 1U);
        const test::RawItem item = onlyItemOf(path("out/" + testCase.outputName));
        EXPECT_EQ(item.name, testCase.storedName);
        EXPECT_EQ(item.data, testCase.name);
        // Without the wipe, the source stays.
        EXPECT_EQ(readFile(path(testCase.source)), testCase.name);
    }
}

// A run makes each output's temporary file while the one before is written:
// outputs that alternate between folders, an item refused before its output
// is made and the last item leave no temporary file behind, and each output
// lands in its own folder.
TEST_F(EncryptDriver, LeavesNoTemporaryFileMadeAheadAcrossFoldersAndRefusedItems)
{
    fs::create_directories(m_dir / "a");
    fs::create_directories(m_dir / "b");
    fs::create_directories(m_dir / "c");
    // The file made ahead for "a/linked" is not taken by "b/2" (another
    // folder); the one made for "c/linked", the last item, by nobody.
    const std::vector<std::string> sources = {"a/1", "b/1", "a/linked", "b/2",
                                              "a/2", "c/1", "c/linked"};
    // Both are hard-linked below, which makes the run refuse them before they get an output.
    const std::set<std::string> refused = {"a/linked", "c/linked"};
    std::vector<std::string> items;
    for (const std::string& source : sources) {
        writeFile(path(source), source);
        items.push_back(path(source));
        if (refused.contains(source)) {
            // The second name, such as "a/linked elsewhere", is not part of the selection; it
            // exists just to raise the link count.
            fs::create_hard_link(path(source), path(source + " elsewhere"));
            m_ui.answer(MessageAnswer::Ok); // the box refusing the hard-linked file
        }
    }
    EncryptSettings settings;
    settings.wipeSources = true;
    EncryptProducts products;

    // Skipped items do not make the driver return false. They appear in the counts: seven sources,
    // two refused, five done.
    EXPECT_TRUE(EncryptItems(context(), items, m_password, settings, &products));

    EXPECT_EQ(products.counts.done, 5U);
    EXPECT_EQ(products.counts.skipped, 2U);
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        if (refused.contains(source)) {
            EXPECT_EQ(readFile(path(source)), source);
            EXPECT_FALSE(fs::exists(path(source + ".zlenc")));
            continue;
        }
        EXPECT_FALSE(fs::exists(path(source)));
        EXPECT_EQ(onlyItemOf(path(source + ".zlenc")).data, source);
    }
    // Searches the subfolders too, because a temporary file is made in the folder of the output it
    // is meant for.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(kTemporaryOutputPrefix))
            << entry.path();
    }
}

// Two sources of one output name in one run: the second is asked about the
// first one's output, and a No keeps it; no source is wiped whose only copy
// the other output would replace.
TEST_F(EncryptDriver, AsksBeforeASecondSourceOfOneOutputNameReplacesTheFirst)
{
    fs::create_directories(path("a"));
    fs::create_directories(path("b"));
    writeFile(path("a/x.txt"), "first");
    writeFile(path("b/x.txt"), "second");
    EncryptSettings settings;
    settings.outputFolder = path("out");
    // Without a base folder both sources are reduced to "x.txt", so both want "out/x.txt.zlenc".
    settings.flatNames = true;
    settings.wipeSources = true;
    EncryptProducts products;
    // Just one answer, meant for the second source; when the first is written the name is still
    // free.
    m_ui.answer(MessageAnswer::No);

    EXPECT_TRUE(EncryptItems(context(), {path("a/x.txt"), path("b/x.txt")}, m_password, settings,
                             &products));

    EXPECT_EQ(m_ui.messageBoxes().size(), 1U) << "no overwrite question";
    EXPECT_EQ(onlyItemOf(path("out/x.txt.zlenc")).data, "first");
    // The first source may be gone, as its copy is verified and in place. The second has no copy,
    // so it has to keep its content.
    EXPECT_FALSE(fs::exists(path("a/x.txt")));
    EXPECT_EQ(readFile(path("b/x.txt")), "second");
    EXPECT_EQ(products.counts.done, 1U);
    EXPECT_EQ(products.counts.skipped, 1U);
}

// A source that cannot be read ends the whole run with false, in contrast to a refused or declined
// item, which is counted as skipped. The file gone.txt is never created, and later.txt has to stay
// although wiping is on.
TEST_F(EncryptDriver, ReportsASourceThatCannotBeReadAndStops)
{
    writeFile(path("later.txt"), "later");
    EncryptSettings settings;
    settings.wipeSources = true;
    EncryptProducts products;
    m_ui.answer(MessageAnswer::Ok);

    EXPECT_FALSE(EncryptItems(context(), {path("gone.txt"), path("later.txt")}, m_password,
                              settings, &products));

    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 1U);
    // This box names the file without its folder, unlike the other boxes checked here.
    expectBox(boxes[0], "Error reading input file 'gone.txt'.", "Error", MessageButtons::Ok,
              MessageIcon::Error);
    EXPECT_FALSE(fs::exists(path("gone.txt.zlenc")));
    EXPECT_EQ(readFile(path("later.txt")), "later");
    EXPECT_TRUE(products.paths.empty());
}

// An unverified copy never replaces a file the user agreed to overwrite.
TEST_F(EncryptDriver, KeepsAnUnverifiedCopyWhenSourcesAreNotWipedWhereTheNameIsFree)
{
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older encrypted file" : "a free name");
        CHookedUi ui;
        // Declared after `ui`, so that the dialog goes before the interface it was made by.
        const auto status = ui.createStatusDialog(nullptr);
        writeFile(path("a.txt"), "alpha");
        if (older) {
            test::writeRawContainer(path("a.txt.zlenc"), {{.name = "older", .data = "older"}},
                                    "secret");
            // Queued ahead of the Ok below, because the overwrite question comes before the
            // verification.
            ui.answer(MessageAnswer::Yes);
        }
        ui.onStatusText = [&](std::string_view text) {
            if (text.starts_with("Verifying")) {
                writeFile(path("a.txt"), "changed");
            }
        };
        ui.answer(MessageAnswer::Ok);
        EncryptProducts products;

        // With default settings nothing is wiped, so a copy that failed the comparison puts no
        // data at risk and may stay if its name was free. It is nevertheless counted as skipped
        // and not listed among the products.
        EXPECT_TRUE(
            EncryptItems({ui, nullptr, status.get()}, {path("a.txt")}, m_password, {}, &products));

        // The overwrite question and the failed verification, or the latter alone when the name
        // was free.
        EXPECT_EQ(ui.messageBoxes().size(), older ? 2U : 1U);
        EXPECT_TRUE(products.paths.empty());
        EXPECT_EQ(products.counts.skipped, 1U);
        // In the free case the copy holds "alpha", as read before the hook changed the source to
        // "changed".
        EXPECT_EQ(onlyItemOf(path("a.txt.zlenc")).data, older ? "older" : "alpha");
        EXPECT_EQ(test::treeOf(m_dir.path()), (std::vector<std::string>{"a.txt", "a.txt.zlenc"}));
        // The round after this one decides by itself whether the output name is taken, so it has
        // to start out free.
        fs::remove(path("a.txt.zlenc"));
    }
}

// The container is added behind the bytes of an existing file, followed by eight bytes that tell
// its length. With the 18 bytes of the host, the file is 18 + length + 8 bytes long.
TEST_F(EncryptDriver, AppendsAnEmbeddedContainerThatReadsBackFromItsRegion)
{
    const std::string host = "host program bytes";
    writeFile(path("host.exe"), host);
    fs::create_directories(m_dir / "tree/sub");
    writeFile(m_dir / "tree/sub/a.txt", "alpha");
    std::int64_t total = 0;

    // The items are given relative to the folder "tree", the folder "sub" before the file inside
    // it, and are stored in that order.
    ASSERT_EQ(WriteEncryptedFile(context(), true, path("host.exe"), path("tree"),
                                 {"sub", "sub/a.txt"}, m_password, &total, true),
              StepResult::Done);

    // Just the content of files counts: the five bytes of "alpha", nothing for the folder.
    EXPECT_EQ(total, 5);
    const std::string bytes = readFile(path("host.exe"));
    // Has to stop the test if it fails, because the reads below index back from the end of the
    // file.
    ASSERT_GT(bytes.size(), host.size() + 16);
    EXPECT_EQ(bytes.substr(0, host.size()), host);
    std::uint64_t count = 0;
    // Reads the length with the lowest byte first in the file, so the loop starts at the last byte
    // and shifts upwards. Ending bytes 2C 01 followed by six zeros would give 0x012C, which is
    // 300.
    for (int i = 7; i >= 0; --i) {
        count = (count << 8) | static_cast<std::uint8_t>(bytes[bytes.size() - 8 + i]);
    }
    // The length covers the container alone, neither the host before it nor the eight bytes that
    // hold it.
    EXPECT_EQ(count, bytes.size() - 8 - host.size());
    const auto offset = static_cast<std::int64_t>(host.size());
    const auto length = static_cast<std::int64_t>(count);
    // Verifying needs the region, since the file as a whole starts with the host. The offset is
    // the host's length, 18.
    EXPECT_EQ(VerifyEncryptedFile(context(), path("host.exe"), path("tree"), m_password, total,
                                  offset, length),
              StepResult::Done);
    const auto items = readRawContainer(path("host.exe"), "secret", offset, length);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2U);
    EXPECT_EQ((*items)[0].type, korarc::kItemTypeFolder);
    EXPECT_EQ((*items)[0].name, "sub");
    EXPECT_EQ((*items)[1].name, "sub\\a.txt");
    EXPECT_EQ((*items)[1].data, "alpha");
}

// The host of an embedded container is replaced only by a complete copy.
TEST_F(EncryptDriver, LeavesTheHostAsItWasWhenAnEmbeddedWriteIsCancelled)
{
    writeFile(path("host.exe"), "host program bytes");
    // Set so that the end of the test can tell whether the copy that replaces the host still has
    // the host's mode, the execute bits included.
    fs::permissions(path("host.exe"), fs::perms(0750));
    writeFile(path("a.txt"), "alpha");
    // Set before the call, so the write is broken off at the first moment it asks.
    m_ui.cancel = true;

    EXPECT_EQ(WriteEncryptedFile(context(), false, path("host.exe"), m_dir.path(), {"a.txt"},
                                 m_password, nullptr, true),
              StepResult::Aborted);

    // The host's bytes and the tree are both checked: nothing was appended, and no half-made copy
    // lies beside it.
    EXPECT_EQ(readFile(path("host.exe")), "host program bytes");
    EXPECT_EQ(test::treeOf(m_dir.path()), (std::vector<std::string>{"a.txt", "host.exe"}));

    // A cancelled status dialog stays cancelled: the complete run gets its own.
    CHookedUi ui;
    const auto status = ui.createStatusDialog(nullptr);
    EXPECT_EQ(WriteEncryptedFile({ui, nullptr, status.get()}, false, path("host.exe"), m_dir.path(),
                                 {"a.txt"}, m_password, nullptr, true),
              StepResult::Done);
    EXPECT_EQ(fs::status(path("host.exe")).permissions(), fs::perms(0750));
}

// Both a file of the wrong form and one that opens with another password must end as a failed
// verification with its box, not as an exception or a read error.
TEST_F(EncryptDriver, FailsVerificationOfAFileThatIsNotAContainerOrHasAnotherPassword)
{
    writeFile(path("a.txt"), "alpha");
    writeFile(path("plain.zlenc"), "not a container");
    // A sound container with the same content, so the password is what sets it apart.
    test::writeRawContainer(path("other.zlenc"), {{.name = "a.txt", .data = "alpha"}}, "other");

    for (const char* name : {"plain.zlenc", "other.zlenc"}) {
        SCOPED_TRACE(name);
        CHookedUi ui;
        ui.answer(MessageAnswer::Ok);
        const auto status = ui.createStatusDialog(nullptr);
        // The 5 is the length of "alpha", so the expected size agrees with the content of the
        // second container.
        EXPECT_EQ(VerifyEncryptedFile({ui, nullptr, status.get()}, path(name), m_dir.path(),
                                      m_password, 5),
                  StepResult::Skipped);
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].text, verificationText(path(name)));
    }
}

// ---------------------------------------------------------------------------
// Nothing is lost

// Runs the encrypt command on `source` in a child process that is killed at
// its n-th Cancel question (`question`), or after `delay`, or not at all.
// True when the child ran to its end.
bool encryptAndKill(const std::string& folder, const std::string& source,
                    std::optional<std::size_t> question,
                    std::optional<std::chrono::microseconds> delay)
{
    // The interface is made by runAndKill and handed in, so the hooks that end the child at the
    // wanted question are already in its care. No answer is queued, since the callers use a fresh
    // folder where the output name is free.
    return test::runAndKill(
        [&](CHookedUi& ui) {
            const CProtectedItemList none;
            RunEncryptCommand(ui, nullptr, none, false, folder, {source}, passwordOf("secret"));
        },
        question, delay);
}

// The source file as it was, or an encrypted file holding it.
void expectSourceOrVerifiedCopy(const std::string& source, const std::string& content)
{
    // Existence is tested first, because the source is rightly gone after a complete run. A source
    // caught halfway through its wipe has other bytes and does not count as intact.
    const bool sourceIntact = fs::exists(source) && readFile(source) == content;
    bool copyComplete = false;
    try {
        // A container cut short can make the library throw. That counts as no copy, which is
        // acceptable as long as the source is intact.
        const auto items = readRawContainer(source + ".zlenc", "secret");
        copyComplete = items && items->size() == 1 && items->front().data == content;
    } catch (const korarc::CError&) {
        copyComplete = false;
    }
    // Either one is enough. The case to rule out is a damaged or missing source together with an
    // incomplete copy.
    EXPECT_TRUE(sourceIntact || copyComplete);
}

TEST_F(EncryptCommand, LeavesTheSourceOrAVerifiedCopyWhereverTheProcessIsKilled)
{
    // 1048576 bytes, sixteen blocks of 65536, so that a run has many points at which it can be
    // interrupted.
    const std::string content = patternBytes(1 << 20);
    // A new folder for each attempt, so that what one killed child leaves behind cannot influence
    // the next.
    const auto fresh = [&](const std::string& name) {
        std::string folder = path(name);
        fs::create_directories(folder);
        writeFile(folder + "/data.bin", content);
        return folder;
    };

    // At every point where the operation asks whether to go on.
    std::size_t question = 1;
    // Raises the number by one per child until a child ends before reaching it, so the sweep finds
    // the number of questions by itself. The finished run is checked too, as the break comes after
    // the check.
    for (;; ++question) {
        SCOPED_TRACE(testing::Message() << "killed at question " << question);
        const std::string folder = fresh("q" + std::to_string(question));
        const bool finished = encryptAndKill(folder, folder + "/data.bin", question, std::nullopt);
        expectSourceOrVerifiedCopy(folder + "/data.bin", content);
        fs::remove_all(folder);
        if (finished) {
            break;
        }
    }
    // Makes sure the sweep did not end too early: finishing first at question 11 means that
    // children were killed at ten questions before it.
    EXPECT_GT(question, 10U);

    // And at moments spread over a whole run, the wipe of the source included.
    const auto started = std::chrono::steady_clock::now();
    {
        const std::string folder = fresh("timed");
        // Measures an undisturbed run, which has to finish for the delays to make sense. The time
        // includes making and removing the folder, so the last delays may fall after the child's
        // end.
        ASSERT_TRUE(encryptAndKill(folder, folder + "/data.bin", std::nullopt, std::nullopt));
        fs::remove_all(folder);
    }
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    for (int step = 0; step <= 24; ++step) {
        // Divides the measured time into 24 parts: with 48 ms the kills come at 0, 2, 4 and so on
        // up to 48 ms.
        const auto delay = whole * step / 24;
        SCOPED_TRACE(testing::Message() << "killed after " << delay.count() << " us");
        const std::string folder = fresh("t" + std::to_string(step));
        // The result is ignored, since with a delay either end is fine and the check holds for
        // both.
        encryptAndKill(folder, folder + "/data.bin", std::nullopt, delay);
        expectSourceOrVerifiedCopy(folder + "/data.bin", content);
        fs::remove_all(folder);
    }
}

// The encrypted file at `encrypted` as it was before the run (holding
// "older"), or a complete one holding `content`: never neither.
void expectOldOrNewEncryptedFile(const std::string& encrypted, const std::string& content)
{
    std::optional<std::vector<test::RawItem>> items;
    try {
        // An unreadable container is turned into an empty value, so that it fails the check below
        // with a clear message instead of ending the test by an exception.
        items = readRawContainer(encrypted, "secret");
    } catch (const korarc::CError&) {
        items.reset();
    }
    // Leaves this helper on failure, before the first item is used; the calling test goes on.
    ASSERT_TRUE(items && items->size() == 1) << encrypted << " is neither the old nor a new file";
    const test::RawItem& item = items->front();
    EXPECT_TRUE((item.name == "older" && item.data == "older") || item.data == content);
}

// The same sweep as above when the run overwrites an existing encrypted file.
TEST_F(EncryptCommand, LeavesTheOldOrTheNewEncryptedFileWhereverAnOverwritingRunIsKilled)
{
    const std::string content = patternBytes(1 << 20);
    // Like the one in the sweep before, but with an encrypted file already in place, so that the
    // run has to ask and then replace it.
    const auto fresh = [&](const std::string& name) {
        std::string folder = path(name);
        fs::create_directories(folder);
        writeFile(folder + "/data.bin", content);
        test::writeRawContainer(folder + "/data.bin.zlenc", {{.name = "older", .data = "older"}},
                                "secret");
        return folder;
    };
    // The Yes is queued inside the child, because its interface does not exist before that.
    const auto overwriteAndKill = [](const std::string& folder, std::optional<std::size_t> question,
                                     std::optional<std::chrono::microseconds> delay) {
        return test::runAndKill(
            [&](CHookedUi& ui) {
                ui.answer(MessageAnswer::Yes);
                const CProtectedItemList none;
                RunEncryptCommand(ui, nullptr, none, false, folder, {folder + "/data.bin"},
                                  passwordOf("secret"));
            },
            question, delay);
    };
    // Two separate promises: the content of the source is held somewhere complete, and the
    // encrypted name is readable at whatever moment the run died. With a half-wiped source the
    // first check passes solely if the name already holds the new container.
    const auto check = [&](const std::string& folder) {
        expectSourceOrVerifiedCopy(folder + "/data.bin", content);
        expectOldOrNewEncryptedFile(folder + "/data.bin.zlenc", content);
    };

    std::size_t question = 1;
    // Tries the questions 1, 3, 5 and so on, which halves the number of children and still ends
    // once one of them finishes.
    for (;; question += 2) {
        SCOPED_TRACE(testing::Message() << "killed at question " << question);
        const std::string folder = fresh("q" + std::to_string(question));
        const bool finished = overwriteAndKill(folder, question, std::nullopt);
        check(folder);
        fs::remove_all(folder);
        if (finished) {
            break;
        }
    }

    const auto started = std::chrono::steady_clock::now();
    {
        const std::string folder = fresh("timed");
        ASSERT_TRUE(overwriteAndKill(folder, std::nullopt, std::nullopt));
        fs::remove_all(folder);
    }
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    for (int step = 0; step <= 12; ++step) {
        // Thirteen moments from 0 to the whole measured time; with 48 ms they lie 4 ms apart.
        const auto delay = whole * step / 12;
        SCOPED_TRACE(testing::Message() << "killed after " << delay.count() << " us");
        const std::string folder = fresh("t" + std::to_string(step));
        overwriteAndKill(folder, std::nullopt, delay);
        check(folder);
        // The next run in the folder leaves no temporary name behind.
        if (fs::exists(folder + "/data.bin")) {
            CHookedUi ui;
            // The encrypted name is taken, by the old file or the new one, so this run asks as
            // well.
            ui.answer(MessageAnswer::Yes);
            RunEncryptCommand(ui, nullptr, m_protected, false, folder, {folder + "/data.bin"},
                              m_password);
            // One entry left means that the killed run's temporary output was cleared away and
            // that this run finished with its source.
            EXPECT_EQ(test::treeOf(folder), std::vector<std::string>{"data.bin.zlenc"});
        }
        fs::remove_all(folder);
    }
}

// Two runs that overwrite the encrypted file of the same source, the second
// started at moments spread over the first.
TEST_F(EncryptCommand, LeavesTheSourceOrAVerifiedCopyWhenTwoRunsEncryptItAtOnce)
{
    const std::string content = patternBytes(1 << 20);
    // Starts the command in a child and returns its id at once, so the caller can start a second
    // one while the first is at work. The child leaves by _exit, which skips the destructors and
    // the test framework's ending; otherwise it would go on as a second copy of the test program
    // and could remove the folder that the parent still uses.
    const auto startRun = [](const std::string& folder) {
        const pid_t child = ::fork();
        if (child == 0) {
            CDecidingUi ui(MessageAnswer::Ignore); // agrees to everything
            const CProtectedItemList none;
            RunEncryptCommand(ui, nullptr, none, false, folder, {folder + "/data.bin"},
                              passwordOf("secret"));
            ::_exit(0);
        }
        return child;
    };
    const auto fresh = [&](const std::string& name) {
        std::string folder = path(name);
        fs::create_directories(folder);
        writeFile(folder + "/data.bin", content);
        return folder;
    };

    // Times one run on its own, waiting for it to end, as the measure for spacing the second
    // start.
    const auto started = std::chrono::steady_clock::now();
    {
        const std::string folder = fresh("timed");
        int status = 0;
        ::waitpid(startRun(folder), &status, 0);
        fs::remove_all(folder);
    }
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    for (int step = 0; step <= 12; ++step) {
        // The second run starts together with the first at step 0 and about when the first should
        // be finished at step 12.
        const auto delay = whole * step / 12;
        SCOPED_TRACE(testing::Message() << "second run after " << delay.count() << " us");
        const std::string folder = fresh("t" + std::to_string(step));
        const pid_t first = startRun(folder);
        std::this_thread::sleep_for(delay);
        const pid_t second = startRun(folder);
        // Both children have to be waited for before looking, as the folder may change until the
        // later one has ended.
        int status = 0;
        ::waitpid(first, &status, 0);
        ::waitpid(second, &status, 0);
        // Holds no matter which run got the source. At late starts the second may find no source
        // at all, and the first one's copy must then be there.
        expectSourceOrVerifiedCopy(folder + "/data.bin", content);
        // Neither run may leave a temporary output, the one that came second and had to give way
        // included.
        for (const std::string& name : test::treeOf(folder)) {
            EXPECT_FALSE(name.starts_with(kTemporaryOutputPrefix)) << name;
        }
        fs::remove_all(folder);
    }
}

} // namespace
} // namespace zelt
