#include "operations/FileHelpers.h"

#include "operations/ProcessRandom.h"
#include "operations/SafeOutput.h"
#include "operations/detail/TempNames.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

bool isSymbolicLink(const std::string& path)
{
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() ==
           std::filesystem::file_type::symlink;
}

// Gives a read-only file or folder its owner write permission back; failures
// are left to the step that needs the permission. A symbolic link is left
// alone: changing it would change its target.
void clearReadOnly(const std::string& path)
{
    if (isSymbolicLink(path)) {
        return;
    }
    std::error_code error;
    const std::uint32_t attributes = getFileAttributes(path, error);
    if (!error && (attributes & kAttributeReadOnly) != 0) {
        setFileAttributes(path, attributes & ~kAttributeReadOnly, error);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Quiet helpers

bool FileExists(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !error && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

bool IsFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::int64_t FileSize(const CFile& file)
{
    std::error_code error;
    const auto size = file.size(error);
    return size ? static_cast<std::int64_t>(*size) : -1;
}

std::int64_t FileSizeOf(const std::string& path)
{
    std::error_code error;
    const CFile file = CFile::open(path, FileAccess::Read, kShareRead | kShareWrite | kShareDelete,
                                   FileCreation::OpenExisting, error);
    return file.isOpen() ? FileSize(file) : -1;
}

std::int64_t FilePosition(const CFile& file)
{
    const off_t position = ::lseek(file.descriptor(), 0, SEEK_CUR);
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

bool DeleteFileQuiet(const std::string& path)
{
    clearReadOnly(path);
    std::error_code error;
    return deleteFile(path, error) || error == std::errc::no_such_file_or_directory;
}

void startWriteback(const CFile& file, std::int64_t offset, std::int64_t length) noexcept
{
    if (file.isOpen() && offset >= 0 && length > 0) {
        // Only a hint: a failure here surfaces in the flush that must follow.
        ::sync_file_range(file.descriptor(), static_cast<off64_t>(offset),
                          static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE);
    }
}

CBackgroundWriteback::CBackgroundWriteback(const CFile& file, std::int64_t start)
    : m_file(file), m_handedOn(start), m_end(start)
{}

CBackgroundWriteback::~CBackgroundWriteback()
{
    stop();
}

void CBackgroundWriteback::stop()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    if (m_thread.joinable()) {
        m_changed.notify_all();
        m_thread.join();
    }
}

void CBackgroundWriteback::written(std::int64_t end)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_stop || end <= m_end) {
            return;
        }
        m_end = end;
        if (m_end - m_handedOn < kWritebackStep) {
            return;
        }
    }
    if (!m_thread.joinable()) {
        m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

void CBackgroundWriteback::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || m_end - m_handedOn >= kWritebackStep; });
        if (m_stop) {
            return;
        }
        const std::int64_t from = m_handedOn;
        const std::int64_t to = m_end;
        m_handedOn = to;
        lock.unlock();
        startWriteback(m_file, from, to - from);
        lock.lock();
    }
}

CBackgroundCloser::~CBackgroundCloser()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void CBackgroundCloser::close(CFile file)
{
    std::unique_lock lock(m_mutex);
    if (m_threads.empty()) {
        for (std::size_t n = 0; n < kThreads; ++n) {
            m_threads.emplace_back([this] { run(); });
        }
    }
    m_space.wait(lock, [&] { return m_files.size() < std::max<std::size_t>(m_mostWaiting, 1); });
    m_files.push_back(std::move(file));
    lock.unlock();
    m_work.notify_one();
}

void CBackgroundCloser::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_stop || !m_files.empty(); });
        if (m_files.empty()) {
            return; // stopped, and nothing left
        }
        CFile file = std::move(m_files.front());
        m_files.pop_front();
        lock.unlock();
        m_space.notify_one();
        file = CFile();
        lock.lock();
    }
}

bool RemoveFolderQuiet(const std::string& path)
{
    clearReadOnly(path);
    std::error_code error;
    return removeFolder(path, error) || error == std::errc::no_such_file_or_directory;
}

namespace {

// Zeros the open `file`, which the name `path` must still hold, flushes the
// zeros and deletes the name. A file with other names (hard links) is refused:
// overwriting it would destroy the data under those names too.
bool zeroOpenedFile(const std::string& path, const CFile& file, CStatusDialog* status)
{
    // The path may have been swapped for a link between the check above and
    // the open: write only when the opened file is still what the name holds.
    struct stat opened
    {};
    struct stat named
    {};
    if (::fstat(file.descriptor(), &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        S_ISLNK(named.st_mode) || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
        opened.st_nlink > 1) {
        return false;
    }
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(opened.st_size, 0));
    static const std::vector<std::uint8_t> zeros(kWipeBlockSize);
    std::uint64_t written = 0;
    std::uint64_t handedOn = 0;
    while (written < size) {
        const auto block =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWipeBlockSize, size - written));
        // At an offset: a descriptor the run read through may not stand at 0.
        const ssize_t put = ::pwrite(file.descriptor(), zeros.data(), block,
                                     static_cast<off_t>(written));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        written += static_cast<std::uint64_t>(put);
        // The device takes the zeros of a large file while more are written,
        // so that the flush after the loop waits only for the last of them;
        // a small file is left to that flush.
        if (written - handedOn >= kWritebackStep || (written == size && handedOn > 0)) {
            startWriteback(file, static_cast<std::int64_t>(handedOn),
                           static_cast<std::int64_t>(written - handedOn));
            handedOn = written;
        }
        if (status != nullptr) {
            status->update(static_cast<double>(written) / static_cast<double>(size));
        }
    }
    return true;
}

