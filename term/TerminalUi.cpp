/*
 * Conducts the program's dialogs as printed text and typed lines. An input dialog takes m_mutex,
 * gets its wording from a rules object, prints its opening through openDialog, then reads in a
 * loop until the rules or a passed check accept the answer. Ctrl-C, end of input and a missing
 * terminal all end it as cancelled; a message box falls back to its safe answer instead. The
 * readers build on one another: askChoice on readText, readText and readSecret on
 * CConsole::readLine. Creating a status dialog takes no lock and shares only the console.
 */
#include "term/TerminalUi.h"

#include "term/Console.h"

#include "app/DialogRules.h"
#include "app/PasswordRules.h"
#include "app/SelfDecryptRules.h"
#include "platform/LocalText.h"
#include "ui/SystemReason.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

namespace zelt {

namespace {

using detail::CConsole;
using detail::CInterruptGuard;
using detail::ReadStatus;

// One row ties an answer to the key that selects it. askChoice lowers what was typed before
// comparing, so keys must be lower case, and they must differ from one another because messageBox
// finds the answer again by its key.
struct ButtonLabel
{
    MessageAnswer answer;
    char key;
    std::string_view prompt; // the key shown in brackets
    std::string_view plain;
};

// Windows draws these buttons itself in the system's language; here the
// letters are what the user types, so the labels stay as they are.
constexpr std::array kButtonLabels{
    ButtonLabel{MessageAnswer::Ok, 'o', "[O]K", "OK"},
    ButtonLabel{MessageAnswer::Cancel, 'c', "[C]ancel", "Cancel"},
    ButtonLabel{MessageAnswer::Yes, 'y', "[Y]es", "Yes"},
    ButtonLabel{MessageAnswer::No, 'n', "[N]o", "No"},
    ButtonLabel{MessageAnswer::Abort, 'a', "[A]bort", "Abort"},
    ButtonLabel{MessageAnswer::Retry, 'r', "[R]etry", "Retry"},
    ButtonLabel{MessageAnswer::Ignore, 'i', "[I]gnore", "Ignore"},
};

// The search result is used without a check for the end of the table, so each MessageAnswer passed
// in needs its row there; a new answer has to be added to kButtonLabels first.
const ButtonLabel& labelOf(MessageAnswer answer)
{
    return *std::find_if(kButtonLabels.begin(), kButtonLabels.end(),
                         [answer](const ButtonLabel& label) { return label.answer == answer; });
}

std::string_view iconMarker(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return "(X) ";
    case MessageIcon::Warning:
        return "(!) ";
    case MessageIcon::Information:
        return "(i) ";
    case MessageIcon::Question:
        return "(?) ";
    case MessageIcon::None:
        break;
    }
    return "";
}

std::string cancelHint()
{
    return LocalText("zelt.term.cancelHint", "(Ctrl-C cancels.)");
}

// Puts one space between a prompt and the typed answer: "Folder:" becomes "Folder: ", while "[O]K
// / [C]ancel? " already has one and stays as it is. An empty prompt stays empty.
std::string withSpace(std::string prompt)
{
    if (!prompt.empty() && prompt.back() != ' ') {
        prompt += ' ';
    }
    return prompt;
}

// The one-line progress display of a status dialog on a terminal, or one
// line per status text on anything else.
class CTerminalStatusView : public CStatusView
{
public:
    // The interrupt count is taken at creation, not in show, so a Ctrl-C from before this view
    // existed does not cancel it.
    explicit CTerminalStatusView(std::shared_ptr<CConsole> console)
        : m_console(std::move(console)), m_interruptsAtStart(CInterruptGuard::interrupts())
    {}

    ~CTerminalStatusView() override
    {
        m_console->flushProgress();
        if (m_shown && m_console->progressIsTerminal()) {
            m_console->clearProgressLine();
        }
    }

    void show() override
    {
        if (m_shown) {
            return;
        }
        m_shown = true;
        if (!m_console->progressIsTerminal() && !m_text.empty()) {
            m_console->logProgress(m_text);
        }
        redraw();
    }

