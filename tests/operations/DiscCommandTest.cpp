// The four disc commands with the real burning component from the helper
// folder, writing disc images instead of burning (nothing is ever burnt).

#include "operations/DiscCommand.h"

#include "operations/Commands.h"
#include "tests/operations/CommandTestSupport.h"
#include "tests/platform/ScopedEnvironment.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CHookedUi;
using test::CTempDir;
using test::passwordOf;
using test::readFile;
using test::ShownKind;
using test::writeFile;

// Fixture for the disc command. The selection, the image folder and the folder TMPDIR points to
// are all separate, so each check can list one of them without seeing what belongs to another.
// SetUp does not create m_out; tests that write an image create it first.
class DiscCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        writeFile(m_selection / "top.txt", "top level");
        writeFile(m_selection / "sub/inner.txt", std::string(20000, 'x'));
        writeFile(m_selection / "sub/deeper/deep.txt", "deep");
        // Only the file and the top folder are passed on. The two files below sub reach the disc
        // only if the command expands the folder itself.
        m_items = {(m_selection / "top.txt").string(), (m_selection / "sub").string()};
    }

    // Runs the command with an image path in place of a burner and leaves what was written to
    // standard error in m_said, so that a failed expectation can print it. Each call overwrites
    // m_said.
    CommandOutcome runDisc(CUi& ui, bool exeForm, const std::string& image)
    {
        // Standard input from /dev/null: the engine then finds no terminal to
        // ask on.
        const int savedInput = ::dup(STDIN_FILENO);
        // Close-on-exec applies to this descriptor alone: dup2 does not copy the flag, so programs
        // started by the command still inherit /dev/null as descriptor 0.
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::dup2(null, STDIN_FILENO);
        ::close(null);
        // The capture redirects descriptor 2 itself rather than a C++ stream, so the messages of
        // child processes are caught too.
        testing::internal::CaptureStderr();
        const CommandOutcome outcome =
            RunDiscCommand(ui, nullptr, m_protected, true, exeForm, m_selection.string(), m_items,
                           m_password, image);
        m_said = testing::internal::GetCapturedStderr();
        ::dup2(savedInput, STDIN_FILENO);
        ::close(savedInput);
        return outcome;
    }

    // Compares the contents and the full listing. The listing is what would reveal a container or
    // a working file left beside the originals.
    void expectSelectionUnchanged() const
    {
        EXPECT_EQ(readFile(m_selection / "top.txt"), "top level");
        EXPECT_EQ(readFile(m_selection / "sub/inner.txt"), std::string(20000, 'x'));
        EXPECT_EQ(readFile(m_selection / "sub/deeper/deep.txt"), "deep");
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(m_selection)) {
            names.push_back(entry.path().lexically_relative(m_selection).string());
        }
        // Directory iteration has no defined order, so the names are sorted before they are
        // compared with a fixed list.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"sub", "sub/deeper", "sub/deeper/deep.txt",
                                                   "sub/inner.txt", "top.txt"}));
    }

    // Relies on TMPDIR pointing to m_temp, which starts out empty. The paths are joined into one
    // string so that a failure names every leftover.
    void expectNoTemporaryLeft() const
    {
        std::string left;
        for (const auto& entry : fs::recursive_directory_iterator(m_temp.path())) {
            left += entry.path().string() + "\n";
        }
        EXPECT_EQ(left, "") << "the temporary folder is removed";
    }

    // Lists the regular files in the image by asking xorriso. The single quotes it prints around
    // each path are kept, which is why expected names look like "'/top.txt.zlenc'".
    std::vector<std::string> imageFiles(const fs::path& image) const
    {
        const std::string listing = test::outputOf("xorriso -indev stdio:'" + image.string() +
                                                   "' -find / -type f 2>/dev/null");
        std::vector<std::string> files;
        std::size_t start = 0;
        while (start < listing.size()) {
            const std::size_t end = listing.find('\n', start);
            files.push_back(listing.substr(start, end - start));
            start = end + 1;
        }
        return files;
    }

    CTempDir m_dir;
    CTempDir m_temp;
    // Has to be declared after m_temp, because members are initialised in declaration order and
    // this one reads its path. The same holds for m_selection and m_out, which are built from
    // m_dir.
    test::CScopedEnvironment m_tmpdir{"TMPDIR", m_temp.path().string()};
    fs::path m_selection = m_dir / "selection";
    fs::path m_out = m_dir / "out";
    std::vector<std::string> m_items;
    CHookedUi m_ui;
    CProtectedItemList m_protected;
    CPassword m_password = passwordOf("secret");
    std::string m_said;
};

