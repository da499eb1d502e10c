/*
 * Runs the command line between starting and stopping the platform layer and the language manager,
 * which stop in reverse order.
 */
#include "cli/Cli.h"
#include "platform/LocalText.h"
#include "platform/Platform.h"
#include "platform/Settings.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    zelt::PlatformInit();
    zelt::startLanguageManager(zelt::installedLanguageFolder(), zelt::readLanguageChoices());
    // With argc 0 there is no program name to skip.
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int code = zelt::runCli(arguments, std::cout, std::cerr);
    std::cout.flush();
    zelt::stopLanguageManager();
    zelt::PlatformShutdown();
    return code;
}
