// The window plug-in of the self-decrypting program: its dialogs, message
// boxes and status window drawn with FLTK, which is linked in statically so
// that the plug-in needs only the X11 client libraries at load time. The
// program loads it only when it has no terminal but a display.

#include "unsealer/window/WindowPlugin.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#define ZELT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMargin = 12;
constexpr int kGap = 8;
constexpr int kDialogWidth = 480;
constexpr int kButtonHeight = 28;
constexpr int kFieldHeight = 28;
constexpr int kIconSize = 44;

const char* orEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

// The height `text` needs when wrapped to `width` pixels in the normal font.
int wrappedHeight(const char* text, int width)
{
    if (*orEmpty(text) == '\0') {
        return 0;
    }
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    int w = width;
    int h = 0;
    fl_measure(text, w, h, 0);
    return h;
}

// A button wide enough for its text.
int buttonWidth(const char* label)
{
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    return std::max(90, static_cast<int>(fl_width(orEmpty(label))) + 2 * kMargin);
}

// Centres `window` on the screen the pointer is on, where the user looks.
void centre(Fl_Window& window)
{
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    Fl::screen_xywh(x, y, w, h);
    window.position(x + (w - window.w()) / 2, y + (h - window.h()) / 3);
}

// A wrapped text of the dialog, left aligned, that does not react to input.
Fl_Box* addText(int x, int y, int width, const char* text)
{
    const int height = wrappedHeight(text, width);
    auto* box = new Fl_Box(x, y, width, height);
    box->copy_label(orEmpty(text));
    box->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
    return box;
}

// A modal window's way out: the result it ends with and whether it is over.
struct Outcome
{
    int result = 0;
    bool done = false;
};

void finish(Fl_Widget* widget, Outcome& outcome, int result)
{
    outcome.result = result;
    outcome.done = true;
    widget->window() != nullptr ? widget->window()->hide() : widget->hide();
}

const volatile int* stopFlag = nullptr;

bool stopRequested()
{
    return stopFlag != nullptr && *stopFlag != 0;
}

// How long a dialog waits for input before it looks at the stop flag again: a
// signal that arrives just before the wait does not interrupt it.
constexpr double kStopPollSeconds = 0.2;

// Runs `window` modally until a button (or closing it) ends it, or the
// program is asked to stop (the result is then the cancelled one it started
// with).
int runModal(Fl_Window& window, Outcome& outcome)
{
    window.set_modal();
    centre(window);
    window.show();
    while (!outcome.done && window.shown() && !stopRequested()) {
        Fl::wait(kStopPollSeconds);
    }
    window.hide();
    Fl::flush();
    return outcome.result;
}

// FLTK keeps the text a field lost (Backspace, Delete) in one buffer shared by
// all fields, for undo. Cutting a long run of filler out of a throw-away field
// overwrites it, so that no part of a password stays there.
void scrubUndoBuffer()
{
    std::string filler(4096, 'x');
    // Built outside every window (a new widget joins the group being built).
    Fl_Group* const building = Fl_Group::current();
    Fl_Group::current(nullptr);
    Fl_Input scratch(0, 0, 10, 10);
    Fl_Group::current(building);
    scratch.value(filler.c_str(), static_cast<int>(filler.size()));
    scratch.replace(0, scratch.size(), nullptr, 0);
}

// Overwrites the field's own copy of its text, then empties it.
void wipe(Fl_Input& field)
{
    if (field.size() > 0) {
        // The field edits a buffer of its own once typed into; value() shows
        // that buffer.
        volatile char* text = const_cast<char*>(field.value());
        for (int i = 0; i < field.size(); ++i) {
            text[i] = '\0';
        }
    }
    field.value("");
    scrubUndoBuffer();
}

zelt_window* handleOf(Fl_Window* window)
{
    return reinterpret_cast<zelt_window*>(window);
}

// The frame shared by both dialogs: the text on top, then a field, then the
// buttons at the bottom right, OK (Enter) before Cancel.
struct FieldDialog
{
    std::unique_ptr<Fl_Double_Window> window;
    Fl_Input* field = nullptr;
    Fl_Button* extra = nullptr;
    Fl_Return_Button* ok = nullptr;
    Fl_Button* cancel = nullptr;
    Outcome outcome;
};

