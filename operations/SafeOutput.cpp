#include "operations/SafeOutput.h"

#include "operations/Paths.h"
#include "operations/ProcessRandom.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt {

namespace {

// Names are drawn afresh after a clash; another program filling the folder
// with our names ends the search.
constexpr int kTemporaryNameAttempts = 100;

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

std::string temporaryName()
{
    std::array<char, 17> digits{};
    std::snprintf(digits.data(), digits.size(), "%08X%08X", drawProcessRandom(),
                  drawProcessRandom());
    return std::string(kTemporaryOutputPrefix) + digits.data();
}

// An O_PATH descriptor cannot be flushed or listed; "." opened through it can.
korarc::CFileDescriptor readableFolder(int folder)
{
    return korarc::CFileDescriptor(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace

korarc::CFileDescriptor openFolderAt(int parent, const std::string& name, std::error_code& error)
{
    error.clear();
    korarc::CFileDescriptor fd(
        ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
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
    if (fd.isOpen() || error != std::errc::no_such_file_or_directory) {
        return fd;
    }
    if (::mkdirat(parent, name.c_str(), mode) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        error = lastError();
        return fd;
    }
    // Opened again by name: whatever stands there now is checked the same way.
    return openFolderAt(parent, name, error);
}

korarc::CFileDescriptor createTemporaryAt(int folder, std::string& name, std::error_code& error)
{
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        name = temporaryName();
        korarc::CFileDescriptor fd(::openat(
            folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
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
    name.clear();
    return {};
}

std::size_t removeLeftoverOutputsAt(int folder) noexcept
{
    std::size_t removed = 0;
    try {
        korarc::CFileDescriptor listed = readableFolder(folder);
        if (!listed.isOpen()) {
            return 0;
        }
        DIR* dir = ::fdopendir(listed.get());
        if (dir == nullptr) {
            return 0;
        }
        listed.release();
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view entryName(entry->d_name);
            if (entryName.starts_with(kTemporaryOutputPrefix)) {
                names.emplace_back(entryName);
            }
        }
        ::closedir(dir);
        for (const std::string& name : names) {
            // O_NONBLOCK: a FIFO under our prefix must not hold the run up.
            const korarc::CFileDescriptor fd(
                ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            struct stat held
            {};
            // A lock still held belongs to a run that is writing it now.
            if (!fd.isOpen() || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
                ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
                continue;
            }
            // Its writer may have removed it since it was opened, and another
            // run may have drawn the same name for a new file: only the file
            // locked here may go.
            struct stat named
            {};
            if (::fstat(fd.get(), &held) == 0 && held.st_nlink > 0 &&
                ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino &&
                ::unlinkat(folder, name.c_str(), 0) == 0) {
                ++removed;
            }
        }
    } catch (...) {
        // Leftovers stay for another run; nothing depends on their removal.
    }
    return removed;
}

std::size_t cleanUpLeftoverOutputs(const std::string& folder) noexcept
{
    const korarc::CFileDescriptor fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return fd.isOpen() ? removeLeftoverOutputsAt(fd.get()) : 0;
}

mode_t currentUmask() noexcept
{
    try {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.starts_with("Umask:")) {
                return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
            }
        }
    } catch (...) {
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

CTemporaryAhead::~CTemporaryAhead()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    dropStockLocked(); // the thread is gone: nothing else holds the lock
    for (const Made& made : m_dropped) {
        ::unlinkat(made.folder.get(), made.name.c_str(), 0);
    }
}

void CTemporaryAhead::dropStockLocked()
{
    for (Made& made : m_stock) {
        m_dropped.push_back(std::move(made));
    }
    m_stock.clear();
}

void CTemporaryAhead::prepare(const std::string& key, std::size_t wanted, int folder)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop) {
            return;
        }
        m_wanted = wanted;
        if (key == m_key) {
            return; // take() wakes the thread when the stock runs low
        }
        dropStockLocked();
        m_key = key;
        m_folder.reset(folder >= 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1);
        m_failed = false;
        ++m_generation;
        if (!m_thread.joinable() && !key.empty()) {
            m_thread = std::thread([this] { run(); });
        }
    }
    m_changed.notify_all();
}

std::optional<CTemporaryAhead::Made> CTemporaryAhead::take(const std::string& key)
{
    std::unique_lock lock(m_mutex);
    if (key.empty() || key != m_key) {
        // Made for another folder: deleted, and nothing made until the next
        // prepare().
        const bool dropped = !m_stock.empty();
        dropStockLocked();
        m_key.clear();
        m_folder.reset();
        ++m_generation;
        lock.unlock();
        if (dropped) {
            m_changed.notify_all();
        }
        return std::nullopt;
    }
    if (m_stock.empty() && !m_failed && m_wanted > 0) {
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_stock.empty() || m_failed || m_stop; });
    }
    if (m_stock.empty()) {
        return std::nullopt;
    }
    std::optional<Made> made(std::move(m_stock.front()));
    m_stock.pop_front();
    m_wanted -= std::min<std::size_t>(m_wanted, 1);
    // The thread makes the next files in one go once half are taken.
    const bool low = m_stock.size() <= m_most / 2;
    lock.unlock();
    if (low) {
        m_changed.notify_all();
    }
    return made;
}

