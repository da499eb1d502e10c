/*
 * Runs the whole decryption flow inside the test process, with a scripted user interface in place
 * of a terminal or windows. The fixture writes a small source tree, pack() encrypts it with the
 * password "right", and runUnsealer() decrypts it again from a path, an offset and a length.
 * Answers have to be queued before the run, in the order in which the flow asks for them.
 * Afterwards the tests compare the return code, the restored tree and the record of what was
 * shown.
 */
#include "unsealer/unsealer/Unsealer.h"

#include "operations/EncryptOperation.h"
#include "operations/Password.h"
#include "tests/support/FileContents.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CScriptedUi;
using test::CTempDir;
using test::readFile;
using test::ShownKind;
using test::writeFile;

// Every entry below `folder`, relative, "/" after folders, sorted.
std::vector<std::string> treeOf(const fs::path& folder)
{
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty list instead of an
    // exception, and the comparison then prints what is missing.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_directory()) {
            name += "/";
        }
        names.push_back(name);
    }
    // Directory iteration has no fixed order; sorted, "sub/" comes before "sub/b.bin".
    std::sort(names.begin(), names.end());
    return names;
}

class UnsealerTest : public ::testing::Test
{
protected:
    UnsealerTest()
    {
        writeFile(m_dir / "src/a.txt", "first file\n");
        writeFile(m_dir / "src/sub/b.bin", std::string(70000, '\x5a'));
        fs::create_directories(m_dir / "src/sub/empty");
    }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Encrypts the source tree with "right" into `output`, stand-alone or
    // appended to the file already there.
    void pack(const std::string& output, bool embedded)
    {
        CScriptedUi ui;
        const auto status = ui.createStatusDialog(nullptr);
        // A failure here leaves only pack(); the test itself carries on. The folders are listed
        // beside the files, which is how the empty one gets into the container.
        ASSERT_EQ(WriteEncryptedFile({ui, nullptr, status.get()}, true, output, path("src"),
                                     {"a.txt", "sub", "sub/b.bin", "sub/empty"},
                                     CPassword(CSecretString("right")), nullptr, embedded),
                  StepResult::Done);
    }

    // Compares with the source tree, which must still be there for its modification time. The full
    // listing also catches extra files.
    void expectRestored(const fs::path& folder)
    {
        EXPECT_EQ(treeOf(folder),
                  (std::vector<std::string>{"a.txt", "sub/", "sub/b.bin", "sub/empty/"}));
        EXPECT_EQ(readFile(folder / "a.txt"), "first file\n");
        EXPECT_EQ(readFile(folder / "sub/b.bin"), std::string(70000, '\x5a'));
        EXPECT_EQ(fs::last_write_time(folder / "sub/b.bin"),
                  fs::last_write_time(m_dir / "src/sub/b.bin"));
    }

    CTempDir m_dir;
};

TEST_F(UnsealerTest, DecryptsAPlainFileAfterThePasswordAndTheDestination)
{
    // Stand-alone, so the run below takes offset 0 and length -1, the whole file.
    pack(path("box.zlenc"), false);
    CScriptedUi ui;
    // The entry's one trailing separator goes; a wrong password is asked again.
    ui.answerPassword("wrong")
        .answerText(path("out/deeper") + "/")
        .answerWrongPassword(WrongPasswordChoice::Ok, "right")
        .answer(MessageAnswer::Ok);
    EXPECT_EQ(runUnsealer(ui, {path("box.zlenc"), 0, -1}), kUnsealerSucceeded);
    expectRestored(m_dir / "out/deeper");

    const auto shown = ui.shown();
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].kind, ShownKind::InitialPassword);
    EXPECT_EQ(shown[1].kind, ShownKind::DestinationFolder);
    EXPECT_EQ(shown[1].text, m_dir.path().string()); // starts with the container's folder
    // The refusal comes after the destination, although the wrong password was entered before it.
    EXPECT_EQ(shown[2].kind, ShownKind::WrongPassword);
    EXPECT_FALSE(shown[2].offerSkip);
    EXPECT_EQ(shown[3].caption, "Done.");
    EXPECT_EQ(shown[3].text, "Decryption successful.");
    EXPECT_EQ(shown[3].icon, MessageIcon::Information);
}

