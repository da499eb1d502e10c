#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelt {

// Where the container lies, as the extractor at the head of a self-decrypting
// program passes it.
struct UnsealerRun
{
    std::string containerPath; // the self-decrypting program holding the container
    std::int64_t offset = 0;   // of the 8-byte signature that precedes the container
    std::int64_t length = -1;  // from the signature to the container's end; -1: to the file's end

    bool operator==(const UnsealerRun&) const = default;
};

// The one-string command line the parser reads, made from the program's
// arguments: each is separated by a blank and put in double quotes unless it
// is a signed decimal number or quoted already. The extractor passes the
// path and the two numbers as arguments of their own, so the path becomes the
// last quoted string.
std::string unsealerCommandLine(std::span<const char* const> arguments);

// Reads the command line: the last quoted string is the container path
// (whatever stands before it is ignored; the opening quote may not be the
// line's first character, where the program's own path stands); behind its
// closing quote, from the first blank on, two signed 64-bit decimal numbers
// separated by white space are the offset and the length. Anything after
// them is ignored. Nothing when any of this is missing or a number does not
// fit in 64 bits.
std::optional<UnsealerRun> parseUnsealerCommandLine(std::string_view commandLine);

} // namespace zelt
