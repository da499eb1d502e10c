#pragma once

// The C interface between the self-decrypting program and its window
// plug-in. The plug-in carries its own toolkit and C++ runtime, so nothing
// but plain C crosses: no exception, no allocation freed on the other side.
// Every text is UTF-8 and already localized by the program; the plug-in knows
// no language. The program makes every call from one thread.
//
// A change of any structure or call below raises ZELT_WINDOW_VERSION: a
// program and a plug-in of different versions refuse each other.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZELT_WINDOW_VERSION 1u
#define ZELT_WINDOW_ENTRY "zelt_window_open"

// The window that owns a box (a dialog or the status window); null for none.
typedef struct zelt_window zelt_window;
typedef struct zelt_status zelt_status;

enum zelt_window_icon
{
    ZELT_ICON_NONE = 0,
    ZELT_ICON_ERROR = 1,
    ZELT_ICON_WARNING = 2,
    ZELT_ICON_INFORMATION = 3,
    ZELT_ICON_QUESTION = 4,
};

// What an OK callback tells the dialog to do.
enum zelt_window_ok
{
    ZELT_OK_ACCEPT = 0, // close with OK
    ZELT_OK_STAY = 1,   // stay open (a box has said why); the field gets the focus
    ZELT_OK_CANCEL = 2, // close as cancelled
};

// A dialog with one password field. The field's text is handed to on_ok and
// wiped from the plug-in's memory when it returns, whatever it answers.
typedef struct zelt_password_dialog
{
    const char* caption;
    const char* text;
    const char* label;
    const char* ok;
    const char* cancel;
    int (*on_ok)(void* context, zelt_window* dialog, const char* password, size_t length);
    void* context;
} zelt_password_dialog;

// A dialog with one folder field, starting with initial_folder, and a
// Browse button that opens a folder chooser titled browse_title.
typedef struct zelt_folder_dialog
{
    const char* caption;
    const char* text;
    const char* initial_folder;
    const char* ok;
    const char* cancel;
    const char* browse;
    const char* browse_title;
    int (*on_ok)(void* context, zelt_window* dialog, const char* folder);
    void* context;
} zelt_folder_dialog;

typedef struct zelt_message_box
{
    const char* caption;
    const char* text;
    int icon; // zelt_window_icon
    // The buttons from left to right; Enter presses default_button.
    const char* const* buttons;
    int button_count;
    int default_button;
} zelt_message_box;

typedef struct zelt_window_api
{
    uint32_t version; // ZELT_WINDOW_VERSION
    // Both dialogs end with 1 after an accepted OK, 0 when cancelled
    // (Cancel, Escape or the window closed).
    int (*password_dialog)(const zelt_password_dialog* dialog);
    int (*folder_dialog)(const zelt_folder_dialog* dialog);
    // The index of the button pressed; -1 when the box was closed without one.
    int (*message_box)(zelt_window* owner, const zelt_message_box* box);

    // The progress window: a text, two bars (0 to range) and a Cancel button
    // that sets a flag the program polls. Shown by status_show.
    zelt_status* (*status_open)(const char* caption, const char* cancel);
    void (*status_show)(zelt_status* status);
    void (*status_set_text)(zelt_status* status, const char* text);
    void (*status_set_bars)(zelt_status* status, int action, int overall, int range);
    // Repaints and handles pending input (the Cancel button among it).
    void (*status_process_events)(zelt_status* status);
    int (*status_cancel_requested)(zelt_status* status);
    zelt_window* (*status_window)(zelt_status* status);
    void (*status_close)(zelt_status* status);

    // Once *flag is non-zero (a signal handler of the program sets it), every
    // dialog and box open or opened later closes as cancelled, and
    // status_cancel_requested answers 1: the program is asked to end.
    void (*watch_stop)(const volatile int* flag);

    // Closes the display; no call may follow.
    void (*close)(void);
} zelt_window_api;

// Why the plug-in could not start.
enum zelt_window_failure
{
    ZELT_FAILED_VERSION = 1, // the program speaks another version of this interface
    ZELT_FAILED_DISPLAY = 2, // the display named by DISPLAY cannot be opened
};

// The plug-in's only export. Opens the display named by DISPLAY; null, with
// a zelt_window_failure in *failure, when it cannot start.
typedef const zelt_window_api* (*zelt_window_open_fn)(uint32_t version, int* failure);

#ifdef __cplusplus
}
#endif