void buildFieldDialog(FieldDialog& dialog, const char* caption, const char* text, const char* label,
                      bool secret, const char* okText, const char* cancelText,
                      const char* extraText)
{
    const int inner = kDialogWidth - 2 * kMargin;
    int y = kMargin;
    dialog.window = std::make_unique<Fl_Double_Window>(kDialogWidth, 100);
    dialog.window->copy_label(orEmpty(caption));
    dialog.window->begin();
    if (*orEmpty(text) != '\0') {
        y += addText(kMargin, y, inner, text)->h() + kGap;
    }
    if (*orEmpty(label) != '\0') {
        y += addText(kMargin, y, inner, label)->h() + kGap / 2;
    }
    const int extraWidth = extraText != nullptr ? buttonWidth(extraText) : 0;
    const int fieldWidth = inner - (extraWidth > 0 ? extraWidth + kGap : 0);
    dialog.field = secret ? new Fl_Secret_Input(kMargin, y, fieldWidth, kFieldHeight)
                          : new Fl_Input(kMargin, y, fieldWidth, kFieldHeight);
    if (extraText != nullptr) {
        dialog.extra = new Fl_Button(kMargin + fieldWidth + kGap, y, extraWidth, kFieldHeight);
        dialog.extra->copy_label(extraText);
    }
    y += kFieldHeight + kMargin + kGap;
    const int cancelWidth = buttonWidth(cancelText);
    const int okWidth = buttonWidth(okText);
    const int right = kDialogWidth - kMargin;
    dialog.cancel = new Fl_Button(right - cancelWidth, y, cancelWidth, kButtonHeight);
    dialog.cancel->copy_label(orEmpty(cancelText));
    dialog.ok =
        new Fl_Return_Button(right - cancelWidth - kGap - okWidth, y, okWidth, kButtonHeight);
    dialog.ok->copy_label(orEmpty(okText));
    y += kButtonHeight + kMargin;
    dialog.window->end();
    dialog.window->size(kDialogWidth, y);
    dialog.field->take_focus();

    auto* outcome = &dialog.outcome;
    dialog.cancel->callback(
        [](Fl_Widget* widget, void* data) { finish(widget, *static_cast<Outcome*>(data), 0); },
        outcome);
    // Escape and the window's close box cancel as the Cancel button does.
    dialog.window->callback(
        [](Fl_Widget* widget, void* data) { finish(widget, *static_cast<Outcome*>(data), 0); },
        outcome);
}

struct PasswordState
{
    FieldDialog* dialog;
    const zelt_password_dialog* request;
};

int passwordDialog(const zelt_password_dialog* request)
{
    FieldDialog dialog;
    buildFieldDialog(dialog, request->caption, request->text, request->label, true, request->ok,
                     request->cancel, nullptr);
    PasswordState state{&dialog, request};
    dialog.ok->callback(
        [](Fl_Widget* /*widget*/, void* data) {
            auto& s = *static_cast<PasswordState*>(data);
            Fl_Input& field = *s.dialog->field;
            const int answer =
                s.request->on_ok(s.request->context, handleOf(s.dialog->window.get()),
                                 field.value(), static_cast<std::size_t>(field.size()));
            wipe(field);
            if (answer == ZELT_OK_STAY) {
                field.take_focus();
                return;
            }
            finish(s.dialog->window.get(), s.dialog->outcome, answer == ZELT_OK_ACCEPT ? 1 : 0);
        },
        &state);
    const int result = runModal(*dialog.window, dialog.outcome);
    wipe(*dialog.field);
    return result;
}

// The button of `group` (searched through its groups) labelled `label`.
Fl_Widget* buttonLabelled(Fl_Group& group, const char* label)
{
    for (int i = 0; i < group.children(); ++i) {
        Fl_Widget* child = group.child(i);
        if (child->label() == label) {
            return child;
        }
        if (Fl_Group* inner = child->as_group(); inner != nullptr) {
            if (Fl_Widget* found = buttonLabelled(*inner, label); found != nullptr) {
                return found;
            }
        }
    }
    return nullptr;
}

