/*
 * Maps file, folder and search operations onto POSIX calls, turning errno into the caller's
 * std::error_code. An opened CFile has passed through a fixed sequence: open, lock, examine, clear
 * non-blocking mode, and only then truncate. The path functions stand apart from CFile and take no
 * locks. getFileAttributes and CFileFinder derive attribute bits from the same mode and name
 * rules, but the first follows links while the second reports the link itself.
 */
#include "platform/Files.h"

#include "container/ArchiveItem.h"
#include "container/FileDescriptor.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace zelt {
namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::error_code lastError()
{
    return {errno, std::generic_category()};
}

// Returns false so that callers can write "call succeeded || fail(error)"; errno must still be
// that of the failed call.
bool fail(std::error_code& error)
{
    error = lastError();
    return false;
}

bool fail(std::error_code& error, std::errc code)
{
    error = std::make_error_code(code);
    return false;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; "/" alone gives an empty name.
std::string_view baseName(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The entries "." and ".." begin with a dot too but are not hidden.
bool isHiddenName(std::string_view name)
{
    return !name.empty() && name.front() == '.' && name != "." && name != "..";
}

// A link gets neither the directory nor the read-only bit, since its own mode says nothing about
// its target. A folder ".x" with mode 0555 gets directory, read-only and hidden; kAttributeNormal
// appears only when no other bit is set.
std::uint32_t attributesFromMode(mode_t mode, std::string_view name)
{
    std::uint32_t attributes = 0;
    if (S_ISLNK(mode)) {
        attributes |= kAttributeSymlink;
    } else {
        if (S_ISDIR(mode)) {
            attributes |= kAttributeDirectory;
        }
        if ((mode & S_IWUSR) == 0) {
            attributes |= kAttributeReadOnly;
        }
    }
    if (isHiddenName(name)) {
        attributes |= kAttributeHidden;
    }
    return attributes == 0 ? kAttributeNormal : attributes;
}

FileTime fromStatx(const statx_timestamp& stamp)
{
    return {stamp.tv_sec, stamp.tv_nsec};
}

FileTimes timesFromStatx(const struct statx& info)
{
    FileTimes times;
    times.lastAccess = fromStatx(info.stx_atime);
    times.lastWrite = fromStatx(info.stx_mtime);
    // statx clears STATX_BTIME in the mask when the file system has no birth time, and stx_btime
    // then holds nothing usable.
    times.creation =
        (info.stx_mask & STATX_BTIME) != 0 ? fromStatx(info.stx_btime) : times.lastWrite;
    return times;
}

timespec toTimespec(const FileTime& time)
{
    timespec stamp{};
    stamp.tv_sec = static_cast<time_t>(time.seconds);
    stamp.tv_nsec = static_cast<long>(time.nanoseconds);
    return stamp;
}

// Length of the character at `index`: the length of a valid UTF-8 sequence, or
// 1 for a byte that does not start one.
std::size_t characterLength(std::string_view text, std::size_t index)
{
    // Counting an invalid byte as one character ensures that the matcher moves forward on names
    // that are not UTF-8.
    const Utf8Character character = decodeUtf8(text, index);
    return character.valid ? character.length : 1;
}

// A second file system was involved: copy the file with its permissions and
// times, flush it, and remove the source only once the copy is on disk.
bool copyAcrossFileSystems(const std::string& source, const std::string& destination,
                           std::error_code& error)
{
    struct stat info
    {};
    if (lstat(source.c_str(), &info) != 0) {
        return fail(error);
    }
    // Folders, links and special files are not copied; they keep the error the rename met.
    if (!S_ISREG(info.st_mode)) {
        return fail(error, std::errc::cross_device_link);
    }
    std::error_code copyError;
    // With copy_options::none an existing destination is refused, so the cleanup at the end cannot
    // delete a file that was there before.
    if (!std::filesystem::copy_file(source, destination, std::filesystem::copy_options::none,
                                    copyError)) {
        error = copyError ? copyError : std::make_error_code(std::errc::file_exists);
        return false;
    }
    // Taken from the status read before the copy, because reading the source can change its access
    // time.
    const std::array<timespec, 2> times{info.st_atim, info.st_mtim};
    korarc::CFileDescriptor fd(::open(destination.c_str(), O_WRONLY | O_CLOEXEC));
    // The times are set before fsync so that they are flushed along with the data.
    bool ok = fd.isOpen() && futimens(fd.get(), times.data()) == 0 && fsync(fd.get()) == 0;
    if (!ok) {
        error = lastError();
    }
    // A close can report a late write error; it counts only if nothing failed earlier, so the
    // first error is kept.
    if (fd.isOpen() && !fd.close() && ok) {
        ok = fail(error);
    }
    if (ok) {
        const std::string folder = std::filesystem::path(destination).parent_path().string();
        // Flushing the file does not guarantee that its name is on disk; the folder needs an fsync
        // of its own before the source may go.
        const korarc::CFileDescriptor folderFd(
            ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ok = folderFd.isOpen() && fsync(folderFd.get()) == 0;
        if (!ok) {
            error = lastError();
        }
    }
    if (ok && unlink(source.c_str()) != 0) {
        ok = fail(error);
    }
    // Also reached when the source could not be removed: dropping the copy leaves one file, at the
    // source. The error was stored earlier, so this unlink cannot disturb it.
    if (!ok) {
        ::unlink(destination.c_str());
    }
    return ok;
}

struct DirCloser
{
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

CFile::~CFile() = default;
CFile::CFile(CFile&& other) noexcept = default;
CFile& CFile::operator=(CFile&& other) noexcept = default;

CFile CFile::open(const std::string& path, FileAccess access, unsigned share, FileCreation creation,
                  std::error_code& error, mode_t mode)
{
    struct stat status
    {};
    return open(path, access, share, creation, error, status, mode);
}

// On failure the returned CFile is closed and status is all zeros. The early returns destroy the
// local file object, which closes the descriptor and with it releases the lock.
CFile CFile::open(const std::string& path, FileAccess access, unsigned share, FileCreation creation,
                  std::error_code& error, struct stat& status, mode_t mode)
{
    error.clear();
    status = {};
    // Truncation is kept out of the open flags and done by hand at the end, so O_TRUNC is never
    // passed.
    const bool truncate =
        creation == FileCreation::CreateAlways || creation == FileCreation::TruncateExisting;
    // ftruncate needs a descriptor open for writing, so this is refused before a file can be
    // created.
    if (truncate && access == FileAccess::Read) {
        fail(error, std::errc::invalid_argument);
        return {};
    }
    int flags = O_CLOEXEC | O_NONBLOCK;
    flags |= access == FileAccess::Read    ? O_RDONLY
             : access == FileAccess::Write ? O_WRONLY
                                           : O_RDWR;
    switch (creation) {
    case FileCreation::CreateNew:
        // O_EXCL makes the existence check and the creation one step.
        flags |= O_CREAT | O_EXCL;
        break;
    case FileCreation::CreateAlways:
    case FileCreation::OpenAlways:
        flags |= O_CREAT;
        break;
    case FileCreation::OpenExisting:
    case FileCreation::TruncateExisting:
        break;
    }
    // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are
    // accepted below, so it is cleared again before any data is moved.
    CFile file(::open(path.c_str(), flags, mode));
    if (!file.isOpen()) {
        fail(error);
        return {};
    }
    // The lock goes first, so that the status taken next is the one under
    // it (the count of names, for one). A lock on what is refused below
    // goes with the descriptor.
    if ((share & kShareWrite) == 0) {
        // With kShareRead, a reader takes a shared lock and can coexist with other such readers,
        // while a writer takes an exclusive one. A reader with kShareNone is exclusive as well.
        const int lock =
            access == FileAccess::Read && (share & kShareRead) != 0 ? LOCK_SH : LOCK_EX;
        if (flock(file.m_fd.get(), lock | LOCK_NB) != 0) {
            // LOCK_NB turns waiting into EWOULDBLOCK, which means a conflicting lock; other values
            // are real failures and pass through unchanged.
            if (errno == EWOULDBLOCK) {
                fail(error, kSharingViolation);
            } else {
                fail(error);
            }
            return {};
        }
    }
    if (fstat(file.m_fd.get(), &status) != 0) {
        fail(error);
        status = {};
        return {};
    }
    // A folder opened for reading gets this far, as does a FIFO or device, so the type has to be
    // tested on the descriptor.
    if (!S_ISREG(status.st_mode)) {
        fail(error,
             S_ISDIR(status.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
        status = {};
        return {};
    }
    // F_SETFL takes only the status flags; the ones given to open() are all
    // there is to keep, so no F_GETFL is needed.
    if (fcntl(file.m_fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        fail(error);
        status = {};
        return {};
    }
    // Truncating only after the lock is held keeps a conflicting open from
    // destroying the other opener's data.
    if (truncate) {
        if (ftruncate(file.m_fd.get(), 0) != 0) {
            fail(error);
            status = {};
            return {};
        }
        // The status was taken before truncation and would still give the old size.
        status.st_size = 0;
    }
    return file;
}

// Keeps reading until the buffer is full, so a count below the buffer's size means the end of the
// file. After an error the count is 0 even if some bytes had arrived, and the position may have
// moved.
std::size_t CFile::read(std::span<std::uint8_t> buffer, std::error_code& error)
{
    error.clear();
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::read(m_fd.get(), buffer.data() + done, buffer.size() - done);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(error);
            return 0;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The system may accept only part of the data, so the rest is offered again from where it stopped.
// After a failure an unknown part may already be in the file.
bool CFile::write(std::span<const std::uint8_t> data, std::error_code& error)
{
    error.clear();
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::write(m_fd.get(), data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(error);
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool CFile::seek(std::uint64_t offset, std::error_code& error)
{
    error.clear();
    // off_t is signed; a larger offset would turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return fail(error, std::errc::invalid_argument);
    }
    return lseek(m_fd.get(), static_cast<off_t>(offset), SEEK_SET) >= 0 || fail(error);
}

std::optional<std::uint64_t> CFile::size(std::error_code& error) const
{
    error.clear();
    struct stat info
    {};
    if (fstat(m_fd.get(), &info) != 0) {
        fail(error);
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

bool CFile::sync(std::error_code& error)
{
    error.clear();
    return fsync(m_fd.get()) == 0 || fail(error);
}

bool CFile::close(std::error_code& error)
{
    error.clear();
    // The descriptor is gone after close() whatever it reports, so it is
    // never closed a second time.
    return m_fd.close() || fail(error);
}

// The mode comes from the link's target but the hidden bit from the name given, so a link ".a" to
// a visible file counts as hidden. kAttributeSymlink cannot appear, because stat follows links.
std::uint32_t getFileAttributes(const std::string& path, std::error_code& error)
{
    error.clear();
    struct stat info
    {};
    if (stat(path.c_str(), &info) != 0) {
        fail(error);
        return kInvalidAttributes;
    }
    return attributesFromMode(info.st_mode, baseName(path));
}

bool setFileAttributes(const std::string& path, std::uint32_t attributes, std::error_code& error)
{
    error.clear();
    struct stat info
    {};
    if (stat(path.c_str(), &info) != 0) {
        return fail(error);
    }
    // Drops the file type bits and keeps permissions, set-ID and sticky bits, so chmod preserves
    // the latter.
    const mode_t current = info.st_mode & 07777;
    // Setting and clearing is not a round trip: 0666 becomes 0444, and clearing then gives 0644,
    // as only the owner regains write permission.
    const mode_t wanted = (attributes & kAttributeReadOnly) != 0
                              ? current & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                              : current | S_IWUSR;
    // Without a change chmod is skipped, so a caller who does not own the file still succeeds when
    // it is already as wanted.
    return wanted == current || chmod(path.c_str(), wanted) == 0 || fail(error);
}

std::int64_t toNanosecondsSince1900(const FileTime& time)
{
    return korarc::archiveTimeFromUnixTime(time.seconds, time.nanoseconds);
}

FileTime fromNanosecondsSince1900(std::int64_t nanoseconds)
{
    const korarc::UnixTime time = korarc::unixTimeFromArchiveTime(nanoseconds);
    return {time.seconds, time.nanoseconds};
}

std::optional<FileTimes> getFileTimes(const std::string& path, std::error_code& error)
{
    error.clear();
    struct statx info
    {};
    // The flags are 0, so a link is followed and the times are those of its target.
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        fail(error);
        return std::nullopt;
    }
    return timesFromStatx(info);
}

bool setFileTimes(const std::string& path, const FileTime& lastAccess, const FileTime& lastWrite,
                  std::error_code& error)
{
    error.clear();
    // utimensat reads two nanosecond values above this range as "now" and "leave unchanged"; the
    // check keeps such a number from being taken as a command.
    if (lastAccess.nanoseconds >= kNanosecondsPerSecond ||
        lastWrite.nanoseconds >= kNanosecondsPerSecond) {
        return fail(error, std::errc::invalid_argument);
    }
    const std::array<timespec, 2> times{toTimespec(lastAccess), toTimespec(lastWrite)};
    return utimensat(AT_FDCWD, path.c_str(), times.data(), 0) == 0 || fail(error);
}

bool deleteFile(const std::string& path, std::error_code& error)
{
    error.clear();
    return unlink(path.c_str()) == 0 || fail(error);
}

bool moveFile(const std::string& source, const std::string& destination, std::error_code& error)
{
    error.clear();
    // RENAME_NOREPLACE lets the kernel check and rename in one step, so an existing destination is
    // not overwritten.
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL) {
        // File systems without RENAME_NOREPLACE; the check leaves a small
        // window that only another program racing for the name can use.
        struct stat info
        {};
        // lstat, so that a dangling link at the destination also counts as existing.
        if (lstat(destination.c_str(), &info) == 0) {
            return fail(error, std::errc::file_exists);
        }
        if (rename(source.c_str(), destination.c_str()) == 0) {
            return true;
        }
    }
    // Holds the errno of whichever rename ran last, so both ways of renaming lead to the copy.
    if (errno == EXDEV) {
        return copyAcrossFileSystems(source, destination, error);
    }
    return fail(error);
}

bool createFolder(const std::string& path, std::error_code& error, mode_t mode)
{
    error.clear();
    return mkdir(path.c_str(), mode) == 0 || fail(error);
}

bool removeFolder(const std::string& path, std::error_code& error)
{
    error.clear();
    return rmdir(path.c_str()) == 0 || fail(error);
}

// Walks both strings once and remembers only the latest "*". On a mismatch that star takes one
// more character and matching resumes behind it; earlier stars need no second try. For "*ab" and
// "aab", "a" matches, "b" fails against the second "a", the star takes the first "a", and "ab"
// then matches.
bool matchesWildcard(std::string_view pattern, std::string_view name)
{
    if (pattern == "*.*") {
        return true;
    }
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for nothing; starName marks where its run would end.
            starPattern = ++p;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            // Steps over a whole character, so "?" matches a two-byte letter once.
            n += characterLength(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            // Literals are compared byte by byte, which suffices because equal characters have
            // equal bytes.
            ++p;
            ++n;
        } else if (starPattern != std::string_view::npos) {
            // Let the last "*" take one more character and try again from there.
            starName += characterLength(name, starName);
            n = starName;
            p = starPattern;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars, which may stand for nothing, can remain in the pattern.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

CFileFinder::CFileFinder(const std::string& search, std::error_code& error)
{
    error.clear();
    const auto slash = search.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : search.substr(0, slash);
    // A search ending in "/" leaves an empty pattern, which matches no entry and ends in
    // no_such_file_or_directory.
    const std::string_view pattern = slash == std::string::npos
                                         ? std::string_view(search)
                                         : std::string_view(search).substr(slash + 1);

    const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) {
        fail(error);
        return;
    }
    // Borrowed from the DIR, which closes it; it must not be closed separately.
    const int dirFd = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (!matchesWildcard(pattern, name)) {
            continue;
        }
        struct statx info
        {};
        // Resolved against the open folder, so the entries examined belong to the folder being
        // listed even if its path is renamed meanwhile.
        if (statx(dirFd, entry->d_name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                  &info) != 0) {
            continue; // removed since the folder was read
        }
        FindRecord record;
        // Copies the name, since the next readdir may overwrite the entry it points into.
        record.name = name;
        record.attributes = attributesFromMode(info.stx_mode, name);
        record.size = S_ISDIR(info.stx_mode) ? 0 : info.stx_size;
        record.times = timesFromStatx(info);
        m_records.push_back(std::move(record));
    }
    // readdir gives no useful order; sorting by bytes makes the result repeatable and puts "B"
    // before "a".
    std::sort(m_records.begin(), m_records.end(),
              [](const FindRecord& a, const FindRecord& b) { return a.name < b.name; });
    if (m_records.empty()) {
        fail(error, std::errc::no_such_file_or_directory);
    }
}

} // namespace zelt
