#pragma once

#include <string>
#include <string_view>

// The path helpers of the operations, one family for every caller.
//
// Two kinds of path meet here. Paths on disk separate folders with "/" only:
// "\" is an ordinary character of a Linux name. The system's own helpers
// (SplitPath, StripTrailingSeparator, RelativePath) also take "\" as a
// separator, for names that come from containers and from the command line.

namespace zelt {

// A path cut at its last separator ("\" or "/", whichever comes later): the
// folder is the text before it, the name the text after it. Without a
// separator the folder is empty and the name is the whole path.
struct PathParts
{
    std::string folder;
    std::string name;

    bool operator==(const PathParts&) const = default;
};
PathParts SplitPath(std::string_view path);

// `path` without one trailing "\" or "/".
std::string StripTrailingSeparator(std::string_view path);

// The part of `path` below `base`: when `base` is shorter than `path`, the
// path begins with it (letter case ignored, character by character with
// Unicode simple case folding) and the next character is "\" or "/", the rest
// of the path after that separator. Empty in every other case, so a base with
// a trailing separator must be stripped first.
std::string RelativePath(std::string_view path, std::string_view base);

// Disk paths, split at "/" only.
// The folder of "/a" is "/"; of a bare name, empty.
std::string diskFolderOf(const std::string& path);
std::string diskNameOf(const std::string& path);
// `path` without trailing "/" ("/" itself stays).
std::string withoutTrailingSlashes(std::string path);
// The folder that holds the file at `path`, for calls that need a folder: "."
// for a bare name.
std::string containingFolderOf(const std::string& path);
// `name` below `folder`; `name` alone when the folder is empty.
std::string joinDiskPath(const std::string& folder, const std::string& name);

// The part of `path` below `base` when `path` lies strictly below it, byte for
// byte: RelativePath's letter-case folding would name another file on Linux.
// Empty otherwise.
std::string exactRelativePath(const std::string& path, const std::string& base);

} // namespace zelt