    void setText(std::string_view text) override
    {
        if (text == m_text) {
            return;
        }
        m_text = text;
        if (m_shown && !m_console->progressIsTerminal() && !m_text.empty()) {
            m_console->logProgress(m_text);
        }
        redraw();
    }

    void setBars(int /*action*/, int overall) override
    {
        m_overall = overall;
        // Bar updates can come while the text stays the same, which gives held log lines a chance
        // to be written without waiting for the next setText. On a stream that is no terminal,
        // redraw itself does nothing.
        m_console->flushProgressIfDue();
        redraw();
    }

    void processPendingEvents() override {}

    // Compared with the count at creation, so one Ctrl-C keeps this true from then on. Asking also
    // marks the interrupts as noticed, so a task that asks regularly is cancelled here and not
    // ended by repeated Ctrl-C.
    bool cancelRequested() override { return CInterruptGuard::interrupts() != m_interruptsAtStart; }

private:
    void redraw()
    {
        if (!m_shown || !m_console->progressIsTerminal()) {
            return;
        }
        // One column stays free so that the cursor does not wrap. The bar
        // takes a quarter of the width (at most 40 cells) and is left out
        // where it would not fit beside its percentage; the text gets the rest.
        const std::size_t columns = m_console->progressColumns();
        // progressColumns returns at least 1, so this does not wrap below zero.
        const std::size_t room = columns - 1;
        const std::string digits = std::to_string(m_overall / (CStatusDialog::kBarRange / 100));
        std::string line;
        // At 80 columns there are 20 cells. At half the range 10 are filled, the bar with its
        // brackets and space takes 23 columns and the percentage 5, which leaves 51 of the 79 for
        // the text. Below 20 columns there would be fewer than 5 cells, and the bar is left out.
        const std::size_t cells = std::min<std::size_t>(columns / 4, 40);
        if (cells >= 5) {
            // Multiplying before dividing keeps the fraction. m_overall has to lie between 0 and
            // kBarRange: beyond it, filled would exceed cells and the subtraction below would
            // wrap.
            const auto filled = static_cast<std::size_t>(m_overall) * cells /
                                static_cast<std::size_t>(CStatusDialog::kBarRange);
            line = "[" + std::string(filled, '#') + std::string(cells - filled, '-') + "] ";
        }
        // Pads the number to three places so that the text after it does not shift as 9% becomes
        // 10%. The inner minimum keeps a longer number from wrapping the unsigned difference.
        line.append(3 - std::min<std::size_t>(3, digits.size()), ' ');
        line += digits + "% ";
        // Made safe before it is cut, because a replacement can differ in width from what it
        // replaces and fitToColumns has to measure what will be shown.
        line += detail::terminalSafe(m_text, false);
        line = detail::fitToColumns(line, room);
        m_console->drawProgressLine(line);
    }

    std::shared_ptr<CConsole> m_console;
    unsigned m_interruptsAtStart;
    std::string m_text;
    int m_overall = 0;
    bool m_shown = false;
};

} // namespace

CTerminalUi::CTerminalUi(const TerminalUiOptions& options)
    : m_console(std::make_shared<CConsole>(options.ttyPath, options.progressFd)),
      m_describeStrength(options.describeStrength)
{}

CTerminalUi::~CTerminalUi() = default;

bool CTerminalUi::hasTerminal() const
{
    return m_console->hasTerminal();
}