TEST_F(DiscCommand, ImageHoldsTheEncryptedFilesInTheirSubFolders)
{
    fs::create_directories(m_out);
    const fs::path image = m_out / "disc.iso";
    m_ui.answerText("Backup");
    ASSERT_EQ(runDisc(m_ui, false, image.string()), CommandOutcome::Completed) << m_said;
    EXPECT_EQ(imageFiles(image),
              (std::vector<std::string>{"'/sub/deeper/deep.txt.zlenc'", "'/sub/inner.txt.zlenc'",
                                        "'/top.txt.zlenc'"}));
    // An ISO 9660 image keeps its primary volume descriptor in sector 16 of 2048 bytes, with the
    // volume name 40 bytes in, so the title is read at byte 32808. "Backup" was typed and is
    // stored in capitals.
    EXPECT_EQ(readFile(image).substr(16 * 2048 + 40, 6), "BACKUP");
    expectSelectionUnchanged();
    expectNoTemporaryLeft();

    // What the disc holds decrypts to the selection: each container names its
    // item by its path below the selection's folder.
    const fs::path extracted = m_dir / "extracted";
    const fs::path restored = m_dir / "restored";
    fs::create_directories(restored);
    test::outputOf("xorriso -osirrox on -indev stdio:'" + image.string() + "' -extract / '" +
                   extracted.string() + "' >/dev/null 2>&1");
    std::vector<std::string> containers;
    // The containers are copied into one flat folder under their bare file names. The sub folders
    // checked below can then come only from the paths stored inside the containers, not from where
    // the files lay on the disc.
    for (const auto& entry : fs::recursive_directory_iterator(extracted)) {
        if (entry.is_regular_file()) {
            const fs::path copy = restored / entry.path().filename();
            fs::copy_file(entry.path(), copy);
            // copy_file carries the permissions over, and files extracted from a disc image may be
            // read-only.
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
            containers.push_back(copy.string());
        }
    }
    CHookedUi decryptUi;
    EXPECT_EQ(RunDecryptCommand(decryptUi, nullptr, m_protected, restored.string(), containers,
                                m_password),
              CommandOutcome::Completed);
    EXPECT_EQ(readFile(restored / "top.txt"), "top level");
    EXPECT_TRUE(readFile(restored / "sub/inner.txt") == std::string(20000, 'x'));
    EXPECT_EQ(readFile(restored / "sub/deeper/deep.txt"), "deep");
}

TEST_F(DiscCommand, AnItemThatCannotBeEncryptedIsReportedAsSkipped)
{
    fs::create_directories(m_out);
    const fs::path image = m_out / "disc.iso";
    // A name a container cannot store: the item is refused with a box.
    writeFile(m_selection / "sub/back\\slash.txt", "refused");
    // The Ok is for the box refusing the item, the text for the disc title. The remaining items
    // still go on to the disc.
    m_ui.answer(MessageAnswer::Ok).answerText("Backup");
    EXPECT_EQ(runDisc(m_ui, false, image.string()), CommandOutcome::SomeSkipped) << m_said;
    EXPECT_EQ(imageFiles(image),
              (std::vector<std::string>{"'/sub/deeper/deep.txt.zlenc'", "'/sub/inner.txt.zlenc'",
                                        "'/top.txt.zlenc'"}));
    EXPECT_EQ(readFile(m_selection / "sub/back\\slash.txt"), "refused");
    expectNoTemporaryLeft();
}

