/*
 * Checks the file helpers against a real file system: failures are provoked by such means as a
 * path below a regular file, a descriptor opened the wrong way or a size limit, and the outcome is
 * read back from disk. A scripted port supplies the answers to message boxes, which are queued
 * before the helper is called, and its record of the boxes is compared afterwards. Where a retry
 * has to succeed, a callback removes the cause while the box is open. Tests that need rights or
 * file-system features a machine may lack skip themselves. The path tests at the end work on
 * strings alone.
 */
#include "operations/FileHelpers.h"

#include "container/FileDescriptor.h"
#include "operations/FileDialogs.h"
#include "operations/Paths.h"
#include "operations/ProcessRandom.h"
#include "operations/QuestionKeys.h"
#include "operations/detail/TempNames.h"
#include "tests/operations/OperationsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <regex>
#include <span>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::cachedPages;
using test::CActingUi;
using test::CImmutableFile;
using test::CScriptedUi;
using test::CTempDir;
using test::CTmpfsMount;
using test::readFile;
using test::writeFile;

// Every test gets a temporary folder and a scripted port to answer through.
class FileHelpers : public ::testing::Test
{
protected:
    std::string path(const std::string& name) const { return (m_dir / name).string(); }
    // The context carries no owner window and no status dialog; tests that need either build their
    // own.
    OperationContext context() { return {m_ui}; }

    // Declared ahead of the port and of every local in a test body, so the folder is the last of
    // them to be destroyed, after the files opened inside it.
    CTempDir m_dir;
    CActingUi m_ui;
};