TEST_F(UnsealerTest, DecryptsTheContainerEmbeddedInAProgram)
{
    const std::string head(5000, '\x7f');
    writeFile(m_dir / "prog.exe", head);
    pack(path("prog.exe"), true);
    // Taken after packing, so it covers head and container. The cast is needed as file_size() is
    // unsigned and UnsealerRun holds signed numbers.
    const auto size = static_cast<std::int64_t>(fs::file_size(m_dir / "prog.exe"));
    const auto offset = static_cast<std::int64_t>(head.size());

    CScriptedUi ui;
    ui.answerPassword("right").answerText(path("out")).answer(MessageAnswer::Ok);
    // The container starts right behind the 5000 bytes of the head, and its length leaves out the
    // last 8 bytes of the file. Were the file 6000 bytes long, the length would be 6000 - 5000 - 8
    // = 992.
    EXPECT_EQ(runUnsealer(ui, {path("prog.exe"), offset, size - offset - 8}), kUnsealerSucceeded);
    expectRestored(m_dir / "out");
}

TEST_F(UnsealerTest, EveryOtherEndGivesTwoAndNoSuccessMessage)
{
    // `script` queues the answers before the run, and `run` builds the arguments from the
    // container's path, so a case can spoil either one.
    struct Case
    {
        const char* name;
        std::function<void(CScriptedUi&, const std::string& out)> script;
        std::function<UnsealerRun(const std::string& box)> run;
    };
    const auto plain = [](const std::string& box) { return UnsealerRun{box, 0, -1}; };
    const Case cases[] = {
        {"no folder in the path: nothing is shown", [](CScriptedUi&, const std::string&) {},
         [](const std::string&) {
             return UnsealerRun{"box.zlenc", 0, -1};
         }},
        {"password cancelled", [](CScriptedUi& ui, const std::string&) { ui.answerCancel(); },
         plain},
        {"destination cancelled",
         [](CScriptedUi& ui, const std::string&) { ui.answerPassword("right").answerCancel(); },
         plain},
        {"wrong password given up",
         [](CScriptedUi& ui, const std::string& out) {
             ui.answerPassword("wrong").answerText(out).answerCancel();
         },
         plain},
        {"decryption cancelled",
         [](CScriptedUi& ui, const std::string& out) {
             // Cancels through the status dialog and not through a queued answer, so the run is
             // stopped after all questions have been answered.
             ui.answerPassword("right").answerText(out).cancelStatusAt(1);
         },
         plain},
        {"a container cut short",
         [](CScriptedUi& ui, const std::string& out) {
             ui.answerPassword("right").answerText(out).answer(MessageAnswer::Ok);
         },
         [](const std::string& box) {
             // Half the real length, so the container ends early although the file itself is
             // whole.
             return UnsealerRun{box, 0, static_cast<std::int64_t>(fs::file_size(box)) / 2};
         }},
    };
    pack(path("box.zlenc"), false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = path("out");
        // Each case gets an empty destination, so files left by a run that broke off do not reach
        // the next.
        fs::create_directories(out);
        CScriptedUi ui;
        c.script(ui, out);
        EXPECT_EQ(runUnsealer(ui, c.run(path("box.zlenc"))), kUnsealerFailed);
        // "Done." is the caption of the success box, as the first test shows. Other boxes, such as
        // one for an error, are allowed.
        for (const auto& shown : ui.shown()) {
            EXPECT_NE(shown.caption, "Done.");
        }
        fs::remove_all(out);
    }
}

} // namespace
} // namespace zelt
