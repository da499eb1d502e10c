#pragma once

#include <string>

namespace zelt::test {

// What a shell command printed on its standard output ("" when it could not
// be started). Only for commands the test writes itself.
std::string outputOf(const std::string& command);

} // namespace zelt::test
