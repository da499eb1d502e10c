/*
 * Carries user-interface calls across a C boundary to the window plug-in and converts the answers
 * back. Texts and input checks come from rule objects on this side, while the plug-in draws the
 * window and calls back when OK is pressed. Each input dialog keeps a small call record on the
 * stack that holds the check, the accepted value and any exception caught in the callback. The
 * plug-in sees that record only as an untyped context pointer. Status windows live longer than one
 * call, so they are wrapped in a view object that closes them.
 */
#include "unsealer/unsealer/WindowUi.h"

#include "app/DialogRules.h"
#include "app/PasswordRules.h"
#include "app/SelfDecryptRules.h"
#include "platform/LocalText.h"

#include <exception>
#include <vector>

namespace zelt {

namespace {

// OwnerWindow is only an opaque carrier for the plug-in's window pointer. This and ownerOf must
// stay exact inverses, since a handle given to a rule object in a callback can come back here as
// the owner of a message box.
zelt_window* windowOf(OwnerWindow owner)
{
    return reinterpret_cast<zelt_window*>(owner);
}

OwnerWindow ownerOf(zelt_window* window)
{
    return reinterpret_cast<OwnerWindow>(window);
}

// The switch has no default, which lets the compiler warn when an enumerator is added; a value
// outside the enumeration gets an empty label.
std::string buttonText(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Ok:
        return LocalText("zelt.button.ok", "OK");
    case MessageAnswer::Cancel:
        return LocalText("zelt.button.cancel", "Cancel");
    case MessageAnswer::Yes:
        return LocalText("zelt.button.yes", "Yes");
    case MessageAnswer::No:
        return LocalText("zelt.button.no", "No");
    case MessageAnswer::Abort:
        return LocalText("zelt.button.abort", "Abort");
    case MessageAnswer::Retry:
        return LocalText("zelt.button.retry", "Retry");
    case MessageAnswer::Ignore:
        return LocalText("zelt.button.ignore", "Ignore");
    }
    return {};
}

int iconOf(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Error:
        return ZELT_ICON_ERROR;
    case MessageIcon::Warning:
        return ZELT_ICON_WARNING;
    case MessageIcon::Information:
        return ZELT_ICON_INFORMATION;
    case MessageIcon::Question:
        return ZELT_ICON_QUESTION;
    case MessageIcon::None:
        break;
    }
    return ZELT_ICON_NONE;
}

// The plug-in's C frames lie between a dialog and its OK callback: an
// exception must not unwind through them. It is kept, the dialog is
// cancelled, and the exception goes on once the dialog has closed.
class CCallbackGuard
{
public:
    // Being noexcept, this is the last barrier before the C frames. The cancel code makes the
    // plug-in close the dialog, so control returns to the place where rethrow is called.
    template <class Call> int run(Call call) noexcept
    {
        try {
            return call();
        } catch (...) {
            m_error = std::current_exception();
            return ZELT_OK_CANCEL;
        }
    }

    // Has to be called after the plug-in's dialog function returns and before its result is
    // judged: a caught exception otherwise looks just like the user pressing Cancel. It does
    // nothing when no exception was kept.
    void rethrow() const
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
    }

private:
    std::exception_ptr m_error;
};

// Lives on askPassword's stack for the length of the modal call. `accept` is borrowed from the
// caller, and `result` stays empty until an entry has passed the check.
struct PasswordCall
{
    const std::function<bool(OwnerWindow, const CSecretString&)>* accept;
    std::optional<CSecretString> result;
    CCallbackGuard guard;
};

// The folder counterpart of PasswordCall, with the same lifetime; the function behind `check` may
// itself be empty.
struct FolderCall
{
    const DestinationCheck* check;
    std::optional<std::string> result;
    CCallbackGuard guard;
};

// Owns the plug-in's status handle and closes it on destruction. Copying is deleted because two
// views of one handle would close it twice. The function table is held by reference and must
// outlive the view, whose destructor still calls it.
class CWindowStatusView final : public CStatusView
{
public:
    CWindowStatusView(const zelt_window_api& api, zelt_status* status)
        : m_api(api), m_status(status)
    {}
    ~CWindowStatusView() override { m_api.status_close(m_status); }
    CWindowStatusView(const CWindowStatusView&) = delete;
    CWindowStatusView& operator=(const CWindowStatusView&) = delete;

    OwnerWindow window() const override { return ownerOf(m_api.status_window(m_status)); }
    void show() override { m_api.status_show(m_status); }
    void setText(std::string_view text) override
    {
        // A string_view need not end in a null character, so a terminated copy is made; it lasts
        // only until this call returns.
        m_api.status_set_text(m_status, std::string(text).c_str());
    }
    void setBars(int action, int overall) override
    {
        // Both bars share one scale, whose upper end is sent along with each update, so the
        // plug-in needs no constant of its own.
        m_api.status_set_bars(m_status, action, overall, CStatusDialog::kBarRange);
    }
    void processPendingEvents() override { m_api.status_process_events(m_status); }
    bool cancelRequested() override { return m_api.status_cancel_requested(m_status) != 0; }

private:
    const zelt_window_api& m_api;
    zelt_status* m_status;
};

