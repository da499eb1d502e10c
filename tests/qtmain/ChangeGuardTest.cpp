#include "qt/mainwindow/ChangeGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zelt {
namespace {

using std::chrono::milliseconds;

// One moment of a run: the clock stands at `at`; the folder changes there
// (`change`) and/or the 500 ms timer ticks.
struct Moment
{
    int at;
    bool change;
    bool tick;
};

// Runs `moments` against a guard created at time 0 and gives the times at
// which the list was refilled.
std::vector<int> refreshTimes(const std::vector<Moment>& moments)
{
    milliseconds now{0};
    CChangeGuard guard([&now] { return now; });
    std::vector<int> refreshed;
    for (const Moment& moment : moments) {
        now = milliseconds(moment.at);
        if (moment.change) {
            guard.signal();
        }
        if (moment.tick && guard.tick()) {
            refreshed.push_back(moment.at);
        }
    }
    return refreshed;
}

// Ticks every 500 ms from `from` to `to`, both included.
std::vector<Moment> ticks(int from, int to)
{
    std::vector<Moment> moments;
    for (int at = from; at <= to; at += 500) {
        moments.push_back({at, false, true});
    }
    return moments;
}

TEST(ChangeGuard, ThreeChangesInOneSecondRefreshAtOnceAndOnceAfterTheGuard)
{
    std::vector<Moment> run = ticks(0, 9500);
    run.push_back({10000, true, true});
    run.push_back({10300, true, false});
    run.push_back({10500, false, true});
    run.push_back({10700, true, false});
    for (const Moment& moment : ticks(11000, 20000)) {
        run.push_back(moment);
    }
    EXPECT_EQ(refreshTimes(run), (std::vector<int>{10000, 14000}));
}

TEST(ChangeGuard, ChangesSoonAfterTheListWasMadeWaitForTheGuard)
{
    std::vector<Moment> run = {{1000, true, true}};
    for (const Moment& moment : ticks(1500, 6000)) {
        run.push_back(moment);
    }
    EXPECT_EQ(refreshTimes(run), (std::vector<int>{4000}));
}

TEST(ChangeGuard, QuietTicksRefreshNothing)
{
    EXPECT_TRUE(refreshTimes(ticks(0, 30000)).empty());
}

TEST(ChangeGuard, AnotherFolderForgetsThePendingRefresh)
{
    milliseconds now{0};
    CChangeGuard guard([&now] { return now; });
    now = milliseconds(1000);
    guard.signal();
    EXPECT_FALSE(guard.tick()); // pending until 4000
    guard.restart();
    now = milliseconds(5000);
    EXPECT_FALSE(guard.tick());
}

} // namespace
} // namespace zelt