// Uses lstat, so a symbolic link gives its own mode and not that of its target. The mask drops the
// file type and keeps the permission, set-id and sticky bits. If the call fails the test is marked
// failed and the zeroed struct gives 0.
mode_t modeOf(const fs::path& path)
{
    struct stat info
    {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// ---------------------------------------------------------------------------
// Boxes

// Each helper fails for real once, and its box is checked word for word.
// "<P>" in the expected text stands for the path the helper was given.
struct BoxCase
{
    // Shown by SCOPED_TRACE, so a failure inside the loop tells which row it came from.
    const char* name;
    // Prepares the failure in `dir` and returns the path the helper gets.
    std::function<std::string(const fs::path& dir)> arrange;
    // Calls the one helper under test and brings its result down to an int, so that helpers
    // returning a StepResult and helpers returning a bool fit in the same table.
    std::function<int(const OperationContext&, const std::string& path)> act;
    const char* text;
    const char* caption;
    MessageButtons buttons;
    MessageIcon icon;
    // The single answer queued for the row. The table picks answers that end the helper, since
    // Retry would only meet the same failure again.
    MessageAnswer answer;
    // For StepResult helpers -1 is the aborted and 0 the skipped outcome; for bool helpers 1 is
    // true and 0 is false. A 0 therefore means Ignore in one row and Cancel in another.
    int result;
};

// The cast relies on the numeric values of StepResult, which the result column spells out: Abort
// has to give -1 and Ignore 0.
int asInt(StepResult result)
{
    return static_cast<int>(result);
}

// A path below a regular file: every call on it fails with "not a folder".
std::string belowAFile(const fs::path& dir)
{
    writeFile(dir / "file", "x");
    return (dir / "file" / "x").string();
}

// A folder where a file is expected makes opening, deleting and wiping fail without depending on
// permissions, so the rows behave the same for root.
std::string aFolder(const fs::path& dir)
{
    fs::create_directory(dir / "folder");
    return (dir / "folder").string();
}

// Runs each row on its own: arrange the failure, call the helper with one queued answer, then
// compare the result and every visible part of the box. Adding a helper means adding a row; the
// loop needs no change.
TEST_F(FileHelpers, ShowTheirBoxWithTheExactTextCaptionButtonsAndIcon)
{
    const std::vector<BoxCase> cases = {
        {"open", belowAFile,
         [](const OperationContext& c, const std::string& p) {
             CFile file;
             return asInt(OpenFileChecked(c, file, p, FileAccess::Read, kShareRead,
                                          FileCreation::OpenExisting));
         },
         "Error opening file '<P>'.\n\nPlease make sure that the file is not used by another "
         "application.",
         "Error opening file", MessageButtons::AbortRetryIgnore, MessageIcon::Error,
         MessageAnswer::Abort, -1},
        {"open a folder as a file", aFolder,
         [](const OperationContext& c, const std::string& p) {
             CFile file;
             return asInt(OpenFileChecked(c, file, p, FileAccess::Read, kShareRead,
                                          FileCreation::OpenExisting));
         },
         "Error opening file '<P>'.\n\nPlease make sure that the file is not used by another "
         "application.",
         "Error opening file", MessageButtons::AbortRetryIgnore, MessageIcon::Error,
         MessageAnswer::Ignore, 0},
        {"write to a file open for reading",
         [](const fs::path& dir) {
             writeFile(dir / "read-only-handle", "abc");
             return (dir / "read-only-handle").string();
         },
         [](const OperationContext& c, const std::string& p) {
             // The file itself is writable. It is the access mode of the descriptor that makes the
             // write fail, which happens for root as well.
             std::error_code error;
             CFile file =
                 CFile::open(p, FileAccess::Read, kShareRead, FileCreation::OpenExisting, error);
             return WriteAllChecked(c, file, test::asBytes("data"), p) ? 1 : 0;
         },
         "Error writing to file <P>.\n\nPlease make sure that there is enough free space on the "
         "corresponding hard disk.",
         "Write Error", MessageButtons::RetryCancel, MessageIcon::Error, MessageAnswer::Cancel, 0},
        {"read from a file open for writing",
         [](const fs::path& dir) {
             writeFile(dir / "write-only-handle", "abc");
             return (dir / "write-only-handle").string();
         },
         [](const OperationContext& c, const std::string& p) {
             // The reverse of the row above: the descriptor allows writing only, so the read fails
             // although the file holds three readable bytes.
             std::error_code error;
             CFile file =
                 CFile::open(p, FileAccess::Write, kShareRead, FileCreation::OpenExisting, error);
             std::array<std::uint8_t, 4> buffer{};
             std::size_t count = 99;
             return ReadFileChecked(c, file, buffer, p, count) ? 1 : 0;
         },
         "Error reading from file <P>.", "Read Error", MessageButtons::RetryCancel,
         MessageIcon::Error, MessageAnswer::Cancel, 0},
        {"delete a folder as a file", aFolder,
         [](const OperationContext& c, const std::string& p) {
             return asInt(DeleteFileChecked(c, p, false));
         },
         "Error deleting the file <P>.\n\nPlease make sure that the file is not used by another "
         "application.",
         "Delete Error", MessageButtons::AbortRetryIgnore, MessageIcon::Error, MessageAnswer::Abort,
         -1},
        {"wipe a folder as a file", aFolder,
         [](const OperationContext& c, const std::string& p) {
             return asInt(WipeFileChecked(c, p));
         },
         "Error deleting the file <P>.\n\nPlease make sure that the file is not used by another "
         "application.",
         "Delete Error", MessageButtons::AbortRetryIgnore, MessageIcon::Error,
         MessageAnswer::Ignore, 0},
        {"remove a folder that is not empty",
         [](const fs::path& dir) {
             // The file inside is what makes the removal fail, because a folder can only be
             // removed by name when it is empty.
             fs::create_directory(dir / "full");
             writeFile(dir / "full" / "inside", "x");
             return (dir / "full").string();
         },
         [](const OperationContext& c, const std::string& p) {
             return asInt(RemoveFolderChecked(c, p));
         },
         "Error deleting the directory <P>.\n\nPlease make sure that the directory is not accessed "
         "by another application.",
         "Delete Error", MessageButtons::AbortRetryIgnore, MessageIcon::Error, MessageAnswer::Abort,
         -1},
        {"move onto an existing file",
         [](const fs::path& dir) {
             // Both names exist, so the move has to refuse. The second name is the first plus
             // ".dest", which lets the expected text be written with the one marker, as <P> and
             // <P>.dest.
             writeFile(dir / "source", "s");
             writeFile(dir / "source.dest", "d");
             return (dir / "source").string();
         },
         [](const OperationContext& c, const std::string& p) {
             return asInt(MoveFileChecked(c, p, p + ".dest"));
         },
         "Error moving file <P> to <P>.dest.\n\nPlease make sure that the file is not used by "
         "another application.",
         "Move Error", MessageButtons::AbortRetryIgnore, MessageIcon::Error, MessageAnswer::Ignore,
         0},
        {"set the attributes of nothing",
         [](const fs::path& dir) { return (dir / "missing").string(); },
         [](const OperationContext& c, const std::string& p) {
             return asInt(SetAttributesChecked(c, p, kAttributeReadOnly));
         },
         "Error setting the attributes of the file or directory '<P>'.\n\nPlease make sure that it "
         "is not accessed by another application.",
         "Attribute Change Error", MessageButtons::AbortRetryIgnore, MessageIcon::Error,
         MessageAnswer::Abort, -1},
        {"create a folder below a file", belowAFile,
         [](const OperationContext& c, const std::string& p) {
             return asInt(CreateFolderChecked(c, p));
         },
         "Error creating the folder '<P>'.", "Error Creating Folder",
         MessageButtons::AbortRetryIgnore, MessageIcon::Error, MessageAnswer::Ignore, 0},
        {"overwrite an existing file",
         [](const fs::path& dir) {
             // This row shows a question and not an error: the helper succeeds in finding the
             // file, and Cancel is the answer that has to give -1.
             writeFile(dir / "exists", "x");
             return (dir / "exists").string();
         },
         [](const OperationContext& c, const std::string& p) { return asInt(AskOverwrite(c, p)); },
         "The file '<P>' already exists.\n\nDo you want to overwrite it?", "Overwrite?",
         MessageButtons::YesNoCancel, MessageIcon::Question, MessageAnswer::Cancel, -1},
    };
    for (const BoxCase& box : cases) {
        SCOPED_TRACE(box.name);
        // A folder and a port of its own for each row. Several rows create the same names, such as
        // "file" and "folder", and the box count below has to start from zero.
        CTempDir dir;
        CScriptedUi ui;
        ui.answer(box.answer);
        const std::string target = box.arrange(dir.path());
        // An arbitrary non-null value. The test only compares it with the owner recorded for the
        // box, which shows that the helper passes the owner on.
        auto owner = reinterpret_cast<OwnerWindow>(0x1234);
        EXPECT_EQ(box.act(OperationContext{ui, owner}, target), box.result);

        const auto shown = ui.messageBoxes();
        // An assertion and not an expectation, because the lines below index the first box and
        // must not run when there is none.
        ASSERT_EQ(shown.size(), 1U);
        std::string expected = box.text;
        // Replaces every marker, since the move text holds two. The search goes on behind the
        // inserted path, so a path that itself contained the marker would not be expanded again
        // and the loop is sure to end.
        for (auto at = expected.find("<P>"); at != std::string::npos;
             at = expected.find("<P>", at)) {
            expected.replace(at, 3, target);
            at += target.size();
        }
        EXPECT_EQ(shown[0].text, expected);
        EXPECT_EQ(shown[0].caption, box.caption);
        EXPECT_EQ(shown[0].buttons, box.buttons);
        EXPECT_EQ(shown[0].icon, box.icon);
        EXPECT_EQ(shown[0].owner, owner);
        // Every box says which text it shows; the question a front end may
        // answer itself by its key.
        EXPECT_TRUE(shown[0].key.starts_with("zelt.")) << shown[0].key;
        // Compares two truth values, so it checks both directions: the question row must carry the
        // overwrite key, and no error row may carry it.
        EXPECT_EQ(shown[0].key == kOverwriteQuestionKey, box.buttons == MessageButtons::YesNoCancel)
            << shown[0].key;
    }
}

// The source path contains what looks like the placeholder for the destination. Filling in the
// source first and then replacing placeholders in the result would put the target path into the
// middle of the source path.
TEST_F(FileHelpers, PutAPathHoldingAPlaceholderIntoTheTextAsItIs)
{
    // Only the folder is created. The file below it does not exist, which is what makes the move
    // fail and the box appear.
    fs::create_directory(m_dir / "%DEST%");
    const std::string source = path("%DEST%/missing");
    m_ui.answer(MessageAnswer::Ignore);
    EXPECT_EQ(MoveFileChecked(context(), source, path("target")), StepResult::Skipped);
    ASSERT_EQ(m_ui.messageBoxes().size(), 1U);
    // Only the beginning is compared, up to the blank line; the full wording of this box is
    // covered by the table above.
    EXPECT_TRUE(m_ui.messageBoxes()[0].text.starts_with("Error moving file " + source + " to " +
                                                        path("target") + ".\n\n"))
        << m_ui.messageBoxes()[0].text;
}

// Every failed try shows one box and uses up one answer, so the number of boxes has to equal the
// number of answers. Five retries and an ignore give six boxes, which rules out a built-in limit
// below that and any silent extra try.
TEST_F(FileHelpers, MapAbortToAbortedIgnoreToSkippedAndRetryToAnotherTryWithoutLimit)
{
    struct Case
    {
        const char* name;
        std::vector<MessageAnswer> answers;
        StepResult result;
    };
    using enum MessageAnswer;
    const Case cases[] = {
        {"abort", {Abort}, StepResult::Aborted},
        {"ignore", {Ignore}, StepResult::Skipped},
        {"five retries, then ignore",
         {Retry, Retry, Retry, Retry, Retry, Ignore},
         StepResult::Skipped},
        {"three retries, then abort", {Retry, Retry, Retry, Abort}, StepResult::Aborted},
    };
    // One target serves all cases, because an open that fails leaves nothing behind and the path
    // keeps failing in the same way.
    const std::string target = belowAFile(m_dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi ui;
        for (MessageAnswer answer : c.answers) {
            ui.answer(answer);
        }
        CFile file;
        EXPECT_EQ(OpenFileChecked({ui}, file, target, FileAccess::Read, kShareRead,
                                  FileCreation::OpenExisting),
                  c.result);
        // Whatever way the helper gave up, the caller's file object must stay closed.
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(ui.messageBoxes().size(), c.answers.size());
    }
}

// The cause outlasts the first retry. Box 1 changes nothing, so the second try fails again; box 2
// turns the regular file into a folder holding the target, and the third try opens it.
TEST_F(FileHelpers, OpenSucceedsOnRetryOnceTheCauseIsGone)
{
    const std::string target = belowAFile(m_dir.path());
    m_ui.onMessageBox([&](std::size_t box) {
        // Boxes are counted from 1 here: two are expected in all, and the second is the one that
        // removes the cause.
        if (box == 2) {
            fs::remove(m_dir / "file");
            fs::create_directory(m_dir / "file");
            writeFile(target, "found");
        }
    });
    m_ui.answer(MessageAnswer::Retry).answer(MessageAnswer::Retry);
    CFile file;
    EXPECT_EQ(OpenFileChecked(context(), file, target, FileAccess::Read, kShareRead,
                              FileCreation::OpenExisting),
              StepResult::Done);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(m_ui.messageBoxes().size(), 2U);
}

// The helper reads through the same CFile before and after the box, so the cause is removed
// underneath it: the object keeps its descriptor number while the open file behind that number is
// exchanged.
TEST_F(FileHelpers, ReadRetryReadsOnceTheFileCanBeRead)
{
    writeFile(m_dir / "data", "contents");
    std::error_code error;
    CFile file = CFile::open(path("data"), FileAccess::Write, kShareRead | kShareWrite,
                             FileCreation::OpenExisting, error);
    ASSERT_TRUE(file.isOpen());
    // While the box is open the descriptor is replaced by a readable one.
    m_ui.onMessageBox([&](std::size_t) {
        const int readable = ::open(path("data").c_str(), O_RDONLY | O_CLOEXEC);
        // Inside a callback an assertion leaves only the callback. The test body goes on, and the
        // read that is then retried fails or asks again.
        ASSERT_GE(readable, 0);
        // dup2 closes the write-only file and puts the readable one under the same number. The new
        // open file starts at offset 0, so the retry reads the contents from their first byte.
        ASSERT_GE(::dup2(readable, file.descriptor()), 0);
        ::close(readable);
    });
    m_ui.answer(MessageAnswer::Retry);
    std::array<std::uint8_t, 64> buffer{};
    std::size_t count = 0;
    ASSERT_TRUE(ReadFileChecked(context(), file, buffer, path("data"), count));
    // The buffer is larger than the file, so only the first count bytes are compared; the rest are
    // still the zeros it was filled with.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count)),
              "contents");
}

// Reaching the end is not an error for this helper. With 5 bytes in the file and room for 8, the
// first call gives 5 and the second gives 0, both returning true, and the position stays at 5.
TEST_F(FileHelpers, ReadFileTakesAShortReadAtTheEndWithoutABox)
{
    writeFile(m_dir / "short", "12345");
    std::error_code error;
    CFile file =
        CFile::open(path("short"), FileAccess::Read, kShareRead, FileCreation::OpenExisting, error);
    std::array<std::uint8_t, 8> buffer{};
    std::size_t count = 0;
    ASSERT_TRUE(ReadFileChecked(context(), file, buffer, path("short"), count));
    EXPECT_EQ(count, 5U);
    ASSERT_TRUE(ReadFileChecked(context(), file, buffer, path("short"), count));
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(FilePosition(file), 5);
}

// The exact read treats a short read as an error. After the 4-byte head only "12345" is left of
// the 8 bytes wanted, so a box appears and the callback appends "678". The retry has to go back to
// offset 4; going on from offset 9 would find just the three new bytes.
TEST_F(FileHelpers, ReadExactRetriesTheWholeRecordFromWhereItStarted)
{
    writeFile(m_dir / "growing", "head12345");
    std::error_code error;
    CFile file = CFile::open(path("growing"), FileAccess::Read, kShareRead | kShareWrite,
                             FileCreation::OpenExisting, error);
    std::array<std::uint8_t, 4> head{};
    ASSERT_TRUE(ReadExactChecked(context(), file, head, path("growing")));
    m_ui.onMessageBox([&](std::size_t) {
        std::ofstream(m_dir / "growing", std::ios::binary | std::ios::app) << "678";
    });
    m_ui.answer(MessageAnswer::Retry);
    std::array<std::uint8_t, 8> record{};
    ASSERT_TRUE(ReadExactChecked(context(), file, record, path("growing")));
    EXPECT_EQ(std::string(record.begin(), record.end()), "12345678");
    ASSERT_EQ(m_ui.messageBoxes().size(), 1U);
    EXPECT_EQ(m_ui.messageBoxes()[0].caption, "Read Error");
}

// Seven bytes are one short of the record. The file does not grow this time, and Cancel turns the
// short read into false.
TEST_F(FileHelpers, ReadExactGivesFalseOnCancelAfterAShortRead)
{
    writeFile(m_dir / "short", "1234567");
    std::error_code error;
    CFile file =
        CFile::open(path("short"), FileAccess::Read, kShareRead, FileCreation::OpenExisting, error);
    m_ui.answer(MessageAnswer::Cancel);
    std::array<std::uint8_t, 8> record{};
    EXPECT_FALSE(ReadExactChecked(context(), file, record, path("short")));
}

// ---------------------------------------------------------------------------
// Writing onto a full disk

// Two real ways for a write to stop part-way: a per-process limit on file
// size, and a tmpfs of 64 KiB that another file has mostly filled. Each
// makes the next write fail and, while the box is open, can be lifted.
class CFullDisk
{
public:
    // Virtual because the tests hold the disk through a pointer to this base and rely on the
    // derived class to undo what it set up.
    virtual ~CFullDisk() = default;
    // A path to write `size` bytes to, at most part of which fit now;
    // empty when this kind of full disk cannot be had here.
    virtual std::string prepare(const fs::path& dir, std::size_t size) = 0;
    // Called from the message-box callback, that is between the failed write and its retry.
    // Afterwards the whole of the data must fit.
    virtual void makeRoom() = 0;
};

// The limit and the signal handler belong to the whole process and not to one file. While an
// object of this class is active, any other file the test writes is bound by the same limit.
class CFileSizeLimit : public CFullDisk
{
public:
    // The limit is raised before the old handler returns. The other way round, a write past the
    // limit in between could end the process by the signal.
    ~CFileSizeLimit() override
    {
        if (m_set) {
            makeRoom();
            std::signal(SIGXFSZ, m_oldHandler);
        }
    }

    std::string prepare(const fs::path& dir, std::size_t size) override
    {
        // Over the limit a write fails with EFBIG instead of killing the
        // process by SIGXFSZ.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // Only the soft limit is lowered. The hard limit stays as it was, which is what allows a
        // process without special rights to raise the soft one again.
        rlimit limited = m_old;
        // A third of the data fits: for the 49275 bytes used below the limit is 16425. openLimited
        // depends on this division to get an exact limit.
        limited.rlim_cur = size / 3;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        // The path is only named here, not created, so the test can open it as a new file. The
        // empty string tells the caller to skip.
        return m_set ? (dir / "limited").string() : std::string();
    }

    // Puts back the saved limits and nothing else, so calling it once from the box and again from
    // the destructor does no harm.
    void makeRoom() override { ::setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    // Filled in by prepare; makeRoom must not be called before that, since it would then set a
    // limit of zero.
    rlimit m_old{};
    bool m_set = false;
    void (*m_oldHandler)(int) = SIG_DFL;
};

// Unlike the size limit this affects only files on the small mount, and the write fails because
// the file system has no free pages left.
class CSmallTmpfs : public CFullDisk
{
public:
    std::string prepare(const fs::path& dir, std::size_t size) override
    {
        m_mount = std::make_unique<CTmpfsMount>(dir / "small", "size=64k,mode=0700");
        // The upper bound keeps makeRoom honest: with the filler gone, all of the data has to fit
        // into 64 KiB. An empty result also covers machines on which nothing can be mounted.
        if (!m_mount->mounted() || size > 60 * 1024) {
            return {};
        }
        m_filler = m_mount->path() / "filler";
        // Leaves room for about half of the data. For 49275 bytes the filler takes 65536 - 24637 =
        // 40899 bytes, so a part of the data goes in and the rest does not.
        writeFile(m_filler, std::string(64 * 1024 - size / 2, 'f'));
        return (m_mount->path() / "target").string();
    }

    // Deleting the filler gives its pages back to the mount, after which the same descriptor can
    // go on writing.
    void makeRoom() override { fs::remove(m_filler); }

private:
    std::unique_ptr<CTmpfsMount> m_mount;
    fs::path m_filler;
};

// The parameter holds a factory and not a disk, because a disk changes the state of the process or
// mounts something. Each test makes its own and drops it at its end.
struct FullDiskCase
{
    // Becomes part of the test name, so it may contain only letters, digits and underscores.
    const char* name;
    std::function<std::unique_ptr<CFullDisk>()> make;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it the parameter would be shown as raw bytes.
void PrintTo(const FullDiskCase& fullDisk, std::ostream* out)
{
    *out << fullDisk.name;
}

// TEST_P needs a fixture derived from TestWithParam, so the folder and the port are declared again
// here and not taken from the fixture above.
class WriteOntoAFullDisk : public ::testing::TestWithParam<FullDiskCase>
{
protected:
    CTempDir m_dir;
    CActingUi m_ui;
};

// Retry has to go on behind the bytes that already went out. Writing the whole buffer again would
// repeat the beginning, and skipping the rest would leave the file short; comparing the complete
// file detects both.
TEST_P(WriteOntoAFullDisk, RetryWritesOnlyTheRestAndNothingTwice)
{
    const std::string data = test::patternBytes(48 * 1024 + 123);
    // Declared before the file, so it is destroyed after it and the file is closed before a mount
    // or limit is taken away.
    const auto disk = GetParam().make();
    const std::string target = disk->prepare(m_dir.path(), data.size());
    if (target.empty()) {
        GTEST_SKIP() << GetParam().name << " cannot be had here";
    }
    std::error_code error;
    CFile file = CFile::open(target, FileAccess::Write, kShareRead, FileCreation::CreateNew, error);
    ASSERT_TRUE(file.isOpen()) << error.message();
    std::size_t writtenWhenFull = 0;
    m_ui.onMessageBox([&](std::size_t) {
        // Measured before room is made, since this is the only moment at which the file shows how
        // far the first write got.
        writtenWhenFull = static_cast<std::size_t>(FileSize(file));
        disk->makeRoom();
    });
    m_ui.answer(MessageAnswer::Retry);

    ASSERT_TRUE(WriteAllChecked({m_ui}, file, test::asBytes(data), target));
    ASSERT_TRUE(file.close(error));
    // Both bounds together prove that the write stopped part-way. At 0 or at the full size the
    // retry would not have been put to the test.
    EXPECT_GT(writtenWhenFull, 0U);
    EXPECT_LT(writtenWhenFull, data.size());
    EXPECT_EQ(readFile(target), data);
    ASSERT_EQ(m_ui.messageBoxes().size(), 1U);
    EXPECT_EQ(m_ui.messageBoxes()[0].caption, "Write Error");
}

// Cancel does not roll back. How much fits depends on the kind of disk, so the test demands only
// that the file is shorter than the data and equal to its beginning.
TEST_P(WriteOntoAFullDisk, CancelKeepsWhatWasWrittenAndGivesFalse)
{
    const std::string data = test::patternBytes(48 * 1024 + 123);
    const auto disk = GetParam().make();
    const std::string target = disk->prepare(m_dir.path(), data.size());
    if (target.empty()) {
        GTEST_SKIP() << GetParam().name << " cannot be had here";
    }
    std::error_code error;
    CFile file = CFile::open(target, FileAccess::Write, kShareRead, FileCreation::CreateNew, error);
    ASSERT_TRUE(file.isOpen()) << error.message();
    m_ui.answer(MessageAnswer::Cancel);

    EXPECT_FALSE(WriteAllChecked({m_ui}, file, test::asBytes(data), target));
    file.close(error);
    const std::string written = readFile(target);
    EXPECT_LT(written.size(), data.size());
    EXPECT_EQ(written, data.substr(0, written.size()));
}

// Every TEST_P above runs once for each kind of disk, and the last argument puts the name of the
// disk into the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(
    FileHelpers, WriteOntoAFullDisk,
    ::testing::Values(FullDiskCase{"FileSizeLimit",
                                   [] { return std::make_unique<CFileSizeLimit>(); }},
                      FullDiskCase{"SmallTmpfs", [] { return std::make_unique<CSmallTmpfs>(); }}),
    [](const ::testing::TestParamInfo<FullDiskCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// Writing a long file past the page cache

constexpr std::size_t kUncachedFrom = CUncachedWriter::kUncachedFrom;
// Taken from the writer itself, so the sizes in the tests move along when its threshold or block
// size is changed.
constexpr std::size_t kUncachedBlock = CUncachedWriter::kBlockSize;

// Puts `data` through a writer in pieces of at most `piece` bytes, the way a
// reader hands them over; false as soon as the writer gives false.
bool writeUncached(const OperationContext& context, CFile& file, const std::string& path,
                   const std::string& data, std::size_t piece)
{
    // The buffer belongs to this function and its length is the piece size; it has to outlive the
    // writer that is given it.
    std::vector<std::uint8_t> pieces(piece);
    CUncachedWriter writer(file, path, pieces);
    std::size_t done = 0;
    while (done < data.size()) {
        // The bytes are placed straight into the space the writer offers, and put then says how
        // many of them count. The loop ends only because that space is not empty while data is
        // left; an empty one would add nothing to done.
        const std::span<std::uint8_t> room = writer.room();
        const std::size_t count = std::min(room.size(), data.size() - done);
        std::copy_n(data.data() + done, count, room.data());
        if (!writer.put(context, count)) {
            return false;
        }
        done += count;
    }
    // The writer can still hold bytes that put has not written, so a failed write may show up only
    // here. For empty data the loop is skipped and this is the only call.
    return writer.finish(context);
}

// Asks the kernel for the flags of the open file, so it reports the mode the descriptor is really
// in and not what the writer believes.
bool isDirect(const CFile& file)
{
    return (::fcntl(file.descriptor(), F_GETFL) & O_DIRECT) != 0;
}

TEST_F(FileHelpers, UncachedWriterWritesEveryByteOnceWhereverItsPiecesEnd)
{
    struct Case
    {
        std::size_t size;
        std::size_t piece;
    };
    // Sizes on both sides of where direct writing starts and of its blocks;
    // pieces that meet the aligned start exactly, and pieces that never do.
    const Case cases[] = {
        {0, 65536},
        {5, 65536},
        {kUncachedFrom - 1, 65536},
        {kUncachedFrom, 65536},
        {kUncachedFrom + 1, 65536},
        {kUncachedFrom + kUncachedBlock, 65536},
        {kUncachedFrom + 2 * kUncachedBlock + 4097, 65536},
        {kUncachedFrom + 2 * kUncachedBlock + 4097, 4001},
        {kUncachedFrom + kUncachedBlock + 12345, 3 * 4096 + 7},
        {kUncachedFrom + 3 * kUncachedBlock, kUncachedBlock},
    };
    // Longer than the largest case, so substr always gives the full size asked for, and the
    // pattern is built only once.
    const std::string all = test::patternBytes(kUncachedFrom + 3 * kUncachedBlock + 4097);
    for (const Case& c : cases) {
        // The cases have no names, so the trace is put together from the two numbers that define
        // them.
        SCOPED_TRACE(::testing::Message() << c.size << " bytes in pieces of " << c.piece);
        const std::string data = all.substr(0, c.size);
        const std::string target = path("out");
        std::error_code error;
        CFile file =
            CFile::open(target, FileAccess::Write, kShareRead, FileCreation::CreateNew, error);
        ASSERT_TRUE(file.isOpen()) << error.message();
        ASSERT_TRUE(writeUncached(context(), file, target, data, c.piece));
        // The caller's own writes after the end need no alignment.
        EXPECT_FALSE(isDirect(file));
        ASSERT_TRUE(file.close(error));
        // Compared inside EXPECT_TRUE so that a mismatch does not print the complete contents of
        // two long strings.
        EXPECT_TRUE(readFile(target) == data);
        // The next case opens the same path as a new file and must not find this one.
        fs::remove(target);
    }
    EXPECT_TRUE(m_ui.messageBoxes().empty());
}

// The probe decides whether the check means anything here: on a file system that serves direct
// writes through the cache, pages would be found even if the writer did everything right.
TEST_F(FileHelpers, UncachedWriterLeavesTheLongPartOutOfThePageCache)
{
    if (!test::directWritesPassTheCache(m_dir.path())) {
        GTEST_SKIP() << "no direct writes past the page cache on this file system";
    }
    const std::string target = path("out");
    // The file has an ordinary start, two full blocks and a tail of 100 bytes, so the range
    // counted below covers exactly the two blocks.
    const std::string data = test::patternBytes(kUncachedFrom + 2 * kUncachedBlock + 100);
    std::error_code error;
    CFile file = CFile::open(target, FileAccess::Write, kShareRead, FileCreation::CreateNew, error);
    ASSERT_TRUE(file.isOpen()) << error.message();
    ASSERT_TRUE(writeUncached(context(), file, target, data, 65536));
    ASSERT_TRUE(file.close(error));
    // The start and the tail go the ordinary way; the full blocks between
    // them do not pass through the cache.
    EXPECT_EQ(cachedPages(target, kUncachedFrom, kUncachedFrom + 2 * kUncachedBlock), 0U);
    // Has to come after the count: reading the file brings its pages into the cache.
    EXPECT_TRUE(readFile(target) == data);
}

// A new file at `target` in `dir` that can grow to `limit` bytes only, until
// disk.makeRoom(); closed where no such limit can be had here.
CFile openLimited(CFileSizeLimit& disk, const fs::path& dir, std::size_t limit, std::string& target)
{
    // prepare allows a third of the size it is given, so asking for three times the limit gives
    // exactly the limit.
    target = disk.prepare(dir, 3 * limit);
    if (target.empty()) {
        // The target is empty as well in this case, and callers test that to tell a machine
        // without limits from a file that failed to open.
        return {};
    }
    std::error_code error;
    CFile file = CFile::open(target, FileAccess::Write, kShareRead, FileCreation::CreateNew, error);
    EXPECT_TRUE(file.isOpen()) << error.message();
    return file;
}

// The failure is provoked at two stages, because the writer can learn of a failed block late.
// Either way one box is expected, the file has to stand at exactly the limit when it opens, and
// after Retry the contents must be complete with nothing written twice.
TEST_F(FileHelpers, UncachedWriterOntoAFullDiskAsksAndRetryWritesTheRestOnce)
{
    struct Case
    {
        std::size_t size;
        std::size_t limit;
    };
    const Case cases[] = {
        // Inside a block that the next full block finds failed.
        {3 * (kUncachedFrom + kUncachedBlock + 1000), kUncachedFrom + kUncachedBlock + 1000},
        // Inside the last full block, found failed at the end with the
        // tail still held.
        {kUncachedFrom + 2 * kUncachedBlock + 4097, kUncachedFrom + kUncachedBlock + 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.size << " bytes, room for " << c.limit);
        const std::string data = test::patternBytes(c.size);
        // A new limit for each case. It is declared before the file and so outlives it, and at the
        // end of the round the process has its old limit back before the next one is set.
        CFileSizeLimit disk;
        std::string target;
        CFile file = openLimited(disk, m_dir.path(), c.limit, target);
        if (target.empty()) {
            GTEST_SKIP() << "no file size limit here";
        }
        ASSERT_TRUE(file.isOpen());
        std::int64_t sizeWhenFull = 0;
        // The callback refers to the file and the disk of this round, so it is set anew in every
        // round before a box can open.
        m_ui.onMessageBox([&](std::size_t) {
            sizeWhenFull = FileSize(file);
            disk.makeRoom();
        });
        m_ui.answer(MessageAnswer::Retry);
        // The port is shared by all cases and keeps the boxes of earlier ones, so only the
        // difference counts.
        const std::size_t boxesBefore = m_ui.messageBoxes().size();

        ASSERT_TRUE(writeUncached(context(), file, target, data, 65536));
        std::error_code error;
        ASSERT_TRUE(file.close(error));
        // The limits end 1000 and 5000 bytes into a block. The file has to be filled to the very
        // byte, so the part of a block that still fits is written and not given up.
        EXPECT_EQ(sizeWhenFull, static_cast<std::int64_t>(c.limit));
        EXPECT_TRUE(readFile(target) == data);
        ASSERT_EQ(m_ui.messageBoxes().size(), boxesBefore + 1);
        EXPECT_EQ(m_ui.messageBoxes().back().caption, "Write Error");
        fs::remove(target);
    }
}

// After Cancel the file has to hold everything that fitted, one third of the data, and it must be
// the beginning of the data without gaps.
TEST_F(FileHelpers, UncachedWriterOntoAFullDiskGivesFalseOnCancel)
{
    const std::string data = test::patternBytes(3 * (kUncachedFrom + kUncachedBlock + 1000));
    CFileSizeLimit disk;
    std::string target;
    CFile file = openLimited(disk, m_dir.path(), data.size() / 3, target);
    if (target.empty()) {
        GTEST_SKIP() << "no file size limit here";
    }
    ASSERT_TRUE(file.isOpen());
    m_ui.answer(MessageAnswer::Cancel);

    EXPECT_FALSE(writeUncached(context(), file, target, data, 65536));
    std::error_code error;
    file.close(error);
    const std::string written = readFile(target);
    EXPECT_EQ(written.size(), data.size() / 3);
    EXPECT_TRUE(written == data.substr(0, written.size()));
}

// ---------------------------------------------------------------------------
// Quiet helpers

TEST_F(FileHelpers, TellFilesFoldersAndMissingPathsApart)
{
    writeFile(m_dir / "file", "123");
    fs::create_directory(m_dir / "folder");
    struct Case
    {
        const char* name;
        // True for regular files only: the folder row expects false here although the path is
        // there.
        bool exists;
        bool folder;
        // -1 stands for anything without a file size, folders included, so it cannot be mixed up
        // with the 0 of an empty file.
        std::int64_t size;
    };
    // The last row goes through a regular file as if it were a folder. That is a different error
    // from a name that is not found, and it has to give the same plain answers.
    const Case cases[] = {
        {"file", true, false, 3},
        {"folder", false, true, -1},
        {"missing", false, false, -1},
        {"file/below", false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileExists(path(c.name)), c.exists);
        EXPECT_EQ(IsFolder(path(c.name)), c.folder);
        EXPECT_EQ(FileSizeOf(path(c.name)), c.size);
    }
}

// The aim is that the name is gone, so a path that never existed counts as success. The read-only
// file shows that the helper makes it writable first, which only its second name can still prove.
TEST_F(FileHelpers, DeleteFileQuietRemovesFilesAndTakesAMissingOneAsDeleted)
{
    writeFile(m_dir / "plain", "x");
    writeFile(m_dir / "read-only", "x");
    fs::permissions(m_dir / "read-only", fs::perms::owner_read | fs::perms::group_read);
    // A second name keeps the inode so that its mode can be seen afterwards.
    fs::create_hard_link(m_dir / "read-only", m_dir / "read-only.link");

    EXPECT_TRUE(DeleteFileQuiet(path("plain")));
    EXPECT_TRUE(DeleteFileQuiet(path("read-only")));
    EXPECT_TRUE(DeleteFileQuiet(path("missing")));
    EXPECT_FALSE(fs::exists(m_dir / "plain"));
    EXPECT_FALSE(fs::exists(m_dir / "read-only"));
    EXPECT_NE(modeOf(m_dir / "read-only.link") & S_IWUSR, 0U) << "read-only state not cleared";
}

// Changing the mode through a link acts on the target. The target starts at 0400 and must end at
// 0400, so the step that clears the read-only state must not be applied to links.
TEST_F(FileHelpers, DeleteFileQuietRemovesALinkAndLeavesItsTargetAlone)
{
    writeFile(m_dir / "target", "keep");
    fs::permissions(m_dir / "target", fs::perms::owner_read);
    fs::create_symlink(m_dir / "target", m_dir / "link");
    EXPECT_TRUE(DeleteFileQuiet(path("link")));
    EXPECT_FALSE(fs::is_symlink(m_dir / "link"));
    EXPECT_EQ(readFile(m_dir / "target"), "keep");
    EXPECT_EQ(modeOf(m_dir / "target"), 0400U);
}

TEST_F(FileHelpers, DeleteFileQuietFailsOnAFolderAndOnAnImmutableFile)
{
    fs::create_directory(m_dir / "folder");
    EXPECT_FALSE(DeleteFileQuiet(path("folder")));
    EXPECT_TRUE(fs::is_directory(m_dir / "folder"));

    writeFile(m_dir / "immutable", "x");
    // The flag stops even root from deleting the file, but setting it takes special rights and a
    // file system that knows it. The object is local to the test and so is destroyed before the
    // folder of the fixture.
    const CImmutableFile immutable(m_dir / "immutable");
    if (!immutable.isSet()) {
        GTEST_SKIP() << "the immutable flag cannot be set here";
    }
    EXPECT_FALSE(DeleteFileQuiet(path("immutable")));
    EXPECT_TRUE(fs::exists(m_dir / "immutable"));
}

// A path that is not there counts as removed, as with files. The full folder must be refused with
// its content intact, so the helper must not clear a folder first.
TEST_F(FileHelpers, RemoveFolderQuietRemovesOnlyEmptyFolders)
{
    fs::create_directories(m_dir / "full" / "sub");
    fs::create_directory(m_dir / "empty");
    EXPECT_TRUE(RemoveFolderQuiet(path("empty")));
    EXPECT_TRUE(RemoveFolderQuiet(path("missing")));
    EXPECT_FALSE(RemoveFolderQuiet(path("full")));
    EXPECT_FALSE(fs::exists(m_dir / "empty"));
    EXPECT_TRUE(fs::exists(m_dir / "full" / "sub"));
}

// ---------------------------------------------------------------------------
// Wiping

// The file as a descriptor opened before the wipe still sees it once its
// name is gone: its bytes, mode and modification time. A second name cannot
// show that: a file with other names is never wiped.
class COpenedBeforeWipe
{
public:
    // Must be created before the wipe, while the name still leads to the file. Read access is
    // enough, and the open descriptor keeps the data alive after the name is removed.
    explicit COpenedBeforeWipe(const fs::path& path) : m_fd(::open(path.c_str(), O_RDONLY)) {}
    ~COpenedBeforeWipe() { ::close(m_fd); }
    // The object owns its descriptor; a copy would close the same number a second time.
    COpenedBeforeWipe(const COpenedBeforeWipe&) = delete;
    COpenedBeforeWipe& operator=(const COpenedBeforeWipe&) = delete;

    std::string bytes() const
    {
        // Filled with 'x' and not with zeros, so a byte that was never read cannot pass for a
        // wiped one.
        std::string data(static_cast<std::size_t>(info().st_size), 'x');
        // Reads at offset 0 without moving the descriptor. A failed read gives an empty string and
        // a short one a shorter string, and both differ from the zeros the tests expect.
        const ssize_t got = ::pread(m_fd, data.data(), data.size(), 0);
        data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return data;
    }
    struct stat info() const
    {
        struct stat result
        {};
        ::fstat(m_fd, &result);
        return result;
    }

private:
    int m_fd;
};

TEST_F(FileHelpers, WipeLeavesZerosInEveryBlockBeforeTheNameGoes)
{
    // One byte, one less than a block, exactly a block, and three blocks with 5 bytes over: the
    // last block is partial in some cases and full in another.
    for (std::size_t size :
         {std::size_t{1}, kWipeBlockSize - 1, kWipeBlockSize, 3 * kWipeBlockSize + 5}) {
        SCOPED_TRACE(size);
        const fs::path file = m_dir / "secret";
        writeFile(file, test::patternBytes(size));
        const COpenedBeforeWipe opened(file);

        EXPECT_TRUE(WipeFileQuiet(file.string(), nullptr));
        EXPECT_FALSE(fs::exists(file));
        // Neither truncated nor extended: the same blocks, all zero.
        EXPECT_EQ(opened.bytes(), std::string(size, '\0'));
    }
}

TEST_F(FileHelpers, WipeDeletesAZeroLengthFileWithoutWritingToIt)
{
    const fs::path file = m_dir / "empty";
    writeFile(file, "");
    const COpenedBeforeWipe opened(file);
    // The pause that follows lets the clock move on, so that a write of any kind during the wipe
    // would show as a later modification time.
    const auto before = opened.info().st_mtim;
    ::usleep(20000);

    EXPECT_TRUE(WipeFileQuiet(file.string(), nullptr));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(opened.info().st_size, 0);
    EXPECT_EQ(opened.info().st_mtim.tv_sec, before.tv_sec);
    EXPECT_EQ(opened.info().st_mtim.tv_nsec, before.tv_nsec);
}

// The owner has no write permission at first, so the wipe has to grant it before it can zero the
// data. The descriptor shows both effects after the name is gone: the write bit is set, and the
// six bytes of "secret" are zeros.
TEST_F(FileHelpers, WipeClearsTheReadOnlyStateFirst)
{
    const fs::path file = m_dir / "read-only";
    writeFile(file, "secret");
    fs::permissions(file, fs::perms::owner_read);
    const COpenedBeforeWipe opened(file);

    EXPECT_TRUE(WipeFileQuiet(file.string(), nullptr));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_NE(opened.info().st_mode & S_IWUSR, 0U);
    EXPECT_EQ(opened.bytes(), std::string(6, '\0'));
}

// Zeroing a file with other names would destroy the data under those names;
// a file held by the caller must still be the one its name holds.
TEST_F(FileHelpers, WipeLeavesAFileWithOtherNamesOrAnotherFileUnderTheNameUntouched)
{
    writeFile(m_dir / "linked", "shared data");
    fs::create_hard_link(m_dir / "linked", m_dir / "elsewhere");
    // The two names share one inode, so zeros written through one would be read through the other.
    // The wipe therefore has to refuse, and both names are read back to show it.
    EXPECT_TRUE(hasOtherNames(path("linked")));
    EXPECT_FALSE(WipeFileQuiet(path("linked"), nullptr));
    EXPECT_EQ(readFile(m_dir / "linked"), "shared data");
    EXPECT_EQ(readFile(m_dir / "elsewhere"), "shared data");

    writeFile(m_dir / "held", "held data");
    std::error_code error;
    const CFile held =
        CFile::open(path("held"), FileAccess::Read, kShareNone, FileCreation::OpenExisting, error);
    ASSERT_TRUE(held.isOpen());
    // The descriptor and the path belong to different files here, so neither may be touched on the
    // word of the other.
    EXPECT_FALSE(wipeHeldFileQuiet(path("linked"), held, nullptr));
    EXPECT_EQ(readFile(m_dir / "linked"), "shared data");
    // The rename takes the held file along under its new name, and the write then creates a
    // different file under the old one. The path is the same as at opening, but it no longer leads
    // to the held file.
    fs::rename(m_dir / "held", m_dir / "moved");
    writeFile(m_dir / "held", "another file");
    EXPECT_FALSE(wipeHeldFileQuiet(path("held"), held, nullptr));
    EXPECT_EQ(readFile(m_dir / "held"), "another file");

    // Its own lock does not stand in the way of the holder's wipe.
    fs::remove(m_dir / "held");
    fs::rename(m_dir / "moved", m_dir / "held");
    // With the names put back, the path leads to the held file again and it has just one name, so
    // the same call now succeeds.
    EXPECT_TRUE(wipeHeldFileQuiet(path("held"), held, nullptr));
    EXPECT_FALSE(fs::exists(m_dir / "held"));
}

// The batched wipe: zeros first, through a second descriptor or through the
// held one where it was opened for writing, then the name. Either way the
// whole file is zeroed wherever the held descriptor stands, and a name that
// holds another file or has other names is left alone.
TEST_F(FileHelpers, BatchedWipeZeroesTheHeldFileWholeAndOnlyItsOwnName)
{
    // Both ways run through the same steps, because the zeros go through the held descriptor in
    // one and through a second one in the other.
    for (const bool heldWritable : {false, true}) {
        SCOPED_TRACE(heldWritable ? "held for writing" : "held for reading");
        writeFile(m_dir / "held", "held data, read in part");
        std::error_code error;
        CFile held =
            CFile::open(path("held"), heldWritable ? FileAccess::ReadWrite : FileAccess::Read,
                        kShareNone, FileCreation::OpenExisting, error);
        ASSERT_TRUE(held.isOpen());
        struct stat identity
        {};
        // Device and inode number identify the file whatever it is called. They are taken before
        // the renames, which do not change them.
        ASSERT_EQ(::fstat(held.descriptor(), &identity), 0);
        // Moves the held descriptor to offset 4. Zeroing from the current position would leave the
        // first four bytes readable, which the comparison with 23 zeros would show.
        std::array<std::uint8_t, 4> start{};
        ASSERT_EQ(held.read(start, error), start.size());

        fs::rename(m_dir / "held", m_dir / "moved");
        writeFile(m_dir / "held", "another file");
        // Another file stands under the name at this point, so both halves of the wipe have to
        // refuse on their own: the zeroing and the removal of the name.
        EXPECT_FALSE(zeroHeldFileQuiet(path("held"), held, nullptr, heldWritable));
        EXPECT_FALSE(deleteNameOfQuiet(path("held"), identity.st_dev, identity.st_ino));
        EXPECT_EQ(readFile(m_dir / "held"), "another file");
        fs::remove(m_dir / "held");
        fs::rename(m_dir / "moved", m_dir / "held");

        // Now the name is the right one but the inode has a second. Zeroing must refuse again, as
        // the data would vanish under that name too.
        fs::create_hard_link(m_dir / "held", m_dir / "second name");
        EXPECT_FALSE(zeroHeldFileQuiet(path("held"), held, nullptr, heldWritable));
        EXPECT_EQ(readFile(m_dir / "second name"), "held data, read in part");
        fs::remove(m_dir / "second name");

        EXPECT_TRUE(zeroHeldFileQuiet(path("held"), held, nullptr, heldWritable));
        // The 23 zeros are the full length of the text written at the start. The name is still
        // there after this step, since removing it is a separate call.
        EXPECT_EQ(readFile(m_dir / "held"), std::string(23, '\0'));
        EXPECT_TRUE(deleteNameOfQuiet(path("held"), identity.st_dev, identity.st_ino));
        EXPECT_FALSE(fs::exists(m_dir / "held"));
    }
}

// The link alone is what was named for wiping. Opening it for writing would reach the target, so
// the link has to be removed without any zeros being written.
TEST_F(FileHelpers, WipeOfALinkRemovesTheLinkAndLeavesItsTargetWhole)
{
    writeFile(m_dir / "target", "not selected");
    fs::create_symlink(m_dir / "target", m_dir / "link");
    EXPECT_TRUE(WipeFileQuiet(path("link"), nullptr));
    EXPECT_FALSE(fs::is_symlink(m_dir / "link"));
    EXPECT_EQ(readFile(m_dir / "target"), "not selected");
}

TEST_F(FileHelpers, WipeFailsAndLeavesTheFileWhenItCannotBeWritten)
{
    // Unlike the quiet delete, a wipe of a path that is not there is a failure.
    EXPECT_FALSE(WipeFileQuiet(path("missing"), nullptr));

    writeFile(m_dir / "immutable", "keep me");
    const CImmutableFile immutable(m_dir / "immutable");
    if (!immutable.isSet()) {
        GTEST_SKIP() << "the immutable flag cannot be set here";
    }
    EXPECT_FALSE(WipeFileQuiet(path("immutable"), nullptr));
    EXPECT_EQ(readFile(m_dir / "immutable"), "keep me");
}

// The writeback thread runs beside a writer that goes on writing: the file
// ends up with exactly what was written, and the writer never waits for the
// thread, also when it stops while the thread is handing bytes on.
TEST_F(FileHelpers, BackgroundWritebackLeavesWhatWasWritten)
{
    for (const std::size_t steps : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(steps);
        // With 0 steps the file is 4097 bytes and stays below a single writeback step; with 3 it
        // passes several of them and still ends between two.
        const std::size_t size = steps * static_cast<std::size_t>(kWritebackStep) + 4097;
        const std::string data = test::patternBytes(size);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        std::error_code error;
        CFile file = CFile::open(path("written"), FileAccess::Write, kShareRead,
                                 FileCreation::CreateAlways, error);
        ASSERT_TRUE(file.isOpen());
        {
            // The inner block ends the writeback before the file is synced and closed, because the
            // thread works on that same file.
            CBackgroundWriteback writeback(file, 0);
            for (std::size_t done = 0; done < size; done += 65536) {
                const std::size_t block = std::min<std::size_t>(65536, size - done);
                ASSERT_TRUE(file.write(std::span(bytes + done, block), error));
                // Reports the offset up to which the file has been written, not the size of the
                // last piece, and only after the write succeeded.
                writeback.written(static_cast<std::int64_t>(done + block));
            }
        }
        ASSERT_TRUE(file.sync(error));
        ASSERT_TRUE(file.close(error));
        EXPECT_EQ(readFile(m_dir / "written"), data);
    }
}

// Files handed to the closer are all closed once it is gone, also when more
// are handed over than may wait at once (the handing side then waits), and a
// closer that was never used starts no thread and returns at once.
TEST_F(FileHelpers, BackgroundCloserClosesEveryFileHandedOver)
{
    constexpr std::size_t kMostWaiting = 4;
    // Nothing at all, a single file, and 13 files against a queue of 4, so that the handing side
    // has to wait.
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, 3 * kMostWaiting + 1}) {
        SCOPED_TRACE(count);
        writeFile(m_dir / "file", "data");
        std::vector<int> descriptors;
        {
            // The inner block is part of the test: the descriptors are looked at only after the
            // closer is destroyed, when every close must be done.
            CBackgroundCloser closer(kMostWaiting);
            for (std::size_t n = 0; n < count; ++n) {
                std::error_code error;
                CFile file = CFile::open(path("file"), FileAccess::Read, kShareRead | kShareWrite,
                                         FileCreation::OpenExisting, error);
                ASSERT_TRUE(file.isOpen());
                // Noted before the move, after which the file object no longer has it. Numbers may
                // repeat in the list, because a closed descriptor is free to be used by the next
                // open.
                descriptors.push_back(file.descriptor());
                closer.close(std::move(file));
            }
        }
        for (const int descriptor : descriptors) {
            // Cleared first, so that EBADF can only come from the call below. That error means the
            // number belongs to no open file.
            errno = 0;
            EXPECT_EQ(::fcntl(descriptor, F_GETFD), -1) << descriptor << " is still open";
            EXPECT_EQ(errno, EBADF);
        }
    }
}

TEST_F(FileHelpers, WipeCheckedReportsProgressToTheStatusDialog)
{
    writeFile(m_dir / "file", test::patternBytes(10 * kWipeBlockSize + 1));
    const auto status = m_ui.createStatusDialog(nullptr);
    // The file is item 1 of 2. Once it is wiped completely the overall progress must be exactly
    // one half, so the odd last byte has to be counted too.
    status->beginAction("Wiping", 1, 2);
    EXPECT_EQ(WipeFileChecked({m_ui, nullptr, status.get()}, path("file")), StepResult::Done);
    EXPECT_DOUBLE_EQ(status->overall(), 0.5);
    EXPECT_FALSE(fs::exists(m_dir / "file"));
}

// ---------------------------------------------------------------------------
// Copying

TEST_F(FileHelpers, CopyFileIntoAppendsTheWholeSourceAtEveryBlockBoundary)
{
    // An empty source, one byte, and sizes right around one block and past two, where a loop that
    // copies in blocks can lose or repeat its last piece.
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kCopyBlockSize - 1, kCopyBlockSize,
                             kCopyBlockSize + 1, 2 * kCopyBlockSize + 17}) {
        SCOPED_TRACE(size);
        const std::string source = test::patternBytes(size);
        writeFile(m_dir / "source", source);
        std::error_code error;
        CFile destination = CFile::open(path("destination"), FileAccess::Write, kShareRead,
                                        FileCreation::CreateAlways, error);
        // Puts the destination at offset 5, so the test shows that the copy goes on from there and
        // does not start over at the beginning.
        ASSERT_TRUE(
            WriteAllChecked(context(), destination, test::asBytes("head:"), path("destination")));

        EXPECT_EQ(CopyFileInto(context(), destination, path("destination"), path("source")),
                  StepResult::Done);
        destination.close(error);
        EXPECT_EQ(readFile(m_dir / "destination"), "head:" + source);
    }
}

