/*
 * Checks how a file is classified from the eight bytes at a given offset: current, legacy or
 * plain, with skipped and aborted for files that can't be opened or positioned. Each test writes
 * real files into a temporary folder, runs the detection with a scripted user interface, and
 * compares both the returned kind and the boxes shown. The last test runs the list probe and uses
 * the single-file detection as its reference, so it relies on the earlier tests for the meaning of
 * each kind.
 */
#include "operations/EncryptedFileDetection.h"

#include "tests/operations/OperationsTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CScriptedUi;
using test::CTempDir;
using test::writeFile;

// Both signatures must stay eight bytes long and free of zero bytes: the tests cut them at seven,
// and a string built from a literal ends at its first zero.
const std::string kCurrent = "ZELTFENC";
const std::string kLegacy = "\xd6\x41\xdc\x53\x8f\x2a\x1e\x55";

class DetectEncryptedFileTest : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // GoogleTest builds a new fixture for each test, so files, scripted answers and recorded boxes
    // don't carry over.
    CTempDir m_dir;
    CScriptedUi m_ui;
};

TEST_F(DetectEncryptedFileTest, ClassifiesTheFirstEightBytes)
{
    struct Case
    {
        const char* name;
        std::string contents;
        EncryptedFileKind kind;
    };
    const Case cases[] = {
        {"current", kCurrent + "container bytes", EncryptedFileKind::Current},
        {"current, signature only", kCurrent, EncryptedFileKind::Current},
        {"legacy, otherwise invalid", kLegacy + "junk", EncryptedFileKind::Legacy},
        {"empty", "", EncryptedFileKind::Plain},
        {"seven bytes of the signature", kCurrent.substr(0, 7), EncryptedFileKind::Plain},
        {"last byte differs", "ZELTFENc", EncryptedFileKind::Plain},
        {"signature later in the file", "x" + kCurrent, EncryptedFileKind::Plain},
        {"legacy with its last byte changed", kLegacy.substr(0, 7) + "\x56",
         EncryptedFileKind::Plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_dir / "file", c.contents);
        EXPECT_EQ(DetectEncryptedFile({m_ui}, path("file")), c.kind);
    }
    EXPECT_TRUE(m_ui.shown().empty());
}

TEST_F(DetectEncryptedFileTest, FindsAppendedDataOnlyAtItsOffset)
{
    const std::string host = "host program bytes";
    // The host text is 18 bytes, so the signature starts at offset 18. Offset 19 begins with
    // "ELTFENC" and is plain, as is an offset far past the end, where there is nothing to read.
    writeFile(m_dir / "host", host + kCurrent + "container" + std::string(8, '\x11'));
    EXPECT_EQ(DetectEncryptedFile({m_ui}, path("host"), host.size()), EncryptedFileKind::Current);
    EXPECT_EQ(DetectEncryptedFile({m_ui}, path("host"), 0), EncryptedFileKind::Plain);
    EXPECT_EQ(DetectEncryptedFile({m_ui}, path("host"), host.size() + 1), EncryptedFileKind::Plain);
    EXPECT_EQ(DetectEncryptedFile({m_ui}, path("host"), 1U << 20), EncryptedFileKind::Plain);
}

TEST_F(DetectEncryptedFileTest, GivesSkippedForIgnoreAndAbortedForAbortInTheOpenBox)
{
    // Answers are queued in call order: the missing file takes Ignore, the folder takes Abort.
    m_ui.answer(MessageAnswer::Ignore).answer(MessageAnswer::Abort);
    EXPECT_EQ(DetectEncryptedFile({m_ui}, path("missing")), EncryptedFileKind::Skipped);
    fs::create_directory(m_dir / "folder");
    EXPECT_EQ(DetectEncryptedFile({m_ui}, path("folder")), EncryptedFileKind::Aborted);
    const auto boxes = m_ui.messageBoxes();
    ASSERT_EQ(boxes.size(), 2U);
    EXPECT_EQ(boxes[0].caption, "Error opening file");
    EXPECT_EQ(boxes[0].buttons, MessageButtons::AbortRetryIgnore);
    // Position 0 makes this a prefix check, leaving the text after it free.
    EXPECT_EQ(boxes[1].text.find("Error opening file '" + path("folder") + "'."), 0U);
}

TEST_F(DetectEncryptedFileTest, GivesAbortedWithoutABoxWhenTheSeekFails)
{
    writeFile(m_dir / "file", kCurrent);
    // This offset doesn't fit a signed 64-bit file position, unlike the merely too large one above
    // that gives Plain.
    EXPECT_EQ(DetectEncryptedFile({m_ui}, path("file"), std::numeric_limits<std::uint64_t>::max()),
              EncryptedFileKind::Aborted);
    EXPECT_TRUE(m_ui.shown().empty());
}

TEST_F(DetectEncryptedFileTest, ReadsAFileThatAnotherOpenerHoldsForWriting)
{
    writeFile(m_dir / "busy", kCurrent);
    std::error_code error;
    const CFile writer = CFile::open(path("busy"), FileAccess::Write, kShareRead | kShareWrite,
                                     FileCreation::OpenExisting, error);
    ASSERT_TRUE(writer.isOpen());
    EXPECT_EQ(DetectEncryptedFile({m_ui}, path("busy")), EncryptedFileKind::Current);
}

// Long enough to be probed on two threads: each answer is the one the
// detection file by file gives, in the list's order, and what needs a box
// (a missing file, a folder, a FIFO) is left to it.
TEST_F(DetectEncryptedFileTest, ProbesALongListAsTheDetectionWouldFileByFile)
{
    const std::string contents[] = {kCurrent + "container", kLegacy + "junk", "plain text", "",
                                    kCurrent.substr(0, 7)};
    std::vector<std::string> paths;
    std::vector<bool> wanted;
    // Contents repeat every 5 files and unwanted entries every 7, so each kind of content occurs
    // both wanted and unwanted: file 3 is empty and unwanted, file 8 empty and wanted.
    for (int index = 0; index < 150; ++index) {
        const std::string name = "file" + std::to_string(index);
        writeFile(m_dir / name, contents[index % std::size(contents)]);
        paths.push_back(path(name));
        wanted.push_back(index % 7 != 3);
    }
    fs::create_directory(m_dir / "folder");
    // A blocking open of a FIFO for reading waits for a writer, so a probe that did so would hang
    // here.
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    for (const char* name : {"missing", "folder", "fifo"}) {
        // Each insertion at 100 pushes the previous one back, giving fifo, folder, missing at 100
        // to 102. Both vectors must shift alike to stay parallel.
        paths.insert(paths.begin() + 100, path(name));
        wanted.insert(wanted.begin() + 100, true);
    }

    const auto probed = ProbeEncryptedFiles(paths, wanted);

    ASSERT_EQ(probed.size(), paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index) {
        SCOPED_TRACE(paths[index]);
        const bool needsBox = index >= 100 && index < 103;
        if (!wanted[index] || needsBox) {
            EXPECT_FALSE(probed[index].has_value());
        } else {
            ASSERT_TRUE(probed[index].has_value());
            EXPECT_EQ(*probed[index], DetectEncryptedFile({m_ui}, paths[index]));
        }
    }
    EXPECT_TRUE(m_ui.shown().empty());
}

} // namespace
} // namespace zelt
