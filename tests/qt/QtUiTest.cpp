// The Qt front end driven as a user would: each dialog is shown modally, and
// the steps below type into its fields and press its buttons from inside its
// event loop (the port's show hook queues one step per dialog or box shown).

#include "qt/QtUi.h"
#include "app/SelfDecryptRules.h"

#include "platform/LocalText.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zelt {
namespace {

using Step = std::function<void(QDialog&)>;

// A message box as it was shown.
struct ShownBox
{
    // The box's properties are copied as plain values when it is shown, so the tests can check
    // them after the box itself is gone.
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    // Stays empty when the box has no default button, as does escapeButton below when the box has
    // no escape button.
    QString defaultButton;
    QString escapeButton;
};

// Runs one queued step on each dialog or box the port shows, and records the
// boxes. A dialog with no step left fails the test and is cancelled, so that
// a wrong expectation never hangs the run.
class CDriver
{
public:
    // The hook keeps a pointer to this driver, so the driver must stay where it is for as long as
    // the port can still show dialogs.
    explicit CDriver(CQtUi& ui)
    {
        ui.setShowHook([this](QDialog* dialog) { onShow(*dialog); });
    }

    // Steps run in the order they were queued, one per dialog shown. Returning the driver lets a
    // test chain the steps for a dialog and the box that dialog will raise.
    CDriver& then(Step step)
    {
        m_steps.push_back(std::move(step));
        return *this;
    }

    // A step that presses the box's button with the given label.
    CDriver& answer(const QString& label)
    {
        // The label is captured by value because the step runs later, when the caller's argument
        // may be gone.
        return then([label](QDialog& dialog) {
            for (QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
                if (button->text() == label) {
                    QTest::mouseClick(button, Qt::LeftButton);
                    return;
                }
            }
            ADD_FAILURE() << "no button " << label.toStdString();
            // The failure alone would leave the modal loop running, so the dialog is also closed
            // here.
            dialog.reject();
        });
    }

    const std::vector<ShownBox>& boxes() const { return m_boxes; }
    int dialogsShown() const { return m_shown; }
    bool done() const { return m_steps.empty(); }

private:
    void onShow(QDialog& dialog)
    {
        // Counts plain dialogs as well as message boxes, whereas m_boxes records the boxes only.
        ++m_shown;
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            ShownBox shown{box->windowTitle(), box->text(), box->icon(), {}, {}, {}};
            for (QAbstractButton* button : box->buttons()) {
                shown.buttons << button->text();
            }
            if (box->defaultButton() != nullptr) {
                shown.defaultButton = box->defaultButton()->text();
            }
            if (box->escapeButton() != nullptr) {
                shown.escapeButton = box->escapeButton()->text();
            }
            // Recorded before the queue is looked at, so even an unexpected box can be found in
            // boxes().
            m_boxes.push_back(shown);
        }
        if (m_steps.empty()) {
            ADD_FAILURE() << "unexpected dialog \"" << dialog.windowTitle().toStdString() << "\"";
            // Deferred by a zero timer so that the rejection runs from the event loop rather than
            // inside the show hook. With the dialog as context, the call is dropped if the dialog
            // is destroyed first.
            QTimer::singleShot(0, &dialog, &QDialog::reject);
            return;
        }
        // The step leaves the queue before it runs. A running step may therefore queue another one
        // with answer(), and the next box shown takes that one.
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        // The step is captured by value because the local copy ends with this function, before the
        // timer fires. The dialog can be captured by reference since it is also the timer's
        // context.
        QTimer::singleShot(0, &dialog, [&dialog, step] { step(dialog); });
    }

    // One queue serves nested dialogs too: a box raised from within a dialog's step takes the next
    // entry, so the order of queuing must match the order of showing.
    std::deque<Step> m_steps;
    std::vector<ShownBox> m_boxes;
    int m_shown = 0;
};

// Finds a control by its object name, at any depth below the parent. A missing control is recorded
// as a failure and null is returned, because ADD_FAILURE does not end the function.
template <class Widget> Widget* child(QWidget& parent, const char* name)
{
    auto* found = parent.findChild<Widget*>(QLatin1String(name));
    if (found == nullptr) {
        ADD_FAILURE() << "no control " << name;
    }
    return found;
}

// Replaces the field's text instead of adding to it, so typing an empty string simply clears the
// field. The assertion inside leaves only this helper, not the calling step.
void type(QWidget& parent, const char* field, const QString& text)
{
    auto* edit = child<QLineEdit>(parent, field);
    ASSERT_NE(edit, nullptr);
    edit->clear();
    // The loop goes over UTF-16 units. ASCII units become real key events and the rest are
    // inserted one at a time, for example the ä of "pässword".
    for (const QChar character : text) {
        // QTest types ASCII only; other characters arrive as input would.
        if (character.unicode() < 0x80) {
            QTest::keyClick(edit, character.toLatin1());
        } else {
            edit->insert(QString(character));
        }
    }
}

