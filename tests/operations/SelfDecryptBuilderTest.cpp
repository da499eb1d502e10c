/*
 * Builds self-decrypting programs in temporary folders and reads them back from disk to check
 * their bytes, their container and their mode bits. The base fixture lays out copies of the helper
 * files, a selection folder and an output folder, and calls the builder directly. A parameterized
 * fixture breaks one thing per case and expects the old program to survive. The last fixture goes
 * through the whole command instead, with the name and password dialogs answered from a script.
 * User interface answers and the current language are shared state, so they must be set before the
 * build or command that uses them.
 */
#include "operations/SelfDecryptBuilder.h"

#include "container/SelfDecryptLayout.h"
#include "operations/SafeOutput.h"
#include "platform/LocalText.h"
#include "tests/operations/CommandTestSupport.h"
#include "tests/platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::entriesOf;
using test::CHookedUi;
using test::CTempDir;
using test::passwordOf;
using test::patternBytes;
using test::readBytes;
using test::readFile;
using test::readRawContainer;
using test::writeFile;

// The stand-in helper files of the golden layout (tests/golden/self-decrypting).
fs::path goldenFolder()
{
    // Without the variable the path is relative to the working directory, so the tests then have
    // to be started from the source root.
    const char* source = std::getenv("LOCKMERE_SOURCE_DIR");
    return fs::path(source != nullptr ? source : ".") / "tests" / "golden" / "self-decrypting";
}

// Loads the whole program into memory and lets the layout reader fetch its pieces through a
// callback. The callback reports a range outside the file as a failed read, so a damaged program
// ends in a layout error and not in a read past the buffer.
korarc::LayoutError readLayoutOf(const fs::path& program, korarc::SelfDecryptLayout& layout)
{
    const std::vector<std::uint8_t> bytes = readBytes(program);
    return korarc::readSelfDecryptLayout(
        bytes.size(),
        [&bytes](std::uint64_t offset, void* buffer, std::size_t size) {
            // The order of the two tests matters: the subtraction is unsigned and would wrap if
            // the offset lay past the end. With 10 bytes, offset 8 and size 4, only 2 bytes
            // remain, so the read is refused. Comparing offset + size instead could overflow for
            // huge offsets.
            if (offset > bytes.size() || size > bytes.size() - offset) {
                return false;
            }
            std::memcpy(buffer, bytes.data() + offset, size);
            return true;
        },
        layout);
}

// Takes the last eight bytes as a number in the byte order of the host. The copy avoids an
// unaligned read, and the caller must pass at least eight bytes.
std::uint64_t finalCountOf(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t count = 0;
    std::memcpy(&count, bytes.data() + bytes.size() - 8, 8);
    return count;
}

// Gives each test its own helpers, selection and output folder, so a test may delete or resize
// files without affecting the next one.
class SelfDecryptBuilder : public ::testing::Test
{
protected:
    SelfDecryptBuilder()
    {
        fs::create_directories(m_helpers);
        // Copies are used because some tests remove or enlarge a helper; the golden files
        // themselves must stay as they are.
        for (const char* name : {"unsealstart", "unsealer", "libqel_lang.so"}) {
            fs::copy_file(goldenFolder() / name, m_helpers / name);
        }
        // Makes the builder take its helpers from the copies. Without this, removing a copy would
        // not make a build fail.
        m_environment.set("LOCKMERE_HELPER_DIR", m_helpers.string());
        fs::create_directories(m_selection);
        fs::create_directories(m_out);
        stopLanguageManager(); // no current language unless a test starts one
    }
    // The language manager is reached through free functions and outlives the fixture, so a
    // language started by one test would otherwise add a record to the programs of later tests.
    ~SelfDecryptBuilder() override { stopLanguageManager(); }

    // Calls the builder without the name and password dialogs. The names are relative to the
    // selection folder, and the result tells whether a program was written.
    bool build(const std::vector<std::string>& names, bool compressed = false)
    {
        const auto status = m_ui.createStatusDialog(nullptr);
        // The context holds only a plain pointer to the dialog, so the dialog has to live until
        // the builder returns.
        const OperationContext context{m_ui, nullptr, status.get()};
        return BuildSelfDecryptingExe(context, compressed, m_exe.string(), m_selection.string(),
                                      names, m_password);
    }

