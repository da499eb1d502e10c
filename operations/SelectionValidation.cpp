#include "operations/SelectionValidation.h"

#include "operations/EncryptedFileDetection.h"
#include "operations/Paths.h"
#include "operations/detail/FoldedPrefix.h"
#include "platform/LocalText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelt {

namespace {

// Lists in messages stop after this many entries, so that a box never grows
// taller than the screen.
constexpr std::size_t kListedEntries = 20;

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// `path` with every symbolic link resolved, or nothing when it does not
// exist or cannot be resolved.
std::optional<std::string> resolvedPath(const std::string& path)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                               &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

// Where `path` lies on disk with the links of its folders resolved but not the
// item itself, which is looked at as what it is; nothing when the folder
// cannot be resolved.
std::optional<std::string> resolvedParentForm(const std::string& path)
{
    const std::string trimmed = withoutTrailingSlashes(path);
    const auto slash = trimmed.rfind('/');
    if (slash == std::string::npos || trimmed == "/") {
        return std::nullopt;
    }
    const std::string name = trimmed.substr(slash + 1);
    if (name == "." || name == "..") {
        return resolvedPath(trimmed);
    }
    const auto folder = resolvedPath(slash == 0 ? std::string("/") : trimmed.substr(0, slash));
    if (!folder) {
        return std::nullopt;
    }
    return joinDiskPath(*folder, name);
}

enum class EntryKind
{
    Missing,
    File,
    Folder,
    NotFollowed, // a symbolic link or a special file
};

EntryKind entryKindOf(const std::string& path)
{
    struct stat info
    {};
    if (::lstat(path.c_str(), &info) != 0) {
        return EntryKind::Missing;
    }
    if (S_ISDIR(info.st_mode)) {
        return EntryKind::Folder;
    }
    if (S_ISREG(info.st_mode)) {
        return EntryKind::File;
    }
    return EntryKind::NotFollowed;
}

using Removed = DroppedItems;

class CSelectionCleaner
{
public:
    CSelectionCleaner(const CProtectedItemList& protectedItems, bool includeFolders,
                      Removed& removed)
        : m_protected(protectedItems), m_includeFolders(includeFolders), m_removed(removed)
    {}

    bool isProtected(const std::string& path, const std::optional<std::string>& onDisk) const
    {
        return m_protected.isProtected(path) || (onDisk && m_protected.isProtected(*onDisk));
    }

    // Appends the contents of `folder` to `items`. `onDisk` is the folder with
    // its links resolved, so that entries below it are checked where they
    // really lie without resolving each of them.
    void expandFolder(const std::string& folder, std::optional<std::string> onDisk,
                      std::vector<std::string>& items)
    {
        // Each folder's own entries come before the contents of its
        // sub-folders; an explicit stack keeps that order without recursion,
        // however deep the tree.
        struct Pending
        {
            std::string path;
            std::optional<std::string> onDisk;
        };
        std::vector<Pending> pending{{folder, std::move(onDisk)}};
        while (!pending.empty()) {
            Pending current = std::move(pending.back());
            pending.pop_back();
            std::vector<Pending> subFolders;
            std::error_code error;
            const CFileFinder finder(joinDiskPath(current.path, "*"), error);
            for (const FindRecord& record : finder.records()) {
                if (record.name == "." || record.name == "..") {
                    continue;
                }
                std::string full = joinDiskPath(current.path, record.name);
                std::optional<std::string> fullOnDisk;
                if (current.onDisk) {
                    fullOnDisk = joinDiskPath(*current.onDisk, record.name);
                }
                if (isProtected(full, fullOnDisk)) {
                    m_removed.protectedItems.push_back(std::move(full));
                    continue;
                }
                switch (entryKindOf(full)) {
                case EntryKind::Missing:
                    break; // gone since the folder was read
                case EntryKind::NotFollowed:
                    m_removed.notFollowed.push_back(std::move(full));
                    break;
                case EntryKind::Folder:
                    if (m_includeFolders) {
                        items.push_back(full);
                    }
                    subFolders.push_back({std::move(full), std::move(fullOnDisk)});
                    break;
                case EntryKind::File:
                    items.push_back(std::move(full));
                    break;
                }
            }
            // Reversed, so that the first sub-folder is taken next.
            std::move(subFolders.rbegin(), subFolders.rend(), std::back_inserter(pending));
        }
    }

