/*
 * Runs a command through a shell with popen, gathers its standard output in blocks until the end,
 * and ignores the exit status.
 */
#include "tests/support/CommandOutput.h"

#include <cstdio>

namespace zelt::test {

std::string outputOf(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    ::pclose(pipe);
    return output;
}

} // namespace zelt::test
