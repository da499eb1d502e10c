#pragma once

namespace zelt {

// The system's own reason (an errno value) for the failure an error box is
// about to report. The box texts speak of the likely cause ("used by another
// application"), which is often not the real one; a front end that can show
// more (the terminal) prints the reason beneath the text. Set by the code that
// shows the box, for the duration of that call, on the thread that makes it;
// 0 when the box has no such reason.
class CSystemReasonScope
{
public:
    explicit CSystemReasonScope(int error) : m_previous(slot()) { slot() = error; }
    ~CSystemReasonScope() { slot() = m_previous; }
    CSystemReasonScope(const CSystemReasonScope&) = delete;
    CSystemReasonScope& operator=(const CSystemReasonScope&) = delete;

    static int current() { return slot(); }

private:
    static int& slot()
    {
        thread_local int error = 0;
        return error;
    }

    int m_previous;
};

} // namespace zelt
