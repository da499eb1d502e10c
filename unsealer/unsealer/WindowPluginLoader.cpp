/*
 * Brings the packed window plug-in to life and hands back its function table, or a reason the user
 * can read. The display variable is checked first, so a machine without one does no further work.
 * After that the image bytes go into a memory file, the dynamic loader maps that file, and the
 * plug-in's entry function is asked for a table of the expected version. Each step returns at once
 * on failure with its own reason.
 */
#include "unsealer/unsealer/WindowPluginLoader.h"

#include "platform/LocalText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef LOCKMERE_WINDOW_PLUGIN
// These two symbols mark the ends of the embedded bytes. Declared as arrays, their names give
// addresses, and the difference between them is the image size.
extern "C" const unsigned char zelt_window_image_begin[];
extern "C" const unsigned char zelt_window_image_end[];
#endif

namespace zelt {

namespace {

#ifdef LOCKMERE_WINDOW_PLUGIN

std::string systemReason(const char* call, int error)
{
    return std::string(call) + ": " + std::strerror(error);
}

// Systems that seal memory files against execution by default accept them
// when asked for explicitly; older kernels refuse the flag itself.
int openMemoryFile()
{
#ifdef MFD_EXEC
    const int fd = memfd_create("lockmere-window", MFD_CLOEXEC | MFD_EXEC);
#else
    const int fd = memfd_create("lockmere-window", MFD_CLOEXEC | 0x0010U);
#endif
    // Only EINVAL leads to the second attempt without the flag; other errors are returned with
    // errno intact for the caller's message.
    if (fd >= 0 || errno != EINVAL) {
        return fd;
    }
    return memfd_create("lockmere-window", MFD_CLOEXEC);
}

// One write may take only part of the data, so the loop advances by what was accepted. An
// interrupted call is repeated, and a result of zero counts as failure, which prevents an endless
// loop.
bool writeAll(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

#endif

} // namespace

LoadedWindows loadWindowPlugin()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return {nullptr, LocalText("zelt.unsealer.noDisplay", "no display is set (DISPLAY).")};
    }
#ifndef LOCKMERE_WINDOW_PLUGIN
    return {nullptr, LocalText("zelt.unsealer.windowsNotBuilt",
                               "this build of the program has no windows.")};
#else
    const int fd = openMemoryFile();
    if (fd < 0) {
        return {nullptr, systemReason("memfd_create", errno)};
    }
    const std::size_t size =
        static_cast<std::size_t>(zelt_window_image_end - zelt_window_image_begin);
    if (!writeAll(fd, zelt_window_image_begin, size)) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        close(fd);
        return {nullptr, systemReason("write", error)};
    }
    // The loader maps the file through its /proc name; the descriptor is
    // not needed once the plug-in is mapped.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // RTLD_NOW resolves functions here, so an unresolved symbol is reported as a reason instead of
    // ending the program at a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    close(fd);
    if (handle == nullptr) {
        const char* error = dlerror();
        return {nullptr, error != nullptr ? error : "dlopen"};
    }
    auto open = reinterpret_cast<zelt_window_open_fn>(dlsym(handle, ZELT_WINDOW_ENTRY));
    if (open == nullptr) {
        return {nullptr, ZELT_WINDOW_ENTRY " is missing from the window plug-in"};
    }
    int failure = 0;
    const zelt_window_api* api = open(ZELT_WINDOW_VERSION, &failure);
    if (api == nullptr) {
        if (failure == ZELT_FAILED_DISPLAY) {
            return {nullptr, ReplaceAll(LocalText("zelt.unsealer.displayRefused",
                                                  "the display %DISPLAY% cannot be opened."),
                                        "%DISPLAY%", display)};
        }
        return {nullptr, LocalText("zelt.unsealer.pluginMismatch",
                                   "the window plug-in does not fit this program.")};
    }
    return {api, {}};
#endif
}

} // namespace zelt
