#pragma once

#include <string>
#include <string_view>

namespace zelt {

// The verb and the path found at the end of the program's command line.
struct ParsedCommandLine
{
    std::string verb; // "-d" for the direct decryption; empty when none was found
    std::string path; // the quoted path; empty when no verb was found

    bool operator==(const ParsedCommandLine&) const = default;
};

// Scans a whole command line (the program first, as GetAppCommandLine gives
// it) from its end. The accepted form is: the program, any text, a verb, one
// or more spaces, and a path in double quotes as the very end of the line.
// The first character of the line is never looked at, since the program
// always stands there; quotes inside the path are not supported. Anything
// else gives an empty verb and path. The caller compares the verb exactly.
ParsedCommandLine parseCommandLine(std::string_view line);

// The verb of the direct decryption of one file.
inline constexpr std::string_view kDecryptVerb = "-d";

} // namespace zelt
