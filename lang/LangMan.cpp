// The language manager behind the qelLangMan_ C interface. No exception may
// cross that interface, so every entry point catches everything and answers
// with its documented empty result.

#include "lang/detail/Ascii.h"
#include "lang/detail/LangFile.h"
#include "lang/qel_lang.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using zelt::detail::LangFile;

namespace {

constexpr std::string_view kLangFileExtension = ".qellang";
// Static storage: this pointer stays valid even after the manager it was asked from is destroyed.
constexpr const char* kEmpty = "";

// The sizes are compared first because std::equal reads as many characters from b as a has, and
// would run past a shorter b. Bytes outside A-Z must match exactly.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return zelt::detail::toAsciiLower(x) == zelt::detail::toAsciiLower(y);
           });
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed opendir never leads to
// closedir.
struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Owns one descriptor. A negative value from a failed open is kept as it is and skipped on
// destruction; copying is deleted because two owners would close the same number twice.
class CFd
{
public:
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd()
    {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Returns bare names, including "." and ".." and subfolders, in whatever order the system lists
// them, so callers sort and filter. A folder that cannot be opened gives an empty list, not an
// error.
std::vector<std::string> listFolder(const std::string& folder)
{
    std::vector<std::string> names;
    DirHandle dir(opendir(folder.c_str()));
    if (!dir) {
        return names;
    }
    while (const dirent* entry = readdir(dir.get())) {
        // The name is copied because the next readdir call may overwrite the entry.
        names.emplace_back(entry->d_name);
    }
    return names;
}

// stat follows symbolic links, so a link to a regular file counts as one.
bool isRegularFile(const std::string& path)
{
    struct stat info
    {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Reads a whole regular file of at most kMaxLangFileSize bytes. O_NONBLOCK
// keeps a FIFO planted under a language file's name from blocking start-up;
// fstat then refuses it.
bool readSmallFile(const std::string& path, std::string& contents)
{
    const CFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info
    {};
    // The order matters: fstat runs only on an open descriptor, and a negative size is refused
    // before the cast would turn it into a huge one. The limit is checked before any memory is
    // reserved for the contents.
    if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0 ||
        static_cast<std::size_t>(info.st_size) > zelt::detail::kMaxLangFileSize) {
        return false;
    }
    contents.assign(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // read may deliver less than asked for, so it is repeated until the size seen by fstat is
    // reached. An empty file skips the loop and succeeds; the parser then refuses it for lacking
    // its "end" line.
    while (done < contents.size()) {
        const ssize_t got = read(fd.get(), contents.data() + done, contents.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero here means that the file shrank after fstat. Accepting it would leave the NUL
        // filler from assign at the end of the contents.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

struct qelLangMan
{
    std::vector<LangFile> languages; // sorted by id, never changed after creation
    // Index into languages, or -1 while none is selected. It is atomic because one thread may
    // select a language while others look up texts.
    std::atomic<std::int32_t> current{-1};

    // Paths handed out by qelLangMan_findLocalFile; a set keeps every pointer
    // stable for the manager's lifetime even when threads ask at once.
    std::mutex pathsMutex;
    std::set<std::string> paths;

    // The single range check for indexes from callers: -1 and anything past the end give null.
    const LangFile* language(std::int32_t index) const
    {
        if (index < 0 || static_cast<std::size_t>(index) >= languages.size()) {
            return nullptr;
        }
        return &languages[static_cast<std::size_t>(index)];
    }
};

namespace {

// A file that cannot be read, parsed or matched is passed over without a report, so one bad file
// does not hide the others. A file that names no product is accepted for any product.
void loadLanguages(qelLangMan& manager, const std::string& folder, std::string_view prefix,
                   std::string_view product)
{
    std::vector<std::string> names = listFolder(folder);
    // Sorting the names first makes the choice among duplicate ids (which can
    // only differ in letter case) independent of directory order.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Requiring more than prefix plus extension leaves at least one character for the id and
        // keeps the subtractions below from wrapping. With prefix "app_", "app_de.qellang" has 14
        // characters: 14 - 4 - 8 leaves the two of "de".
        if (name.size() <= prefix.size() + kLangFileExtension.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - kLangFileExtension.size(), kLangFileExtension.size(),
                         kLangFileExtension) != 0) {
            continue;
        }
        const std::string_view nameId = std::string_view(name).substr(
            prefix.size(), name.size() - prefix.size() - kLangFileExtension.size());
        std::string contents;
        if (!readSmallFile(std::string(folder).append("/").append(name), contents)) {
            continue;
        }
        zelt::detail::LangFileResult parsed = zelt::detail::parseLangFile(contents);
        // The name must carry the header's id: other parts find a language's
        // own file by its id alone (qelLangMan_findLocalFile).
        if (!parsed.ok || !equalsIgnoringAsciiCase(nameId, parsed.file.id) ||
            (!parsed.file.product.empty() && parsed.file.product != product)) {
            continue;
        }
        // Plain equality is enough, since the parser has already lower-cased both ids. The first
        // name in sorted order wins: "app_DE.qellang" comes before "app_de.qellang".
        const bool duplicate =
            std::any_of(manager.languages.begin(), manager.languages.end(),
                        [&](const LangFile& known) { return known.id == parsed.file.id; });
        if (!duplicate) {
            manager.languages.push_back(std::move(parsed.file));
        }
    }
    // Name order is not id order: "app_FR.qellang" sorts before "app_de.qellang" because capitals
    // come first, yet "de" must get the lower index.
    std::stable_sort(manager.languages.begin(), manager.languages.end(),
                     [](const LangFile& a, const LangFile& b) { return a.id < b.id; });
}

// Without a slash, prefix, id and extension join into a single path component, so the result
// cannot name something outside the folder.
bool isPlainNamePart(std::string_view part)
{
    return part.find('/') == std::string_view::npos;
}

// The field function must return a reference into the LangFile. A copy would die at the end of the
// return statement and leave the caller a dangling pointer.
template <typename Function>
const char* headerText(const qelLangMan* manager, std::int32_t index, Function field) noexcept
{
    if (manager == nullptr) {
        return kEmpty;
    }
    const LangFile* language = manager->language(index);
    return language != nullptr ? field(*language).c_str() : kEmpty;
}

} // namespace

extern "C" {

// A missing folder or one without usable files still gives a manager, with no languages. Null is
// returned only for a null argument or an exception.
qelLangMan* qelLangMan_create(const char* folder, const char* prefix, const char* product)
{
    if (folder == nullptr || prefix == nullptr || product == nullptr) {
        return nullptr;
    }
    try {
        // Until release, the unique_ptr frees the manager if loading throws.
        auto manager = std::make_unique<qelLangMan>();
        loadLanguages(*manager, folder, prefix, product);
        return manager.release();
    } catch (...) {
        return nullptr;
    }
}

// Ends the life of every header text, local string and path this manager handed out. Null is
// accepted.
void qelLangMan_destroy(qelLangMan* manager)
{
    delete manager; // the handle was made by release() in qelLangMan_create
}

std::int32_t qelLangMan_getLangCount(const qelLangMan* manager)
{
    return manager == nullptr ? 0 : static_cast<std::int32_t>(manager->languages.size());
}

// Letter case is ignored, so "DE" finds "de". An empty id gives -1, because the parser accepts no
// language without an id.
std::int32_t qelLangMan_findLangWithMatchingID(const qelLangMan* manager, const char* id)
{
    if (manager == nullptr || id == nullptr) {
        return -1;
    }
    const auto& languages = manager->languages;
    const auto found =
        std::find_if(languages.begin(), languages.end(), [id](const LangFile& language) {
            return equalsIgnoringAsciiCase(language.id, id);
        });
    return found == languages.end() ? -1 : static_cast<std::int32_t>(found - languages.begin());
}

// An index out of range leaves the earlier selection in place: with three languages, 3 and -2
// change nothing. -1 needs its own test because language() answers null for it, and it clears the
// selection.
void qelLangMan_setCurrentLang(qelLangMan* manager, std::int32_t index)
{
    if (manager != nullptr && (index == -1 || manager->language(index) != nullptr)) {
        manager->current.store(index);
    }
}

std::int32_t qelLangMan_getCurrentLang(const qelLangMan* manager)
{
    return manager == nullptr ? -1 : manager->current.load();
}

const char* qelLangMan_getLangID(const qelLangMan* manager, std::int32_t index)
{
    // The lambda spells out its return type because a deduced one would be a std::string copy.
    return headerText(manager, index, [](const LangFile& l) -> const std::string& { return l.id; });
}

const char* qelLangMan_getEnglishLangName(const qelLangMan* manager, std::int32_t index)
{
    return headerText(manager, index,
                      [](const LangFile& l) -> const std::string& { return l.englishName; });
}

const char* qelLangMan_getNativeLangName(const qelLangMan* manager, std::int32_t index)
{
    return headerText(manager, index,
                      [](const LangFile& l) -> const std::string& { return l.nativeName; });
}

// The sub-names and the comment are optional in a file, so an empty result can mean an absent
// field as well as a bad index.
const char* qelLangMan_getEnglishSubLangName(const qelLangMan* manager, std::int32_t index)
{
    return headerText(manager, index,
                      [](const LangFile& l) -> const std::string& { return l.englishSubName; });
}

const char* qelLangMan_getNativeSubLangName(const qelLangMan* manager, std::int32_t index)
{
    return headerText(manager, index,
                      [](const LangFile& l) -> const std::string& { return l.nativeSubName; });
}

const char* qelLangMan_getLangComment(const qelLangMan* manager, std::int32_t index)
{
    return headerText(manager, index,
                      [](const LangFile& l) -> const std::string& { return l.comment; });
}

// The fallback is the caller's own pointer, so its lifetime is the caller's concern; a found text
// lives as long as the manager. A key whose text is empty yields that empty text, not the default.
const char* qelLangMan_getLocalString(const qelLangMan* manager, const char* key,
                                      const char* defaultText)
{
    const char* fallback = defaultText != nullptr ? defaultText : kEmpty;
    if (manager == nullptr || key == nullptr) {
        return fallback;
    }
    try {
        // The selection is read once, so a change made meanwhile by another thread cannot mix two
        // languages in one lookup.
        const LangFile* language = manager->language(manager->current.load());
        if (language == nullptr) {
            return fallback;
        }
        const auto found = language->texts.find(key);
        return found == language->texts.end() ? fallback : found->second.c_str();
    } catch (...) {
        return fallback;
    }
}

// Tries the exact name first and lists the folder only if that fails, to find a name differing in
// ASCII letter case. The result is null if neither exists as a regular file.
const char* qelLangMan_findLocalFile(qelLangMan* manager, const char* folder, const char* prefix,
                                     const char* extension, const char* id)
{
    if (manager == nullptr || folder == nullptr || prefix == nullptr || extension == nullptr ||
        id == nullptr || *id == '\0' || !isPlainNamePart(prefix) || !isPlainNamePart(id) ||
        !isPlainNamePart(extension)) {
        return nullptr;
    }
    try {
        const std::string wanted = std::string(prefix) + id + extension;
        std::string path = std::string(folder) + "/" + wanted;
        if (!isRegularFile(path)) {
            std::vector<std::string> names = listFolder(folder);
            // Makes the choice among several case variants independent of directory order.
            std::sort(names.begin(), names.end());
            const auto found =
                std::find_if(names.begin(), names.end(), [&](const std::string& name) {
                    // Comparing the name first spares a stat call for every unrelated entry; a
                    // folder with a matching name is passed over.
                    return equalsIgnoringAsciiCase(name, wanted) &&
                           isRegularFile(std::string(folder) + "/" + name);
                });
            if (found == names.end()) {
                return nullptr;
            }
            path = std::string(folder) + "/" + *found;
        }
        // Only the set needs the lock, so threads search the disk without waiting for each other.
        const std::lock_guard lock(manager->pathsMutex);
        // Inserting a known path returns the existing element, so repeated requests get the same
        // pointer and the set grows only with distinct paths.
        return manager->paths.insert(std::move(path)).first->c_str();
    } catch (...) {
        return nullptr;
    }
}

} // extern "C"