// What a status dialog shows when the plug-in could not make its window:
// nothing, and no Cancel ever asked.
class CNoStatusView final : public CStatusView
{
public:
    void show() override {}
    void setText(std::string_view /*text*/) override {}
    void setBars(int /*action*/, int /*overall*/) override {}
    void processPendingEvents() override {}
    bool cancelRequested() override { return false; }
};

} // namespace

MessageAnswer CWindowUi::messageBox(OwnerWindow owner, std::string_view textKey,
                                    std::string_view text, std::string_view caption,
                                    MessageButtons buttons, MessageIcon icon)
{
    // The first answer of the button set becomes the default, which requires answersOf to give at
    // least one.
    return messageBoxWithDefault(owner, textKey, text, caption, buttons, icon,
                                 answersOf(buttons).front());
}

// Labels are built in the same order as `answers`, so the button index the plug-in returns can be
// used directly on that span. With the answers Yes and No, a default of No sends index 1, and a
// returned 0 means Yes.
MessageAnswer CWindowUi::messageBoxWithDefault(OwnerWindow owner, std::string_view /*textKey*/,
                                               std::string_view text, std::string_view caption,
                                               MessageButtons buttons, MessageIcon icon,
                                               MessageAnswer defaultAnswer)
{
    const std::span<const MessageAnswer> answers = answersOf(buttons);
    std::vector<std::string> labels;
    std::vector<const char*> pointers;
    // Stays 0, the first button, when the requested default is not in the set.
    int defaultButton = 0;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        labels.push_back(buttonText(answers[i]));
        if (answers[i] == defaultAnswer) {
            defaultButton = static_cast<int>(i);
        }
    }
    // The pointers are collected in a second pass because a growing vector moves its strings, and
    // the characters of short ones move with them; pointers taken in the first loop could dangle.
    for (const std::string& label : labels) {
        pointers.push_back(label.c_str());
    }
    const std::string textCopy(text);
    const std::string captionCopy(caption);
    const zelt_message_box box{captionCopy.c_str(),
                               textCopy.c_str(),
                               iconOf(icon),
                               pointers.data(),
                               static_cast<int>(pointers.size()),
                               defaultButton};
    const int pressed = m_api.message_box(windowOf(owner), &box);
    // The lower bound is tested before the cast, which would otherwise turn -1 into a huge index.
    // Any index outside the set is treated as a box closed without a choice.
    if (pressed < 0 || static_cast<std::size_t>(pressed) >= answers.size()) {
        return safeAnswerOf(buttons);
    }
    return answers[static_cast<std::size_t>(pressed)];
}

// Runs one modal password dialog. The plug-in calls the lambda on each OK; a refused entry leaves
// the window open for another try, while an accepted one is moved into `call` and handed out after
// the dialog has closed. An empty optional means the user cancelled.
std::optional<CSecretString>
CWindowUi::askPassword(const std::string& caption, const std::string& text,
                       const std::string& label,
                       const std::function<bool(OwnerWindow, const CSecretString&)>& accept)
{
    // The dialog structure stores bare character pointers, so these strings need names that keep
    // them alive until the modal call is over.
    const std::string ok = okButtonText();
    const std::string cancel = cancelButtonText();
    PasswordCall call{&accept, std::nullopt, {}};
    const zelt_password_dialog dialog{
        caption.c_str(),
        text.c_str(),
        label.c_str(),
        ok.c_str(),
        cancel.c_str(),
        [](void* context, zelt_window* window, const char* password, std::size_t length) {
            // The lambda captures nothing, as it must to convert to a C function pointer; its
            // state arrives through `context`, which is the `&call` given below.
            auto& self = *static_cast<PasswordCall*>(context);
            return self.guard.run([&] {
                // The explicit length is used, so the text is taken whole without looking for a
                // terminator.
                CSecretString entered(std::string_view(password, length));
                if (!(*self.accept)(ownerOf(window), entered)) {
                    return static_cast<int>(ZELT_OK_STAY);
                }
                self.result = std::move(entered);
                return static_cast<int>(ZELT_OK_ACCEPT);
            });
        },
        &call,
    };
    const int accepted = m_api.password_dialog(&dialog);
    call.guard.rethrow();
    if (accepted == 0) {
        return std::nullopt;
    }
    return std::move(call.result);
}

// The rules object stays on this stack frame while the dialog runs, which is why the callback can
// hold it by reference.
std::optional<CSecretString> CWindowUi::initialPassword(OwnerWindow /*owner*/)
{
    CInitialPasswordRules rules(*this);
    return askPassword(rules.caption(), rules.description(), rules.passwordLabel(),
                       [&rules](OwnerWindow dialog, const CSecretString& password) {
                           return rules.onOk(dialog, password);
                       });
}