MessageAnswer CTerminalUi::messageBox(OwnerWindow /*owner*/, std::string_view /*textKey*/,
                                      std::string_view text, std::string_view caption,
                                      MessageButtons buttons, MessageIcon icon)
{
    const std::lock_guard lock(m_mutex);
    std::string box = "\n";
    box += iconMarker(icon);
    box += caption;
    box += "\n";
    box += text;
    box += "\n";
    if (const int reason = CSystemReasonScope::current(); reason != 0) {
        box += ReplaceAll(LocalText("zelt.term.systemReason", "Reason given by the system: %REASON%"),
                          "%REASON%", std::strerror(reason));
        box += "\n";
    }
    if (!m_console->hasTerminal()) {
        const MessageAnswer safe = safeAnswerOf(buttons);
        // A question that nobody can answer gets the safe answer, and the text records which one
        // it was. With only an OK button there was no choice, so nothing is added.
        if (buttons != MessageButtons::Ok) {
            box += ReplaceAll(
                LocalText("zelt.term.noTerminalAnswer", "No terminal to ask: answered %ANSWER%."),
                "%ANSWER%", labelOf(safe).plain);
            box += "\n";
        }
        m_console->say(box);
        return safe;
    }
    m_console->say(box);
    if (buttons == MessageButtons::Ok) {
        return MessageAnswer::Ok; // nothing to choose: the text is the message
    }
    std::string prompt;
    std::string keys;
    // Builds the visible choices and the accepted keys in step from the same answers: Yes and No
    // give "[Y]es / [N]o? " and "yn".
    for (const MessageAnswer answer : answersOf(buttons)) {
        if (!prompt.empty()) {
            prompt += " / ";
        }
        prompt += labelOf(answer).prompt;
        keys += labelOf(answer).key;
    }
    prompt += "? ";
    const auto key = askChoice(prompt, keys);
    if (!key) {
        return safeAnswerOf(buttons);
    }
    return std::find_if(kButtonLabels.begin(), kButtonLabels.end(),
                        [&](const ButtonLabel& label) { return label.key == *key; })
        ->answer;
}

// Returns false when nobody can be asked; callers then report a cancelled dialog without reading
// anything. The notice still reaches the progress stream, because say falls back to it.
bool CTerminalUi::openDialog(std::string_view caption, std::string_view text)
{
    if (!m_console->hasTerminal()) {
        m_console->say(ReplaceAll(
            LocalText("zelt.term.noTerminalDialog", "%DIALOG%: no terminal to ask; cancelled.\n"),
            "%DIALOG%", caption));
        return false;
    }
    std::string shown = "\n";
    shown += caption;
    shown += " ";
    shown += cancelHint();
    shown += "\n";
    if (!text.empty()) {
        shown += text;
        shown += "\n";
    }
    m_console->say(shown);
    return true;
}

// An empty line gives an empty string, not nullopt, and callers use the difference: nullopt ends
// the dialog, while an empty answer may stand for a default. The result is an ordinary string, so
// passwords go through readSecret instead.
std::optional<std::string> CTerminalUi::readText(std::string_view prompt)
{
    CSecretString line;
    if (m_console->readLine(withSpace(std::string(prompt)), line, true) != ReadStatus::Line) {
        return std::nullopt;
    }
    return std::string(line.view());
}

// Judges nothing but the NUL: an empty password is returned like any other and left to the
// caller's rules. Every attempt reads into a new CSecretString.
std::optional<CSecretString> CTerminalUi::readSecret(std::string_view prompt)
{
    for (;;) {
        CSecretString line;
        if (m_console->readLine(withSpace(std::string(prompt)), line, false) != ReadStatus::Line) {
            return std::nullopt;
        }
        // A NUL (Ctrl-@) would end the password wherever it passes as a C
        // string, so that only what precedes it would be the key.
        if (line.view().find('\0') == std::string_view::npos) {
            return line;
        }
        m_console->say(LocalText("zelt.term.passwordNul",
                                 "A password cannot contain a NUL character (Ctrl-@). Please "
                                 "type it again.") +
                       "\n");
    }
}

// Only the first character that is not white space counts, so "y", " Yes" and "YES" all give 'y'.
// An empty line or a character outside keys repeats the prompt, as there is no default; nullopt
// means that reading ended.
std::optional<char> CTerminalUi::askChoice(std::string_view prompt, std::string_view keys)
{
    for (;;) {
        const auto line = readText(prompt);
        if (!line) {
            return std::nullopt;
        }
        const auto first = std::find_if(line->begin(), line->end(),
                                        [](unsigned char c) { return std::isspace(c) == 0; });
        if (first == line->end()) {
            continue;
        }
        const auto key = static_cast<char>(std::tolower(static_cast<unsigned char>(*first)));
        if (keys.find(key) != std::string_view::npos) {
            return key;
        }
    }
}

