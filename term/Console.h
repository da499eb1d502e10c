#pragma once

#include "ui/SecretString.h"

#include <cstddef>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace zelt::detail {

// Ctrl-C handling of the terminal front end. While at least one guard exists,
// SIGINT only counts interrupts (unless the process ignored SIGINT when the
// first guard was made, as background jobs do); the last guard puts the
// previous handling back. Prompts and status dialogs compare the count with
// the value they saw when they started, so each sees the interrupts of its own
// lifetime, whichever thread the signal was delivered to.
//
// Asking for the count counts as noticing the interrupts. When
// kUnnoticedToQuit interrupts in a row go unnoticed (the program is busy
// somewhere that cannot be cancelled), the last one is handled as it was
// before the first guard, which normally ends the program.
class CInterruptGuard
{
public:
    static constexpr unsigned kUnnoticedToQuit = 3;

    CInterruptGuard();
    ~CInterruptGuard();
    CInterruptGuard(const CInterruptGuard&) = delete;
    CInterruptGuard& operator=(const CInterruptGuard&) = delete;

    static unsigned interrupts() noexcept;
};

enum class ReadStatus
{
    Line,        // a whole line was read (without its line break)
    EndOfInput,  // Ctrl-D, the terminal went away, or an overlong line
    Interrupted, // Ctrl-C
};

// The controlling terminal (prompts and answers) and the stream that shows
// progress. Output to either is made safe for a terminal first: control
// characters that could move the cursor or change the terminal's state (from
// file names, say) are shown as '?', ill-formed UTF-8 as U+FFFD.
class CConsole
{
public:
    // Opens `ttyPath` for reading and writing. When that fails there is no
    // terminal and every read reports EndOfInput. `progressFd` is not owned.
    CConsole(const std::string& ttyPath, int progressFd);
    ~CConsole();
    CConsole(const CConsole&) = delete;
    CConsole& operator=(const CConsole&) = delete;

    bool hasTerminal() const noexcept { return m_tty >= 0; }
    bool progressIsTerminal() const noexcept { return m_progressIsTty; }

    // Writes to the terminal, or to the progress stream when there is none.
    // Removes a progress line first so that the text starts on a line of its own.
    void say(std::string_view text);

    // Shows `prompt` and reads one line from the terminal. With `echo` off the
    // typed characters are not shown: echo is turned off before the prompt
    // appears (and input typed ahead is discarded), and the terminal's
    // settings are restored on every way out, including a fatal signal (which
    // then goes on to do what it would have done). Ctrl-Z is ignored while
    // echo is off. When echo cannot be turned off, nothing is read
    // (EndOfInput). A line longer than kMaxLineLength ends the read with
    // EndOfInput. `line` is empty unless the result is Line.
    ReadStatus readLine(std::string_view prompt, CSecretString& line, bool echo);

    // Redraws the one-line progress display (terminal progress streams only).
    void drawProgressLine(std::string_view line);
    // Removes the progress line if one is shown.
    void clearProgressLine();
    // Writes one line of text to the progress stream (non-terminal streams).
    // Lines that follow one another within kProgressDelay of the last write
    // are held back and written together, at the latest by the first call of
    // any of these functions once that delay has passed: a run over many
    // small files writes a few lines a millisecond, each a system call.
    void logProgress(std::string_view text);
    // Writes the lines held back.
    void flushProgress();
    // flushProgress once kProgressDelay has passed since the last write.
    void flushProgressIfDue();
    // Width of the progress stream's terminal in columns (80 if unknown).
    std::size_t progressColumns() const;

    static constexpr std::size_t kMaxLineLength = 4096;
    static constexpr std::chrono::milliseconds kProgressDelay{100};

private:
    void writeAll(int fd, std::string_view bytes);
    void clearProgressLineLocked();
    void flushProgressLocked();
    bool progressDueLocked() const;

    int m_tty = -1;
    int m_progressFd;
    bool m_progressIsTty;
    bool m_progressShown = false;
    std::string m_heldProgress;
    std::chrono::steady_clock::time_point m_progressWritten{};
    std::mutex m_outputMutex;
    CInterruptGuard m_interrupts;
};

// `text` made safe to write to a terminal (see CConsole); line breaks and
// tabs are kept when `keepLineBreaks` is set.
std::string terminalSafe(std::string_view text, bool keepLineBreaks);

// The number of terminal columns `text` takes (wide East Asian characters two,
// combining marks none), and `text` cut to at most `columns` columns at a
// character boundary.
std::size_t displayWidth(std::string_view text);
std::string fitToColumns(std::string_view text, std::size_t columns);

} // namespace zelt::detail