    // Checks what every program holds and gives its layout.
    korarc::SelfDecryptLayout checkedLayout()
    {
        // The checks in this method are non-fatal, since a fatal gtest assertion cannot be used in
        // a function that returns a value. The layout is therefore returned even after a failed
        // check, and the test goes on.
        korarc::SelfDecryptLayout layout;
        EXPECT_EQ(readLayoutOf(m_exe, layout), korarc::LayoutError::None);
        const std::vector<std::uint8_t> bytes = readBytes(m_exe);
        const std::string extractor = readFile(m_helpers / "unsealstart");
        // The separator right after the extractor's last byte.
        EXPECT_EQ(layout.extractorSize, extractor.size());
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + static_cast<long>(extractor.size())),
                  extractor);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(extractor.size()),
                                            bytes.begin() + static_cast<long>(extractor.size()) + 8),
                  std::vector<std::uint8_t>(8, 0xFF));
        // The final count: (size - 8) - S.
        EXPECT_EQ(finalCountOf(bytes), bytes.size() - 8 - layout.containerOffset);
        // The reader's length must agree with the stored count. In a program of 1000 bytes whose
        // container starts at 600, both are 1000 - 8 - 600 = 392.
        EXPECT_EQ(layout.containerLength, finalCountOf(bytes));
        struct stat info
        {};
        EXPECT_EQ(::stat(m_exe.c_str(), &info), 0);
        // One execute bit is enough, whether for owner, group or others, so the check does not
        // depend on the umask.
        EXPECT_NE(info.st_mode & 0111, 0u) << "not executable";
        return layout;
    }

    // Decrypts the container at the place the layout gives. The password has to match m_password
    // and the one the command tests type. If reading fails, the test is marked as failed and gets
    // an empty list, so the size assertions in the callers stop it before an item is indexed.
    std::vector<test::RawItem> containerItems(const korarc::SelfDecryptLayout& layout)
    {
        const auto items =
            readRawContainer(m_exe, "exe secret", static_cast<std::int64_t>(layout.containerOffset),
                             static_cast<std::int64_t>(layout.containerLength));
        EXPECT_TRUE(items.has_value());
        return items.value_or(std::vector<test::RawItem>{});
    }

    // Has to stay the first member: the paths below are built from it, and members are initialized
    // in the order of their declaration.
    CTempDir m_dir;
    fs::path m_helpers = m_dir / "helpers";
    fs::path m_selection = m_dir / "selection";
    fs::path m_out = m_dir / "out";
    // Both checkedLayout and containerItems read this path. Tests whose program lands elsewhere
    // must assign it before calling them.
    fs::path m_exe = m_out / "report_v2_doc.exe";
    test::CScopedEnvironment m_environment;
    CHookedUi m_ui;
    CPassword m_password = passwordOf("exe secret");
};

// The head of a program is fixed by its helper files: the golden head
// (tests/golden/self-decrypting/head.bin) is the stand-in extractor, the
// separator and the records of the stand-in program and library. The
// container after it has random keys and is checked by reading it.
TEST_F(SelfDecryptBuilder, WritesTheGoldenLayoutAndAContainerHoldingTheSelection)
{
    writeFile(m_selection / "report.v2.doc", "the report");
    fs::create_directories(m_selection / "Anhänge");
    writeFile(m_selection / "Anhänge" / "daten.bin", patternBytes(100000));
    // The folder is named before the file inside it, and the items are expected back in this same
    // order. Compression is on here, yet the data read back must equal the original bytes.
    ASSERT_TRUE(build({"report.v2.doc", "Anhänge", "Anhänge/daten.bin"}, true));

    const korarc::SelfDecryptLayout layout = checkedLayout();
    const std::vector<std::uint8_t> bytes = readBytes(m_exe);
    const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(layout.containerOffset));
    // With this variable set, the head just built replaces the golden file, and the comparison
    // below then only checks the head against itself. It has to be unset for a real test.
    if (std::getenv("LOCKMERE_WRITE_GOLDEN") != nullptr) {
        writeFile(goldenFolder() / "head.bin", head);
    }
    EXPECT_EQ(head, readFile(goldenFolder() / "head.bin"));

    // Without a current language there are exactly two records.
    ASSERT_EQ(layout.files.size(), 2u);
    // The program helper is stored under another name than its file has, while the library keeps
    // its own.
    EXPECT_EQ(layout.files[0].name, "start.exe");
    EXPECT_EQ(std::string(layout.files[0].data.begin(), layout.files[0].data.end()),
              readFile(m_helpers / "unsealer"));
    EXPECT_EQ(layout.files[1].name, "libqel_lang.so");

    const std::vector<test::RawItem> items = containerItems(layout);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].name, "report.v2.doc");
    EXPECT_EQ(items[0].data, "the report");
    EXPECT_EQ(items[1].name, "Anhänge");
    EXPECT_EQ(items[1].type, korarc::kItemTypeFolder);
    EXPECT_EQ(items[2].name, "Anhänge\\daten.bin"); // stored with the container's separator
    EXPECT_EQ(items[2].data, patternBytes(100000));
    // Nothing but the program was left in its folder.
    EXPECT_EQ(entriesOf(m_out), std::vector<std::string>{"report_v2_doc.exe"});
}