// The click is delivered synchronously. If the button raises a message box, this call returns only
// after that box has closed, so the box's answer has to be queued before pressing.
void press(QWidget& parent, const char* button)
{
    auto* found = child<QAbstractButton>(parent, button);
    ASSERT_NE(found, nullptr);
    if (qobject_cast<QCheckBox*>(found) != nullptr) {
        QTest::keyClick(found, Qt::Key_Space); // a click may miss its small box
        return;
    }
    QTest::mouseClick(found, Qt::LeftButton);
}

// A clock on which every reading is a second after the last, so that every
// update of a status dialog repaints.
CStatusDialog::Clock steppingClock()
{
    // The time is held through a shared pointer so that copies of the clock keep advancing the
    // same value. It starts at the clock's epoch, so the first reading is one second, the second
    // two seconds, and so on.
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    return [now] { return *now += std::chrono::seconds(1); };
}

// Asks the dialog for its own focus widget rather than the application's, so the answer does not
// depend on the window being active. The name is empty when nothing has focus.
QString focusName(QDialog& dialog)
{
    return dialog.focusWidget() != nullptr ? dialog.focusWidget()->objectName() : QString();
}

// Each test gets a fresh port and an empty step queue. m_ui must be declared before m_driver,
// because members are built in declaration order and the driver installs its hook in the port.
class QtUiTest : public ::testing::Test
{
protected:
    CQtUi m_ui{QtUiOptions{.statusClock = steppingClock()}};
    CDriver m_driver{m_ui};
};

// --- message boxes ---

struct BoxCase
{
    MessageButtons buttons;
    QStringList labels;  // in the order shown
    QString escapeLabel; // the answer that stops things
};

// Presses every answer of every button set once. The index links the two lists: the answer at
// position i in answersOf must be the one given by the label at position i, so both have to keep
// the same order.
TEST_F(QtUiTest, MessageBoxesShowTheirButtonsInOrderAndAnswerWithThePressedOne)
{
    const std::vector<BoxCase> cases = {
        {MessageButtons::Ok, {"OK"}, "OK"},
        {MessageButtons::OkCancel, {"OK", "Cancel"}, "Cancel"},
        {MessageButtons::YesNo, {"Yes", "No"}, "No"},
        {MessageButtons::YesNoCancel, {"Yes", "No", "Cancel"}, "Cancel"},
        {MessageButtons::AbortRetryIgnore, {"Abort", "Retry", "Ignore"}, "Abort"},
        {MessageButtons::RetryCancel, {"Retry", "Cancel"}, "Cancel"},
    };
    for (const BoxCase& box : cases) {
        const auto answers = answersOf(box.buttons);
        for (std::size_t index = 0; index < answers.size(); ++index) {
            SCOPED_TRACE(box.labels.join('/').toStdString() + " pressing " +
                         box.labels[static_cast<qsizetype>(index)].toStdString());
            // A new port and driver for each press keep the record to a single box, which is what
            // the size check below relies on.
            CQtUi ui;
            CDriver driver(ui);
            driver.answer(box.labels[static_cast<qsizetype>(index)]);
            EXPECT_EQ(ui.messageBox(nullptr, "zelt.some.text", "Some text", "Some caption",
                                    box.buttons, MessageIcon::Warning),
                      answers[index]);
            ASSERT_EQ(driver.boxes().size(), 1U);
            const ShownBox& shown = driver.boxes().front();
            EXPECT_EQ(shown.buttons, box.labels);
            // messageBox is given no default here, so the first button must be the default. In the
            // next test messageBoxWithDefault moves it.
            EXPECT_EQ(shown.defaultButton, box.labels.front());
            EXPECT_EQ(shown.escapeButton, box.escapeLabel);
            EXPECT_EQ(shown.caption, "Some caption");
            EXPECT_EQ(shown.text, "Some text");
            EXPECT_EQ(shown.icon, QMessageBox::Warning);
        }
    }
}

