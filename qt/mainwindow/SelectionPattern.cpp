#include "qt/mainwindow/SelectionPattern.h"

#include <QList>

#include <cstddef>

namespace zelt {
namespace {

// Iterative wildcard match with one backtracking point: the last "*" seen
// absorbs one more character whenever the rest fails. Linear in practice and
// never worse than quadratic, whatever the pattern.
bool wildcardMatch(const QList<uint>& name, const QList<uint>& pattern)
{
    std::size_t n = 0;
    std::size_t p = 0;
    std::size_t starAt = static_cast<std::size_t>(-1);
    std::size_t starName = 0;
    const auto nameSize = static_cast<std::size_t>(name.size());
    const auto patternSize = static_cast<std::size_t>(pattern.size());
    while (n < nameSize) {
        if (p < patternSize && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < patternSize && pattern[p] == '*') {
            starAt = p++;
            starName = n;
        } else if (starAt != static_cast<std::size_t>(-1)) {
            p = starAt + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < patternSize && pattern[p] == '*') {
        ++p;
    }
    return p == patternSize;
}

} // namespace

bool matchesSelectionPattern(const QString& name, const QString& pattern)
{
    if (pattern == QStringLiteral("*.*")) {
        return true;
    }
    return wildcardMatch(name.toCaseFolded().toUcs4(), pattern.toCaseFolded().toUcs4());
}

} // namespace zelt
