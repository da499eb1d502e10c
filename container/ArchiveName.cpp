/*
 * Converts item names between "/" and "\" separators, one character for one, so the length never
 * changes. Both directions and isValidStoredName() rest on the same check, hasSafeShape(), which
 * runs before any character is replaced.
 */
#include "container/ArchiveName.h"

#include "container/Error.h"

namespace korarc {

namespace {

bool isSeparator(char c) noexcept
{
    return c == '\\' || c == '/';
}

bool isAsciiLetter(char c) noexcept
{
    // Plain ranges do not depend on the locale and also work for UTF-8 bytes that are negative as
    // char.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:" at the start would make Windows readers put the item on another drive;
// refusing it keeps names portable both ways.
bool startsWithDriveLetter(std::string_view name) noexcept
{
    return name.size() >= 2 && isAsciiLetter(name[0]) && name[1] == ':';
}

bool isAcceptableComponent(std::string_view component) noexcept
{
    // An empty component comes from a doubled or trailing separator. Only the exact dot names are
    // refused, so "..." passes.
    return !component.empty() && component != "." && component != "..";
}

// Checks the rules shared by both directions; separators are those of isSeparator.
bool hasSafeShape(std::string_view name) noexcept
{
    // The empty test comes first because front() needs at least one character.
    if (name.empty() || isSeparator(name.front()) || startsWithDriveLetter(name) ||
        name.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < name.size() && !isSeparator(name[end])) {
            ++end;
        }
        // For "a/" the second round has start and end both at 2, the name's size; substr() allows
        // that and yields the empty component that is refused.
        if (!isAcceptableComponent(name.substr(start, end - start))) {
            return false;
        }
        if (end == name.size()) {
            return true;
        }
        start = end + 1;
    }
}

} // namespace

std::string CArchiveItemName::fromRelativePath(std::string_view path)
{
    // This has to precede the shape check, which takes a backslash for a separator and would
    // accept a file named "a\b" as two components.
    if (path.find('\\') != std::string_view::npos) {
        throw CError(ErrorCode::InvalidArgument,
                     "CArchiveItemName: name component contains a backslash.");
    }
    if (!hasSafeShape(path)) {
        throw CError(ErrorCode::InvalidArgument, "CArchiveItemName: invalid relative path.");
    }
    std::string stored(path);
    for (char& c : stored) {
        if (c == '/') {
            c = '\\';
        }
    }
    return stored;
}

std::string CArchiveItemName::toRelativePath(std::string_view storedName)
{
    if (!hasSafeShape(storedName)) {
        throw CError(ErrorCode::Corrupt, "CArchiveItemName: invalid stored name.");
    }
    std::string path(storedName);
    // Slashes already in the stored name stay, so "a\b" and "a/b" both give "a/b" and the stored
    // spelling cannot be recovered from the result.
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return path;
}

bool CArchiveItemName::isValidStoredName(std::string_view storedName) noexcept
{
    return hasSafeShape(storedName);
}

} // namespace korarc