TEST_F(DiscCommand, NothingIsBurntWhenTheTitleIsCancelledOrTheBurnerFails)
{
    fs::create_directories(m_out);
    const fs::path image = m_out / "disc.iso";
    const fs::path noPrograms = m_dir / "no-programs";
    fs::create_directories(noPrograms);
    const fs::path emptyHelpers = m_dir / "no-helpers";
    fs::create_directories(emptyHelpers);
    // One way for the command to stop before an image exists. A case may override one environment
    // variable for its run.
    struct Case
    {
        const char* name;
        bool cancelTitle;
        std::optional<std::pair<const char*, std::string>> env;
        const char* boxKey; // empty: none
        const char* said;   // what the engine says, empty: nothing
    };
    // The missing burning component is reported by a message box, whereas a missing xorriso shows
    // up only on standard error and without a box.
    const std::vector<Case> cases{
        {"title cancelled", true, std::nullopt, "", ""},
        {"no component", false, std::make_pair("LOCKMERE_HELPER_DIR", emptyHelpers.string()),
         "zelt.disc.noBurner", ""},
        {"no xorriso", false, std::make_pair("PATH", noPrograms.string()), "", "xorriso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CHookedUi ui;
        if (c.cancelTitle) {
            ui.answerCancel();
        } else {
            ui.answerText("Backup");
        }
        if (*c.boxKey != '\0') {
            ui.answer(MessageAnswer::Ok);
        }
        // Declared inside the loop so that the override ends with its case; an emptied PATH must
        // not reach another run.
        std::optional<test::CScopedEnvironment> env;
        if (c.env) {
            env.emplace(c.env->first, c.env->second);
        }
        EXPECT_EQ(runDisc(ui, false, image.string()), CommandOutcome::Aborted);
        const auto boxes = ui.messageBoxes();
        if (*c.boxKey != '\0') {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].key, c.boxKey);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_NE(m_said.find(c.said), std::string::npos) << m_said;
        // m_out was created empty, so even a partly written image would show here.
        EXPECT_TRUE(fs::is_empty(m_out));
        expectSelectionUnchanged();
        expectNoTemporaryLeft();
    }
}

TEST_F(DiscCommand, ExeFormPutsTheSelfDecryptingProgramOnTheDisc)
{
    fs::create_directories(m_out);
    const fs::path image = m_out / "disc.iso";
    // The exe form asks for its own name and password before the title, although runDisc also
    // passes m_password.
    m_ui.answerText("top_txt").answerPassword("exe secret").answerText("Backup");
    ASSERT_EQ(runDisc(m_ui, true, image.string()), CommandOutcome::Completed) << m_said;
    // The whole selection ends up in a single program, so no separate containers are on the disc.
    EXPECT_EQ(imageFiles(image), std::vector<std::string>{"'/top_txt.exe'"});
    expectSelectionUnchanged();
    expectNoTemporaryLeft();
    const auto shown = m_ui.shown();
    // Stops the test here if a dialog is missing, since the lines below index the first three
    // entries.
    ASSERT_GE(shown.size(), 3u);
    EXPECT_EQ(shown[0].kind, ShownKind::SelfDecryptName);
    // The text recorded is what the dialog started with: the first item, top.txt, with its dot
    // turned into an underscore.
    EXPECT_EQ(shown[0].text, "top_txt");
    EXPECT_EQ(shown[1].kind, ShownKind::NewPassword);
    EXPECT_TRUE(shown[1].forEncryption);
    EXPECT_FALSE(shown[1].singleEntry);
    EXPECT_EQ(shown[2].kind, ShownKind::DiscTitle);
    EXPECT_EQ(shown[2].text, "CD/DVD");
}

TEST_F(DiscCommand, ExeFormCancelledAtItsDialogsLeavesNothing)
{
    // 0 cancels the name dialog, 1 answers it and cancels the password dialog that follows.
    for (const int cancelled : {0, 1}) {
        SCOPED_TRACE(cancelled);
        CHookedUi ui;
        if (cancelled == 0) {
            ui.answerCancel();
        } else {
            ui.answerText("name").answerCancel();
        }
        EXPECT_EQ(runDisc(ui, true, (m_out / "disc.iso").string()), CommandOutcome::Aborted);
        expectSelectionUnchanged();
        expectNoTemporaryLeft();
    }
}

} // namespace
} // namespace zelt