// Sends keys to the box itself instead of clicking a button, which exercises the default and
// escape buttons that the table test above only reads.
TEST_F(QtUiTest, EnterTakesTheDefaultButtonAndEscTheAnswerThatStops)
{
    // The wipe question defaults to No: Enter alone must not wipe.
    m_driver.then([](QDialog& box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(m_ui.messageBoxWithDefault(nullptr, "zelt.reallyWipe.text", "Really?", "Really wipe?",
                                         MessageButtons::YesNo, MessageIcon::Warning,
                                         MessageAnswer::No),
              MessageAnswer::No);
    // The same Yes/No set without a stated default: Enter now gives Yes, which shows that the No
    // above came from the default passed in and not from the button set.
    m_driver.then([](QDialog& box) { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(m_ui.messageBox(nullptr, "", "Go on?", "Question", MessageButtons::YesNo,
                              MessageIcon::Question),
              MessageAnswer::Yes);
    // This set has no Cancel button, so Esc has to map to Abort.
    m_driver.then([](QDialog& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(m_ui.messageBox(nullptr, "", "Failed.", "Error", MessageButtons::AbortRetryIgnore,
                              MessageIcon::Error),
              MessageAnswer::Abort);
    ASSERT_EQ(m_driver.boxes().size(), 3U);
    EXPECT_EQ(m_driver.boxes()[0].defaultButton, "No");
    EXPECT_EQ(m_driver.boxes()[2].icon, QMessageBox::Critical);
}

TEST_F(QtUiTest, BoxOfAnOwnerDisabledBehindAStatusWindowStandsAloneAndTakesInput)
{
    QWidget owner;
    owner.show();
    const auto status = m_ui.createStatusDialog(ownerOf(&owner));
    // The status dialog must stay alive until the box has been answered, because its being shown
    // is what keeps the owner disabled.
    status->show();
    ASSERT_FALSE(owner.isEnabled());
    // Operations own their boxes by the command's window, which the status
    // window has disabled; a child of it could not be answered.
    m_driver.then([](QDialog& box) {
        EXPECT_TRUE(box.isEnabled());
        EXPECT_EQ(box.parentWidget(), nullptr);
        box.reject(); // works on a disabled box too, so that a fault cannot hang the run
    });
    // Rejecting the box counts as its stopping answer, which is Cancel for Retry/Cancel.
    EXPECT_EQ(m_ui.messageBox(ownerOf(&owner), "", "Could not read.", "Error",
                              MessageButtons::RetryCancel, MessageIcon::Error),
              MessageAnswer::Cancel);
}

// --- the new-password dialog ---

struct StrengthCase
{
    QString typed;
    QString label;
    QColor colour;
};

// Rates several passwords in one open dialog, because the label has to change with the text and
// not only when OK is pressed.
TEST_F(QtUiTest, StrengthLabelFollowsTheRatingAsTheUserTypes)
{
    const QColor red(205, 31, 28);
    const QColor yellow(255, 217, 84);
    const QColor green(76, 178, 76);
    // The cases show that length does not make up for variety. Eight small letters are Weak, a
    // digit in place of one gives Medium, and a capital as well gives Good. Sixteen characters
    // with all three kinds are Best, but sixteen without a capital stay at Medium.
    const std::vector<StrengthCase> cases = {
        {"", "Weak", red},
        {"abcdef", "Weak", red},
        {"abcdefgh", "Weak", red},
        {"abcdefg1", "Medium", yellow},
        {"Abcdefg1", "Good", green},
        {"Abcdefgh12345678", "Best", green},
        {"abcdefgh12345678", "Medium", yellow},
    };
    // Capturing the locals by reference is sound here because newPassword is modal: the step runs
    // before that call returns, while the locals still exist.
    m_driver.then([&](QDialog& dialog) {
        auto* label = child<QLabel>(dialog, "strength1037");
        ASSERT_NE(label, nullptr);
        for (const StrengthCase& rating : cases) {
            SCOPED_TRACE(rating.typed.toStdString());
            type(dialog, "edit1008", rating.typed);
            // No events are processed between typing and this check, so the label must be updated
            // directly by the change of text.
            EXPECT_EQ(label->text(), rating.label);
            EXPECT_EQ(label->palette().color(QPalette::WindowText), rating.colour);
            EXPECT_EQ(label->palette().color(QPalette::Window), QColor(Qt::white));
        }
        dialog.reject();
    });
    // A rejected dialog gives an empty optional, not an empty password.
    EXPECT_FALSE(m_ui.newPassword(nullptr, true, {}));
}

struct RefusalCase
{
    QString first;
    QString second;
    QString caption; // of the box
    QMessageBox::Icon icon;
    QString focus; // field focused afterwards
};

// Runs all refusals in one dialog, then a valid entry. This also shows that a refusal leaves the
// dialog usable and that the next attempt is judged afresh.
TEST_F(QtUiTest, NewPasswordOkRefusesWithTheMessageAndFocusOfEachRule)
{
    // Each pair breaks one rule at a time. With "secret1" and an empty second field the complaint
    // is the missing password, not a difference. "abcde" matches its confirmation, so only its
    // five characters can be at fault. The last pair differs only in case, so the comparison must
    // be case-sensitive.
    const std::vector<RefusalCase> cases = {
        {"", "", "No password", QMessageBox::Warning, "edit1008"},
        {"secret1", "", "No password", QMessageBox::Warning, "edit1009"},
        {"abcde", "abcde", "Password too short", QMessageBox::Warning, "edit1008"},
        {"secret1", "Secret1", "Passwords different", QMessageBox::Warning, "edit1009"},
    };
    m_driver.then([&](QDialog& dialog) {
        for (const RefusalCase& refusal : cases) {
            SCOPED_TRACE(refusal.caption.toStdString());
            // The driver's record grows across the cases, so each case checks for exactly one box
            // more than before.
            const std::size_t boxesBefore = m_driver.boxes().size();
            type(dialog, "edit1008", refusal.first);
            type(dialog, "edit1009", refusal.second);
            // Queued before OK is pressed, because the press does not return until the refusal box
            // has been closed.
            m_driver.answer("OK");
            press(dialog, "ok1");
            ASSERT_EQ(m_driver.boxes().size(), boxesBefore + 1);
            EXPECT_EQ(m_driver.boxes().back().caption, refusal.caption);
            EXPECT_EQ(m_driver.boxes().back().icon, refusal.icon);
            EXPECT_EQ(focusName(dialog), refusal.focus);
            EXPECT_TRUE(dialog.isVisible());
        }
        type(dialog, "edit1008", "secret1");
        type(dialog, "edit1009", "secret1");
        press(dialog, "ok1");
        // Taken: nothing of the password stays in the fields.
        EXPECT_TRUE(child<QLineEdit>(dialog, "edit1008")->text().isEmpty());
        EXPECT_TRUE(child<QLineEdit>(dialog, "edit1009")->text().isEmpty());
    });
    const auto password = m_ui.newPassword(nullptr, true, {});
    ASSERT_TRUE(password);
    // The password must have been taken out before the fields were cleared, since the step has
    // just seen them empty.
    EXPECT_EQ(password->view(), "secret1");
}

// With false as its second argument newPassword asks for one entry only, and the check passed in
// decides whether that entry is enough. A match with the previous password needs no confirmation
// and raises no box.
TEST_F(QtUiTest, NewPasswordInSingleEntryTakesThePreviousPasswordOnce)
{
    const PreviousPasswordCheck isPrevious = [](const CSecretString& password) {
        return password.view() == "previous1";
    };
    m_driver.then([](QDialog& dialog) {
        // The confirmation field and its label exist but are hidden, so they are found by name and
        // tested for visibility rather than for absence.
        EXPECT_FALSE(child<QLineEdit>(dialog, "edit1009")->isVisible());
        EXPECT_FALSE(child<QLabel>(dialog, "label1007")->isVisible());
        type(dialog, "edit1008", "previous1");
        press(dialog, "ok1");
    });
    const auto password = m_ui.newPassword(nullptr, false, isPrevious);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->view(), "previous1");
    EXPECT_TRUE(m_driver.boxes().empty());
}

// Follows one dialog through three presses of OK: the first reveals the confirmation, the second
// is refused because the fields differ, and the third succeeds. The first field keeps "another1"
// throughout.
TEST_F(QtUiTest, NewPasswordInSingleEntryRevealsTheConfirmationForAnotherPassword)
{
    const PreviousPasswordCheck isPrevious = [](const CSecretString& password) {
        return password.view() == "previous1";
    };
    m_driver.then([&](QDialog& dialog) {
        // Measured before the confirmation appears, to prove later that the dialog grew to make
        // room for it.
        const int heightBefore = dialog.height();
        type(dialog, "edit1008", "another1");
        m_driver.answer("OK");
        press(dialog, "ok1");
        ASSERT_EQ(m_driver.boxes().size(), 1U);
        EXPECT_EQ(m_driver.boxes()[0].caption, "Different password");
        EXPECT_EQ(m_driver.boxes()[0].icon, QMessageBox::Information);
        EXPECT_TRUE(child<QLineEdit>(dialog, "edit1009")->isVisible());
        EXPECT_EQ(focusName(dialog), "edit1009");
        // Lets pending layout and resize events run, since the new height may not be in place
        // until they have.
        QApplication::processEvents();
        EXPECT_GT(dialog.height(), heightBefore);
        // From now on both fields must match.
        type(dialog, "edit1009", "another2");
        m_driver.answer("OK");
        press(dialog, "ok1");
        EXPECT_EQ(m_driver.boxes().back().caption, "Passwords different");
        // Only the confirmation is typed again; it now equals the first field, so OK is accepted.
        type(dialog, "edit1009", "another1");
        press(dialog, "ok1");
    });
    const auto password = m_ui.newPassword(nullptr, false, isPrevious);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->view(), "another1");
}

TEST_F(QtUiTest, NewPasswordForEncryptionShowsBothFieldsAndTheEncryptIntroduction)
{
    m_driver.then([](QDialog& dialog) {
        EXPECT_TRUE(child<QLineEdit>(dialog, "edit1009")->isVisible());
        EXPECT_EQ(child<QLabel>(dialog, "text1005")->text(),
                  "Please enter a password that will be used for encryption.");
        EXPECT_EQ(dialog.windowTitle(), "Enter password");
        EXPECT_EQ(focusName(dialog), "edit1008");
        press(dialog, "cancel2");
    });
    // Cancelling gives no password even though both entry fields were on offer.
    EXPECT_FALSE(m_ui.newPassword(nullptr, true, {}));
}

// --- decrypt and wrong password ---

TEST_F(QtUiTest, DecryptPasswordRefusesAnEmptyFieldThenTakesThePassword)
{
    m_driver.then([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Tarvelin Lockmere 2 - Decryption Password");
        m_driver.answer("OK");
        // Pressed on the untouched field, so the empty entry is refused before anything has been
        // typed.
        press(dialog, "ok1");
        ASSERT_EQ(m_driver.boxes().size(), 1U);
        EXPECT_EQ(m_driver.boxes()[0].text, "Please enter a password.");
        EXPECT_EQ(focusName(dialog), "edit1008");
        type(dialog, "edit1008", QString::fromUtf8("pässword"));
        press(dialog, "ok1");
    });
    const auto password = m_ui.decryptPassword(nullptr);
    ASSERT_TRUE(password);
    // The accented letter went in as a QString and has to come out as the same UTF-8 bytes as the
    // literal.
    EXPECT_EQ(password->view(), "pässword");
}

struct WrongCase
{
    const char* typed;
    const char* button;
    WrongPasswordChoice choice;
    const char* password;
};

// Covers the ways out of the dialog. Skip File and Cancel end it without a message, whatever the
// field holds.
TEST_F(QtUiTest, WrongPasswordEndsWithTheButtonPressed)
{
    // The "typed" rows matter most: text left in the field must not reach the result when the user
    // skips or cancels. Only OK returns it, as with "other1".
    const std::vector<WrongCase> cases = {
        {"", "skipFile1023", WrongPasswordChoice::SkipFile, ""},
        {"typed", "skipFile1023", WrongPasswordChoice::SkipFile, ""},
        {"typed", "cancel2", WrongPasswordChoice::Cancel, ""},
        {"other1", "ok1", WrongPasswordChoice::Ok, "other1"},
    };
    for (const WrongCase& wrong : cases) {
        SCOPED_TRACE(std::string(wrong.button) + " after " + wrong.typed);
        m_driver.then([&](QDialog& dialog) {
            EXPECT_EQ(child<QLabel>(dialog, "text1021")->text(),
                      "Your password is not correct for the file 'a.txt.zlenc'.\n\nPlease enter "
                      "a different password.");
            type(dialog, "edit1008", wrong.typed);
            press(dialog, wrong.button);
        });
        const WrongPasswordResult result = m_ui.wrongPassword(nullptr, "a.txt.zlenc", true);
        EXPECT_EQ(result.choice, wrong.choice);
        EXPECT_EQ(result.password.view(), wrong.password);
    }
    // No step was queued for a box, and none may have been shown for the empty field either,
    // because skipping needs no password.
    EXPECT_TRUE(m_driver.boxes().empty());
}

// --- the self-decrypting program's dialogs ---

TEST_F(QtUiTest, TheSelfDecryptingProgramsWrongPasswordHasNoSkipFile)
{
    // The last argument of wrongPassword is false here, and the skip button must then be missing
    // altogether. The plain findChild is used because child() would record its absence as a
    // failure.
    m_driver.then([&](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("skipFile1023")), nullptr);
        type(dialog, "edit1008", "again");
        press(dialog, "ok1");
    });
    const WrongPasswordResult result = m_ui.wrongPassword(nullptr, "start.exe", false);
    EXPECT_EQ(result.choice, WrongPasswordChoice::Ok);
    EXPECT_EQ(result.password.view(), "again");
}

TEST_F(QtUiTest, TheInitialPasswordDialogRefusesAnEmptyPassword)
{
    CInitialPasswordRules rules(m_ui);
    // Two steps are queued up front: the first drives the dialog, the second answers the refusal
    // box raised by the first press of OK in that dialog.
    m_driver
        .then([&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle().toStdString(), rules.caption());
            // Searches for the description within the label instead of comparing the two, so the
            // label may hold more text around it.
            EXPECT_NE(child<QLabel>(dialog, "text1021")->text().toStdString().find(
                          rules.description()),
                      std::string::npos);
            // Refused with a box; the dialog stays.
            press(dialog, "ok1");
            EXPECT_TRUE(dialog.isVisible());
            type(dialog, "edit1008", "packed secret");
            press(dialog, "ok1");
        })
        .answer("OK");
    const std::optional<CSecretString> password = m_ui.initialPassword(nullptr);
    ASSERT_TRUE(password);
    EXPECT_EQ(password->view(), "packed secret");
    EXPECT_EQ(m_driver.boxes().size(), 1U);
}

// The caller's check decides the fate of the dialog on each OK: it may accept the folder, keep the
// dialog open or cancel it. The table scripts those verdicts and the test counts the calls.
TEST_F(QtUiTest, TheDestinationDialogStartsAtTheProgramsFolderAndFollowsItsCheck)
{
    struct Case
    {
        const char* name;
        std::vector<DestinationOk> verdicts; // one per OK pressed
        std::optional<std::string> result;
    };
    const std::vector<Case> cases = {
        {"accepted at once", {DestinationOk::Accept}, "/home/u/out"},
        {"refused, then accepted", {DestinationOk::Stay, DestinationOk::Accept}, "/home/u/out"},
        {"cancelled by the check", {DestinationOk::Cancel}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> checked;
        const DestinationCheck check = [&](const std::string& folder, OwnerWindow) {
            checked.push_back(folder);
            // The nth OK gets the nth verdict. For "refused, then accepted" the first call makes
            // the size 1 and returns verdict 0, Stay; the second makes it 2 and returns verdict 1,
            // Accept.
            return c.verdicts.at(checked.size() - 1);
        };
        m_driver.then([&](QDialog& dialog) {
            // The field starts with the folder passed in; typing then replaces it, so the result
            // cannot be the starting folder by accident.
            EXPECT_EQ(child<QLineEdit>(dialog, "edit1002")->text(), "/home/u/Downloads");
            type(dialog, "edit1002", "/home/u/out");
            // Stops as soon as the dialog closes. If it closed too early, the count of checks
            // after the call would be too small.
            for (std::size_t i = 0; i < c.verdicts.size() && dialog.isVisible(); ++i) {
                press(dialog, "ok1");
            }
        });
        // A Cancel verdict yields no folder, even though the user pressed OK on a filled field.
        EXPECT_EQ(m_ui.destinationFolder(nullptr, "/home/u/Downloads", check), c.result);
        EXPECT_EQ(checked.size(), c.verdicts.size());
    }
}

// --- the small dialogs ---

TEST_F(QtUiTest, NameDialogsStartWithTheProposalAndRefuseOnlyAnEmptyName)
{
    struct NameCase
    {
        // Holds the port call to make, so that both name dialogs go through the same step although
        // they are opened by different methods.
        std::function<std::optional<std::string>(CUi&)> open;
        QString suffix;
        QString text;
    };
    const std::vector<NameCase> cases = {
        {[](CUi& ui) { return ui.selfDecryptName(nullptr, "report"); }, ".exe",
         "Please enter a name for the self-decrypting .EXE file."},
        {[](CUi& ui) { return ui.emailName(nullptr, "report"); }, ".zip",
         "Please enter a name for the archive that will be attached to the email."},
    };
    for (const NameCase& name : cases) {
        SCOPED_TRACE(name.suffix.toStdString());
        m_driver.then([&](QDialog& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Enter name");
            EXPECT_EQ(child<QLabel>(dialog, "text1021")->text(), name.text);
            EXPECT_EQ(child<QLabel>(dialog, "suffix")->text(), name.suffix);
            EXPECT_EQ(child<QLineEdit>(dialog, "edit1025")->text(), "report");
            EXPECT_EQ(focusName(dialog), "edit1025");
            // Typing nothing clears the proposal, which makes this the one entry the dialog has to
            // refuse.
            type(dialog, "edit1025", "");
            m_driver.answer("OK");
            press(dialog, "ok1");
            EXPECT_EQ(m_driver.boxes().back().caption, "No name");
            EXPECT_EQ(focusName(dialog), "edit1025");
            // Characters a file name cannot hold are the caller's to report.
            type(dialog, "edit1025", "a/b:c*");
            press(dialog, "ok1");
        });
        // The name comes back exactly as typed and without the suffix, which is shown in a label
        // of its own.
        EXPECT_EQ(name.open(m_ui), "a/b:c*");
    }
}

// The disc type passed in must appear in both the window title and the prompt, and an empty title
// is refused like an empty name.
TEST_F(QtUiTest, DiscTitleDialogPutsTheDiscTypesIntoItsTexts)
{
    m_driver.then([&](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Enter CD/DVD Title");
        EXPECT_EQ(child<QLabel>(dialog, "text1021")->text(),
                  "Please enter the title that you want the CD/DVD to have.");
        m_driver.answer("OK");
        press(dialog, "ok1");
        EXPECT_EQ(m_driver.boxes().back().caption, "No title");
        type(dialog, "edit1036", "Holidays");
        press(dialog, "ok1");
    });
    EXPECT_EQ(m_ui.discTitle(nullptr, "CD/DVD"), "Holidays");
}

TEST_F(QtUiTest, PatternDialogTakesSpacesAndTheFolderFlag)
{
    m_driver.then([&](QDialog& dialog) {
        EXPECT_FALSE(child<QCheckBox>(dialog, "includeFolders1027")->isChecked());
        m_driver.answer("OK");
        press(dialog, "ok1");
        EXPECT_EQ(m_driver.boxes().back().caption, "No pattern");
        // Three spaces count as a pattern: the entry is neither trimmed nor treated as empty, and
        // it is returned with all its spaces.
        type(dialog, "edit1026", "   ");
        press(dialog, "includeFolders1027");
        press(dialog, "ok1");
    });
    const auto choice = m_ui.selectPattern(nullptr);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->pattern, "   ");
    EXPECT_TRUE(choice->includeFolders);
}

// An empty entry is refused by the dialog itself; any other goes to the caller's check, which also
// has to report the reason for a refusal.
TEST_F(QtUiTest, OutputFolderDialogHandsTheEntryToTheCheckAndStaysWhenItFails)
{
    std::vector<std::string> checked;
    const FolderCheck check = [&](const std::string& folder, OwnerWindow dialog) {
        checked.push_back(folder);
        EXPECT_NE(widgetOf(dialog), nullptr); // its boxes are owned by the dialog
        return folder == "/tmp/good";
    };
    m_driver.then([&](QDialog& dialog) {
        m_driver.answer("OK");
        press(dialog, "ok1");
        EXPECT_EQ(m_driver.boxes().back().caption, "No path");
        // The empty entry must not have reached the check.
        EXPECT_TRUE(checked.empty());
        type(dialog, "edit1002", "/tmp/bad");
        // No answer is queued for this press, so a box raised by the dialog itself would fail the
        // test. The check returns false silently, and the dialog just stays with the field
        // focused.
        press(dialog, "ok1");
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(focusName(dialog), "edit1002");
        type(dialog, "edit1002", "/tmp/good");
        press(dialog, "ok1");
    });
    EXPECT_EQ(m_ui.outputFolder(nullptr, check), "/tmp/good");
    EXPECT_EQ(checked, (std::vector<std::string>{"/tmp/bad", "/tmp/good"}));
}

TEST_F(QtUiTest, LanguageDialogSelectsTheCurrentRowAndRefusesNoSelection)
{
    const std::vector<LanguageRow> rows = {
        {"English - United States", "English - United States", "Built in"},
        {"German - Germany", "Deutsch - Deutschland", "Complete"},
    };
    m_driver.then([&](QDialog& dialog) {
        auto* list = child<QTreeWidget>(dialog, "list1028");
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(1)->text(1), "Deutsch - Deutschland");
        EXPECT_EQ(list->headerItem()->text(0), "Language");
        // The third argument of chooseLanguage, 0, picks the row selected at the start. value(0)
        // gives null for an empty selection, where indexing would be out of range.
        EXPECT_EQ(list->selectedItems().value(0), list->topLevelItem(0));
        // Clearing the selection leaves Qt's current item in place, so the refusal that follows
        // must depend on the selection and not on the current row.
        list->clearSelection();
        m_driver.answer("OK");
        press(dialog, "ok1");
        EXPECT_EQ(m_driver.boxes().back().text, "Please select a language.");
        list->setCurrentItem(list->topLevelItem(1));
        press(dialog, "ok1");
    });
    // The result is the index into the rows passed in, here that of the second row.
    EXPECT_EQ(m_ui.chooseLanguage(nullptr, rows, 0), 1U);
}

