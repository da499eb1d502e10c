/*
 * Turns the argument vector into one string and reads the container path, offset and length back
 * out of it. The two halves depend on each other: the writer quotes whatever is not a plain
 * number, and the parser searches backwards for the last quoted text and then reads two numbers
 * behind it. Both use the same number reader, so they agree on what counts as a number.
 */
#include "unsealer/unsealer/UnsealerCommandLine.h"

#include <cctype>
#include <charconv>

namespace zelt {

namespace {

// The cast matters because std::isspace is undefined for negative values, which bytes above 127
// become where char is signed.
bool isSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A signed decimal number at the start of `text` after white space, as
// "%I64d" reads one; `text` moves past it.
std::optional<std::int64_t> readNumber(std::string_view& text)
{
    std::size_t start = 0;
    while (start < text.size() && isSpace(text[start])) {
        ++start;
    }
    std::string_view rest = text.substr(start);
    // from_chars takes no plus sign; the scanf family does.
    if (rest.starts_with('+') && !rest.starts_with("+-")) {
        // "+5" is read as 5, while "+-5" keeps its plus and fails in from_chars instead of passing
        // as -5.
        rest.remove_prefix(1);
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc()) {
        return std::nullopt;
    }
    text = rest.substr(static_cast<std::size_t>(end - rest.data()));
    return value;
}

bool isNumber(std::string_view text)
{
    std::string_view rest = text;
    const auto value = readNumber(rest);
    return value && rest.empty() && !text.empty() && !isSpace(text.front());
}

} // namespace

std::string unsealerCommandLine(std::span<const char* const> arguments)
{
    std::string line;
    for (const char* argument : arguments) {
        const std::string_view text = argument == nullptr ? "" : argument;
        if (!line.empty()) {
            line += ' ';
        }
        const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
        if (quoted || isNumber(text)) {
            line += text;
        } else {
            line += '"';
            line += text;
            line += '"';
        }
    }
    return line;
}

std::optional<UnsealerRun> parseUnsealerCommandLine(std::string_view commandLine)
{
    // With `"/t/start" "/d/a b.exe" 100 -1` the last two quotes enclose /d/a b.exe, and 100 and -1
    // follow. Rejecting position 0 also keeps `closing - 1` from wrapping round.
    const std::size_t closing = commandLine.rfind('"');
    if (closing == std::string_view::npos || closing == 0) {
        return std::nullopt;
    }
    const std::size_t opening = commandLine.rfind('"', closing - 1);
    if (opening == std::string_view::npos || opening == 0) {
        return std::nullopt;
    }
    const std::size_t blank = commandLine.find(' ', closing + 1);
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view numbers = commandLine.substr(blank);
    const auto offset = readNumber(numbers);
    if (!offset) {
        return std::nullopt;
    }
    const auto length = readNumber(numbers);
    if (!length) {
        return std::nullopt;
    }
    return UnsealerRun{std::string(commandLine.substr(opening + 1, closing - opening - 1)), *offset,
                       *length};
}

} // namespace zelt