TEST_F(FileHelpers, CopyFileIntoStopsWhenTheStatusDialogIsCancelled)
{
    writeFile(m_dir / "source", test::patternBytes(3 * kCopyBlockSize));
    // The dialog is cancelled at its first update. The source has three blocks and exactly one is
    // expected in the destination: the copy looks at the dialog between blocks, and what is
    // written stays.
    m_ui.cancelStatusAt(1);
    const auto status = m_ui.createStatusDialog(nullptr);
    std::error_code error;
    CFile destination = CFile::open(path("destination"), FileAccess::Write, kShareRead,
                                    FileCreation::CreateNew, error);
    EXPECT_EQ(CopyFileInto({m_ui, nullptr, status.get()}, destination, path("destination"),
                           path("source")),
              StepResult::Aborted);
    EXPECT_EQ(FileSize(destination), static_cast<std::int64_t>(kCopyBlockSize));
}

TEST_F(FileHelpers, CopyFileIntoReturnsTheOpenResultForASourceThatCannotBeOpened)
{
    std::error_code error;
    CFile destination = CFile::open(path("destination"), FileAccess::Write, kShareRead,
                                    FileCreation::CreateNew, error);
    // One answer for each of the two calls, in that order. The outcome of opening the source is
    // handed on unchanged, so the caller can go on after Ignore and stop after Abort.
    m_ui.answer(MessageAnswer::Ignore).answer(MessageAnswer::Abort);
    EXPECT_EQ(CopyFileInto(context(), destination, path("destination"), path("missing")),
              StepResult::Skipped);
    EXPECT_EQ(CopyFileInto(context(), destination, path("destination"), path("missing")),
              StepResult::Aborted);
    EXPECT_EQ(m_ui.messageBoxes().at(0).caption, "Error opening file");
}

