/*
 * Tells the file list's timer at each tick whether a refill is due, by weighing noted changes
 * against the time since the last refresh.
 */
#include "qt/mainwindow/ChangeGuard.h"

#include <utility>

namespace zelt {

CChangeGuard::CChangeGuard(Clock clock) : m_clock(std::move(clock)), m_lastRefresh(m_clock()) {}

void CChangeGuard::restart()
{
    m_signalled = false;
    m_pending = false;
}

bool CChangeGuard::tick()
{
    if (!m_pending && !m_signalled) {
        return false;
    }
    const std::chrono::milliseconds now = m_clock();
    // With the last refresh at 10000, a tick at 13500 waits and one at 14000 refreshes.
    if (now - m_lastRefresh < kGuardTime) {
        // Changes that arrive meanwhile join this one refresh.
        m_pending = true;
        return false;
    }
    m_pending = false;
    m_signalled = false;
    m_lastRefresh = now;
    return true;
}

CChangeGuard::Clock CChangeGuard::steadyClock()
{
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

} // namespace zelt