// FLTK's folder chooser, its OK and Cancel in the program's language. Its
// buttons are sized for English: a longer text widens them to the left.
std::string chooseFolder(const zelt_folder_dialog* request, const char* start)
{
    const std::string okLabel = orEmpty(request->ok);
    const std::string cancelLabel = orEmpty(request->cancel);
    // FLTK's labels for the chooser's buttons, read when it is made; set back
    // on every way out, since these texts go with this call.
    struct Labels
    {
        Labels(const char* ok, const char* cancel)
        {
            fl_ok = ok;
            fl_cancel = cancel;
        }
        ~Labels()
        {
            fl_ok = "OK";
            fl_cancel = "Cancel";
        }
        Labels(const Labels&) = delete;
        Labels& operator=(const Labels&) = delete;
    } labels(okLabel.c_str(), cancelLabel.c_str());
    Fl_Group* const building = Fl_Group::current();
    Fl_Group::current(nullptr);
    Fl_File_Chooser chooser(start, "*", Fl_File_Chooser::DIRECTORY, orEmpty(request->browse_title));
    Fl_Group::current(building);
    chooser.preview(0);
    // The entry names the folder the dialog holds, and OK takes it as it is.
    if (*orEmpty(start) != '\0') {
        chooser.value(start);
    }
    Fl_Widget* ok = nullptr;
    if (Fl_Window* window = chooser.newButton->window(); window != nullptr) {
        ok = buttonLabelled(*window, fl_ok);
        Fl_Widget* cancel = buttonLabelled(*window, fl_cancel);
        if (ok != nullptr && cancel != nullptr) {
            const int wider = std::max(0, buttonWidth(fl_cancel) - cancel->w());
            cancel->resize(cancel->x() - wider, cancel->y(), cancel->w() + wider, cancel->h());
            ok->position(ok->x() - wider, ok->y());
        }
    }
    chooser.show();
    // The chooser enables OK only once a folder in its list is picked; the
    // folder in the entry is a choice already.
    if (ok != nullptr && *orEmpty(start) != '\0') {
        ok->activate();
    }
    while (chooser.shown()) {
        Fl::wait(kStopPollSeconds);
        if (stopRequested()) {
            chooser.hide();
            return {};
        }
    }
    return chooser.count() > 0 && chooser.value() != nullptr ? chooser.value() : "";
}

struct FolderState
{
    FieldDialog* dialog;
    const zelt_folder_dialog* request;
};

int folderDialog(const zelt_folder_dialog* request)
{
    FieldDialog dialog;
    buildFieldDialog(dialog, request->caption, request->text, nullptr, false, request->ok,
                     request->cancel, request->browse);
    dialog.field->value(orEmpty(request->initial_folder));
    FolderState state{&dialog, request};
    dialog.ok->callback(
        [](Fl_Widget* /*widget*/, void* data) {
            auto& s = *static_cast<FolderState*>(data);
            const std::string folder = s.dialog->field->value();
            const int answer = s.request->on_ok(s.request->context,
                                                handleOf(s.dialog->window.get()), folder.c_str());
            if (answer == ZELT_OK_STAY) {
                s.dialog->field->take_focus();
                return;
            }
            finish(s.dialog->window.get(), s.dialog->outcome, answer == ZELT_OK_ACCEPT ? 1 : 0);
        },
        &state);
    dialog.extra->callback(
        [](Fl_Widget* /*widget*/, void* data) {
            auto& s = *static_cast<FolderState*>(data);
            const std::string chosen = chooseFolder(s.request, s.dialog->field->value());
            if (!chosen.empty()) {
                s.dialog->field->value(chosen.c_str());
            }
            s.dialog->field->take_focus();
        },
        &state);
    return runModal(*dialog.window, dialog.outcome);
}

