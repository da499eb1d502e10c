/*
 * Drives the status dialog with a recording view and a clock that moves only when a test calls
 * wait, so nothing sleeps. An update turns a fraction into two bar positions from 0 to 10000, one
 * for the current action and one for the whole job, in which a nested action takes a share of the
 * enclosing one. Repaints are throttled to one every 100 ms, but beginAction, a completed action
 * and the first update after endAction get through at once.
 */
#include "ui/StatusDialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zelt::CStatusDialog;

struct Repaint
{
    int action;
    int overall;
};

// Records what the dialog draws; the test owns the clock and the Cancel button.
struct ViewRecord
{
    std::vector<Repaint> repaints;
    std::vector<std::string> texts;
    int pumps = 0;
    bool cancelPressed = false;
};

class CRecordingView : public zelt::CStatusView
{
public:
    explicit CRecordingView(ViewRecord& record) : m_record(record) {}
    void show() override {}
    void setText(std::string_view text) override { m_record.texts.emplace_back(text); }
    void setBars(int action, int overall) override
    {
        m_record.repaints.push_back({action, overall});
    }
    void processPendingEvents() override { ++m_record.pumps; }
    bool cancelRequested() override { return m_record.cancelPressed; }

private:
    ViewRecord& m_record;
};

class StatusDialogTest : public ::testing::Test
{
protected:
    StatusDialogTest()
        : m_dialog(std::make_unique<CRecordingView>(m_view), [this] { return m_now; })
    {}

    void wait(std::chrono::milliseconds time) { m_now += time; }
    const Repaint& lastRepaint() const { return m_view.repaints.back(); }

    // m_view and m_now must stay above m_dialog: members are destroyed in reverse order, and the
    // dialog holds a view and a clock that refer to both.
    ViewRecord m_view;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    CStatusDialog m_dialog;
};

TEST_F(StatusDialogTest, NestedActionsScaleTheOverallPosition)
{
    m_dialog.beginAction("outer", 1, 4);
    m_dialog.beginAction("inner", 1, 2);
    wait(100ms);
    m_dialog.update(0.5);
    // The outer action covers 0 to 1/4 and the inner one half of that, 0 to 1/8. Half of the inner
    // action is 1/16, so 625 on the overall bar, while the action bar shows the plain 0.5 as 5000.
    EXPECT_DOUBLE_EQ(m_dialog.overall(), 0.0625);
    EXPECT_EQ(lastRepaint().overall, 625);
    EXPECT_EQ(lastRepaint().action, 5000);

    // Closing the inner action moves to its end (1/8); closing the outer one to 1/4.
    m_dialog.endAction();
    m_dialog.update(0.0);
    EXPECT_DOUBLE_EQ(m_dialog.overall(), 0.125);
    EXPECT_EQ(lastRepaint().overall, 1250);
    m_dialog.endAction();
    m_dialog.update(0.0);
    EXPECT_EQ(lastRepaint().overall, 2500);
}

TEST_F(StatusDialogTest, SuccessiveActionsFillTheWholeRange)
{
    for (int file = 0; file < 4; ++file) {
        m_dialog.beginAction("file", 1, 4);
        // beginAction repaints by itself, with the bar at the start of the new share. File 2
        // starts at 5000, and a fraction of 1.0 takes it to 7500.
        EXPECT_EQ(lastRepaint().overall, file * 2500) << "file " << file;
        wait(100ms);
        m_dialog.update(1.0);
        EXPECT_EQ(lastRepaint().overall, (file + 1) * 2500) << "file " << file;
        m_dialog.endAction();
    }
    m_dialog.update(0.0);
    EXPECT_EQ(lastRepaint().overall, 10000);
}

TEST_F(StatusDialogTest, ActionOfTotalZeroDoesNotMoveTheOverallBar)
{
    m_dialog.beginAction("first", 1, 2);
    m_dialog.endAction();
    // A share with total 0 has no width: the overall bar stays at the 5000 left by the first
    // action, while the action bar still follows the fraction.
    m_dialog.beginAction("empty", 1, 0);
    for (const double fraction : {0.0, 0.5, 1.0}) {
        wait(100ms);
        m_dialog.update(fraction);
        EXPECT_EQ(lastRepaint().overall, 5000) << fraction;
        EXPECT_EQ(lastRepaint().action, static_cast<int>(fraction * 10000)) << fraction;
    }
    m_dialog.endAction();
    m_dialog.update(0.0);
    EXPECT_EQ(lastRepaint().overall, 5000);
}

TEST_F(StatusDialogTest, OverallFractionOverridesTheActionFractionForTheOverallBar)
{
    m_dialog.beginAction("half", 1, 2);
    wait(100ms);
    // The second argument replaces the fraction for the overall bar and is still scaled by the
    // share: 0.8 of one half is 0.4, so 4000.
    m_dialog.update(0.3, 0.8);
    EXPECT_EQ(lastRepaint().action, 3000);
    EXPECT_EQ(lastRepaint().overall, 4000);
}