std::optional<CSecretString> CTerminalUi::newPassword(OwnerWindow /*owner*/, bool forEncryption,
                                                      const PreviousPasswordCheck& matchesPrevious)
{
    const std::lock_guard lock(m_mutex);
    CNewPasswordRules rules(*this, forEncryption, matchesPrevious);
    if (!openDialog(rules.caption(), rules.introduction() + "\n\n" + rules.warning())) {
        return std::nullopt;
    }
    std::optional<CSecretString> first;
    std::optional<CSecretString> second;
    // Says where the next round starts. A rejection that puts the focus on the confirmation keeps
    // the first password and asks only for the second; when the focus goes back to the first
    // field, the first password is typed again as well.
    PasswordField focus = PasswordField::First;
    for (;;) {
        if (focus == PasswordField::First) {
            first = readSecret(rules.passwordLabel());
            if (!first) {
                return std::nullopt;
            }
            if (m_describeStrength) {
                m_console->say(ReplaceAll(LocalText("zelt.term.strength", "Strength: %STRENGTH%"),
                                          "%STRENGTH%", m_describeStrength(first->view())) +
                               "\n");
            }
        }
        if (!rules.singleEntry()) {
            second = readSecret(rules.confirmLabel());
            if (!second) {
                return std::nullopt;
            }
        }
        const OkResult result = rules.onOk(nullptr, *first, second ? *second : CSecretString());
        if (result.accepted) {
            return first;
        }
        focus = result.focus;
    }
}

std::optional<CSecretString> CTerminalUi::decryptPassword(OwnerWindow /*owner*/)
{
    const std::lock_guard lock(m_mutex);
    CDecryptPasswordRules rules(*this);
    if (!openDialog(rules.caption(), rules.text())) {
        return std::nullopt;
    }
    for (;;) {
        auto password = readSecret(LocalText("zelt.term.passwordPrompt", "Password:"));
        if (!password) {
            return std::nullopt;
        }
        if (rules.onOk(nullptr, *password).accepted) {
            return password;
        }
    }
}

WrongPasswordResult CTerminalUi::wrongPassword(OwnerWindow /*owner*/, std::string_view fileName,
                                               bool offerSkip)
{
    const std::lock_guard lock(m_mutex);
    CWrongPasswordRules rules(*this, std::string(fileName));
    // An empty result is what cancelling returns here: the same value stands for a missing
    // terminal, ended input and the 'c' key.
    if (!openDialog(rules.caption(), rules.text())) {
        return {};
    }
    // The buttons come first here: the user decides whether to type at all.
    const auto key = offerSkip ? askChoice("[O]K / [S]kip File / [C]ancel? ", "osc")
                               : askChoice("[O]K / [C]ancel? ", "oc");
    if (!key || *key == 'c') {
        return {};
    }
    if (*key == 's') {
        return {.choice = WrongPasswordChoice::SkipFile, .password = {}};
    }
    for (;;) {
        auto password = readSecret(LocalText("zelt.term.passwordPrompt", "Password:"));
        // Ctrl-C at this point cancels the whole dialog; it does not go back to the choice of
        // buttons.
        if (!password) {
            return {};
        }
        if (rules.onOk(nullptr, *password).accepted) {
            return {.choice = WrongPasswordChoice::Ok, .password = std::move(*password)};
        }
    }
}

std::optional<std::string> CTerminalUi::outputFolder(OwnerWindow /*owner*/,
                                                     const FolderCheck& check)
{
    const std::lock_guard lock(m_mutex);
    COutputFolderRules rules(*this);
    if (!openDialog(rules.caption(), rules.text())) {
        return std::nullopt;
    }
    for (;;) {
        auto folder = readText(LocalText("zelt.term.folderPrompt", "Folder:"));
        if (!folder) {
            return std::nullopt;
        }
        // An empty line is passed to the rules like any other answer, since this dialog has no
        // initial folder to fall back on.
        if (rules.onOk(nullptr, *folder, check)) {
            return folder;
        }
    }
}

