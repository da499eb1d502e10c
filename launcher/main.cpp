// lockmere: the program the user starts. The whole application lives in
// libzeltcore.so; this only hands control to it, after making sure there is
// a desktop to show it on.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

extern "C" void doApp();

namespace {

bool hasDisplay()
{
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    // A platform chosen explicitly (offscreen for tests, for example) is the
    // caller's decision.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    return platform != nullptr && *platform != '\0';
}

} // namespace

int main()
{
    if (!hasDisplay()) {
        std::fputs("lockmere: no graphical display is available.\n"
                   "In a terminal, lockmere-cli runs every command (see lockmere-cli --help).\n",
                   stderr);
        return 1;
    }
    doApp();
    return 0;
}