TEST_F(StatusDialogTest, AdvanceMovesTheBaseOfTheCurrentAction)
{
    m_dialog.beginAction("job", 1, 2);
    m_dialog.advance(1, 4); // a quarter of the action done before this piece
    wait(100ms);
    m_dialog.update(0.0);
    EXPECT_EQ(lastRepaint().overall, 1250);
    m_dialog.advance(2, 0); // total 0: no move
    wait(100ms);
    m_dialog.update(0.5);
    // advance moved the base to 1/8 but left the width of the share at 1/2, so the bar is at 0.125
    // + 0.5 * 0.5 = 0.375.
    EXPECT_EQ(lastRepaint().overall, 3750);
}

TEST_F(StatusDialogTest, RepaintsAtMostOnceEveryHundredMilliseconds)
{
    for (int i = 0; i < 1000; ++i) {
        m_dialog.update(i / 1000.0);
        // Adds up to 50 ms (i = 0, 20, ... 980), all of it after the first update has repainted,
        // so the later updates in this loop fall inside the throttle.
        if (i % 20 == 0) {
            wait(1ms);
        }
    }
    EXPECT_EQ(m_view.repaints.size(), 1U);
    EXPECT_EQ(m_view.pumps, 1);

    wait(99ms - 50ms);
    m_dialog.update(0.5);
    EXPECT_EQ(m_view.repaints.size(), 1U) << "99 ms after the repaint";
    wait(1ms);
    m_dialog.update(0.5);
    EXPECT_EQ(m_view.repaints.size(), 2U) << "100 ms after the repaint";
    EXPECT_EQ(m_view.pumps, 2);
}

// A wipe's zeros are written in a moment and then flushed for long: the bar
// must not stay where the throttle last let it through.
TEST_F(StatusDialogTest, AnUpdateCompletingTheActionRepaintsAtOnce)
{
    m_dialog.beginAction("wiping", 1, 1);
    const std::size_t before = m_view.repaints.size();
    m_dialog.update(0.5);
    EXPECT_EQ(m_view.repaints.size(), before);
    m_dialog.update(1.0);
    ASSERT_EQ(m_view.repaints.size(), before + 1);
    EXPECT_EQ(lastRepaint().overall, 10000);
}

TEST_F(StatusDialogTest, BeginAndEndActionMakeTheNextUpdateRepaint)
{
    m_dialog.update(0.0);
    m_dialog.beginAction("a", 1, 2); // repaints by itself
    EXPECT_EQ(m_view.repaints.size(), 2U);
    m_dialog.update(0.2);
    EXPECT_EQ(m_view.repaints.size(), 2U);
    m_dialog.endAction(); // does not repaint, but the next update does
    EXPECT_EQ(m_view.repaints.size(), 2U);
    m_dialog.update(0.0);
    EXPECT_EQ(m_view.repaints.size(), 3U);
    EXPECT_EQ(lastRepaint().overall, 5000);
}

TEST_F(StatusDialogTest, ActionTextsAreShownUnlessEmpty)
{
    m_dialog.beginAction("Wiping file 'a'...", 1, 2);
    // An empty text leaves the shown one alone, so a nested action can take its share without
    // replacing the message.
    m_dialog.beginAction("", 1, 2);
    m_dialog.setText("direct");
    EXPECT_EQ(m_view.texts, (std::vector<std::string>{"Wiping file 'a'...", "direct"}));
}

TEST_F(StatusDialogTest, BarsStayInRangeWhateverTheCallerReports)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char* name;
        double fraction;
        int action;
    };
    // No action is open, so both bars must show the same value. The last row shows that positions
    // are cut off, not rounded: 0.99999 gives 9999, not a full bar.
    const Case cases[] = {
        {"negative", -0.5, 0},
        {"beyond the end", 1.7, 10000},
        {"zero over zero", nan, 0},
        {"infinite", infinity, 10000},
        {"just below one", 0.99999, 9999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wait(100ms);
        m_dialog.update(c.fraction);
        EXPECT_EQ(lastRepaint().action, c.action);
        EXPECT_EQ(lastRepaint().overall, c.action);
    }
}

TEST_F(StatusDialogTest, CancelIsSeenAfterTheEventsAreProcessedAndStays)
{
    EXPECT_FALSE(m_dialog.isCancelled());
    m_view.cancelPressed = true;
    m_dialog.update(0.5);
    EXPECT_TRUE(m_dialog.isCancelled());
    m_view.cancelPressed = false;
    EXPECT_TRUE(m_dialog.isCancelled());
}

TEST_F(StatusDialogTest, EndActionWithoutBeginStaysUsable)
{
    m_dialog.endAction();
    m_dialog.beginAction("after", 1, 1);
    wait(100ms);
    m_dialog.update(0.5);
    EXPECT_EQ(lastRepaint().action, 5000);
    // Just the range is checked here; the exact overall position after an unmatched endAction is
    // left open.
    EXPECT_GE(lastRepaint().overall, 0);
    EXPECT_LE(lastRepaint().overall, 10000);
}

} // namespace