TEST_F(SelfDecryptBuilder, ASelectionOfTotalSizeZeroGivesAValidProgram)
{
    // Neither entry contributes a byte of content, yet both must appear as items in a program that
    // passes all the layout checks.
    writeFile(m_selection / "leer.txt", "");
    fs::create_directories(m_selection / "leerer Ordner");
    ASSERT_TRUE(build({"leer.txt", "leerer Ordner"}));

    const std::vector<test::RawItem> items = containerItems(checkedLayout());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "leer.txt");
    EXPECT_EQ(items[0].data, "");
    EXPECT_EQ(items[1].type, korarc::kItemTypeFolder);
}

TEST_F(SelfDecryptBuilder, CarriesTheCurrentLanguageFileAsAThirdRecord)
{
    // Three steps up from the golden folder lead back to the source root:
    // /src/tests/golden/self-decrypting becomes /src, and the languages are then in /src/lang.
    const fs::path languages = goldenFolder().parent_path().parent_path().parent_path() / "lang";
    LanguageChoices choices;
    choices.userLanguage = "de-de";
    startLanguageManager(languages.string(), choices);
    // Stops here if the language was not taken, since a missing third record would otherwise look
    // like a mistake of the builder.
    ASSERT_EQ(currentLanguageId(), "de-de");
    writeFile(m_selection / "a.txt", "a");
    ASSERT_TRUE(build({"a.txt"}));

    const korarc::SelfDecryptLayout layout = checkedLayout();
    ASSERT_EQ(layout.files.size(), 3u);
    EXPECT_EQ(layout.files[2].name, "lockmere-de-de.qellang");
    EXPECT_EQ(std::string(layout.files[2].data.begin(), layout.files[2].data.end()),
              readFile(languages / "lockmere-de-de.qellang"));
}

// Whatever stops the build, no program and no temporary file is left, and a
// program that stood under the name stays as it was.
struct FailureCase
{
    // Becomes part of the gtest name, so it must be unique and consist of ASCII letters, digits
    // and underscores.
    const char* label;
    // Runs after the selected file and the old program are written and before the build, so it can
    // remove what the build is about to need.
    std::function<void(const fs::path& helpers, const fs::path& selection)> arrange;
    // Queues the answers and hooks before the build starts; the first answer goes to the overwrite
    // question.
    std::function<void(CHookedUi& ui)> script;
    const char* boxKey; // the one box shown; null: none
};

class SelfDecryptBuilderFailure : public SelfDecryptBuilder,
                                  public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SelfDecryptBuilderFailure, LeavesNoProgramAndKeepsTheOldOne)
{
    writeFile(m_selection / "a.txt", "a");
    // The old program makes the build ask about overwriting, which is why each script below starts
    // with an answer to that question.
    writeFile(m_exe, "the previous program");
    GetParam().arrange(m_helpers, m_selection);
    GetParam().script(m_ui);

    EXPECT_FALSE(build({"a.txt"}));
    EXPECT_EQ(readFile(m_exe), "the previous program");
    // Also catches a temporary file left beside the old program.
    EXPECT_EQ(entriesOf(m_out), std::vector<std::string>{"report_v2_doc.exe"});
    std::vector<std::string> keys;
    for (const test::Shown& box : m_ui.messageBoxes()) {
        // The overwrite question comes up in all cases and is no error, so it is left out before
        // the comparison. Comparing whole lists then also fails on an extra or repeated box.
        if (box.key != "zelt.askOverwrite.text") {
            keys.push_back(box.key);
        }
    }
    EXPECT_EQ(keys, GetParam().boxKey != nullptr ? std::vector<std::string>{GetParam().boxKey}
                                                 : std::vector<std::string>{});
}

// For cases that fail through the user's answers and not through changed files.
void nothing(const fs::path&, const fs::path&) {}

