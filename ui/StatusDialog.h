#pragma once

#include "ui/OwnerWindow.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace zelt {

// What a front end shows of a status dialog: a text, an action bar and an
// overall bar, and a Cancel button. The progress arithmetic lives in
// CStatusDialog; a view only draws what it is given.
class CStatusView
{
public:
    CStatusView() = default;
    CStatusView(const CStatusView&) = delete;
    CStatusView& operator=(const CStatusView&) = delete;
    virtual ~CStatusView() = default;

    // The window that boxes shown during the operation may be owned by.
    virtual OwnerWindow window() const { return nullptr; }
    virtual void show() = 0;
    virtual void setText(std::string_view text) = 0;
    // Both positions lie in 0 to CStatusDialog::kBarRange.
    virtual void setBars(int action, int overall) = 0;
    // Lets the front end handle what is pending (repaints, the Cancel
    // button) so that it stays responsive while the operation works.
    virtual void processPendingEvents() = 0;
    // Whether the user has asked to cancel since the dialog was created.
    virtual bool cancelRequested() = 0;
};

// The progress window every operation drives. Progress is reported through
// nested actions: beginAction opens an action that covers amount/total of the
// current one, update reports the fraction done inside it, endAction closes
// it. The whole job spans 0 to 1.
//
// Repainting (and with it the front end's event processing) happens at most
// once every kRepaintInterval however often update is called; beginAction and
// endAction make the next repaint happen at once, and an update reporting its
// action complete (fraction 1) repaints at once.
//
// One thread owns a status dialog and makes every call on it. The clock is
// injectable so that tests can drive the throttle.
class CStatusDialog
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr int kBarRange = 10000;
    static constexpr std::chrono::milliseconds kRepaintInterval{100};
    // update's overallFraction when the caller has none to give.
    static constexpr double kNoOverallFraction = -1.0;

    // `view` must not be null. Without a clock, std::chrono::steady_clock.
    explicit CStatusDialog(std::unique_ptr<CStatusView> view, Clock clock = {});

    OwnerWindow window() const { return m_view->window(); }
    void show() { m_view->show(); }
    void setText(std::string_view text) { m_view->setText(text); }

    // Opens a nested action covering amount/total of the current action (none
    // of it when total is 0) and shows `text` unless it is empty.
    void beginAction(std::string_view text, double amount, double total);
    // Reports `fraction` of the current action done. With an overallFraction
    // other than kNoOverallFraction, the overall position is computed from it
    // instead (the action bar still shows `fraction`).
    void update(double fraction, double overallFraction = kNoOverallFraction);
    // Moves the current action's start of progress forward by done/total of
    // its width (nothing when total is 0); shown by the next update.
    void advance(double done, double total);
    // Closes the innermost action; the overall position moves to its end.
    // Calls beyond the matching beginAction leave the frames untouched.
    void endAction();
    // Whether the user pressed Cancel. Once true, it stays true.
    bool isCancelled();

    // The overall position last computed, 0 to 1 (for front ends and tests).
    double overall() const { return m_overall; }

private:
    struct Frame
    {
        double start;
        double base;
        double scale;
    };

    void repaint(double fraction);

    std::unique_ptr<CStatusView> m_view;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_lastRepaint{};
    bool m_repaintDue = true;
    bool m_cancelled = false;
    double m_start = 0.0;
    double m_base = 0.0;
    double m_scale = 1.0;
    double m_overall = 0.0;
    std::vector<Frame> m_frames;
};

} // namespace zelt
