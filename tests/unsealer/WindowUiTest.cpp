/*
 * Tests CWindowUi against a table of plug-in functions that open no window. A test fills a
 * FakePlugin with typed entries and button presses, calls the interface, and the functions in
 * kFakeApi play the user and record what they were given. Dialogs call back into CWindowUi through
 * on_ok, whose answer decides whether the dialog stays, accepts or cancels. The functions reach
 * the current FakePlugin through the global `fake`, which the fixture sets for the length of one
 * test.
 */
#include "unsealer/unsealer/WindowUi.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelt {
namespace {

// A stand-in for the window plug-in: each dialog "types" its scripted
// entries and presses OK on each until one is accepted; each box presses the
// scripted button index. Everything shown is recorded.
struct FakePlugin
{
    std::vector<std::string> entries;  // typed into the dialog, one per OK
    std::vector<int> okAnswers;        // what on_ok answered, in order
    std::vector<int> pressed;          // the button index each box presses
    std::vector<std::string> captions; // of every dialog and box shown
    std::vector<std::vector<std::string>> buttons;
    std::vector<int> defaults;
    std::string initialFolder;
    bool statusCancelled = false;
    int statusOpened = 0;
    int statusClosed = 0;
    std::vector<std::string> statusTexts;
};

// The table holds plain function pointers, so its lambdas cannot capture anything and find their
// state here.
FakePlugin* fake = nullptr;

// Presses OK on each scripted entry until the dialog ends.
template <class Ok> int pressOkOnEntries(Ok ok)
{
    while (!fake->entries.empty()) {
        // Copied and removed before the callback runs, so each entry is used once and stays valid
        // during the call.
        const std::string entry = fake->entries.front();
        fake->entries.erase(fake->entries.begin());
        const int answer = ok(entry);
        fake->okAnswers.push_back(answer);
        // Accept ends the dialog with 1 and cancel with 0, as a real OK or Cancel would. Any other
        // answer keeps it open, and the next entry is tried.
        if (answer == ZELT_OK_ACCEPT) {
            return 1;
        }
        if (answer == ZELT_OK_CANCEL) {
            return 0;
        }
    }
    return 0; // the user gave up: Cancel
}

// Made-up addresses that the fake only hands out and the tests only compare. They differ from each
// other and from null, so a mixed-up window shows.
zelt_window* const kDialogWindow = reinterpret_cast<zelt_window*>(0x10);
zelt_window* const kStatusWindow = reinterpret_cast<zelt_window*>(0x20);
zelt_status* const kStatus = reinterpret_cast<zelt_status*>(0x30);

// Filled by position, so the entries must keep the order of the fields in zelt_window_api.
const zelt_window_api kFakeApi = {
    ZELT_WINDOW_VERSION,
    [](const zelt_password_dialog* d) {
        fake->captions.emplace_back(d->caption);
        return pressOkOnEntries([d](const std::string& entry) {
            // The password goes over as pointer and length, while the folder dialog below passes a
            // null-terminated string.
            return d->on_ok(d->context, kDialogWindow, entry.data(), entry.size());
        });
    },
    [](const zelt_folder_dialog* d) {
        fake->captions.emplace_back(d->caption);
        fake->initialFolder = d->initial_folder;
        return pressOkOnEntries([d](const std::string& entry) {
            return d->on_ok(d->context, kDialogWindow, entry.c_str());
        });
    },
    [](zelt_window* /*owner*/, const zelt_message_box* b) {
        fake->captions.emplace_back(b->caption);
        // The labels are copied, because the box and its array belong to the caller and need not
        // outlive the call.
        fake->buttons.emplace_back(b->buttons, b->buttons + b->button_count);
        fake->defaults.push_back(b->default_button);
        // With no press scripted the box counts as closed without a button.
        if (fake->pressed.empty()) {
            return -1;
        }
        const int index = fake->pressed.front();
        fake->pressed.erase(fake->pressed.begin());
        return index;
    },
    [](const char* caption, const char* /*cancel*/) {
        fake->captions.emplace_back(caption);
        ++fake->statusOpened;
        return kStatus;
    },
    [](zelt_status* /*status*/) {},
    [](zelt_status* /*status*/, const char* text) { fake->statusTexts.emplace_back(text); },
    [](zelt_status* /*status*/, int /*action*/, int /*overall*/, int /*range*/) {},
    [](zelt_status* /*status*/) {},
    [](zelt_status* /*status*/) { return fake->statusCancelled ? 1 : 0; },
    [](zelt_status* /*status*/) { return kStatusWindow; },
    [](zelt_status* /*status*/) { ++fake->statusClosed; },
    [](const volatile int* /*flag*/) {},
    []() {},
};

class WindowUiTest : public ::testing::Test
{
protected:
    // Both members are built before this body runs, so `fake` is still null while CWindowUi is
    // constructed. Its constructor must not call a table function that uses `fake`.
    WindowUiTest() { fake = &plugin; }
    ~WindowUiTest() override { fake = nullptr; }

