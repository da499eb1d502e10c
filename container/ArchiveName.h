#pragma once

#include <string>
#include <string_view>

namespace korarc {

// Stored item names (see docs/format.md, "Stored names"): a relative path in
// UTF-8 whose components are separated by "\", as readers on Windows expect.
class CArchiveItemName
{
public:
    CArchiveItemName() = delete;

    // The stored form of a relative Linux path ("a/b" -> "a\b"). The path must
    // be a name a reader accepts back: non-empty components, none "." or "..",
    // no leading "/", no drive letter ("C:") at the start, no NUL. A component
    // that itself contains "\" cannot be stored faithfully (a reader would
    // split it): ErrorCode::InvalidArgument "CArchiveItemName: name component contains a
    // backslash."; the other violations raise ErrorCode::InvalidArgument "CArchiveItemName:
    // invalid relative path.".
    static std::string fromRelativePath(std::string_view path);

    // The relative Linux path of a stored name ("a\b" -> "a/b"), checked so
    // that joining it to an output folder stays inside that folder. Both "\"
    // and "/" separate components (Windows takes either). Rejected with ErrorCode::Corrupt
    // "CArchiveItemName: invalid stored name.": an empty name or component, a
    // "." or ".." component, a leading separator, a drive letter ("C:...") at
    // the start, a NUL anywhere.
    static std::string toRelativePath(std::string_view storedName);

    // toRelativePath() without the exception.
    static bool isValidStoredName(std::string_view storedName) noexcept;
};

} // namespace korarc
