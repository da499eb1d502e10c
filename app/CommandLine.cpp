#include "app/CommandLine.h"

namespace zelt {

ParsedCommandLine parseCommandLine(std::string_view line)
{
    if (line.empty() || line.back() != '"') {
        return {};
    }
    const std::size_t closing = line.size() - 1;
    const std::size_t opening =
        closing == 0 ? std::string_view::npos : line.rfind('"', closing - 1);
    // The character before the opening quote must be a space that is not the
    // line's first character.
    if (opening == std::string_view::npos || opening < 2 || line[opening - 1] != ' ') {
        return {};
    }
    std::size_t verbEnd = opening - 1;
    while (verbEnd >= 1 && line[verbEnd] == ' ') {
        --verbEnd;
    }
    if (verbEnd < 1) {
        return {};
    }
    std::size_t verbStart = verbEnd;
    while (verbStart >= 1 && line[verbStart] != ' ') {
        --verbStart;
    }
    if (verbStart < 1) {
        return {}; // no space in front of the verb after the first character
    }
    return {std::string(line.substr(verbStart + 1, verbEnd - verbStart)),
            std::string(line.substr(opening + 1, closing - opening - 1))};
}

} // namespace zelt
