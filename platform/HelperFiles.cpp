/*
 * Works out where the helper files lie, from the environment variable or else from the folder of
 * the running module, without checking that the result exists.
 */
#include "platform/HelperFiles.h"

#include "platform/Platform.h"

#include <cstdlib>
#include <filesystem>

namespace zelt {

std::string helperFolder()
{
    if (const char* overridden = std::getenv("LOCKMERE_HELPER_DIR");
        overridden != nullptr && *overridden != '\0') {
        std::string folder = overridden;
        // Keeps at least one character, so "/" survives; helperFilePath therefore tests for a
        // final slash before it adds one.
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        return folder;
    }
    const char* relative = isModuleMainProgram() ? LOCKMERE_HELPERS_FROM_BINDIR
                                                 : LOCKMERE_HELPERS_FROM_LIBDIR;
    return (std::filesystem::path(moduleFolder()) / relative).lexically_normal().string();
}

std::string helperFilePath(std::string_view name)
{
    std::string folder = helperFolder();
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    folder += name;
    return folder;
}

} // namespace zelt
