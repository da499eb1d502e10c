#include "operations/SelectionValidation.h"

#include "operations/EncryptedFileDetection.h"
#include "operations/Paths.h"
#include "operations/SafeOutput.h"
#include "operations/detail/FoldedPrefix.h"
#include "platform/LocalText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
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

EntryKind entryKindOfMode(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return EntryKind::Folder;
    }
    return S_ISREG(mode) ? EntryKind::File : EntryKind::NotFollowed;
}

// What one look at an entry (lstat) told: the passes of a validation ask it
// of every entry, and a selection of thousands of files pays for each look.
struct SeenEntry
{
    EntryKind kind = EntryKind::Missing;
    dev_t device = 0;
    ino_t inode = 0;
};

SeenEntry seenEntryOf(const struct stat& info)
{
    return {entryKindOfMode(info.st_mode), info.st_dev, info.st_ino};
}

SeenEntry lookAt(const std::string& path)
{
    struct stat info
    {};
    if (::lstat(path.c_str(), &info) != 0) {
        return {};
    }
    return seenEntryOf(info);
}

struct ListedEntry
{
    std::string name;
    SeenEntry seen;
};

struct DirectoryCloser
{
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The entries of `folder` (without "." and ".."), sorted by name, in
// `entries`; gives 0, or the errno of the first failure to open the folder,
// to read it or to examine an entry (entries that could be examined are
// listed all the same; one removed meanwhile is no failure). A folder that
// can be opened but not searched (mode r--) lists names it cannot examine,
// so that failure is reported rather than taken for an empty folder.
int listFolder(const std::string& folder, std::vector<ListedEntry>& entries)
{
    entries.clear();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const std::unique_ptr<DIR, DirectoryCloser> dir(::fdopendir(fd));
    if (!dir) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0 && failure == 0) {
                failure = errno;
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info
        {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT && failure == 0) {
                failure = errno;
            }
            continue;
        }
        entries.push_back({std::string(name), seenEntryOf(info)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return failure;
}

using Removed = DroppedItems;

class CSelectionCleaner
{
public:
    CSelectionCleaner(const CProtectedItemList& protectedItems, bool includeFolders,
                      bool skipTemporaries, Removed& removed)
        : m_protected(protectedItems), m_includeFolders(includeFolders),
          m_skipTemporaries(skipTemporaries), m_removed(removed)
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
            std::vector<ListedEntry> entries;
            // Most entries of the list lie nowhere near this folder.
            const CProtectedItemList near = m_protected.forPathsIn(current.path);
            const std::optional<CProtectedItemList> nearOnDisk =
                current.onDisk ? std::optional(m_protected.forPathsIn(*current.onDisk))
                               : std::nullopt;
            if (const int failure = listFolder(current.path, entries); failure != 0) {
                m_removed.unlisted.push_back(current.path);
                m_removed.unlistedReasons.push_back(std::strerror(failure));
            }
            for (ListedEntry& entry : entries) {
                std::string full = joinDiskPath(current.path, entry.name);
                std::optional<std::string> fullOnDisk;
                if (current.onDisk) {
                    fullOnDisk = joinDiskPath(*current.onDisk, entry.name);
                }
                if (near.isProtected(full) ||
                    (fullOnDisk && nearOnDisk->isProtected(*fullOnDisk))) {
                    m_removed.protectedItems.push_back(std::move(full));
                    continue;
                }
                // This program's temporary files, of a run writing there now
                // or left by a killed one (which the run removes before it
                // writes there), are no items of the user's.
                if (m_skipTemporaries && entry.seen.kind == EntryKind::File &&
                    entry.name.starts_with(kTemporaryOutputPrefix)) {
                    continue;
                }
                if (entry.seen.kind != EntryKind::Missing) {
                    m_seen.insert_or_assign(full, entry.seen);
                }
                switch (entry.seen.kind) {
                case EntryKind::Missing:
                    break;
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
            const SeenEntry seen = lookAt(item);
            if (seen.kind != EntryKind::Missing) {
                m_seen.insert_or_assign(item, seen);
            }
            switch (seen.kind) {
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
        dropHoldersOfUnlisted(kept);
        return withoutRepeats(std::move(kept));
    }

private:
    // A folder that could not be listed cannot be emptied, nor can any
    // selected folder that holds it.
    void dropHoldersOfUnlisted(std::vector<std::string>& items) const
    {
        if (m_removed.unlisted.empty()) {
            return;
        }
        // By the text alone: an unlisted folder's path may be too long to look at.
        std::erase_if(items, [this](const std::string& item) {
            return std::ranges::any_of(m_removed.unlisted, [&item](const std::string& unlisted) {
                return unlisted == item || unlisted.starts_with(joinDiskPath(item, ""));
            });
        });
    }

    // Each file or folder once, where it was met first: handling one twice
    // would encrypt (or wipe) what the first pass has just replaced.
    std::vector<std::string> withoutRepeats(std::vector<std::string> items) const
    {
        std::set<std::pair<dev_t, ino_t>> seenFiles;
        std::set<std::string> seenMissing;
        std::vector<std::string> unique;
        unique.reserve(items.size());
        for (std::string& item : items) {
            const SeenEntry seen = seenEntry(item);
            const bool first = seen.kind != EntryKind::Missing
                                   ? seenFiles.emplace(seen.device, seen.inode).second
                                   : seenMissing.insert(normalisedPath(item)).second;
            if (first) {
                unique.push_back(std::move(item));
            }
        }
        return unique;
    }

public:
    // What the look at `path` during clean() told, or a new look when there
    // was none.
    SeenEntry seenEntry(const std::string& path) const
    {
        const auto known = m_seen.find(path);
        return known != m_seen.end() ? known->second : lookAt(path);
    }

private:
    const CProtectedItemList& m_protected;
    bool m_includeFolders;
    bool m_skipTemporaries;
    Removed& m_removed;
    std::unordered_map<std::string, SeenEntry> m_seen;
};

// Pass two: the encryption state of every file. False when the user aborted.
bool checkStates(const OperationContext& context, StateCheck stateCheck,
                 std::vector<std::string>& items, Removed& removed,
                 const CSelectionCleaner& cleaner)
{
    std::vector<std::string> kept;
    kept.reserve(items.size());
    std::vector<bool> files(items.size());
    for (std::size_t index = 0; index < items.size(); ++index) {
        files[index] = cleaner.seenEntry(items[index]).kind != EntryKind::Folder;
    }
    // The files that open at once are read ahead together; the others get
    // their open box here, in turn.
    const std::vector<std::optional<EncryptedFileKind>> probed = ProbeEncryptedFiles(items, files);
    for (std::size_t index = 0; index < items.size(); ++index) {
        std::string& item = items[index];
        if (!files[index]) {
            kept.push_back(std::move(item));
            continue;
        }
        const EncryptedFileKind kind =
            probed[index] ? *probed[index] : DetectEncryptedFile(context, item);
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

// The XDG user folders (Desktop, Documents, ...): as user-dirs.dirs in the
// configuration folder names them, else by the names that file is written
// with by default. Only lines of the form XDG_NAME_DIR="$HOME/..." or
// XDG_NAME_DIR="/..." are taken, as xdg-user-dirs writes them.
std::vector<std::string> xdgUserFolders(const std::string& home, const std::string& config)
{
    std::vector<std::string> folders;
    std::ifstream file(joinDiskPath(config, "user-dirs.dirs"));
    if (!file) {
        for (const char* name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public",
                                 "Templates", "Videos"}) {
            folders.push_back(joinDiskPath(home, name));
        }
        return folders;
    }
    std::string line;
    while (std::getline(file, line)) {
        const auto equals = line.find('=');
        if (!line.starts_with("XDG_") || equals == std::string::npos ||
            !line.substr(0, equals).ends_with("_DIR")) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            continue;
        }
        value = value.substr(1, value.size() - 2);
        constexpr std::string_view kHomeVariable = "$HOME";
        if (value.starts_with(kHomeVariable) &&
            (value.size() == kHomeVariable.size() || value[kHomeVariable.size()] == '/')) {
            value = home + value.substr(kHomeVariable.size());
        }
        if (!value.empty() && value.front() == '/') {
            folders.push_back(std::move(value));
        }
    }
    return folders;
}

// Where the first name below `base` begins in `candidate`, or nothing when the
// candidate does not lie below the base (or is the base itself).
std::optional<std::size_t> firstNameBelow(std::string_view candidate, std::string_view base)
{
    const auto baseEnd =
        detail::matchFoldedPrefix(candidate, base, detail::SeparatorMatch::AnySeparator);
    if (!baseEnd || *baseEnd == candidate.size()) {
        return std::nullopt;
    }
    if (!base.empty() && isSeparator(base.back())) {
        return *baseEnd; // "/" itself
    }
    if (!isSeparator(candidate[*baseEnd]) || *baseEnd + 1 == candidate.size()) {
        return std::nullopt;
    }
    return *baseEnd + 1;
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
    if (!home.empty()) {
        list.add(home, 0);
        list.addHiddenEntries(home);
        for (std::string& folder : xdgUserFolders(home, config)) {
            list.add(std::move(folder), 0);
        }
    }
    list.add("/home", 1);
    if (!config.empty()) {
        list.add(config, -1);
    }
    if (!cache.empty()) {
        list.add(cache, -1);
    }
    list.add("/etc/xdg/autostart", -1);
    list.add("/etc/xdg/menus", -1);
    list.add("/opt", 0);
    list.add("/usr/local", 0);

    // The same places as they lie on disk, where links lead elsewhere.
    const std::vector<ProtectedItem> given = list.items();
    for (const ProtectedItem& item : given) {
        const auto resolved = resolvedPath(item.path);
        if (resolved && *resolved != item.path) {
            list.m_items.push_back({*resolved, item.depth, item.hiddenEntries});
        }
    }
    return list;
}

void CProtectedItemList::add(std::string path, int depth)
{
    path = normalisedPath(path);
    m_items.push_back({std::move(path), depth, false});
}

void CProtectedItemList::addHiddenEntries(std::string path)
{
    path = normalisedPath(path);
    m_items.push_back({std::move(path), 0, true});
}

CProtectedItemList CProtectedItemList::forPathsIn(std::string_view folder) const
{
    const std::string base = normalisedPath(folder);
    if (base == ".") {
        return *this; // the entries of "." have no prefix in common with it
    }
    CProtectedItemList relevant;
    for (const ProtectedItem& item : m_items) {
        if (pathDepth(base, item.path) != -1 || pathDepth(item.path, base) != -1) {
            relevant.m_items.push_back(item);
        }
    }
    return relevant;
}

bool CProtectedItemList::isProtected(std::string_view given) const
{
    const std::string path = normalisedPath(given);
    for (const ProtectedItem& item : m_items) {
        if (item.hiddenEntries) {
            const auto name = firstNameBelow(path, item.path);
            if (name && path[*name] == '.') {
                return true;
            }
            continue;
        }
        const int depth = pathDepth(path, item.path);
        if (depth != -1 && (item.depth == -1 || depth <= item.depth)) {
            return true;
        }
    }
    return false;
}

std::string normalisedPath(std::string_view path)
{
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            if (!components.empty() && components.back() != "..") {
                components.pop_back();
            } else if (!absolute) {
                components.push_back(component);
            }
            continue;
        }
        components.push_back(component);
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += components[i];
    }
    if (result.empty() && !path.empty()) {
        result = ".";
    }
    return result;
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
    // Encrypting and decrypting remove what a killed run left in a folder.
    CSelectionCleaner cleaner(protectedItems, includeFolders, stateCheck != StateCheck::None,
                              removed);
    items = cleaner.clean(items);

    if (stateCheck != StateCheck::None &&
        !checkStates(context, stateCheck, items, removed, cleaner)) {
        return result;
    }

    // Each unlisted folder with the system's reason, so that the user can
    // tell a missing permission from a path that is too long.
    std::vector<std::string> unlisted;
    for (std::size_t i = 0; i < removed.unlisted.size(); ++i) {
        unlisted.push_back(removed.unlisted[i] + " (" + removed.unlistedReasons[i] + ")");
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
        Report{&unlisted, "zelt.unreachableItems.text",
               "The contents of the following folders could not be read. What they hold will "
               "be ignored:"},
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