    FakePlugin plugin;
    CWindowUi ui{kFakeApi};
};

TEST_F(WindowUiTest, MessageBoxesShowTheirButtonsAndAnswerWithThePressedOne)
{
    struct Case
    {
        MessageButtons buttons;
        std::vector<std::string> labels;
        int pressed; // -1: closed without a button
        MessageAnswer expected;
    };
    // Closing a box gives its most cautious answer: No, Cancel or Abort, and Ok where that is the
    // only button. The last case presses index 7 of two buttons, which counts as closing too.
    const std::vector<Case> cases = {
        {MessageButtons::Ok, {"OK"}, 0, MessageAnswer::Ok},
        {MessageButtons::Ok, {"OK"}, -1, MessageAnswer::Ok},
        {MessageButtons::YesNo, {"Yes", "No"}, 0, MessageAnswer::Yes},
        {MessageButtons::YesNo, {"Yes", "No"}, -1, MessageAnswer::No},
        {MessageButtons::YesNoCancel, {"Yes", "No", "Cancel"}, 1, MessageAnswer::No},
        {MessageButtons::YesNoCancel, {"Yes", "No", "Cancel"}, -1, MessageAnswer::Cancel},
        {MessageButtons::AbortRetryIgnore, {"Abort", "Retry", "Ignore"}, 2, MessageAnswer::Ignore},
        {MessageButtons::AbortRetryIgnore, {"Abort", "Retry", "Ignore"}, -1, MessageAnswer::Abort},
        {MessageButtons::RetryCancel, {"Retry", "Cancel"}, 7, MessageAnswer::Cancel},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the size check proves that exactly one box was shown.
        plugin.buttons.clear();
        plugin.pressed = {c.pressed};
        EXPECT_EQ(ui.messageBox(nullptr, {}, "text", "caption", c.buttons, MessageIcon::Error),
                  c.expected)
            << "pressed " << c.pressed;
        ASSERT_EQ(plugin.buttons.size(), 1U);
        EXPECT_EQ(plugin.buttons.front(), c.labels);
    }
}

TEST_F(WindowUiTest, TheDefaultButtonIsTheOneAsked)
{
    // One press for each of the two boxes. Without a request the default is index 0; asking for No
    // gives 1, its place in Yes, No.
    plugin.pressed = {0, 0};
    ui.messageBox(nullptr, {}, "text", "caption", MessageButtons::YesNo, MessageIcon::Question);
    ui.messageBoxWithDefault(nullptr, {}, "text", "caption", MessageButtons::YesNo,
                             MessageIcon::Question, MessageAnswer::No);
    EXPECT_EQ(plugin.defaults, (std::vector<int>{0, 1}));
}

TEST_F(WindowUiTest, TheInitialPasswordRefusesAnEmptyOneThenReturnsWhatWasTyped)
{
    // The empty entry brings up the "No password" box, which the one scripted press closes. The
    // dialog stays, and the second entry is accepted. The captions thus hold the dialog first and
    // then the box.
    plugin.entries = {"", "Secret-1"};
    plugin.pressed = {0};
    const auto password = ui.initialPassword(nullptr);
    ASSERT_TRUE(password.has_value());
    EXPECT_EQ(password->view(), "Secret-1");
    EXPECT_EQ(plugin.okAnswers, (std::vector<int>{ZELT_OK_STAY, ZELT_OK_ACCEPT}));
    EXPECT_EQ(plugin.captions, (std::vector<std::string>{"Enter Password", "No password"}));
}

TEST_F(WindowUiTest, CancelledDialogsGiveNothing)
{
    // No entries are scripted, so each dialog ends with 0 at once and its on_ok is not called.
    EXPECT_FALSE(ui.initialPassword(nullptr).has_value());
    EXPECT_FALSE(ui.destinationFolder(nullptr, "/tmp", {}).has_value());
    const WrongPasswordResult wrong = ui.wrongPassword(nullptr, "a.zlenc", true);
    EXPECT_EQ(wrong.choice, WrongPasswordChoice::Cancel);
    EXPECT_TRUE(wrong.password.empty());
}

TEST_F(WindowUiTest, TheWrongPasswordDialogAnswersOkWithTheNewPasswordAndNeverSkips)
{
    // The same refusal of an empty password as in the initial dialog: the box takes the one press,
    // then "Other-2" is accepted.
    plugin.entries = {"", "Other-2"};
    plugin.pressed = {0};
    const WrongPasswordResult result = ui.wrongPassword(nullptr, "a.zlenc", true);
    EXPECT_EQ(result.choice, WrongPasswordChoice::Ok);
    EXPECT_EQ(result.password.view(), "Other-2");
    EXPECT_EQ(plugin.okAnswers, (std::vector<int>{ZELT_OK_STAY, ZELT_OK_ACCEPT}));
}

TEST_F(WindowUiTest, TheDestinationDialogDoesWhatItsCheckSays)
{
    struct Case
    {
        std::vector<DestinationOk> verdicts; // one per entry
        std::optional<std::string> expected;
    };
    // In the second case "/first" is answered with Stay and "/second" with Accept, so "/second" is
    // returned. In the last case both entries are refused, none is left, and the dialog ends as
    // cancelled.
    const std::vector<Case> cases = {
        {{DestinationOk::Accept}, "/first"},
        {{DestinationOk::Stay, DestinationOk::Accept}, "/second"},
        {{DestinationOk::Cancel}, std::nullopt},
        {{DestinationOk::Stay, DestinationOk::Stay}, std::nullopt},
    };
    for (const Case& c : cases) {
        // Refilled for each case, since one that ends at the first entry leaves "/second" behind.
        plugin.entries = {"/first", "/second"};
        std::vector<std::string> checked;
        std::vector<OwnerWindow> owners;
        const auto chosen = ui.destinationFolder(
            nullptr, "/start", [&](const std::string& folder, OwnerWindow dialog) {
                owners.push_back(dialog);
                checked.push_back(folder);
                // The count includes the entry just added, hence the - 1. at() throws if the check
                // is called more often than the case has verdicts.
                return c.verdicts.at(checked.size() - 1);
            });
        EXPECT_EQ(chosen, c.expected);
        EXPECT_EQ(plugin.initialFolder, "/start");
        // Shows that the check ran once for each verdict and not again after Accept or Cancel.
        EXPECT_EQ(checked.size(), c.verdicts.size());
        // Boxes of the check belong to the dialog.
        for (OwnerWindow owner : owners) {
            EXPECT_EQ(owner, reinterpret_cast<OwnerWindow>(kDialogWindow));
        }
    }
}

TEST_F(WindowUiTest, AnErrorInACheckCancelsTheDialogAndGoesOnAfterIt)
{
    plugin.entries = {"/somewhere", "/never"};
    // The exception must not pass through the plug-in's C interface. The callback answers cancel
    // instead, and the error comes out of destinationFolder() once the dialog has returned.
    EXPECT_THROW(ui.destinationFolder(nullptr, "/start",
                                      [](const std::string&, OwnerWindow) -> DestinationOk {
                                          throw std::runtime_error("disk gone");
                                      }),
                 std::runtime_error);
    // A single answer also shows that "/never" was not tried.
    EXPECT_EQ(plugin.okAnswers, (std::vector<int>{ZELT_OK_CANCEL}));
}

TEST_F(WindowUiTest, TheStatusWindowReportsCancelAndClosesWithItsDialog)
{
    {
        // The inner block ends the dialog's life before the last checks, as the window is closed
        // by its destructor.
        const std::unique_ptr<CStatusDialog> status = ui.createStatusDialog(nullptr);
        status->show();
        EXPECT_EQ(status->window(), reinterpret_cast<OwnerWindow>(kStatusWindow));
        status->beginAction("Decrypting", 1, 1);
        EXPECT_FALSE(status->isCancelled());
        // Plays the user pressing Cancel in the window; the dialog has to ask the plug-in to learn
        // of it.
        plugin.statusCancelled = true;
        status->update(0.5);
        EXPECT_TRUE(status->isCancelled());
        EXPECT_EQ(plugin.statusClosed, 0);
    }
    EXPECT_EQ(plugin.statusOpened, 1);
    EXPECT_EQ(plugin.statusClosed, 1);
    // Only beginAction() set a text; update() reported progress without one.
    EXPECT_EQ(plugin.statusTexts, (std::vector<std::string>{"Decrypting"}));
}

} // namespace
} // namespace zelt