void CTemporaryAhead::run()
{
    // The folder of the key being served, opened once per key.
    korarc::CFileDescriptor folder;
    std::uint64_t folderGeneration = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] {
            return m_stop || !m_dropped.empty() ||
                   (!m_key.empty() && !m_failed && m_stock.size() < std::min(m_most, m_wanted));
        });
        if (m_stop) {
            return; // the destructor deletes what is left
        }
        if (!m_dropped.empty()) {
            std::vector<Made> dropped;
            dropped.swap(m_dropped);
            lock.unlock();
            for (const Made& made : dropped) {
                ::unlinkat(made.folder.get(), made.name.c_str(), 0);
            }
            dropped.clear();
            lock.lock();
            continue;
        }
        const std::uint64_t generation = m_generation;
        const std::string key = m_key;
        korarc::CFileDescriptor given;
        if (folderGeneration != generation) {
            given = std::move(m_folder);
        }
        lock.unlock();
        if (folderGeneration != generation) {
            folder = given.isOpen() ? std::move(given)
                                    : korarc::CFileDescriptor(
                                          ::open(key.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            folderGeneration = generation;
        }
        Made made{key, {}, {}, {}};
        if (folder.isOpen()) {
            made.folder.reset(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0));
        }
        // A file is locked only after it is created: a clean-up of leftovers
        // in another run may take it for one of them in between. Its name is
        // then gone, and another is made.
        for (int attempt = 0; attempt < 3 && made.folder.isOpen(); ++attempt) {
            std::error_code error;
            made.file = createTemporaryAt(made.folder.get(), made.name, error);
            struct stat info
            {};
            if (!made.file.isOpen() ||
                (::fstat(made.file.get(), &info) == 0 && info.st_nlink > 0)) {
                break;
            }
            made.file.reset();
        }
        lock.lock();
        if (generation != m_generation) {
            if (made.file.isOpen()) {
                m_dropped.push_back(std::move(made));
            }
        } else if (!made.file.isOpen()) {
            m_failed = true; // the caller makes its own and reports why not
        } else {
            m_stock.push_back(std::move(made));
        }
        m_changed.notify_all();
    }
}

CSafeOutput::~CSafeOutput()
{
    discard();
}

bool CSafeOutput::create(const std::string& finalPath, std::error_code& error)
{
    discard();
    // The folder is the one the user chose, links and all; only what is
    // created inside it is held to the descriptor.
    const std::string folderPath = containingFolderOf(finalPath);
    korarc::CFileDescriptor folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen()) {
        error = lastError();
        m_finalPath = finalPath;
        return false;
    }
    return createAt(std::move(folder), diskFolderOf(finalPath), diskNameOf(finalPath), error);
}

bool CSafeOutput::createAt(korarc::CFileDescriptor folder, const std::string& folderPath,
                           const std::string& name, std::error_code& error)
{
    discard();
    m_placed = false;
    m_finalName = name;
    m_finalPath = joinDiskPath(folderPath, name);
    korarc::CFileDescriptor created = createTemporaryAt(folder.get(), m_temporaryName, error);
    if (!created.isOpen()) {
        return false;
    }
    m_folder = std::move(folder);
    m_temporaryPath = joinDiskPath(folderPath, m_temporaryName);
    m_file = CFile::adopt(std::move(created));
    return true;
}

void CSafeOutput::adopt(korarc::CFileDescriptor folder, const std::string& folderPath,
                        const std::string& name, std::string temporaryName,
                        korarc::CFileDescriptor file)
{
    discard();
    m_placed = false;
    m_finalName = name;
    m_finalPath = joinDiskPath(folderPath, name);
    m_folder = std::move(folder);
    m_temporaryName = std::move(temporaryName);
    m_temporaryPath = joinDiskPath(folderPath, m_temporaryName);
    m_file = CFile::adopt(std::move(file));
}

bool CSafeOutput::putInPlace(std::error_code& error, bool replace)
{
    error.clear();
    if (m_temporaryName.empty() || m_placed) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    const int renamed = replace
                            ? ::renameat(m_folder.get(), m_temporaryName.c_str(), m_folder.get(),
                                         m_finalName.c_str())
                            : ::renameat2(m_folder.get(), m_temporaryName.c_str(), m_folder.get(),
                                          m_finalName.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
        error = lastError();
        return false;
    }
    m_placed = true;
    std::error_code ignored;
    m_file.close(ignored);
    return true;
}

bool CSafeOutput::commit(mode_t mode, std::error_code& error, bool replace)
{
    error.clear();
    if (!m_file.isOpen()) {
        error = std::make_error_code(std::errc::bad_file_descriptor);
        return false;
    }
    if (::fchmod(m_file.descriptor(), mode) != 0) {
        error = lastError();
        return false;
    }
    if (!m_file.sync(error) || !putInPlace(error, replace)) {
        return false;
    }
    const korarc::CFileDescriptor folder = readableFolder(m_folder.get());
    if (!folder.isOpen() || ::fsync(folder.get()) != 0) {
        error = std::make_error_code(std::errc::io_error);
        return false;
    }
    return true;
}

void CSafeOutput::discard()
{
    if (!m_temporaryName.empty() && !m_placed) {
        // The name goes while the lock is still held, so that no clean-up
        // can take a name another run has just created in its place.
        ::unlinkat(m_folder.get(), m_temporaryName.c_str(), 0);
    }
    std::error_code ignored;
    m_file.close(ignored);
    m_folder.reset();
    m_temporaryName.clear();
    m_temporaryPath.clear();
    m_placed = false;
}

} // namespace zelt
