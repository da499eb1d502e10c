#include "ui/StatusDialog.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace zelt {

namespace {

// A position of 0 to 1 as a bar position. Bars clamp what lies outside their
// range, as progress controls do; a position that is not a number (a caller
// that divided by a zero total) shows as empty rather than as garbage.
int barPosition(double position)
{
    if (std::isnan(position) || position <= 0.0) {
        return 0;
    }
    if (position >= 1.0) {
        return CStatusDialog::kBarRange;
    }
    return static_cast<int>(position * CStatusDialog::kBarRange);
}

} // namespace

CStatusDialog::CStatusDialog(std::unique_ptr<CStatusView> view, Clock clock)
    : m_view(std::move(view)), m_clock(std::move(clock))
{
    assert(m_view != nullptr);
    if (!m_clock) {
        m_clock = [] { return std::chrono::steady_clock::now(); };
    }
}

void CStatusDialog::beginAction(std::string_view text, double amount, double total)
{
    if (!text.empty()) {
        setText(text);
    }
    const double ratio = total == 0.0 ? 0.0 : amount / total;
    m_frames.push_back({m_start, m_base, m_scale});
    m_start = m_overall;
    m_base = m_overall;
    m_scale *= ratio;
    m_repaintDue = true;
    update(0.0);
}

void CStatusDialog::update(double fraction, double overallFraction)
{
    const double within = overallFraction == kNoOverallFraction ? fraction : overallFraction;
    m_overall = m_base + m_scale * within;
    const auto now = m_clock();
    // The end of an action is always shown: the step after it (a flush, a
    // deletion) can take long, and a bar left at the last throttled position
    // looks stuck (at 0% in a wipe, at 66% in an encryption).
    if (m_repaintDue || fraction >= 1.0 || now - m_lastRepaint >= kRepaintInterval) {
        repaint(fraction);
        m_lastRepaint = now;
        m_repaintDue = false;
    }
}

void CStatusDialog::advance(double done, double total)
{
    if (total != 0.0) {
        m_base += done / total * m_scale;
    }
}

void CStatusDialog::endAction()
{
    m_repaintDue = true;
    m_overall = m_start + m_scale;
    if (!m_frames.empty()) {
        const Frame outer = m_frames.back();
        m_frames.pop_back();
        m_start = outer.start;
        m_base = outer.base;
        m_scale = outer.scale;
    }
    m_base = m_overall;
}

bool CStatusDialog::isCancelled()
{
    if (!m_cancelled && m_view->cancelRequested()) {
        m_cancelled = true;
    }
    return m_cancelled;
}

void CStatusDialog::repaint(double fraction)
{
    m_view->setBars(barPosition(fraction), barPosition(m_overall));
    m_view->processPendingEvents();
}

} // namespace zelt
