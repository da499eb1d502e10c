/*
 * Cuts, joins and compares paths purely as text, without looking at the disk. Both relative-path
 * functions answer with an empty string when there is nothing below the base, so callers cannot
 * tell an equal path from an unrelated one. containingFolderOf builds on diskFolderOf and relies
 * on its empty result meaning a bare name.
 */
#include "operations/Paths.h"

#include "operations/detail/FoldedPrefix.h"

namespace zelt {

PathParts SplitPath(std::string_view path)
{
    const auto separator = path.find_last_of("\\/");
    if (separator == std::string_view::npos) {
        return {{}, std::string(path)};
    }
    return {std::string(path.substr(0, separator)), std::string(path.substr(separator + 1))};
}

std::string StripTrailingSeparator(std::string_view path)
{
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.remove_suffix(1);
    }
    return std::string(path);
}

std::string RelativePath(std::string_view path, std::string_view base)
{
    if (base.size() >= path.size()) {
        return {};
    }
    // The match ends at an offset in `path` that can differ from base.size(), since case folding
    // may pair characters of different UTF-8 lengths.
    const auto baseEnd = detail::matchFoldedPrefix(path, base, detail::SeparatorMatch::Exact);
    if (!baseEnd || *baseEnd >= path.size() || (path[*baseEnd] != '\\' && path[*baseEnd] != '/')) {
        return {};
    }
    return std::string(path.substr(*baseEnd + 1));
}

std::string diskFolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    // For "/a" the text before the slash is empty, which containingFolderOf would turn into ".".
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string diskNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutTrailingSlashes(std::string path)
{
    // Stopping at one character turns "//" into "/" and keeps back() off an empty string.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string containingFolderOf(const std::string& path)
{
    const std::string folder = diskFolderOf(path);
    return folder.empty() ? std::string(".") : folder;
}

std::string joinDiskPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

std::string exactRelativePath(const std::string& path, const std::string& base)
{
    // The root already ends in its separator, so the general test below would reject "/a".
    if (base == "/") {
        return path.size() > 1 && path.front() == '/' && path[1] != '/' ? path.substr(1)
                                                                        : std::string();
    }
    // The length test keeps the index in range; with base "/a", "/a/b" gives "b" but "/ab" and
    // "/a/" give nothing.
    if (base.empty() || path.size() <= base.size() + 1 || !path.starts_with(base) ||
        path[base.size()] != '/') {
        return {};
    }
    return path.substr(base.size() + 1);
}

} // namespace zelt