// The icon of a box, drawn as the desktop's own boxes draw theirs: a
// coloured disc with a sign in it.
void addIcon(int x, int y, int icon)
{
    const char* sign = nullptr;
    Fl_Color colour = FL_BLUE;
    switch (icon) {
    case ZELT_ICON_ERROR:
        sign = "!";
        colour = fl_rgb_color(200, 40, 40);
        break;
    case ZELT_ICON_WARNING:
        sign = "!";
        colour = fl_rgb_color(230, 160, 20);
        break;
    case ZELT_ICON_INFORMATION:
        sign = "i";
        colour = fl_rgb_color(40, 100, 200);
        break;
    case ZELT_ICON_QUESTION:
        sign = "?";
        colour = fl_rgb_color(40, 100, 200);
        break;
    default:
        return;
    }
    auto* box = new Fl_Box(x, y, kIconSize, kIconSize, sign);
    box->box(FL_OVAL_BOX);
    box->color(colour);
    box->labelcolor(FL_WHITE);
    box->labelfont(FL_HELVETICA_BOLD);
    box->labelsize(30);
}

struct BoxState
{
    Outcome outcome;
    int index = -1;
};

struct ButtonData
{
    BoxState* state;
    int index;
};

int messageBox(zelt_window* /*owner*/, const zelt_message_box* request)
{
    const bool hasIcon = request->icon != ZELT_ICON_NONE;
    const int textX = kMargin + (hasIcon ? kIconSize + kMargin : 0);
    int buttonsWidth = 0;
    for (int i = 0; i < request->button_count; ++i) {
        buttonsWidth += buttonWidth(request->buttons[i]) + (i > 0 ? kGap : 0);
    }
    const int width = std::max({360, buttonsWidth + 2 * kMargin,
                                std::min(
                                    560, textX + kMargin + [&] {
                                        fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
                                        int w = 0;
                                        int h = 0;
                                        fl_measure(orEmpty(request->text), w, h, 0);
                                        return w;
                                    }())});
    const int textWidth = width - textX - kMargin;
    const int textHeight = wrappedHeight(request->text, textWidth);

    Fl_Double_Window window(width, 100);
    window.copy_label(orEmpty(request->caption));
    window.begin();
    addIcon(kMargin, kMargin, request->icon);
    addText(textX, kMargin + std::max(0, (hasIcon ? kIconSize - textHeight : 0) / 2), textWidth,
            request->text);
    int y = kMargin + std::max(hasIcon ? kIconSize : 0, textHeight) + kMargin + kGap;
    BoxState state;
    std::vector<ButtonData> data(static_cast<std::size_t>(std::max(0, request->button_count)));
    int x = width - kMargin - buttonsWidth;
    for (int i = 0; i < request->button_count; ++i) {
        const char* label = request->buttons[i];
        const int bw = buttonWidth(label);
        Fl_Button* button = i == request->default_button
                                ? new Fl_Return_Button(x, y, bw, kButtonHeight)
                                : new Fl_Button(x, y, bw, kButtonHeight);
        button->copy_label(orEmpty(label));
        data[static_cast<std::size_t>(i)] = {&state, i};
        button->callback(
            [](Fl_Widget* widget, void* d) {
                auto& pressed = *static_cast<ButtonData*>(d);
                pressed.state->index = pressed.index;
                finish(widget, pressed.state->outcome, 0);
            },
            &data[static_cast<std::size_t>(i)]);
        if (i == request->default_button) {
            button->take_focus();
        }
        x += bw + kGap;
    }
    y += kButtonHeight + kMargin;
    window.end();
    window.size(width, y);
    window.callback(
        [](Fl_Widget* widget, void* d) { finish(widget, static_cast<BoxState*>(d)->outcome, 0); },
        &state);
    runModal(window, state.outcome);
    return state.index;
}

} // namespace

struct zelt_status
{
    std::unique_ptr<Fl_Double_Window> window;
    Fl_Box* text = nullptr;
    Fl_Progress* action = nullptr;
    Fl_Progress* overall = nullptr;
    bool cancelled = false;
};