std::optional<CSecretString> CTerminalUi::initialPassword(OwnerWindow /*owner*/)
{
    const std::lock_guard lock(m_mutex);
    CInitialPasswordRules rules(*this);
    if (!openDialog(rules.caption(), rules.description())) {
        return std::nullopt;
    }
    for (;;) {
        auto password = readSecret(rules.passwordLabel());
        if (!password) {
            return std::nullopt;
        }
        if (rules.onOk(nullptr, *password)) {
            return password;
        }
    }
}

std::optional<std::string> CTerminalUi::destinationFolder(OwnerWindow /*owner*/,
                                                          std::string_view initialFolder,
                                                          const DestinationCheck& check)
{
    const std::lock_guard lock(m_mutex);
    CDestDirRules rules(*this, std::string(initialFolder));
    if (!openDialog(rules.caption(), rules.text())) {
        return std::nullopt;
    }
    // The field starts with the initial folder: an empty line keeps it, as
    // pressing OK at once would.
    std::string prompt = LocalText("zelt.term.folderPrompt", "Folder:");
    // Inserts the folder before a final colon: "Folder:" and /tmp give "Folder [/tmp]:". A prompt
    // without a colon gets it at the end.
    if (!initialFolder.empty()) {
        prompt.insert(prompt.size() - (prompt.ends_with(':') ? 1 : 0),
                      " [" + std::string(initialFolder) + "]");
    }
    for (;;) {
        auto folder = readText(prompt);
        if (!folder) {
            return std::nullopt;
        }
        if (folder->empty()) {
            *folder = initialFolder;
        }
        // An unset check accepts any folder. Stay leaves only the switch, so the loop asks again,
        // while Cancel ends the dialog as if the user had pressed Ctrl-C.
        switch (check ? check(*folder, nullptr) : DestinationOk::Accept) {
        case DestinationOk::Accept:
            return folder;
        case DestinationOk::Cancel:
            return std::nullopt;
        case DestinationOk::Stay:
            break;
        }
    }
}

// Shared by selfDecryptName, emailName and discTitle; it takes m_mutex, so they do not. The suffix
// is only shown: it is not appended to the name that onOk receives and the caller gets. onOk must
// be set, as it is called without a check.
std::optional<std::string> CTerminalUi::askName(std::string_view caption, std::string_view text,
                                                std::string_view label, std::string_view suffix,
                                                std::string_view initial,
                                                const std::function<bool(std::string_view)>& onOk)
{
    const std::lock_guard lock(m_mutex);
    if (!openDialog(caption, text)) {
        return std::nullopt;
    }
    // The field starts with `initial`: an empty line keeps it, as pressing
    // OK at once would.
    std::string prompt(label);
    // Label "Name", suffix ".x" and initial "a" give "Name (.x) [a]:"; readText adds the space
    // after it.
    if (!suffix.empty()) {
        prompt += " (" + std::string(suffix) + ")";
    }
    if (!initial.empty()) {
        prompt += " [" + std::string(initial) + "]";
    }
    prompt += ":";
    for (;;) {
        auto name = readText(prompt);
        if (!name) {
            return std::nullopt;
        }
        if (name->empty()) {
            *name = initial;
        }
        if (onOk(*name)) {
            return name;
        }
    }
}

std::optional<std::string> CTerminalUi::selfDecryptName(OwnerWindow /*owner*/,
                                                        std::string_view initialName)
{
    CNameRules rules = CNameRules::selfDecrypt(*this, std::string(initialName));
    // The lambda may hold rules by reference because askName calls it only before returning and
    // keeps no copy.
    return askName(rules.caption(), rules.text(), LocalText("zelt.term.namePrompt", "Name"),
                   rules.suffix(), rules.initialName(),
                   [&rules](std::string_view name) { return rules.onOk(nullptr, name); });
}

std::optional<std::string> CTerminalUi::emailName(OwnerWindow /*owner*/,
                                                  std::string_view initialName)
{
    CNameRules rules = CNameRules::email(*this, std::string(initialName));
    return askName(rules.caption(), rules.text(), LocalText("zelt.term.namePrompt", "Name"),
                   rules.suffix(), rules.initialName(),
                   [&rules](std::string_view name) { return rules.onOk(nullptr, name); });
}

