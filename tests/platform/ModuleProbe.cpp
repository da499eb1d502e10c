// Built into a shared library of its own, so that the tests can ask the
// platform layer where it lives when it is part of a library, as it is in the
// core library.

#include "platform/LocalText.h"
#include "platform/Platform.h"

#include <string>

extern "C" __attribute__((visibility("default"))) void
platformModuleProbe(std::string* modulePath, bool* isMainProgram, std::string* languageFolder)
{
    *modulePath = zelt::modulePath();
    *isMainProgram = zelt::isModuleMainProgram();
    *languageFolder = zelt::installedLanguageFolder();
}