    // Pass one over the items given.
    std::vector<std::string> clean(const std::vector<std::string>& given)
    {
        std::vector<std::string> kept;
        std::vector<std::string> appended;
        for (const std::string& item : given) {
            const auto onDisk = resolvedParentForm(item);
            if (isProtected(item, onDisk)) {
                m_removed.protectedItems.push_back(item);
                continue;
            }
            switch (entryKindOf(item)) {
            case EntryKind::NotFollowed:
                m_removed.notFollowed.push_back(item);
                break;
            case EntryKind::Folder:
                if (m_includeFolders) {
                    kept.push_back(item);
                }
                expandFolder(withoutTrailingSlashes(item), onDisk, appended);
                break;
            case EntryKind::Missing:
            case EntryKind::File:
                kept.push_back(item);
                break;
            }
        }
        kept.insert(kept.end(), std::make_move_iterator(appended.begin()),
                    std::make_move_iterator(appended.end()));
        return kept;
    }

private:
    const CProtectedItemList& m_protected;
    bool m_includeFolders;
    Removed& m_removed;
};

// Pass two: the encryption state of every file. False when the user aborted.
bool checkStates(const OperationContext& context, StateCheck stateCheck,
                 std::vector<std::string>& items, Removed& removed)
{
    std::vector<std::string> kept;
    kept.reserve(items.size());
    for (std::string& item : items) {
        if (entryKindOf(item) == EntryKind::Folder) {
            kept.push_back(std::move(item));
            continue;
        }
        const EncryptedFileKind kind = DetectEncryptedFile(context, item);
        if (kind == EncryptedFileKind::Aborted) {
            return false;
        }
        if (kind == EncryptedFileKind::Skipped) {
            removed.unreadable.push_back(std::move(item));
            continue;
        }
        const bool encrypted = kind != EncryptedFileKind::Plain;
        if (stateCheck == StateCheck::DropEncrypted && encrypted) {
            removed.alreadyEncrypted.push_back(std::move(item));
        } else if (stateCheck == StateCheck::DropPlain && !encrypted) {
            removed.notEncrypted.push_back(std::move(item));
        } else {
            kept.push_back(std::move(item));
        }
    }
    items = std::move(kept);
    return true;
}

// One "Items ignored" box; true when the user goes on (OK).
bool reportIgnored(const OperationContext& context, std::string_view textKey,
                   std::string_view textDefault, const std::vector<std::string>& entries,
                   const std::string& folder, bool fullPaths)
{
    if (entries.empty()) {
        return true;
    }
    std::string message = LocalText(textKey, textDefault) + "\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i == kListedEntries) {
            message += "...\n";
            break;
        }
        message += fullPaths ? entries[i] : displayName(entries[i], folder);
        message += "\n";
    }
    return context.ui.messageBox(context.owner, textKey, message,
                                 LocalText("zelt.itemsIgnored.caption", "Items ignored"),
                                 MessageButtons::OkCancel,
                                 MessageIcon::Warning) == MessageAnswer::Ok;
}

// The autostart and menu folders below one XDG configuration folder.
void addDesktopFolders(CProtectedItemList& list, const std::string& configFolder)
{
    list.add(joinDiskPath(configFolder, "autostart"), -1);
    list.add(joinDiskPath(configFolder, "menus"), -1);
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = ::getpwuid(::getuid());
    if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
        return entry->pw_dir;
    }
    return {};
}

// An XDG base folder: the variable when it holds an absolute path, else the
// default below the home folder; empty without either.
std::string xdgFolder(const char* variable, const std::string& home, const char* below)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return home.empty() ? std::string() : joinDiskPath(home, below);
}

} // namespace

CProtectedItemList CProtectedItemList::forThisSystem()
{
    CProtectedItemList list;
    list.add("/", 0);
    for (const char* folder : {"/bin", "/boot", "/dev", "/etc"}) {
        list.add(folder, -1);
    }
    // /lib, /lib32, /lib64, /libx32 and whatever else a distribution has.
    std::error_code error;
    const CFileFinder libFolders("/lib*", error);
    for (const FindRecord& record : libFolders.records()) {
        list.add("/" + record.name, -1);
    }
    for (const char* folder : {"/proc", "/run", "/sbin", "/sys", "/usr", "/var"}) {
        list.add(folder, -1);
    }

    const std::string home = homeFolder();
    const std::string config = xdgFolder("XDG_CONFIG_HOME", home, ".config");
    const std::string cache = xdgFolder("XDG_CACHE_HOME", home, ".cache");
    const std::string data = xdgFolder("XDG_DATA_HOME", home, ".local/share");
    if (!config.empty()) {
        addDesktopFolders(list, config);
        list.add(config, 0);
    }
    addDesktopFolders(list, "/etc/xdg");
    if (!data.empty()) {
        list.add(joinDiskPath(data, "applications"), -1);
    }
    if (!cache.empty()) {
        list.add(cache, -1);
    }
    if (!home.empty()) {
        list.add(home, 1);
    }
    list.add("/home", 2);
    list.add("/opt", 0);
    list.add("/usr/local", 0);

    // The same places as they lie on disk, where links lead elsewhere.
    const std::vector<ProtectedItem> given = list.items();
    for (const ProtectedItem& item : given) {
        const auto resolved = resolvedPath(item.path);
        if (resolved && *resolved != item.path) {
            list.add(*resolved, item.depth);
        }
    }
    return list;
}