// ---------------------------------------------------------------------------
// Folders

TEST_F(FileHelpers, DeleteFolderTreeRemovesEverythingButNeverFollowsALink)
{
    // The tree holds what a simple walk can trip over: nested folders, a hidden folder, a
    // read-only file and a link to a folder outside.
    const fs::path tree = m_dir / "tree";
    fs::create_directories(tree / "a" / "b");
    fs::create_directory(tree / ".hidden");
    writeFile(tree / "top", "1");
    writeFile(tree / "a" / "middle", "2");
    writeFile(tree / "a" / "b" / "read-only", "3");
    fs::permissions(tree / "a" / "b" / "read-only", fs::perms::owner_read);
    writeFile(tree / ".hidden" / "x", "4");
    fs::create_directory(m_dir / "outside");
    writeFile(m_dir / "outside" / "keep", "5");
    // A walk that entered this link would delete "keep" in the folder outside. Only the link
    // itself may go.
    fs::create_directory_symlink(m_dir / "outside", tree / "a" / "link");

    EXPECT_EQ(DeleteFolderTree(context(), tree.string()), StepResult::Done);
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_EQ(readFile(m_dir / "outside" / "keep"), "5");
    EXPECT_TRUE(m_ui.messageBoxes().empty());
}

TEST_F(FileHelpers, DeleteFolderTreeGoesOnAfterIgnoreAndStopsAtAbort)
{
    const fs::path tree = m_dir / "tree";
    fs::create_directories(tree / "sub");
    writeFile(tree / "sub" / "stuck", "x");
    writeFile(tree / "sub" / "zz-after", "y");
    // Lives to the end of the test, so the file stays undeletable in both blocks below.
    const CImmutableFile stuck(tree / "sub" / "stuck");
    if (!stuck.isSet()) {
        GTEST_SKIP() << "the immutable flag cannot be set here";
    }
    {
        // One file that cannot be deleted causes three boxes: its folder is not empty and neither
        // is the tree above it. Each Ignore lets the walk go on, and the result is still Skipped
        // although other entries were deleted.
        CScriptedUi ui;
        ui.answer(MessageAnswer::Ignore)
            .answer(MessageAnswer::Ignore)
            .answer(MessageAnswer::Ignore);
        EXPECT_EQ(DeleteFolderTree({ui}, tree.string()), StepResult::Skipped);
        const auto boxes = ui.messageBoxes();
        ASSERT_EQ(boxes.size(), 3U);
        EXPECT_EQ(
            boxes[0].text.find("Error deleting the file " + (tree / "sub" / "stuck").string()), 0U);
        EXPECT_EQ(boxes[1].text.find("Error deleting the directory " + (tree / "sub").string()),
                  0U);
        EXPECT_EQ(boxes[2].text.find("Error deleting the directory " + tree.string()), 0U);
        // The neighbour is gone, so ignoring one file does not end the work on the folder it is
        // in.
        EXPECT_FALSE(fs::exists(tree / "sub" / "zz-after"));
    }
    {
        // Works on what the first block left behind, the stuck file and its folders. Abort at the
        // first box ends everything, so no further box follows for the folders.
        CScriptedUi ui;
        ui.answer(MessageAnswer::Abort);
        EXPECT_EQ(DeleteFolderTree({ui}, tree.string()), StepResult::Aborted);
        EXPECT_EQ(ui.messageBoxes().size(), 1U);
        EXPECT_TRUE(fs::exists(tree / "sub" / "stuck"));
    }
}