namespace {

constexpr int kStatusTextLines = 3;

zelt_status* statusOpen(const char* caption, const char* cancel)
{
    auto status = std::make_unique<zelt_status>();
    const int inner = kDialogWidth - 2 * kMargin;
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    const int textHeight = kStatusTextLines * fl_height();
    int y = kMargin;
    status->window = std::make_unique<Fl_Double_Window>(kDialogWidth, 100);
    status->window->copy_label(orEmpty(caption));
    status->window->begin();
    status->text = new Fl_Box(kMargin, y, inner, textHeight);
    status->text->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP |
                        FL_ALIGN_CLIP);
    y += textHeight + kGap;
    for (Fl_Progress** bar : {&status->action, &status->overall}) {
        *bar = new Fl_Progress(kMargin, y, inner, 18);
        (*bar)->selection_color(fl_rgb_color(60, 120, 210));
        (*bar)->minimum(0);
        (*bar)->maximum(1);
        y += 18 + kGap;
    }
    y += kGap;
    const int cancelWidth = buttonWidth(cancel);
    auto* button =
        new Fl_Button(kDialogWidth - kMargin - cancelWidth, y, cancelWidth, kButtonHeight);
    button->copy_label(orEmpty(cancel));
    button->callback([](Fl_Widget* /*widget*/,
                        void* data) { static_cast<zelt_status*>(data)->cancelled = true; },
                     status.get());
    y += kButtonHeight + kMargin;
    status->window->end();
    status->window->size(kDialogWidth, y);
    // Closing the window asks to cancel, as the button does; the window stays
    // until the operation has stopped.
    status->window->callback([](Fl_Widget* /*widget*/,
                                void* data) { static_cast<zelt_status*>(data)->cancelled = true; },
                             status.get());
    return status.release();
}

void statusShow(zelt_status* status)
{
    centre(*status->window);
    status->window->show();
    Fl::check();
}

void statusSetText(zelt_status* status, const char* text)
{
    status->text->copy_label(orEmpty(text));
    status->window->redraw();
}

void statusSetBars(zelt_status* status, int action, int overall, int range)
{
    const float scale = range > 0 ? 1.0F / static_cast<float>(range) : 0.0F;
    status->action->value(static_cast<float>(action) * scale);
    status->overall->value(static_cast<float>(overall) * scale);
}

void statusProcessEvents(zelt_status* /*status*/)
{
    Fl::check();
}

// A lost display leaves nothing to ask the user with. The program ends at
// once with its failure code: nothing of the toolkit can be trusted any more.
void fatal(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    _exit(2);
}

template <class Call, class Fallback> auto guarded(Call call, Fallback fallback) noexcept
{
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

const zelt_window_api kApi = {
    ZELT_WINDOW_VERSION,
    [](const zelt_password_dialog* d) noexcept {
        return guarded([d] { return passwordDialog(d); }, 0);
    },
    [](const zelt_folder_dialog* d) noexcept {
        return guarded([d] { return folderDialog(d); }, 0);
    },
    [](zelt_window* owner, const zelt_message_box* b) noexcept {
        return guarded([owner, b] { return messageBox(owner, b); }, -1);
    },
    [](const char* caption, const char* cancel) noexcept {
        return guarded([caption, cancel] { return statusOpen(caption, cancel); },
                       static_cast<zelt_status*>(nullptr));
    },
    [](zelt_status* s) noexcept {
        guarded(
            [s] {
                statusShow(s);
                return 0;
            },
            0);
    },
    [](zelt_status* s, const char* text) noexcept {
        guarded(
            [s, text] {
                statusSetText(s, text);
                return 0;
            },
            0);
    },
    [](zelt_status* s, int action, int overall, int range) noexcept {
        statusSetBars(s, action, overall, range);
    },
    [](zelt_status* s) noexcept {
        guarded(
            [s] {
                statusProcessEvents(s);
                return 0;
            },
            0);
    },
    [](zelt_status* s) noexcept { return s->cancelled || stopRequested() ? 1 : 0; },
    [](zelt_status* s) noexcept { return handleOf(s->window.get()); },
    [](zelt_status* s) noexcept {
        delete s;
        Fl::flush();
    },
    [](const volatile int* flag) noexcept { stopFlag = flag; },
    []() noexcept {
        if (fl_display != nullptr) {
            fl_close_display();
        }
    },
};

} // namespace

ZELT_EXPORT const zelt_window_api* zelt_window_open(uint32_t version, int* failure)
{
    if (version != ZELT_WINDOW_VERSION) {
        *failure = ZELT_FAILED_VERSION;
        return nullptr;
    }
    Fl::fatal = fatal;
    // Opened here rather than by FLTK, which would end the program when it
    // cannot.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        *failure = ZELT_FAILED_DISPLAY;
        return nullptr;
    }
    fl_open_display(display);
    Fl::scheme("gtk+");
    return &kApi;
}