void CProtectedItemList::add(std::string path, int depth)
{
    if (path.size() > 1 && isSeparator(path.back())) {
        path.pop_back();
    }
    m_items.push_back({std::move(path), depth});
}

bool CProtectedItemList::isProtected(std::string_view path) const
{
    for (const ProtectedItem& item : m_items) {
        const int depth = pathDepth(path, item.path);
        if (depth != -1 && (item.depth == -1 || depth <= item.depth)) {
            return true;
        }
    }
    return false;
}

int pathDepth(std::string_view candidate, std::string_view base)
{
    const auto baseEnd =
        detail::matchFoldedPrefix(candidate, base, detail::SeparatorMatch::AnySeparator);
    if (!baseEnd) {
        return -1;
    }
    if (*baseEnd == candidate.size()) {
        return 0;
    }
    if (!isSeparator(candidate[*baseEnd])) {
        return -1;
    }
    const std::string_view rest = candidate.substr(*baseEnd);
    return static_cast<int>(std::count_if(rest.begin(), rest.end(), isSeparator));
}

std::string displayName(std::string_view path, std::string_view folder)
{
    // An empty folder stands for no folder: on Linux every absolute path
    // would otherwise lie "below" it.
    std::string relative = folder.empty() ? std::string() : RelativePath(path, folder);
    return relative.empty() ? std::string(path) : relative;
}

ValidationResult ValidateSelection(const OperationContext& context,
                                   const CProtectedItemList& protectedItems, StateCheck stateCheck,
                                   const std::string& folder, std::vector<std::string>& items,
                                   bool includeFolders, bool relativeOnly)
{
    ValidationResult result;
    Removed& removed = result.dropped;
    CSelectionCleaner cleaner(protectedItems, includeFolders, removed);
    items = cleaner.clean(items);

    if (stateCheck != StateCheck::None && !checkStates(context, stateCheck, items, removed)) {
        return result;
    }

    struct Report
    {
        const std::vector<std::string>* entries;
        std::string_view textKey;
        std::string_view textDefault;
    };
    const std::array reports{
        Report{&removed.protectedItems, "zelt.osItemsSelected.text",
               "The following items are essential operating system components and can not be "
               "encrypted, decrypted or wiped. They will be ignored."},
        Report{&removed.notFollowed, "zelt.linksSelected.text",
               "The following items are symbolic links or special files, which are never "
               "followed or opened. They will be ignored."},
        Report{&removed.alreadyEncrypted, "zelt.alreadyEncrypted.text",
               "The following files are already encrypted and have been ignored:"},
        Report{&removed.notEncrypted, "zelt.notEncrypted.text",
               "The following files are not encrypted and have been ignored:"},
    };
    for (const Report& report : reports) {
        if (!reportIgnored(context, report.textKey, report.textDefault, *report.entries, folder,
                           false)) {
            return result;
        }
    }

    if (relativeOnly) {
        std::vector<std::string> relative;
        for (std::string& item : items) {
            std::string below = folder.empty() ? std::string() : RelativePath(item, folder);
            if (below.empty()) {
                removed.notRelative.push_back(std::move(item));
            } else {
                relative.push_back(std::move(below));
            }
        }
        items = std::move(relative);
        if (!reportIgnored(context, "zelt.nonRelativePaths.text",
                           "The following items are not children of the current directory. They "
                           "will be ignored.",
                           removed.notRelative, folder, true)) {
            return result;
        }
    }

    if (items.empty()) {
        context.ui.messageBox(
            context.owner, "zelt.nothingValidSelected.text",
            LocalText("zelt.nothingValidSelected.text", "No valid items have been selected."),
            LocalText("zelt.cannotContinue.caption", "Cannot continue"), MessageButtons::Ok,
            MessageIcon::Error);
        return result;
    }
    result.valid = true;
    return result;
}

} // namespace zelt