TEST_F(QtUiTest, AboutBoxShowsTheProductAndEndsWithOk)
{
    m_driver.then([](QDialog& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "About Tarvelin Lockmere 2");
        // Only the start is compared, so the test does not depend on the version number.
        EXPECT_TRUE(child<QLabel>(dialog, "text1021")->text().startsWith("Tarvelin Lockmere 2 v"));
        EXPECT_FALSE(child<QLabel>(dialog, "banner140")->pixmap().isNull());
        press(dialog, "ok1");
    });
    m_ui.about(nullptr);
    // about() returns nothing, so the emptied queue is the evidence that the dialog was shown and
    // took its step.
    EXPECT_TRUE(m_driver.done());
}

// --- the status window ---

QWidget* statusWindowOf(const CStatusDialog& status)
{
    return widgetOf(status.window());
}

TEST_F(QtUiTest, StatusWindowShowsNestedProgressAndDisablesItsOwner)
{
    QWidget owner;
    owner.show();
    {
        const auto status = m_ui.createStatusDialog(ownerOf(&owner));
        QWidget* window = statusWindowOf(*status);
        ASSERT_NE(window, nullptr);
        // Creating the status window must leave the owner alone; only show() disables it.
        EXPECT_TRUE(owner.isEnabled());
        status->show();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(owner.isEnabled());
        EXPECT_TRUE(window->isEnabled());

        status->beginAction("Encrypting 'a.txt'...", 1, 4);
        // Nests a second action inside the first. Its empty title must leave the outer action's
        // text on display.
        status->beginAction("", 1, 2);
        status->update(0.5);
        // The overall bar multiplies the levels: half of the first of 2 parts, within the first of
        // 4, is 0.5 × 1/2 × 1/4 = 0.0625, or 625 of 10000. The action bar shows the innermost
        // action alone, 0.5 or 5000.
        EXPECT_EQ(child<QProgressBar>(*window, "overallBar1013")->value(), 625);
        EXPECT_EQ(child<QProgressBar>(*window, "actionBar1012")->value(), 5000);
        EXPECT_EQ(child<QLabel>(*window, "text1011")->text(), "Encrypting 'a.txt'...");
        EXPECT_EQ(child<QProgressBar>(*window, "overallBar1013")->maximum(), 10000);

        // Cancel is noted; the window stays until the operation ends.
        EXPECT_FALSE(status->isCancelled());
        press(*window, "cancel2");
        status->update(0.6);
        EXPECT_TRUE(status->isCancelled());
        EXPECT_TRUE(window->isVisible());
    }
    // Leaving the block destroyed the status dialog, and that must enable the owner again even
    // though the operation had been cancelled.
    EXPECT_TRUE(owner.isEnabled());
}