std::optional<std::string> CTerminalUi::discTitle(OwnerWindow /*owner*/, std::string_view discTypes)
{
    CDiscTitleRules rules(*this, std::string(discTypes));
    // With neither suffix nor initial value the prompt is the bare label with its colon, and an
    // empty line reaches onOk as an empty title.
    return askName(rules.caption(), rules.text(), LocalText("zelt.term.titlePrompt", "Title"), {},
                   {}, [&rules](std::string_view title) { return rules.onOk(nullptr, title); });
}

std::optional<PatternChoice> CTerminalUi::selectPattern(OwnerWindow /*owner*/)
{
    const std::lock_guard lock(m_mutex);
    CPatternRules rules(*this);
    if (!openDialog(rules.caption(), {})) {
        return std::nullopt;
    }
    PatternChoice choice;
    for (;;) {
        auto pattern = readText(rules.text());
        if (!pattern) {
            return std::nullopt;
        }
        if (rules.onOk(nullptr, *pattern)) {
            choice.pattern = std::move(*pattern);
            break;
        }
    }
    // Asked after the pattern has been accepted. Ending the input here drops the pattern too, so
    // the caller gets either both parts or nothing.
    const auto include = askChoice(rules.includeFoldersLabel() + " [Y]es / [N]o? ", "yn");
    if (!include) {
        return std::nullopt;
    }
    choice.includeFolders = *include == 'y';
    return choice;
}

std::optional<std::size_t> CTerminalUi::chooseLanguage(OwnerWindow /*owner*/,
                                                       std::span<const LanguageRow> languages,
                                                       std::optional<std::size_t> current)
{
    const std::lock_guard lock(m_mutex);
    CLanguageRules rules(*this);
    std::string table = rules.languageColumn() + " | " + rules.nativeNameColumn() + " | " +
                        rules.commentColumn() + "\n";
    for (std::size_t i = 0; i < languages.size(); ++i) {
        // Rows are numbered from 1 for the user, while current and the result count from 0. The
        // star marks the current row; with no current language the comparison is false for every
        // row.
        table += (current == i ? "* " : "  ") + std::to_string(i + 1) + ") " + languages[i].name +
                 " | " + languages[i].nativeName + " | " + languages[i].comment + "\n";
    }
    if (!openDialog(rules.caption(), table)) {
        return std::nullopt;
    }
    const bool haveCurrent = current && *current < languages.size();
    std::string prompt = LocalText("zelt.term.languagePrompt", "Number");
    if (haveCurrent) {
        prompt += " [" + std::to_string(*current + 1) + "]";
    }
    prompt += ":";
    for (;;) {
        const auto line = readText(prompt);
        if (!line) {
            return std::nullopt;
        }
        // A number that is no row selects nothing, as a click beside the list.
        std::optional<std::size_t> selected;
        if (line->empty() && haveCurrent) {
            selected = current;
        }
        std::size_t number = 0;
        const auto parsed = std::from_chars(line->data(), line->data() + line->size(), number);
        // The whole line has to be a number. With five languages "2" selects index 1; "0", "6",
        // "2x" and " 2" select nothing. An empty line fails to parse and leaves a default chosen
        // above in place.
        if (parsed.ec == std::errc() && parsed.ptr == line->data() + line->size() && number >= 1 &&
            number <= languages.size()) {
            selected = number - 1;
        }
        if (rules.onOk(nullptr, selected)) {
            return selected;
        }
    }
}

void CTerminalUi::about(OwnerWindow /*owner*/)
{
    const std::lock_guard lock(m_mutex);
    // Needs no terminal, since say falls back to the progress stream, and waits for no answer.
    m_console->say("\n" + aboutCaption() + "\n" + aboutText() + "\n");
}

// The view shares ownership of the console, so the terminal descriptor and the SIGINT counting
// stay in place even if the dialog outlives this object.
std::unique_ptr<CStatusDialog> CTerminalUi::createStatusDialog(OwnerWindow /*owner*/)
{
    return std::make_unique<CStatusDialog>(std::make_unique<CTerminalStatusView>(m_console));
}

} // namespace zelt