bool wipeOpenedFile(const std::string& path, CFile& file, CStatusDialog* status)
{
    if (!zeroOpenedFile(path, file, status)) {
        return false;
    }
    // The zeros must be on the device before the name goes; a deletion that
    // reached the disk before the data would leave the old blocks intact.
    std::error_code error;
    if (!file.sync(error) || !file.close(error)) {
        return false;
    }
    return DeleteFileQuiet(path);
}

// A second descriptor for writing to the file `held` is open on, found under
// `path`; closed when the name holds another file.
CFile openHeldForWriting(const std::string& path, const CFile& held)
{
    struct stat locked
    {};
    if (!held.isOpen() || ::fstat(held.descriptor(), &locked) != 0) {
        return {};
    }
    clearReadOnly(path);
    // The caller's lock already keeps other runs away; a lock of our own on a
    // second descriptor would conflict with it.
    std::error_code error;
    CFile file = CFile::open(path, FileAccess::Write, kShareRead | kShareWrite,
                             FileCreation::OpenExisting, error);
    struct stat opened
    {};
    if (!file.isOpen() || ::fstat(file.descriptor(), &opened) != 0 ||
        opened.st_dev != locked.st_dev || opened.st_ino != locked.st_ino) {
        return {};
    }
    return file;
}

} // namespace

bool WipeFileQuiet(const std::string& path, CStatusDialog* status)
{
    if (isSymbolicLink(path)) {
        // Overwriting through a link would destroy the target's data and then
        // leave the target in place; the link itself holds no file data.
        return DeleteFileQuiet(path);
    }
    clearReadOnly(path);
    std::error_code error;
    CFile file =
        CFile::open(path, FileAccess::Write, kShareRead, FileCreation::OpenExisting, error);
    if (!file.isOpen()) {
        return false;
    }
    return wipeOpenedFile(path, file, status);
}

bool wipeHeldFileQuiet(const std::string& path, const CFile& held, CStatusDialog* status)
{
    CFile file = openHeldForWriting(path, held);
    return file.isOpen() && wipeOpenedFile(path, file, status);
}

bool zeroHeldFileQuiet(const std::string& path, const CFile& held, CStatusDialog* status,
                       bool heldWritable)
{
    if (heldWritable) {
        return held.isOpen() && zeroOpenedFile(path, held, status);
    }
    CFile file = openHeldForWriting(path, held);
    std::error_code error;
    return file.isOpen() && zeroOpenedFile(path, file, status) && file.close(error);
}

bool deleteNameOfQuiet(const std::string& path, dev_t device, ino_t inode)
{
    struct stat named
    {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != device || named.st_ino != inode) {
        return false;
    }
    // Removing a name needs no write permission on the file itself.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool hasOtherNames(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink > 1;
}

bool IsFolderWriteProtected(const std::string& folder)
{
    // The probe is named and locked as an output written aside, so that one
    // a kill or a failed removal leaves behind goes with the next run's
    // clean-up of that folder.
    const korarc::CFileDescriptor held(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!held.isOpen()) {
        return true;
    }
    std::string name;
    std::error_code error;
    const korarc::CFileDescriptor probe = createTemporaryAt(held.get(), name, error);
    if (!probe.isOpen()) {
        return true;
    }
    ::unlinkat(held.get(), name.c_str(), 0);
    return false;
}

std::string MakeTempFolder(const std::string& parent)
{
    return detail::makeTempPath(parent, "qeltemp_", drawProcessRandom(),
                                detail::TempNameRetry::OnAnyFailure, [](const std::string& path) {
                                    std::error_code error;
                                    createFolder(path, error, 0700);
                                    return error;
                                });
}

std::string MakeTempFile(const std::string& folder)
{
    return detail::makeTempPath(folder, "qel_", drawProcessRandom(),
                                detail::TempNameRetry::OnlyWhenExists, [](const std::string& path) {
                                    std::error_code error;
                                    CFile file = CFile::open(path, FileAccess::Write, kShareNone,
                                                             FileCreation::CreateNew, error, 0600);
                                    if (file.isOpen()) {
                                        file.close(error);
                                    }
                                    return error;
                                });
}

} // namespace zelt