// The y positions of the status window's controls, top to bottom.
std::vector<int> controlRows(QWidget& window)
{
    std::vector<int> rows;
    for (const char* name : {"text1011", "actionLabel1017", "actionBar1012", "overallLabel1016",
                             "overallBar1013", "cancel2"}) {
        rows.push_back(child<QWidget>(window, name)->geometry().top());
    }
    return rows;
}

// Builds one window with and one without the animation and compares their layouts, so a gap left
// where the animation would be is noticed.
TEST_F(QtUiTest, StatusWindowWithoutItsAnimationIsShorterByItsHeight)
{
    // The frame pattern names a resource that does not exist, which is how the port is brought to
    // build the window without an animation.
    CQtUi withoutAnimation(
        QtUiOptions{.animationFrames = ":/missing/frame-%1.png", .statusClock = {}});
    const auto animated = m_ui.createStatusDialog(nullptr);
    const auto plain = withoutAnimation.createStatusDialog(nullptr);
    animated->show();
    plain->show();
    QWidget* animatedWindow = statusWindowOf(*animated);
    QWidget* plainWindow = statusWindowOf(*plain);
    auto* animation = child<QLabel>(*animatedWindow, "animation1010");
    ASSERT_NE(animation, nullptr);
    EXPECT_TRUE(animation->isVisible());
    // The label must not be created at all; a hidden one would still be found here.
    EXPECT_EQ(plainWindow->findChild<QLabel*>("animation1010"), nullptr);

    // The animation takes up its own height plus one layout spacing, the gap between it and its
    // neighbour.
    const int animationRows = animation->height() + animatedWindow->layout()->spacing();
    EXPECT_EQ(plainWindow->height(), animatedWindow->height() - animationRows);
    const std::vector<int> animatedRows = controlRows(*animatedWindow);
    std::vector<int> plainRows = controlRows(*plainWindow);
    for (int& row : plainRows) {
        // Moving every row of the plain window down by that amount must give the animated window's
        // rows exactly, so all the other distances are the same in both.
        row += animationRows;
    }
    EXPECT_EQ(plainRows, animatedRows);
}

