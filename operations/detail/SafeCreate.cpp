/*
 * Writes a file in two steps: createPartialAt makes it under a random name in the target folder,
 * and replaceAt later renames it over the final name, so that name shows the old entry or the new
 * file. Both work on a folder descriptor such as openFolderAt and ensureFolderAt return, so a path
 * is walked one component at a time. The flock taken on a partial file lasts as long as its
 * descriptor is open, and removeLeftoverPartials relies on it to tell a live file from an
 * abandoned one.
 */
#include "operations/detail/SafeCreate.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt::detail {

namespace {

constexpr int kPartialAttempts = 100;

// Reads errno, so it must run before another system call can overwrite it.
std::error_code lastError()
{
    return {errno, std::generic_category()};
}

bool isLinkAt(int parent, const std::string& name)
{
    struct stat info
    {};
    return ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(info.st_mode);
}

std::string partialName(std::mt19937& random)
{
    // Sixteen hex digits, eight from each 32-bit number, and the terminating zero.
    std::array<char, 17> digits{};
    std::snprintf(digits.data(), digits.size(), "%08X%08X", static_cast<unsigned>(random()),
                  static_cast<unsigned>(random()));
    return std::string(kPartialFilePrefix) + digits.data();
}

} // namespace

korarc::CFileDescriptor openFolderAt(int parent, const std::string& name, std::error_code& error)
{
    error.clear();
    korarc::CFileDescriptor fd(
        ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        // Saved first, because isLinkAt makes a system call of its own that may change errno.
        error = lastError();
        // O_NOFOLLOW with O_DIRECTORY reports a link as ENOTDIR on some
        // systems; the caller needs to know it met a link.
        if (isLinkAt(parent, name)) {
            error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        }
    }
    return fd;
}

korarc::CFileDescriptor ensureFolderAt(int parent, const std::string& name, mode_t mode,
                                       bool& created, std::error_code& error)
{
    created = false;
    korarc::CFileDescriptor fd = openFolderAt(parent, name, error);
    // Only a missing name is worth creating; a link, a plain file or a refused access goes back to
    // the caller with its error.
    if (fd.isOpen() || error != std::errc::no_such_file_or_directory) {
        return fd;
    }
    if (::mkdirat(parent, name.c_str(), mode) == 0) {
        // Stays false on EEXIST, when someone else made the folder after the first open; that
        // folder is then used like one found at once.
        created = true;
    } else if (errno != EEXIST) {
        error = lastError();
        return fd;
    }
    // Opened again by name: whatever stands there now is checked the same way.
    return openFolderAt(parent, name, error);
}

korarc::CFileDescriptor createPartialAt(int folder, std::string& name, std::error_code& error)
{
    // One generator for each thread, so concurrent callers need no lock and the seed is drawn once
    // per thread.
    thread_local std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < kPartialAttempts; ++attempt) {
        name = partialName(random);
        // O_EXCL makes a taken name, even a dangling link, fail with EEXIST, which leads to
        // another random name.
        korarc::CFileDescriptor fd(::openat(
            folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.isOpen()) {
            // Nobody else holds a file just created, so this cannot block.
            ::flock(fd.get(), LOCK_EX | LOCK_NB);
            error.clear();
            return fd;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    error = lastError();
    // The last name tried was not created here, so the caller must not be left holding it.
    name.clear();
    return {};
}

bool replaceAt(int folder, const std::string& partial, const std::string& name,
               std::error_code& error)
{
    // Both names lie in one folder, so the rename needs no copy.
    if (::renameat(folder, partial.c_str(), folder, name.c_str()) != 0) {
        error = lastError();
        return false;
    }
    error.clear();
    return true;
}

void removeLeftoverPartials(int folder) noexcept
{
    try {
        // The descriptor may be O_PATH; listing needs one opened for reading.
        const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listed < 0) {
            return;
        }
        DIR* dir = ::fdopendir(listed);
        if (dir == nullptr) {
            ::close(listed);
            return;
        }
        // Names are gathered before anything is deleted, so the listing is not disturbed by its
        // own removals.
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view entryName(entry->d_name);
            if (entryName.starts_with(kPartialFilePrefix)) {
                names.emplace_back(entryName);
            }
        }
        ::closedir(dir);
        for (const std::string& name : names) {
            // O_NONBLOCK keeps a FIFO with this prefix from hanging the open, and O_NOFOLLOW
            // passes over links.
            korarc::CFileDescriptor fd(
                ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat info
            {};
            // A lock still held belongs to a run that is writing it now.
            if (fd.isOpen() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
                ::unlinkat(folder, name.c_str(), 0);
            }
        }
    } catch (...) {
        // Leftovers stay for another run; nothing depends on their removal.
    }
}

mode_t currentUmask() noexcept
{
    try {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("Umask:")) {
                // The value is octal text after a tab: "Umask:\t0022" leaves "\t0022", stoul skips
                // the tab and yields 022.
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            }
        }
    } catch (...) {
    }
    // umask() reports the old mask only by setting a new one, so the mask is put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

} // namespace zelt::detail