// Covers a trailing separator and folders that are already there; neither may lead to a box.
TEST_F(FileHelpers, EnsureFolderCreatesEveryMissingLevel)
{
    EXPECT_EQ(EnsureFolder(context(), path("a/b/c/")), StepResult::Done);
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b" / "c"));
    EXPECT_EQ(EnsureFolder(context(), path("a/b")), StepResult::Done);
    // On disk "\" is part of a name, not a separator.
    EXPECT_EQ(EnsureFolder(context(), path("x\\y")), StepResult::Done);
    EXPECT_TRUE(fs::is_directory(m_dir / "x\\y"));
    EXPECT_FALSE(fs::exists(m_dir / "x"));
    EXPECT_TRUE(m_ui.messageBoxes().empty());
}

// The first level exists but is a file. The box has to name that level and not the full path asked
// for, and after Abort the levels below are not tried.
TEST_F(FileHelpers, EnsureFolderStopsAtTheFirstLevelThatCannotBeCreated)
{
    writeFile(m_dir / "file", "x");
    m_ui.answer(MessageAnswer::Abort);
    EXPECT_EQ(EnsureFolder(context(), path("file/x/y")), StepResult::Aborted);
    ASSERT_EQ(m_ui.messageBoxes().size(), 1U);
    EXPECT_EQ(m_ui.messageBoxes()[0].text, "Error creating the folder '" + path("file") + "'.");
}

