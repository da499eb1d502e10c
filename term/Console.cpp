/*
 * Handles terminal input and output at the level of descriptors and signals: messages, a progress
 * line or log, and line reads with or without echo. SIGINT normally just raises a counter, which a
 * read compares with the value it took at its start. Echo is switched off by a scoped object whose
 * saved settings sit in globals, because a signal handler must reach them; g_promptMutex limits
 * those globals to one read at a time. Callers' text passes through terminalSafe before writeAll.
 * Methods ending in Locked expect m_outputMutex to be held already.
 */
#include "term/Console.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zelt::detail {

namespace {

// Grows with each counted SIGINT and is not reset, so users compare differences. As the type is
// unsigned, the subtraction in countInterrupt still holds when the count wraps round.
std::atomic<unsigned> g_interrupts{0};
// The count last seen by a prompt or a status dialog.
std::atomic<unsigned> g_noticed{0};
static_assert(std::atomic<unsigned>::is_always_lock_free, "used from a signal handler");

std::mutex g_guardMutex;
int g_guards = 0;
bool g_interruptHandled = false;
struct sigaction g_previousInterrupt = {};

extern "C" void countInterrupt(int signal)
{
    // With g_noticed at 5, the interrupts numbered 6 and 7 are only counted; number 8 makes the
    // difference 3 and hands the signal to the previous handling.
    const unsigned count = g_interrupts.fetch_add(1) + 1;
    // Nobody is listening (the program is busy where it cannot stop): the
    // user must still be able to end it.
    if (count - g_noticed.load() >= CInterruptGuard::kUnnoticedToQuit) {
        // SIGINT is blocked while its handler runs, so the raised signal waits until this function
        // returns and then meets the handling put back here.
        sigaction(signal, &g_previousInterrupt, nullptr);
        raise(signal);
    }
}

// State of the one read with echo off, for the fatal-signal handler. Prompts
// are serialised process-wide (g_promptMutex), so there is at most one.
std::mutex g_promptMutex;
std::atomic<int> g_quietTty{-1};
termios g_savedTermios = {};
constexpr std::array kFatalSignals{SIGHUP, SIGQUIT, SIGTERM};
std::array<struct sigaction, kFatalSignals.size()> g_previousFatal = {};

extern "C" void restoreTerminalAndReraise(int signal)
{
    // Only async-signal-safe calls here: tcsetattr, sigaction, raise.
    const int tty = g_quietTty.load();
    if (tty >= 0) {
        tcsetattr(tty, TCSANOW, &g_savedTermios);
    }
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (kFatalSignals[i] == signal) {
            sigaction(signal, &g_previousFatal[i], nullptr);
        }
    }
    // Delivered with the previous handling once this handler returns.
    raise(signal);
}

// Turns echo off for its lifetime and makes sure that it comes back on
// whichever way the read ends.
class CEchoOff
{
public:
    explicit CEchoOff(int tty) : m_tty(tty)
    {
        termios saved = {};
        // Without the current settings there is nothing to restore later, so nothing is changed:
        // m_active stays false for the destructor and m_quiet stays false for readLine.
        if (tcgetattr(tty, &saved) != 0) {
            return;
        }
        g_savedTermios = saved;
        struct sigaction restore = {};
        restore.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
            sigaction(kFatalSignals[i], &restore, &g_previousFatal[i]);
        }
        // A stop would leave the shell with echo off; the user can stop after
        // the prompt.
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGTSTP, &ignore, &m_previousStop);
        // Stored after the settings and the handlers, and before echo goes off: from the moment
        // the terminal changes, a fatal signal finds what it needs to undo that.
        g_quietTty.store(tty);

        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        // ECHONL still shows the line break of Enter, so that later output starts on a new line.
        quiet.c_lflag |= ECHONL;
        // Set before the change is tried, because the handlers are installed by now and the
        // destructor has to remove them even if tcsetattr fails.
        m_active = true;
        if (tcsetattr(tty, TCSAFLUSH, &quiet) != 0) {
            return;
        }
        // tcsetattr succeeds when any one change took; check that echo is off.
        termios now = {};
        m_quiet = tcgetattr(tty, &now) == 0 && (now.c_lflag & ECHO) == 0;
    }

    ~CEchoOff()
    {
        if (!m_active) {
            return;
        }
        // The terminal is restored before g_quietTty is cleared and the handlers go, so a fatal
        // signal in between at most restores it twice. TCSANOW keeps input that has already
        // arrived for the next read.
        tcsetattr(m_tty, TCSANOW, &g_savedTermios);
        g_quietTty.store(-1);
        sigaction(SIGTSTP, &m_previousStop, nullptr);
        for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
            sigaction(kFatalSignals[i], &g_previousFatal[i], nullptr);
        }
    }

    CEchoOff(const CEchoOff&) = delete;
    CEchoOff& operator=(const CEchoOff&) = delete;

    bool quiet() const { return m_quiet; }

