/*
 * Runs the mail command from its dialogs to the hand-over, with a small shell script in place of
 * the mail program. The fixture directs the temporary folder, the cache folder and $MAILER into a
 * scratch folder, and the tests queue dialog answers before they start the command. The script
 * records the link it is given; the tests decode the attachment path from it and open the zip
 * found there. Tests of complete runs also check that the working folder is empty and the
 * selection unchanged. The upkeep of the outgoing folder is tested by calling its functions
 * directly, with a chosen time or environment.
 */
#include "operations/EmailCommand.h"

#include "platform/Mail.h"
#include "tests/operations/CommandTestSupport.h"
#include "tests/operations/ZipInspection.h"
#include "tests/platform/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace zelt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CScopedEnvironment;
using test::CScriptedUi;
using test::CTempDir;
using test::patternBytes;
using test::readFile;
using test::Shown;
using test::ShownKind;
using test::treeOf;
using test::writeFile;

// The command runs the real xdg-email, which hands the message to the
// program named in $MAILER whatever desktop it finds (xdg-utils 1.1.3 checks
// $MAILER after its desktop detection and before every desktop's own method;
// only an xdg-email-hook.sh on the PATH comes first, and the PATH here is
// /usr/bin:/bin). The desktop variables are cleared all the same, so that
// older xdg-email versions, which honour $MAILER only without a known
// desktop, take it too. The stand-in records the mailto: link it was given.
class EmailCommand : public ::testing::Test
{
protected:
    // A skip returns from here at once and keeps the test body from running, so the checks for
    // xdg-email come before anything is set up.
    void SetUp() override
    {
        if (!fs::exists("/usr/bin/xdg-email")) {
            GTEST_SKIP() << "xdg-email (xdg-utils) is not installed";
        }
        if (fs::exists("/usr/bin/xdg-email-hook.sh") || fs::exists("/bin/xdg-email-hook.sh")) {
            GTEST_SKIP() << "an xdg-email-hook.sh would take the mail instead of $MAILER";
        }
        // The outgoing folder below cache is left out on purpose: the command has to create it.
        for (const char* folder : {"tmp", "cache", "sel/sub"}) {
            fs::create_directories(m_dir / folder);
        }
        // The script writes the link to a ".part" file and then renames it. mailedAttachment waits
        // for the final name to exist, so without the rename it could read a half-written link.
        // The exit status comes from MAILER_EXIT and is 0 when that is unset.
        writeFile(m_dir / "mailer", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + record().string() +
                                        ".part'\nmv '" + record().string() + ".part' '" +
                                        record().string() + "'\nexit ${MAILER_EXIT:-0}\n");
        fs::permissions(m_dir / "mailer", fs::perms::owner_all);
        m_env.set("TMPDIR", (m_dir / "tmp").string());
        m_env.set("XDG_CACHE_HOME", (m_dir / "cache").string());
        m_env.set("MAILER", (m_dir / "mailer").string());
        m_env.set("PATH", "/usr/bin:/bin");
        for (const char* name :
             {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
              "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG",
              "DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "MAILER_EXIT"}) {
            m_env.clear(name);
        }
        // Two files share the name a.txt but differ in content, so tests can tell which of them
        // was mailed.
        writeFile(sel("a.txt"), patternBytes(100000));
        writeFile(sel("sub/a.txt"), "the other a");
        writeFile(sel("sub/b.txt"), "bee");
    }

    std::string sel(const std::string& name) const { return (m_dir / "sel" / name).string(); }
    fs::path record() const { return m_dir / "mailed"; }
    // Follows from the XDG_CACHE_HOME set in SetUp; a change to the folder the command uses has to
    // be repeated here.
    fs::path outgoing() const { return m_dir / "cache" / "lockmere" / "outgoing"; }

    CommandOutcome run(CScriptedUi& ui, bool exeForm, const std::vector<std::string>& items)
    {
        return RunEmailCommand(ui, nullptr, m_protected, exeForm, (m_dir / "sel").string(), items);
    }

    // The attachment named in the recorded mailto: link, decoded.
    std::string mailedAttachment()
    {
        // The stand-in wrote it before xdg-email ended, which the command
        // awaited for a while; on a slow machine it may come later still.
        for (int i = 0; i < 6000 && !fs::exists(record()); ++i) {
            // 6000 rounds of 10 ms limit the wait to about a minute. After that the read goes
            // ahead whether or not the record exists.
            std::this_thread::sleep_for(10ms);
        }
        std::string link = readFile(record());
        const std::string prefix = "mailto:?attach=";
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test.
        if (link.rfind(prefix, 0) != 0) {
            ADD_FAILURE() << "unexpected mail link: " << link;
            return {};
        }
        std::string decoded;
        // Stops at the newline the script prints after the link.
        for (std::size_t i = prefix.size(); i < link.size() && link[i] != '\n'; ++i) {
            if (link[i] == '%' && i + 2 < link.size()) {
                // Turns an escape into its byte: "%20" gives stoi("20", 16) = 32, a space. The two
                // digits are skipped here and the percent sign by the loop's own increment.
                decoded += static_cast<char>(std::stoi(link.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += link[i];
            }
        }
        return decoded;
    }

    // Hand-over folders left in the outgoing folder.
    std::vector<std::string> mailFolders() const
    {
        std::vector<std::string> names;
        std::error_code error;
        // The error_code overloads are used because the outgoing folder may not exist at all. That
        // sets the error, ends the loop and gives an empty list instead of an exception.
        for (fs::directory_iterator it(outgoing(), error), end; !error && it != end;
             it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        return names;
    }

    // Whatever happened, the working folder is gone and the selection is as
    // it was.
    void expectCleanAndUntouched()
    {
        EXPECT_TRUE(fs::is_empty(m_dir / "tmp"));
        EXPECT_EQ(treeOf(m_dir / "sel"),
                  (std::vector<std::string>{"a.txt", "sub", "sub/a.txt", "sub/b.txt"}));
        EXPECT_EQ(readFile(sel("sub/b.txt")), "bee");
    }

    CScopedEnvironment m_env;
    CTempDir m_dir;
    CProtectedItemList m_protected;
};

TEST_F(EmailCommand, MailsTheEncryptedFilesStoredInAZip)
{
    // The text answers the dialog for the archive's name, the password the one for a new password.
    // The command must show them in this order.
    CScriptedUi ui;
    ui.answerText("Report").answerPassword("mail password");

    EXPECT_EQ(run(ui, false, {sel("a.txt"), sel("sub")}), CommandOutcome::Completed);

    const std::vector<Shown> shown = ui.shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].kind, ShownKind::EmailName);
    // The recorded text is the proposal the dialog opened with, not the "Report" typed over it.
    EXPECT_EQ(shown[0].text, "My Encrypted Files");
    EXPECT_EQ(shown[1].kind, ShownKind::NewPassword);
    EXPECT_TRUE(shown[1].forEncryption);
    EXPECT_FALSE(shown[1].singleEntry);

    const fs::path zip = mailedAttachment();
    EXPECT_EQ(zip.filename(), "Report.zip");
    // The expected layout is outgoing/mail-…/Report.zip, with a separate folder for each
    // hand-over.
    EXPECT_EQ(zip.parent_path().parent_path(), outgoing());
    EXPECT_EQ(zip.parent_path().filename().string().rfind("mail-", 0), 0u);
    // The mail program may read the attachment long after xdg-email ended.
    ASSERT_TRUE(fs::is_regular_file(zip));
    struct stat info
    {};
    ASSERT_EQ(::stat(outgoing().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions together with the setuid, setgid
    // and sticky bits, so exactly 0700 is required.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    const test::ZipReading reading = test::readZip(zip, m_dir / "read");
    EXPECT_TRUE(reading.pythonOk);
    EXPECT_TRUE(reading.unzipOk);
    struct Expected
    {
        std::string entry;
        std::string storedName;
        std::string data;
    };
    // Folders expanded in order; two files of one name give two entries of
    // that name, each holding only its own name.
    const std::vector<Expected> expected = {
        {"a.txt.zlenc", "a.txt", patternBytes(100000)},
        {"a.txt.zlenc", "a.txt", "the other a"},
        {"b.txt.zlenc", "b.txt", "bee"},
    };
    ASSERT_EQ(reading.entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reading.entries[i].name, expected[i].entry);
        // Method 0 is a zip entry stored without compression.
        EXPECT_EQ(reading.entries[i].method, 0u);
        // The extracted entries are numbered rather than named, since the first two are both
        // called a.txt.zlenc and would overwrite each other.
        const fs::path container = m_dir / "read" / std::to_string(i);
        const auto items = test::readRawContainer(container, "mail password");
        ASSERT_TRUE(items.has_value());
        ASSERT_EQ(items->size(), 1u);
        EXPECT_EQ(items->front().name, expected[i].storedName);
        // Compared inside EXPECT_TRUE so that a mismatch does not print 100000 bytes.
        EXPECT_TRUE(items->front().data == expected[i].data);
    }
    expectCleanAndUntouched();
}

TEST_F(EmailCommand, ArchiveNotTakenByAMailProgramIsRemovedAtOnce)
{
    // Pairs the exit status of the mail program with the outcome and the number of hand-over
    // folders that should remain.
    struct Case
    {
        const char* mailerExit;
        CommandOutcome outcome;
        std::size_t foldersLeft;
    };
    const Case cases[] = {
        {"0", CommandOutcome::Completed, 1},
        {"1", CommandOutcome::Aborted, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mailerExit);
        // Clears the traces of the previous case. An old record would end the wait in
        // mailedAttachment at once with the wrong link, and an old folder would spoil the count.
        fs::remove_all(outgoing());
        fs::remove(record());
        m_env.set("MAILER_EXIT", c.mailerExit);
        CScriptedUi ui;
        ui.answerText("Report").answerPassword("pw");
        EXPECT_EQ(run(ui, false, {sel("sub/b.txt")}), c.outcome);
        // The link arrives in both cases, so the second one fails through the exit status and not
        // because the mail program was never started.
        EXPECT_FALSE(mailedAttachment().empty());
        EXPECT_EQ(mailFolders().size(), c.foldersLeft);
        EXPECT_TRUE(ui.messageBoxes().empty());
        expectCleanAndUntouched();
    }
}

TEST_F(EmailCommand, ItemsDroppedByTheValidationLeaveTheRestToMailButShowInTheOutcome)
{
    // Protecting the first a.txt makes the validation drop it and report that, which is what the
    // Ok in the script answers.
    m_protected.add(sel("a.txt"), 0);
    CScriptedUi ui;
    ui.answer(MessageAnswer::Ok).answerText("Report").answerPassword("pw");

    EXPECT_EQ(run(ui, false, {sel("a.txt"), sel("sub")}), CommandOutcome::SomeSkipped);

    const test::ZipReading reading = test::readZip(mailedAttachment(), m_dir / "read");
    ASSERT_EQ(reading.entries.size(), 2u);
    EXPECT_EQ(reading.entries[0].name, "a.txt.zlenc");
    const auto items = test::readRawContainer(m_dir / "read" / "0", "pw");
    ASSERT_TRUE(items.has_value());
    ASSERT_EQ(items->size(), 1u);
    // Both files named a.txt would give the same entry name. Only the content shows that the
    // protected one was left out and the one in sub was mailed.
    EXPECT_EQ(items->front().data, "the other a");
    EXPECT_EQ(reading.entries[1].name, "b.txt.zlenc");
    expectCleanAndUntouched();
}

TEST_F(EmailCommand, CancelAtADialogLeavesNothingBehind)
{
    // Each case scripts the answers up to a cancel and lists what must have been shown on the way
    // there.
    struct Case
    {
        const char* name;
        std::function<void(CScriptedUi&)> script;
        std::vector<std::string> boxes;         // captions of the boxes expected
        std::vector<std::string> nameProposals; // what each name dialog started with
    };
    const std::string defaultName = "My Encrypted Files";
    const std::string report = "Items ignored";
    // A protected item makes the validation report something; every case
    // but the first goes on past that report.
    m_protected.add(sel("a.txt"), 0);
    const Case cases[] = {
        {"report of dropped items",
         [](CScriptedUi& ui) { ui.answer(MessageAnswer::Cancel); },
         {report},
         {}},
        {"name",
         [](CScriptedUi& ui) { ui.answer(MessageAnswer::Ok).answerCancel(); },
         {report},
         {defaultName}},
        {"name leaving its folder, then Cancel",
         [](CScriptedUi& ui) {
             // The first Ok passes the report of dropped items, the second closes the box about
             // the invalid name. The name dialog then opens again with the rejected text, so two
             // proposals are expected.
             ui.answer(MessageAnswer::Ok)
                 .answerText("../escaped")
                 .answer(MessageAnswer::Ok)
                 .answerCancel();
         },
         {report, "Invalid name"},
         {defaultName, "../escaped"}},
        {"name a mail program cannot take, then Cancel",
         [](CScriptedUi& ui) {
             // Here the comma makes the name unacceptable, and the dialog comes back in the same
             // way.
             ui.answer(MessageAnswer::Ok)
                 .answerText("Smith, John")
                 .answer(MessageAnswer::Ok)
                 .answerCancel();
         },
         {report, "Invalid name"},
         {defaultName, "Smith, John"}},
        {"password",
         [](CScriptedUi& ui) { ui.answer(MessageAnswer::Ok).answerText("Report").answerCancel(); },
         {report},
         {defaultName}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi ui;
        c.script(ui);
        EXPECT_EQ(run(ui, false, {sel("a.txt"), sel("sub")}), CommandOutcome::Aborted);
        std::vector<std::string> boxes;
        std::vector<std::string> proposals;
        // Sorts what was shown into captions and name proposals. Password dialogs match neither
        // branch and are not compared.
        for (const Shown& shown : ui.shown()) {
            if (shown.kind == ShownKind::MessageBox) {
                boxes.push_back(shown.caption);
            } else if (shown.kind == ShownKind::EmailName) {
                proposals.push_back(shown.text);
            }
        }
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(proposals, c.nameProposals);
        // No answer may be left over: that would mean the command stopped before the dialog the
        // case is about.
        EXPECT_EQ(ui.pendingAnswers(), 0u);
        EXPECT_TRUE(mailFolders().empty());
        EXPECT_FALSE(fs::exists(m_dir / "escaped_prepare"));
        EXPECT_FALSE(fs::exists(record()));
        expectCleanAndUntouched();
    }
}

TEST_F(EmailCommand, CancelAtAnyProgressStepLeavesNothingBehind)
{
    // Cancel at the n-th question of the status dialog, for every n until
    // the command runs through: encrypting, verifying and zipping. A
    // comparison cut short says so ("Verification failed"); nothing else is
    // shown.
    bool completed = false;
    // The limit of 400 only keeps the loop finite. The check after it fails if no run got through
    // by then, so a command asking more questions needs a higher limit.
    for (std::size_t question = 1; question <= 400 && !completed; ++question) {
        SCOPED_TRACE(question);
        // The scripted answers cover the two dialogs; Abort is the reply for message boxes, whose
        // number depends on where the cancel falls.
        test::CDecidingUi ui(MessageAnswer::Abort);
        ui.answerText("Report").answerPassword("pw");
        // With question 3 the first two queries let the work go on and the third sets cancel. The
        // flag is not reset, so later queries see it as well.
        ui.onCancelQuestion = [&ui, question](std::size_t asked) {
            if (asked == question) {
                ui.cancel = true;
            }
        };
        const CommandOutcome outcome = run(ui, false, {sel("a.txt"), sel("sub")});
        completed = outcome == CommandOutcome::Completed;
        if (completed) {
            // Only a run that Cancel never reached mails, and with everything.
            EXPECT_EQ(test::readZip(mailedAttachment(), m_dir / "read").entries.size(), 3u);
        } else {
            EXPECT_EQ(outcome, CommandOutcome::Aborted);
            EXPECT_TRUE(mailFolders().empty());
            EXPECT_FALSE(fs::exists(record()));
        }
        for (const Shown& box : ui.messageBoxes()) {
            EXPECT_EQ(box.caption, "Verification failed");
        }
        expectCleanAndUntouched();
    }
    EXPECT_TRUE(completed);
}

TEST_F(EmailCommand, OutgoingFolderKeepsRecentHandOversAndDropsExpiredOnes)
{
    // The same instant dates the folders and is passed to prepareOutgoingMail, so time spent in
    // the test cannot move an entry across the limit.
    const auto now = std::chrono::system_clock::now();
    struct Entry
    {
        const char* name;
        std::chrono::hours age;
        bool kept;
    };
    // The first two lie one hour on either side of the grace period. The third is ten times as old
    // as the limit but lacks the "mail-" prefix, so it has to stay.
    const Entry entries[] = {
        {"mail-expired", kOutgoingGracePeriod + 1h, false},
        {"mail-recent", kOutgoingGracePeriod - 1h, true},
        {"not-ours", kOutgoingGracePeriod * 10, true},
    };
    for (const Entry& entry : entries) {
        fs::create_directories(outgoing() / entry.name);
        writeFile(outgoing() / entry.name / "Report.zip", "zip");
        // The time is set after the file has been written, because adding a file updates the
        // folder's own modification time.
        const auto seconds = std::chrono::system_clock::to_time_t(now - entry.age);
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (outgoing() / entry.name).c_str(), times, 0), 0);
    }
    // Opens the existing folder to others, so that the 0700 expected below shows that permissions
    // are tightened on a folder already there and not only on a new one.
    ASSERT_EQ(::chmod(outgoing().c_str(), 0755), 0);

    CScriptedUi ui;
    const OperationContext context{ui, nullptr, nullptr};
    const fs::path created = prepareOutgoingMail(context, now);

    EXPECT_EQ(created.parent_path(), outgoing());
    EXPECT_TRUE(fs::is_empty(created));
    for (const Entry& entry : entries) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(fs::exists(outgoing() / entry.name), entry.kept);
    }
    for (const fs::path& folder : {outgoing(), created}) {
        struct stat info
        {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
}

TEST_F(EmailCommand, OutgoingFolderThatIsALinkIsNotUsed)
{
    // A link in its place would send the attachments to a folder others may
    // read, or have the clean-up empty one it points to.
    fs::create_directories(outgoing().parent_path());
    // The name carries the "mail-" prefix and the clock passed below is 1000 hours ahead, so a
    // clean-up that followed the link would have something to remove.
    fs::create_directories(m_dir / "elsewhere" / "mail-old");
    fs::create_symlink(m_dir / "elsewhere", outgoing());
    CScriptedUi ui;
    ui.answer(MessageAnswer::Ignore);
    const OperationContext context{ui, nullptr, nullptr};
    // An empty path is how the function reports that no folder could be prepared; the user is told
    // in a box.
    EXPECT_TRUE(prepareOutgoingMail(context, std::chrono::system_clock::now() + 1000h).empty());
    ASSERT_EQ(ui.messageBoxes().size(), 1u);
    EXPECT_EQ(ui.messageBoxes()[0].caption, "Error Creating Folder");
    EXPECT_EQ(treeOf(m_dir / "elsewhere"), std::vector<std::string>{"mail-old"});
}

// Needs no fixture, since only the resulting path is compared. HOME is set to a fixed value, so
// the fallback does not depend on the account running the test.
TEST(OutgoingMailFolder, FollowsTheCacheFolder)
{
    struct Case
    {
        const char* name;
        std::optional<std::string> cacheHome;
        std::string expected;
    };
    const Case cases[] = {
        {"cache variable", "/c/cache/", "/c/cache/lockmere/outgoing"},
        {"relative cache variable ignored", "rel/cache", "/h/user/.cache/lockmere/outgoing"},
        {"no cache variable", std::nullopt, "/h/user/.cache/lockmere/outgoing"},
    };
    CScopedEnvironment env;
    env.set("HOME", "/h/user");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cacheHome) {
            env.set("XDG_CACHE_HOME", *c.cacheHome);
        } else {
            env.clear("XDG_CACHE_HOME");
        }
        EXPECT_EQ(outgoingMailFolder(), c.expected);
    }
}

TEST_F(EmailCommand, MailsTheSelfDecryptingProgramStoredInAZip)
{
    CScriptedUi ui;
    // A name typed with dots is used as typed.
    ui.answerText("Report.v2").answerPassword("pw");

    EXPECT_EQ(run(ui, true, {sel("a.txt"), sel("sub")}), CommandOutcome::Completed);

    ASSERT_EQ(ui.shown().size(), 2u);
    EXPECT_EQ(ui.shown()[0].text, "My Encrypted Files");
    const fs::path zip = mailedAttachment();
    // The ".v2" must not be taken for an extension and replaced, which would give Report.zip.
    EXPECT_EQ(zip.filename(), "Report.v2.zip");
    const test::ZipReading reading = test::readZip(zip, m_dir / "read");
    EXPECT_TRUE(reading.pythonOk);
    EXPECT_TRUE(reading.unzipOk);
    // Three files were selected, but the zip has one entry, because the program carries them all.
    ASSERT_EQ(reading.entries.size(), 1u);
    EXPECT_EQ(reading.entries[0].name, "Report.v2.exe");
    // 0100 is the owner's execute bit; it has to be recorded in the zip for the program to be
    // runnable once unpacked.
    EXPECT_EQ(reading.entries[0].mode & 0100, 0100u);
    // The data starts with the ELF signature, so despite its .exe name the entry is a program in
    // the format Linux runs.
    EXPECT_EQ(reading.entries[0].data.rfind("\177ELF", 0), 0u);
    expectCleanAndUntouched();
}

} // namespace
} // namespace zelt