INSTANTIATE_TEST_SUITE_P(
    Builds, SelfDecryptBuilderFailure,
    ::testing::Values(
        FailureCase{"OverwriteDeclined", nothing,
                    [](CHookedUi& ui) { ui.answer(MessageAnswer::No); }, nullptr},
        FailureCase{"ExtractorMissing",
                    [](const fs::path& helpers, const fs::path&) {
                        fs::remove(helpers / "unsealstart");
                    },
                    [](CHookedUi& ui) {
                        ui.answer(MessageAnswer::Yes).answer(MessageAnswer::Abort);
                    },
                    "zelt.openFileError.text"},
        FailureCase{"ProgramMissing",
                    [](const fs::path& helpers, const fs::path&) {
                        fs::remove(helpers / "unsealer");
                    },
                    [](CHookedUi& ui) {
                        // Even Ignore does not let the build go on without this helper; the result
                        // is the same as with Abort in the neighbouring cases.
                        ui.answer(MessageAnswer::Yes).answer(MessageAnswer::Ignore);
                    },
                    "zelt.openFileError.text"},
        FailureCase{"LanguageLibraryMissing",
                    [](const fs::path& helpers, const fs::path&) {
                        fs::remove(helpers / "libqel_lang.so");
                    },
                    [](CHookedUi& ui) {
                        ui.answer(MessageAnswer::Yes).answer(MessageAnswer::Abort);
                    },
                    "zelt.openFileError.text"},
        FailureCase{"SelectedFileGone",
                    [](const fs::path&, const fs::path& selection) {
                        // The build is still given the name a.txt, so the file is missing only
                        // when its turn comes to be read.
                        fs::remove(selection / "a.txt");
                    },
                    [](CHookedUi& ui) {
                        ui.answer(MessageAnswer::Yes).answer(MessageAnswer::Ok);
                    },
                    "zelt.readInputError.text"},
        FailureCase{"CancelWhileEncrypting", nothing,
                    [](CHookedUi& ui) {
                        ui.answer(MessageAnswer::Yes);
                        // The hook raises the cancel flag at the moment the status text announces
                        // the phase, which makes the cancellation independent of timing. Capturing
                        // the interface by reference is fine because the hook is stored in that
                        // same object.
                        ui.onStatusText = [&ui](std::string_view text) {
                            if (text.starts_with("Encrypting")) {
                                ui.cancel = true;
                            }
                        };
                    },
                    nullptr},
        FailureCase{"CancelWhileVerifying", nothing,
                    [](CHookedUi& ui) {
                        // Cancelling during verification is reported as a failed verification,
                        // unlike cancelling during encryption, which shows no box. The second
                        // answer is for that box.
                        ui.answer(MessageAnswer::Yes).answer(MessageAnswer::Ok);
                        ui.onStatusText = [&ui](std::string_view text) {
                            if (text.starts_with("Verifying")) {
                                ui.cancel = true;
                            }
                        };
                    },
                    "zelt.verificationFailed.text"}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST_F(SelfDecryptBuilder, RefusesAHelperFileLargerThanTheExtractorUnpacks)
{
    writeFile(m_selection / "a.txt", "a");
    // One byte past the limit is the smallest size that must be refused. Only the size matters
    // here, as the added bytes are never read back.
    fs::resize_file(m_helpers / "libqel_lang.so", korarc::kMaxPackedFileSize + 1);
    m_ui.answer(MessageAnswer::Ok);
    EXPECT_FALSE(build({"a.txt"}));
    // No program stands under the name yet, so no overwrite question comes up and the refusal is
    // the only box.
    ASSERT_EQ(m_ui.messageBoxes().size(), 1u);
    EXPECT_EQ(m_ui.messageBoxes()[0].key, "zelt.exe.packedFileTooLarge.text");
    EXPECT_TRUE(entriesOf(m_out).empty());
}

// Runs the command as a user would, with scripted dialogs. Its program is written into the
// selection folder and not into m_out, so the tests point m_exe there before checking it.
class ExeCommand : public SelfDecryptBuilder
{
protected:
    CommandOutcome run(const std::vector<std::string>& items)
    {
        return RunExeCommand(m_ui, nullptr, m_protected, false, m_selection.string(), items);
    }

    CProtectedItemList m_protected;
};

TEST_F(ExeCommand, ProposesTheFirstNameWithoutDotsAndWritesTheChosenNameBesideTheSelection)
{
    writeFile(m_selection / "report.v2.doc", "the report");
    writeFile(m_selection / "b.txt", "b");
    // The answers follow the order of the dialogs, first the name and then the password.
    m_ui.answerText("Mein Paket").answerPassword("exe secret");
    EXPECT_EQ(run({(m_selection / "report.v2.doc").string(), (m_selection / "b.txt").string()}),
              CommandOutcome::Completed);

    const std::vector<test::Shown> shown = m_ui.shown();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, test::ShownKind::SelfDecryptName);
    // Every dot is replaced, the one before the extension included: report.v2.doc gives
    // report_v2_doc. Only the first of the two items decides the proposal.
    EXPECT_EQ(shown[0].text, "report_v2_doc");
    EXPECT_EQ(shown[1].kind, test::ShownKind::NewPassword);
    EXPECT_TRUE(shown[1].forEncryption);
    EXPECT_FALSE(shown[1].singleEntry); // a password of its own, entered twice

    // The command adds .exe to the typed name and keeps the space in it.
    m_exe = m_selection / "Mein Paket.exe";
    const std::vector<test::RawItem> items = containerItems(checkedLayout());
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "report.v2.doc");
    EXPECT_EQ(items[1].name, "b.txt");
    // The selection is not touched.
    EXPECT_EQ(readFile(m_selection / "report.v2.doc"), "the report");
}