private:
    int m_tty;
    bool m_active = false;
    bool m_quiet = false;
    struct sigaction m_previousStop = {};
};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kLineStart = "\r";
constexpr std::string_view kEraseToEnd = "\x1B[K";

// Calls visit(character, bytes) for each character of `utf8`.
template <class Visit> void forEachCodePoint(std::string_view utf8, Visit visit)
{
    for (std::size_t index = 0; index < utf8.size();) {
        const Utf8Character character = decodeUtf8(utf8, index);
        visit(character, utf8.substr(index, character.length));
        index += character.length;
    }
}

// An ill-formed sequence is shown as one replacement character.
std::size_t columnsOf(const Utf8Character& character)
{
    return character.valid ? displayColumns(character.codePoint) : 1;
}

} // namespace

CInterruptGuard::CInterruptGuard()
{
    const std::lock_guard lock(g_guardMutex);
    if (g_guards++ > 0) {
        return;
    }
    // Only queried at first: if SIGINT was ignored, it must stay so, and g_interruptHandled tells
    // the last guard that there is nothing to put back.
    sigaction(SIGINT, nullptr, &g_previousInterrupt);
    g_interruptHandled = g_previousInterrupt.sa_handler != SIG_IGN;
    if (g_interruptHandled) {
        struct sigaction count = {};
        count.sa_handler = countInterrupt;
        sigemptyset(&count.sa_mask);
        // No SA_RESTART: a blocking call of the thread that takes the signal
        // returns, so the prompt notices at once.
        count.sa_flags = 0;
        sigaction(SIGINT, &count, nullptr);
    }
}

CInterruptGuard::~CInterruptGuard()
{
    const std::lock_guard lock(g_guardMutex);
    if (--g_guards == 0 && g_interruptHandled) {
        sigaction(SIGINT, &g_previousInterrupt, nullptr);
    }
}

unsigned CInterruptGuard::interrupts() noexcept
{
    const unsigned count = g_interrupts.load();
    // Stores the value loaded above rather than loading again, so an interrupt that arrives in
    // between still counts as unnoticed.
    g_noticed.store(count);
    return count;
}

CConsole::CConsole(const std::string& ttyPath, int progressFd)
    : m_progressFd(progressFd), m_progressIsTty(isatty(progressFd) == 1)
{
    m_tty = open(ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_tty >= 0 && isatty(m_tty) != 1) {
        // Something else at that path (a test's file, a misconfiguration):
        // answering from it would be guessing.
        close(m_tty);
        m_tty = -1;
    }
}

CConsole::~CConsole()
{
    flushProgress();
    clearProgressLine();
    if (m_tty >= 0) {
        close(m_tty);
    }
}

void CConsole::writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        // The SIGINT handler is installed without SA_RESTART, so a write can be interrupted; it is
        // simply tried again. A partial write goes on with the remaining bytes.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // nowhere left to say it
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void CConsole::clearProgressLineLocked()
{
    flushProgressLocked();
    if (m_progressShown) {
        writeAll(m_progressFd, std::string(kLineStart) + std::string(kEraseToEnd));
        m_progressShown = false;
    }
}

void CConsole::say(std::string_view text)
{
    const std::lock_guard lock(m_outputMutex);
    clearProgressLineLocked();
    writeAll(hasTerminal() ? m_tty : m_progressFd, terminalSafe(text, true));
}