// With nothing to overwrite the answer is Done without a question, so callers can go ahead on Done
// alone.
TEST_F(FileHelpers, AskOverwriteMapsYesNoAndCancelAndAsksNothingForANewName)
{
    EXPECT_EQ(AskOverwrite(context(), path("new")), StepResult::Done);
    EXPECT_TRUE(m_ui.messageBoxes().empty());

    writeFile(m_dir / "old", "x");
    const std::pair<MessageAnswer, StepResult> cases[] = {
        {MessageAnswer::Yes, StepResult::Done},
        {MessageAnswer::No, StepResult::Skipped},
        {MessageAnswer::Cancel, StepResult::Aborted},
    };
    for (const auto& [answer, result] : cases) {
        CScriptedUi ui;
        ui.answer(answer);
        EXPECT_EQ(AskOverwrite({ui}, path("old")), result);
    }
}

// ---------------------------------------------------------------------------
// Temporary names

TEST(TempNames, CountUpFromOneDrawInUpperCaseHexadecimalWithoutLeadingZeros)
{
    struct Case
    {
        std::uint32_t start;
        std::uint32_t attempt;
        const char* name;
    };
    // The number in the name is start plus attempt in 32 bits: 0xABC is 2748, and 2748 + 999 =
    // 3747 is 0xEA3. Beyond 0xFFFFFFFF it wraps around, so one more gives 0 and two more give 1.
    const Case cases[] = {
        {0, 0, "qel_0"},
        {0xABC, 999, "qel_EA3"},
        {0x0000BEEF, 1, "qel_BEF0"},
        {0xFFFFFFFE, 1, "qel_FFFFFFFF"},
        {0xFFFFFFFF, 1, "qel_0"},
        {0xFFFFFFFF, 2, "qel_1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::tempName("qel_", c.start, c.attempt), c.name);
    }
}

// The start value is chosen so that the count wraps on the way. Index 0xFF still gives FFFFFFFF,
// index 0x100 gives 0, and the last index 999, which is 0x3E7, gives 0x3E7 - 0x100 = 0x2E7.
TEST(TempNames, GiveUpAfterExactlyOneThousandFailedAttempts)
{
    std::vector<std::string> tried;
    const std::string made =
        detail::makeTempPath("/parent", "qeltemp_", 0xFFFFFF00, detail::TempNameRetry::OnAnyFailure,
                             [&](const std::string& path) {
                                 tried.push_back(path);
                                 // Not an error about a taken name, so going on to 1000 attempts
                                 // shows that this retry mode does not look at the cause.
                                 return std::make_error_code(std::errc::permission_denied);
                             });
    EXPECT_EQ(made, "");
    ASSERT_EQ(tried.size(), 1000U);
    EXPECT_EQ(tried.front(), "/parent/qeltemp_FFFFFF00");
    EXPECT_EQ(tried[0xFF], "/parent/qeltemp_FFFFFFFF");
    EXPECT_EQ(tried[0x100], "/parent/qeltemp_0");
    EXPECT_EQ(tried.back(), "/parent/qeltemp_2E7");
}

TEST(TempNames, ForFilesTryTheNextNameOnlyWhenTheNameIsTaken)
{
    std::size_t calls = 0;
    // Builds a creation function that reports the first takenNames names as taken and then gives
    // the other outcome, where errc{} stands for success. The counter is reset for each function
    // built and captured by reference, so the test can read how often it was called.
    const auto taken = [&](std::errc otherwise, std::size_t takenNames) {
        calls = 0;
        return [&calls, otherwise, takenNames](const std::string&) {
            return ++calls <= takenNames ? std::make_error_code(std::errc::file_exists)
                   : calls == takenNames + 1 && otherwise == std::errc{}
                       ? std::error_code()
                       : std::make_error_code(otherwise);
        };
    };
    EXPECT_EQ(detail::makeTempPath("/f", "qel_", 10, detail::TempNameRetry::OnlyWhenExists,
                                   taken(std::errc{}, 3)),
              "/f/qel_D");
    // From 10, which is A, the names A, B and C are taken and the fourth call succeeds with D.
    EXPECT_EQ(calls, 4U);
    EXPECT_EQ(detail::makeTempPath("/f", "qel_", 10, detail::TempNameRetry::OnlyWhenExists,
                                   taken(std::errc::permission_denied, 2)),
              "");
    // Two taken names and then a refused permission: the third call ends the search, since another
    // name would not help.
    EXPECT_EQ(calls, 3U);
}

TEST_F(FileHelpers, MakeTempFolderAndFileCreatePrivateEntriesWithOneDrawPerCall)
{
    // The seed makes the names predictable. Each call has to consume one output only, otherwise
    // the second folder and the file would not get the second and third value.
    seedProcessRandom(5489); // the generator's first outputs are D091BB5C, 22AE9EF6, E7E1FAEE
    EXPECT_EQ(MakeTempFolder(m_dir.path().string()), path("qeltemp_D091BB5C"));
    EXPECT_EQ(MakeTempFolder(m_dir.path().string()), path("qeltemp_22AE9EF6"));
    const std::string file = MakeTempFile(m_dir.path().string());
    EXPECT_EQ(file, path("qel_E7E1FAEE"));

    EXPECT_TRUE(fs::is_directory(m_dir / "qeltemp_D091BB5C"));
    // No bit may be set for the group or for others, whatever the umask of the test run is.
    EXPECT_EQ(modeOf(m_dir / "qeltemp_D091BB5C") & 0077, 0U);
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_EQ(fs::file_size(file), 0U);
    EXPECT_EQ(modeOf(file) & 0077, 0U);
}

// The parent is a regular file, so no name below it can work. Both functions have to report that
// by an empty string and must not return a path that does not exist.
TEST_F(FileHelpers, MakeTempFolderGivesEmptyWhereNothingCanBeCreated)
{
    writeFile(m_dir / "file", "x");
    EXPECT_EQ(MakeTempFolder(path("file")), "");
    EXPECT_EQ(MakeTempFile(path("file")), "");
}

TEST_F(FileHelpers, IsFolderWriteProtectedProbesWithATemporaryFileAndRemovesIt)
{
    EXPECT_FALSE(IsFolderWriteProtected(m_dir.path().string()));
    // The probe must leave nothing behind, and this has to be checked before the test puts a file
    // of its own into the folder.
    EXPECT_TRUE(fs::is_empty(m_dir.path()));
    writeFile(m_dir / "file", "x");
    // Anything in which no file can be created counts as protected, also when it is not a folder
    // or does not exist.
    EXPECT_TRUE(IsFolderWriteProtected(path("file")));
    EXPECT_TRUE(IsFolderWriteProtected(path("missing")));

    // A read-only mount refuses new files even to root, for whom plain permission bits would not
    // do.
    const CTmpfsMount readOnly(m_dir / "ro", "size=4k", MS_RDONLY);
    if (!readOnly.mounted()) {
        GTEST_SKIP() << "no read-only file system can be mounted here";
    }
    EXPECT_TRUE(IsFolderWriteProtected(readOnly.path().string()));
}

// ---------------------------------------------------------------------------
// Paths

TEST(PathHelpers, SplitPathCutsAtTheLastSeparatorOfEitherKind)
{
    struct Case
    {
        const char* path;
        const char* folder;
        const char* name;
    };
    // The separator belongs to neither part. A path directly below the root therefore gives an
    // empty folder, just like a bare name, and the two cannot be told apart afterwards. A trailing
    // separator gives an empty name.
    const Case cases[] = {
        {"C:/a\\b", "C:/a", "b"},
        {"C:\\a/b", "C:\\a", "b"},
        {"name", "", "name"},
        {"", "", ""},
        {"/a/b.txt", "/a", "b.txt"},
        {"/top", "", "top"},
        {"/", "", ""},
        {"a/b/", "a/b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SplitPath(c.path), (PathParts{c.folder, c.name}));
    }
}

TEST(PathHelpers, StripTrailingSeparatorRemovesExactlyOne)
{
    // "a//" keeps one separator, and "/" becomes empty, so the result for the root no longer names
    // the root.
    const std::pair<const char*, const char*> cases[] = {
        {"a/", "a"}, {"a\\", "a"}, {"a//", "a/"}, {"a", "a"}, {"", ""}, {"/", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(StripTrailingSeparator(in), out) << in;
    }
}

TEST(PathHelpers, RelativePathIsTheRestBelowTheBaseIgnoringLetterCase)
{
    struct Case
    {
        const char* path;
        const char* base;
        const char* relative;
    };
    // The base has to end where a separator follows: "/home/user/a" is not below "/home/u". Just
    // one separator is dropped, so "/home/u//a" leaves "/a". Empty means equal as well as not
    // below. Letter case is ignored beyond ASCII, but ß does not match SS, and bytes that are not
    // valid UTF-8 match only themselves.
    const Case cases[] = {
        {"C:\\Data\\x\\y.txt", "c:\\data", "x\\y.txt"},
        {"/home/u/docs/a.txt", "/home/u", "docs/a.txt"},
        {"/home/u/docs", "/home/u/docs", ""},
        {"/home/u", "/home/u/docs", ""},
        {"/home/user/a", "/home/u", ""},
        {"/home/u/a", "/home/u/", ""},
        {"/home/u\\a", "/home/u", "a"},
        {"/home/u//a", "/home/u", "/a"},
        {"/ÄRGER/Ölig/x", "/ärger/ölig", "x"},
        {"/straße/x", "/STRASSE", ""},
        {"/a\xff/x", "/a\xff", "x"},
        {"/a\xfe/x", "/a\xff", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " below " + c.base);
        EXPECT_EQ(RelativePath(c.path, c.base), c.relative);
    }
}

} // namespace
} // namespace zelt