TEST_F(ExeCommand, KeepsSelectedFoldersAsItemsOfTheirOwn)
{
    fs::create_directories(m_selection / "Ordner" / "innen");
    writeFile(m_selection / "Ordner" / "innen" / "x.txt", "x");
    m_ui.answerText("paket").answerPassword("exe secret");
    // Only the outer folder is passed; the command itself has to find what lies below it.
    EXPECT_EQ(run({(m_selection / "Ordner").string()}), CommandOutcome::Completed);

    m_exe = m_selection / "paket.exe";
    std::vector<std::string> names;
    for (const test::RawItem& item : containerItems(checkedLayout())) {
        names.push_back(item.name);
    }
    // A folder comes before its contents, and the names start at the selected folder with the
    // container's backslash between the parts.
    EXPECT_EQ(names, (std::vector<std::string>{"Ordner", "Ordner\\innen", "Ordner\\innen\\x.txt"}));
}

TEST_F(ExeCommand, LeavesOutEntriesOutsideTheSelectionsFolderAndSaysSo)
{
    writeFile(m_selection / "a.txt", "a");
    // Lies one level above the selection folder, so it has no name relative to that folder.
    writeFile(m_dir / "elsewhere.txt", "outside");
    m_ui.answer(MessageAnswer::Ok).answerText("paket").answerPassword("exe secret");
    // Skipping an entry does not stop the command: the program is still written with the rest, and
    // only the outcome tells the difference.
    EXPECT_EQ(run({(m_selection / "a.txt").string(), (m_dir / "elsewhere.txt").string()}),
              CommandOutcome::SomeSkipped);
    ASSERT_EQ(m_ui.messageBoxes().size(), 1u);
    EXPECT_NE(m_ui.messageBoxes()[0].text.find("elsewhere.txt"), std::string::npos);

    m_exe = m_selection / "paket.exe";
    const std::vector<test::RawItem> items = containerItems(checkedLayout());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "a.txt");
}

TEST_F(ExeCommand, ReplacesAnExistingProgramOnlyWhenTheUserAgrees)
{
    writeFile(m_selection / "a.txt", "new contents");
    writeFile(m_selection / "paket.exe", "the previous program");
    m_ui.answerText("paket").answerPassword("exe secret").answer(MessageAnswer::Yes);
    EXPECT_EQ(run({(m_selection / "a.txt").string()}), CommandOutcome::Completed);

    ASSERT_EQ(m_ui.messageBoxes().size(), 1u);
    EXPECT_EQ(m_ui.messageBoxes()[0].key, "zelt.askOverwrite.text");
    m_exe = m_selection / "paket.exe";
    const std::vector<test::RawItem> items = containerItems(checkedLayout());
    ASSERT_EQ(items.size(), 1u);
    // Finding the new contents proves that the old file was really replaced and not just left in
    // place after the question.
    EXPECT_EQ(items[0].data, "new contents");
}

TEST_F(ExeCommand, WritesNothingWhenANameOrPasswordDialogIsCancelled)
{
    writeFile(m_selection / "a.txt", "a");
    // The first run is cancelled at the name dialog, the second at the password dialog after a
    // name was given. Both must end as aborted.
    m_ui.answerCancel();
    EXPECT_EQ(run({(m_selection / "a.txt").string()}), CommandOutcome::Aborted);
    m_ui.answerText("a_txt").answerCancel();
    EXPECT_EQ(run({(m_selection / "a.txt").string()}), CommandOutcome::Aborted);
    // The program would be written into this folder, so a single entry shows that neither run left
    // a program or a temporary file.
    EXPECT_EQ(entriesOf(m_selection), std::vector<std::string>{"a.txt"});
}

} // namespace
} // namespace zelt
