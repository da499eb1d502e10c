#pragma once

#include "unsealer/window/WindowPlugin.h"

#include <string>

namespace zelt {

struct LoadedWindows
{
    const zelt_window_api* api = nullptr; // null when the windows cannot be shown
    std::string reason;                   // why not, for the user
};

// Loads the window plug-in packed into this program and opens the display:
// the plug-in is copied into an anonymous memory file and loaded from there,
// so nothing is written to disk. Only for a program without a terminal; the
// reason tells what is missing (DISPLAY, an X11 library, the display itself).
LoadedWindows loadWindowPlugin();

} // namespace zelt