ReadStatus CConsole::readLine(std::string_view prompt, CSecretString& line, bool echo)
{
    line.clear();
    if (!hasTerminal()) {
        return ReadStatus::EndOfInput;
    }
    const std::lock_guard promptLock(g_promptMutex);
    // The count is taken once this read has its turn, so a Ctrl-C meant for the prompt before it
    // does not cancel this one. echoOff is declared after the lock and therefore destroyed first,
    // while the globals it restores are still protected.
    const unsigned interruptsBefore = CInterruptGuard::interrupts();
    std::optional<CEchoOff> echoOff;
    if (!echo) {
        echoOff.emplace(m_tty);
        if (!echoOff->quiet()) {
            say("\n");
            return ReadStatus::EndOfInput;
        }
    }
    say(prompt);

    bool overlong = false;
    for (;;) {
        if (CInterruptGuard::interrupts() != interruptsBefore) {
            line.clear();
            say("\n");
            return ReadStatus::Interrupted;
        }
        // Polled with a timeout: the interrupt may be delivered to another
        // thread, which leaves this one waiting in read.
        pollfd ready{.fd = m_tty, .events = POLLIN, .revents = 0};
        const int polled = poll(&ready, 1, 100);
        if (polled < 0 && errno != EINTR) {
            line.clear();
            return ReadStatus::EndOfInput;
        }
        // A timeout or an interrupted poll leads back to the check of the interrupt count, which
        // is thus looked at about every 100 ms while nothing is typed.
        if (polled <= 0) {
            continue;
        }
        char byte = 0;
        // One byte at a time leaves whatever follows the line break in the terminal's queue for
        // the next prompt.
        const ssize_t count = read(m_tty, &byte, 1);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            line.clear();
            say("\n");
            return ReadStatus::EndOfInput;
        }
        if (byte == '\n') {
            if (overlong) {
                line.clear();
                return ReadStatus::EndOfInput;
            }
            return ReadStatus::Line;
        }
        if (byte == '\r') {
            continue;
        }
        // An overlong line is still read up to its end, so that its tail does not answer the next
        // prompt. With the limit of 4096, a line of 4096 bytes is returned and the 4097th byte
        // sets overlong.
        if (line.size() >= kMaxLineLength) {
            overlong = true;
            continue;
        }
        line.append(byte);
    }
}

void CConsole::drawProgressLine(std::string_view line)
{
    const std::lock_guard lock(m_outputMutex);
    flushProgressLocked();
    std::string text(kLineStart);
    // Only the caller's text is made safe; the control sequences around it have to be added
    // outside that call, or they would be replaced too. Erasing after the text removes what a
    // longer line left behind.
    text += terminalSafe(line, false);
    text += kEraseToEnd;
    writeAll(m_progressFd, text);
    m_progressShown = true;
}

void CConsole::clearProgressLine()
{
    const std::lock_guard lock(m_outputMutex);
    clearProgressLineLocked();
}

void CConsole::logProgress(std::string_view text)
{
    const std::lock_guard lock(m_outputMutex);
    m_heldProgress += terminalSafe(text, false);
    m_heldProgress += '\n';
    // After a write at 0 ms, lines at 10 and 50 ms are held; one at 110 ms is due and takes them
    // along in one write. There is no timer, so the size limit bounds what piles up in between.
    if (m_heldProgress.size() >= kMaxLineLength || progressDueLocked()) {
        flushProgressLocked();
    }
}

void CConsole::flushProgress()
{
    const std::lock_guard lock(m_outputMutex);
    flushProgressLocked();
}

void CConsole::flushProgressIfDue()
{
    const std::lock_guard lock(m_outputMutex);
    if (progressDueLocked()) {
        flushProgressLocked();
    }
}

bool CConsole::progressDueLocked() const
{
    return std::chrono::steady_clock::now() - m_progressWritten >= kProgressDelay;
}

void CConsole::flushProgressLocked()
{
    if (m_heldProgress.empty()) {
        return;
    }
    writeAll(m_progressFd, m_heldProgress);
    m_heldProgress.clear();
    m_progressWritten = std::chrono::steady_clock::now();
}

std::size_t CConsole::progressColumns() const
{
    winsize size = {};
    if (ioctl(m_progressFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}

std::string terminalSafe(std::string_view text, bool keepLineBreaks)
{
    std::string safe;
    safe.reserve(text.size());
    forEachCodePoint(text, [&](const Utf8Character& character, std::string_view bytes) {
        const char32_t codePoint = character.codePoint;
        // With keepLineBreaks off, a line break is treated as a control character like the others:
        // "a\nb" becomes "a?b" and stays on one line.
        const bool kept = keepLineBreaks && (codePoint == U'\n' || codePoint == U'\t');
        if (!character.valid) {
            safe += kReplacement;
        } else if (!kept && isControlCharacter(codePoint)) {
            safe += '?';
        } else {
            safe += bytes;
        }
    });
    return safe;
}

std::size_t displayWidth(std::string_view text)
{
    std::size_t columns = 0;
    forEachCodePoint(text, [&](const Utf8Character& character, std::string_view) {
        columns += columnsOf(character);
    });
    return columns;
}

std::string fitToColumns(std::string_view text, std::size_t columns)
{
    std::string fitted;
    std::size_t used = 0;
    // Once one character does not fit, everything after it is dropped too. For two columns, "a", a
    // two-column character and "b" give "a": the second would reach three, and "b" must not close
    // the gap.
    bool full = false;
    forEachCodePoint(text, [&](const Utf8Character& character, std::string_view bytes) {
        const std::size_t width = columnsOf(character);
        if (full || used + width > columns) {
            full = true;
            return;
        }
        used += width;
        fitted += bytes;
    });
    return fitted;
}

} // namespace zelt::detail
