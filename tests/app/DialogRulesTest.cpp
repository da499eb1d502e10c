/*
 * Checks the decisions and wording behind the dialogs: what pressing OK does with an entry, and
 * which captions, prompts and labels are shown. The rule objects get a scripted user interface, so
 * a test queues the answer to a message box, calls onOk, and then reads back what was shown. A
 * refusal must return false and leave exactly one warning box owned by the window passed in, while
 * an accepted entry must leave none. The other checks compare texts with fixed English strings, so
 * a changed wording fails here.
 */
#include "app/DialogRules.h"

#include "tests/support/ScriptedUi.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelt {
namespace {

using test::CScriptedUi;
using test::Shown;

// Yields the same non-null handle on every call, because the static int keeps one address for the
// whole run. That lets tests compare owners for identity. The handle points to an int, so it must
// never be used as a real window.
OwnerWindow dialogWindow()
{
    static int window = 0;
    return reinterpret_cast<OwnerWindow>(&window);
}

void expectRefusal(const CScriptedUi& ui, std::string_view key, std::string_view text,
                   std::string_view caption)
{
    const auto boxes = ui.messageBoxes();
    // Guards the boxes[0] accesses below. A failed ASSERT leaves only this helper, so the calling
    // test carries on; its SCOPED_TRACE tells which case failed.
    ASSERT_EQ(boxes.size(), 1U);
    EXPECT_EQ(boxes[0].key, key);
    EXPECT_EQ(boxes[0].text, text);
    EXPECT_EQ(boxes[0].caption, caption);
    EXPECT_EQ(boxes[0].buttons, MessageButtons::Ok);
    EXPECT_EQ(boxes[0].icon, MessageIcon::Warning);
    EXPECT_EQ(boxes[0].owner, dialogWindow()); // owned by the dialog, which stays open
}

// The dialogs with one text field: only an empty field is refused, whatever
// else it holds.
TEST(DialogRules, RefuseOnlyAnEmptyFieldWithTheDialogsMessage)
{
    struct Case
    {
        const char* name;
        // Builds the rules and calls their onOk in one step, so that different rule classes can
        // run through the same loop.
        std::function<bool(CUi&, OwnerWindow, std::string_view)> onOk;
        const char* key;
        const char* text;
        const char* caption;
    };
    const Case cases[] = {
        {"self-decrypting name",
         [](CUi& ui, OwnerWindow dialog, std::string_view entry) {
             // The proposal must not stand in for the entry: an empty entry is refused even though
             // "proposal" was given.
             return CNameRules::selfDecrypt(ui, "proposal").onOk(dialog, entry);
         },
         "zelt.enterName.text", "Please enter a name.", "No name"},
        {"e-mail archive name",
         [](CUi& ui, OwnerWindow dialog, std::string_view entry) {
             return CNameRules::email(ui, "proposal").onOk(dialog, entry);
         },
         "zelt.enterName.text", "Please enter a name.", "No name"},
        {"disc title",
         [](CUi& ui, OwnerWindow dialog, std::string_view entry) {
             return CDiscTitleRules(ui, "CD/DVD").onOk(dialog, entry);
         },
         "zelt.enterTitle.text", "Please enter a title.", "No title"},
        {"pattern",
         [](CUi& ui, OwnerWindow dialog, std::string_view entry) {
             return CPatternRules(ui).onOk(dialog, entry);
         },
         "zelt.enterSearchPattern.text", "Please enter a search pattern.", "No pattern"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CScriptedUi ui;
            // Queued before onOk, since the box is answered during that call.
            ui.answer(MessageAnswer::Ok);
            EXPECT_FALSE(c.onOk(ui, dialogWindow(), ""));
            expectRefusal(ui, c.key, c.text, c.caption);
        }
        // Spaces and characters no file name may hold are the caller's
        // business: the dialog takes them as they are.
        for (const std::string_view entry : {" ", "a", "a/b:c*?", "My Encrypted Files"}) {
            // A fresh instance for each entry, with no answer queued because no box may appear.
            CScriptedUi ui;
            EXPECT_TRUE(c.onOk(ui, dialogWindow(), entry)) << '"' << entry << '"';
            EXPECT_TRUE(ui.shown().empty());
        }
    }
}

// The suffix carries its dot and stays apart from the initial name: "report_pdf" comes back
// without ".exe".
TEST(DialogRules, NameDialogsDifferOnlyInTextsAndSuffix)
{
    CScriptedUi ui;
    const CNameRules exe = CNameRules::selfDecrypt(ui, "report_pdf");
    const CNameRules zip = CNameRules::email(ui, "My Encrypted Files");
    EXPECT_EQ(exe.caption(), "Enter name");
    EXPECT_EQ(exe.text(), "Please enter a name for the self-decrypting .EXE file.");
    EXPECT_EQ(exe.suffix(), ".exe");
    EXPECT_EQ(exe.initialName(), "report_pdf");
    EXPECT_EQ(zip.caption(), "Enter name");
    EXPECT_EQ(zip.text(),
              "Please enter a name for the archive that will be attached to the email.");
    EXPECT_EQ(zip.suffix(), ".zip");
    EXPECT_EQ(zip.initialName(), "My Encrypted Files");
}

TEST(DialogRules, DiscTitlePutsTheDiscTypesIntoItsTexts)
{
    CScriptedUi ui;
    const CDiscTitleRules rules(ui, "CD/DVD");
    EXPECT_EQ(rules.caption(), "Enter CD/DVD Title");
    EXPECT_EQ(rules.text(), "Please enter the title that you want the CD/DVD to have.");
}

TEST(DialogRules, OutputFolderRefusesAnEmptyEntryBeforeTheOperationsCheck)
{
    struct Case
    {
        const char* name;
        std::string entry;
        bool hasCheck;
        // Has no effect when hasCheck is false, as the check that would return it is never set.
        bool checkAnswer;
        bool accepted;
        // Whether the check must have been called, which differs from accepted: "/read-only" is
        // checked and still refused.
        bool checked;
    };
    const Case cases[] = {
        {"empty: refused, not checked", "", true, true, false, false},
        {"the check accepts", "/data/out", true, true, true, true},
        {"the check refuses", "/read-only", true, false, false, true},
        {"no check: any folder", "/data/out", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedUi ui;
        COutputFolderRules rules(ui);
        std::vector<std::string> checked;
        // Stays empty when the case has no check; onOk must then accept the non-empty folder.
        FolderCheck check;
        if (c.hasCheck) {
            check = [&](const std::string& folder, OwnerWindow owner) {
                EXPECT_EQ(owner, dialogWindow()); // its boxes belong to the dialog
                checked.push_back(folder);
                return c.checkAnswer;
            };
        }
        if (c.entry.empty()) {
            ui.answer(MessageAnswer::Ok);
        }
        EXPECT_EQ(rules.onOk(dialogWindow(), c.entry, check), c.accepted);
        // Compares the whole list, so a check that runs twice for one entry fails as well as one
        // that is skipped.
        EXPECT_EQ(checked,
                  c.checked ? std::vector<std::string>{c.entry} : std::vector<std::string>{});
        if (c.entry.empty()) {
            expectRefusal(ui, "zelt.COutputDirDialog.noDir", "Please enter a folder path.",
                          "No path");
        } else {
            // Holds for the refused "/read-only" too: the rules add no message of their own when
            // the check says no.
            EXPECT_TRUE(ui.shown().empty());
        }
    }
    CScriptedUi ui;
    const COutputFolderRules rules(ui);
    EXPECT_EQ(rules.caption(), "Choose output folder");
    EXPECT_EQ(browseButtonText(), "Browse");
    EXPECT_EQ(rules.browseTitle(), "Please choose a destination folder.");
}

TEST(DialogRules, LanguageNeedsASelectedRow)
{
    CScriptedUi ui;
    CLanguageRules rules(ui);
    // Row 0 is a valid selection; only std::nullopt means that nothing is selected.
    EXPECT_TRUE(rules.onOk(dialogWindow(), 0));
    EXPECT_TRUE(ui.shown().empty());
    // The same ui serves both calls. The accepted one showed nothing, so expectRefusal still finds
    // exactly one box.
    ui.answer(MessageAnswer::Ok);
    EXPECT_FALSE(rules.onOk(dialogWindow(), std::nullopt));
    expectRefusal(ui, "zelt.NoLanguageSelected.text", "Please select a language.",
                  "No language selected.");
    EXPECT_EQ(rules.caption(), "Select Language");
    EXPECT_EQ(rules.languageColumn(), "Language");
    EXPECT_EQ(rules.nativeNameColumn(), "Native Name");
    EXPECT_EQ(rules.commentColumn(), "Comment");
}

TEST(DialogRules, ComposesLanguageRowsWithSubLanguagesWhereThereAreAny)
{
    struct Case
    {
        const char* name;
        // Element 0 is the language and element 1 its sub-language, empty if there is none; native
        // follows the same layout.
        const char* english[2];
        const char* native[2];
        LanguageRow row;
    };
    const Case cases[] = {
        {"both sub-languages",
         {"English", "United States"},
         {"English", "USA"},
         {"English - United States", "English - USA", "comment"}},
        {"none", {"German", ""}, {"Deutsch", ""}, {"German", "Deutsch", "comment"}},
        {"only the English one",
         {"German", "Austria"},
         {"Deutsch", ""},
         {"German - Austria", "Deutsch", "comment"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each column is joined with " - " on its own: "German" and "Austria" give "German -
        // Austria", while "Deutsch" with an empty sub-language stays "Deutsch", without a trailing
        // separator.
        const LanguageRow row =
            composeLanguageRow(c.english[0], c.english[1], c.native[0], c.native[1], "comment");
        EXPECT_EQ(row.name, c.row.name);
        EXPECT_EQ(row.nativeName, c.row.nativeName);
        EXPECT_EQ(row.comment, c.row.comment);
    }
}

TEST(DialogRules, AboutNamesTheProgramVersionAndItsMakers)
{
    EXPECT_EQ(aboutCaption(), "About Tarvelin Lockmere 2");
    const std::string text = aboutText();
    // The opening line is compared exactly, including the blank line after it. For the two
    // headings below, only their presence after a blank line counts, not the text that follows
    // them.
    EXPECT_TRUE(text.starts_with("Tarvelin Lockmere 2 v2.02\n\n")) << text;
    EXPECT_NE(text.find("\n\nChief Developer: "), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nWebsite: "), std::string::npos) << text;
}

TEST(DialogRules, PatternShowsItsTexts)
{
    CScriptedUi ui;
    const CPatternRules rules(ui);
    EXPECT_EQ(rules.caption(), "Select by pattern");
    EXPECT_EQ(rules.text(), "Please enter a search pattern:");
    EXPECT_EQ(rules.includeFoldersLabel(), "Include Folders");
}

} // namespace
} // namespace zelt
