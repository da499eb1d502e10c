#include "operations/SafeOutput.h"

#include "operations/Paths.h"
#include "operations/ProcessRandom.h"
#include "operations/detail/OperationSupport.h"
#include "operations/detail/TempNames.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zelt {

CSafeOutput::~CSafeOutput()
{
    discard();
}

bool CSafeOutput::create(const std::string& finalPath, std::error_code& error)
{
    discard();
    m_finalPath = finalPath;
    m_committed = false;
    error.clear();
    // The lock is taken as the file is opened: the clean-up of another run
    // passes over a name it cannot lock.
    m_temporaryPath = detail::makeTempPath(
        containingFolderOf(finalPath), kTemporaryOutputPrefix, drawProcessRandom(),
        detail::TempNameRetry::OnlyWhenExists, [&](const std::string& path) {
            std::error_code attempt;
            m_file = CFile::open(path, FileAccess::ReadWrite, kShareNone, FileCreation::CreateNew,
                                 attempt, 0600);
            if (attempt) {
                error = attempt;
            }
            return attempt;
        });
    if (m_temporaryPath.empty()) {
        if (!error) {
            error = std::make_error_code(std::errc::file_exists);
        }
        return false;
    }
    error.clear();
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
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    if (!m_file.sync(error)) {
        return false;
    }
    // rename() replaces a symbolic link at the final name itself and never
    // writes through it.
    const int renamed = replace ? ::rename(m_temporaryPath.c_str(), m_finalPath.c_str())
                                : ::renameat2(AT_FDCWD, m_temporaryPath.c_str(), AT_FDCWD,
                                              m_finalPath.c_str(), RENAME_NOREPLACE);
    if (renamed != 0) {
        error = std::error_code(errno, std::generic_category());
        return false;
    }
    m_committed = true;
    std::error_code ignored;
    m_file.close(ignored);
    if (!detail::syncToDevice({}, {containingFolderOf(m_finalPath)})) {
        error = std::make_error_code(std::errc::io_error);
        return false;
    }
    return true;
}

void CSafeOutput::discard()
{
    if (m_temporaryPath.empty() || m_committed) {
        return;
    }
    // The name goes while the lock is still held, so that no clean-up can
    // take a name another run has just created in its place.
    ::unlink(m_temporaryPath.c_str());
    std::error_code ignored;
    m_file.close(ignored);
    m_temporaryPath.clear();
}

std::size_t cleanUpLeftoverOutputs(const std::string& folder)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) {
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (!name.starts_with(kTemporaryOutputPrefix)) {
            continue;
        }
        const std::string path = joinDiskPath(folder, std::string(name));
        struct stat named
        {};
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
            continue;
        }
        std::error_code error;
        CFile held =
            CFile::open(path, FileAccess::Read, kShareNone, FileCreation::OpenExisting, error);
        struct stat opened
        {};
        if (!held.isOpen() || ::fstat(held.descriptor(), &opened) != 0 ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
            continue; // a live output, or the name changed meanwhile
        }
        if (::unlink(path.c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}

} // namespace zelt