// --- threads ---

TEST_F(QtUiTest, DialogFromAWorkerIsShownOnTheGuiThreadWhileTheWorkerWaits)
{
    // Atomic because the worker writes it while the GUI thread may be reading it. The answer needs
    // no such care, as it is read only after the join.
    std::atomic<bool> workerReturned{false};
    std::optional<CSecretString> answered;
    QThread* shownOn = nullptr;
    m_driver.then([&](QDialog& dialog) {
        shownOn = QThread::currentThread();
        // The worker is still inside its call while the dialog is open.
        EXPECT_FALSE(workerReturned.load());
        type(dialog, "edit1008", "from-gui");
        press(dialog, "ok1");
    });
    // The GUI thread has to run an event loop while the worker calls the port, otherwise the
    // dialog could not be shown there and the worker would wait for ever.
    QEventLoop loop;
    std::thread worker([&] {
        answered = m_ui.decryptPassword(nullptr);
        workerReturned.store(true);
        // Queued so that quit runs on the loop's own thread. If the worker finishes before exec()
        // starts, the posted call waits and ends the loop once it runs.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    EXPECT_EQ(shownOn, QApplication::instance()->thread());
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->view(), "from-gui");
}

// Creates, updates, reads and destroys the status window from worker threads, while the widget
// itself has to stay on the GUI thread throughout.
TEST_F(QtUiTest, WorkersStatusWindowLivesOnTheGuiThreadAndReadsCancel)
{
    std::unique_ptr<CStatusDialog> status;
    std::atomic<bool> cancelSeen{false};
    QEventLoop loop;
    std::thread worker([&] {
        status = m_ui.createStatusDialog(nullptr);
        status->show();
        status->beginAction("Working", 1, 2);
        status->update(0.5);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    QApplication::processEvents(); // what the worker posted
    QWidget* window = statusWindowOf(*status);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->thread(), QApplication::instance()->thread());
    EXPECT_TRUE(window->isVisible());
    // Half of the first of two parts is 0.5 × 1/2 = 0.25, which is 2500 of 10000.
    EXPECT_EQ(child<QProgressBar>(*window, "overallBar1013")->value(), 2500);
    press(*window, "cancel2");
    // The GUI thread blocks in join() while this runs, so isCancelled() must answer without
    // needing the GUI thread; otherwise the two would wait for each other.
    std::thread reader([&] { cancelSeen.store(status->isCancelled()); });
    reader.join();
    EXPECT_TRUE(cancelSeen.load());
    // A QPointer turns null when its widget is destroyed, so it can be asked later without
    // touching a dead object.
    const QPointer<QWidget> alive(window);
    // Here too the GUI thread is blocked in join(), so the destructor may only post the widget's
    // destruction and must not wait for it.
    std::thread destroyer([&] { status.reset(); });
    destroyer.join();
    QApplication::processEvents(); // the destruction the worker posted
    EXPECT_TRUE(alive.isNull());
}

TEST_F(QtUiTest, ClosingReleasesWaitingWorkersWithTheAnswerThatStops)
{
    // Whether the worker's call is already waiting when the port closes or
    // arrives afterwards, it returns the stopping answer and nothing is shown.
    std::optional<MessageAnswer> answer;
    // The outer optional tells whether the worker's second call returned at all, the inner one
    // whether it brought a password.
    std::optional<std::optional<CSecretString>> password;
    std::thread worker([&] {
        answer = m_ui.messageBox(nullptr, "", "Retry?", "Error", MessageButtons::RetryCancel,
                                 MessageIcon::Error);
        password = m_ui.decryptPassword(nullptr);
    });
    // Called with no event loop running, so nothing but close() itself can release a worker that
    // is already waiting. The join below would otherwise never end.
    m_ui.close();
    worker.join();
    EXPECT_EQ(answer, MessageAnswer::Cancel);
    ASSERT_TRUE(password);
    EXPECT_FALSE(*password);
    // Counts every dialog and box, so neither of the worker's two calls may have shown anything.
    EXPECT_EQ(m_driver.dialogsShown(), 0);
}

} // namespace
} // namespace zelt
