#pragma once

#include <chrono>
#include <functional>

namespace zelt {

// When the file list refills after changes in the folder it shows. A burst of
// changes (a command writing many files, a copy in progress) must not keep the
// list refilling: the first change after a quiet spell refreshes at the next
// tick, and further changes within four seconds of that refresh wait until the
// four seconds have passed, where they are taken together in one refresh.
//
// The clock is injected so that tests can drive it; it must be monotonic.
// Not thread-safe: the window's timer and watcher call it on the GUI thread.
class CChangeGuard
{
public:
    using Clock = std::function<std::chrono::milliseconds()>;

    static constexpr std::chrono::milliseconds kTickInterval{500};
    static constexpr std::chrono::milliseconds kGuardTime{4000};

    // The last refresh counts from now (the list's creation).
    explicit CChangeGuard(Clock clock);

    // The watched folder changed.
    void signal() { m_signalled = true; }
    // Another folder is shown: its watch starts quiet and its content fresh.
    void restart();
    // One tick of the timer; true when the list is to be refilled now.
    bool tick();

    // The monotonic clock of the process.
    static Clock steadyClock();

private:
    Clock m_clock;
    std::chrono::milliseconds m_lastRefresh;
    bool m_signalled = false;
    bool m_pending = false;
};

} // namespace zelt