// The label is left empty here, and only the `accepted` part of the rules' verdict decides whether
// the dialog closes. On Cancel the default-constructed result is returned, so its initial `choice`
// is what the caller sees.
WrongPasswordResult CWindowUi::wrongPassword(OwnerWindow /*owner*/, std::string_view fileName,
                                             bool /*offerSkip*/)
{
    CWrongPasswordRules rules(*this, std::string(fileName));
    std::optional<CSecretString> password =
        askPassword(rules.caption(), rules.text(), {},
                    [&rules](OwnerWindow dialog, const CSecretString& entered) {
                        return rules.onOk(dialog, entered).accepted;
                    });
    if (!password) {
        return {};
    }
    return {.choice = WrongPasswordChoice::Ok, .password = std::move(*password)};
}

// The local rules object supplies only the texts and the starting folder. Whether an entry is
// acceptable is decided by the caller's `check`, which can accept it, keep the dialog open or
// cancel the whole dialog.
std::optional<std::string> CWindowUi::destinationFolder(OwnerWindow /*owner*/,
                                                        std::string_view initialFolder,
                                                        const DestinationCheck& check)
{
    const CDestDirRules rules(*this, std::string(initialFolder));
    const std::string caption = rules.caption();
    const std::string text = rules.text();
    const std::string browseTitle = rules.browseTitle();
    const std::string ok = okButtonText();
    const std::string cancel = cancelButtonText();
    const std::string browse = browseButtonText();
    FolderCall call{&check, std::nullopt, {}};
    const zelt_folder_dialog dialog{
        caption.c_str(),
        text.c_str(),
        rules.initialFolder().c_str(),
        ok.c_str(),
        cancel.c_str(),
        browse.c_str(),
        browseTitle.c_str(),
        [](void* context, zelt_window* window, const char* folder) {
            auto& self = *static_cast<FolderCall*>(context);
            return self.guard.run([&] {
                const std::string entry(folder);
                // Calling an empty std::function would throw, so a missing check is taken as
                // acceptance of whatever was entered.
                switch (*self.check ? (*self.check)(entry, ownerOf(window))
                                    : DestinationOk::Accept) {
                case DestinationOk::Accept:
                    // The entry is stored exactly as typed; runUnsealer removes a trailing
                    // separator afterwards.
                    self.result = entry;
                    return static_cast<int>(ZELT_OK_ACCEPT);
                case DestinationOk::Cancel:
                    return static_cast<int>(ZELT_OK_CANCEL);
                case DestinationOk::Stay:
                    break;
                }
                return static_cast<int>(ZELT_OK_STAY);
            });
        },
        &call,
    };
    const int accepted = m_api.folder_dialog(&dialog);
    // A check that threw has already closed the dialog with the cancel code, so its exception must
    // surface before `accepted` is read.
    call.guard.rethrow();
    if (accepted == 0) {
        return std::nullopt;
    }
    return std::move(call.result);
}

// The caller gets a usable dialog object even when no window could be opened: the silent view
// takes its place, and decryption goes on without visible progress or a Cancel button.
std::unique_ptr<CStatusDialog> CWindowUi::createStatusDialog(OwnerWindow /*owner*/)
{
    const std::string caption = LocalText("zelt.CStatusDialog.caption", "Status");
    const std::string cancel = cancelButtonText();
    zelt_status* status = m_api.status_open(caption.c_str(), cancel.c_str());
    if (status == nullptr) {
        return std::make_unique<CStatusDialog>(std::make_unique<CNoStatusView>());
    }
    return std::make_unique<CStatusDialog>(std::make_unique<CWindowStatusView>(m_api, status));
}

// The self-decrypting program opens none of the dialogs below.

std::optional<CSecretString> CWindowUi::newPassword(OwnerWindow /*owner*/, bool /*forEncryption*/,
                                                    const PreviousPasswordCheck& /*matches*/)
{
    // An empty optional is also what askPassword gives on Cancel, so callers need no separate case
    // for a dialog that does not exist here.
    return std::nullopt;
}

std::optional<CSecretString> CWindowUi::decryptPassword(OwnerWindow /*owner*/)
{
    return std::nullopt;
}

std::optional<std::string> CWindowUi::outputFolder(OwnerWindow /*owner*/,
                                                   const FolderCheck& /*check*/)
{
    return std::nullopt;
}

std::optional<std::string> CWindowUi::selfDecryptName(OwnerWindow /*owner*/,
                                                      std::string_view /*initialName*/)
{
    return std::nullopt;
}

std::optional<std::string> CWindowUi::emailName(OwnerWindow /*owner*/,
                                                std::string_view /*initialName*/)
{
    return std::nullopt;
}

std::optional<std::string> CWindowUi::discTitle(OwnerWindow /*owner*/,
                                                std::string_view /*discTypes*/)
{
    return std::nullopt;
}

std::optional<PatternChoice> CWindowUi::selectPattern(OwnerWindow /*owner*/)
{
    return std::nullopt;
}

std::optional<std::size_t> CWindowUi::chooseLanguage(OwnerWindow /*owner*/,
                                                     std::span<const LanguageRow> /*languages*/,
                                                     std::optional<std::size_t> /*current*/)
{
    return std::nullopt;
}

void CWindowUi::about(OwnerWindow /*owner*/) {}

} // namespace zelt
