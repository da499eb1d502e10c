/*
 * Passes the arguments after the program name to runContainerTool and returns its result.
 */
#include "tools/zlenc/ContainerTool.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    zelt::tools::ToolIo io{std::cout, std::cerr};
    return zelt::tools::runContainerTool(args, io);
}
