#pragma once

#include "container/AttributeList.h"
#include "container/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <vector>

namespace zelt {

// Files and folders in the terms the system's operations are written in
// (access, sharing and creation modes, attribute bits, find records), mapped
// onto POSIX. Every call reports failure through a std::error_code holding the
// errno value (generic category), so callers can tell "not found"
// (std::errc::no_such_file_or_directory) from other failures. Paths are
// UTF-8 or any other bytes; nothing here requires valid UTF-8. No call throws
// except std::bad_alloc.

// Access wanted on a file.
enum class FileAccess
{
    Read,
    Write,
    ReadWrite,
};

// What others may do with a file while it is open (bits, combinable).
// Linux has no mandatory sharing modes; the modes become advisory locks that
// every opener in this layer honours (see CFile::open).
inline constexpr unsigned kShareNone = 0;
inline constexpr unsigned kShareRead = 1;
inline constexpr unsigned kShareWrite = 2;
inline constexpr unsigned kShareDelete = 4; // always granted on Linux; accepted and ignored

// What to do when the file exists or does not.
enum class FileCreation
{
    CreateNew,        // create; fail with file_exists when it exists
    CreateAlways,     // create, or truncate an existing file
    OpenExisting,     // open; fail when missing
    OpenAlways,       // open, or create when missing
    TruncateExisting, // open and truncate; fail when missing; needs write access
};

// The sharing violation: another opener holds the file in a conflicting mode.
inline constexpr std::errc kSharingViolation = std::errc::device_or_resource_busy;

// An open file; owns its descriptor and closes it on destruction.
class CFile
{
public:
    CFile() = default;
    ~CFile();
    CFile(CFile&& other) noexcept;
    CFile& operator=(CFile&& other) noexcept;
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Opens `path`. The sharing modes map to an advisory lock taken without
    // waiting: none when `share` includes writing; a shared lock for read
    // access that shares reading; an exclusive lock otherwise. A conflicting
    // lock of another opener fails with kSharingViolation, before anything
    // is truncated. New files get `mode` less the umask.
    static CFile open(const std::string& path, FileAccess access, unsigned share,
                      FileCreation creation, std::error_code& error, mode_t mode = 0666);
    // The same, `status` receiving the status of the opened file as it is
    // once the lock is held.
    static CFile open(const std::string& path, FileAccess access, unsigned share,
                      FileCreation creation, std::error_code& error, struct stat& status,
                      mode_t mode = 0666);

    // Takes over a descriptor opened elsewhere (for a file created beneath a
    // folder descriptor); no lock is taken.
    static CFile adopt(korarc::CFileDescriptor fd) { return CFile(fd.release()); }

    bool isOpen() const { return m_fd.isOpen(); }
    int descriptor() const { return m_fd.get(); }

    // Reads up to buffer.size() bytes at the current position; the count read
    // (0 at the end), or 0 with `error` set. Interrupted reads are resumed.
    std::size_t read(std::span<std::uint8_t> buffer, std::error_code& error);
    // Writes all of `data` or sets `error`.
    bool write(std::span<const std::uint8_t> data, std::error_code& error);
    // Moves the position to `offset` from the start; false with `error` set.
    bool seek(std::uint64_t offset, std::error_code& error);
    std::optional<std::uint64_t> size(std::error_code& error) const;
    // Flushes the file's data and metadata to the device (fsync).
    bool sync(std::error_code& error);
    // Closes the file, reporting a failure of the final close; a CFile not
    // closed explicitly closes silently on destruction.
    bool close(std::error_code& error);

private:
    explicit CFile(int fd) : m_fd(fd) {}
    korarc::CFileDescriptor m_fd;
};

// Attribute bits as the container and the operations know them: the
// container's own constants (container/AttributeList.h). A file that has none
// of the other bits reports kAttributeNormal.
using korarc::kAttributeDirectory;
using korarc::kAttributeHidden;
using korarc::kAttributeNormal;
using korarc::kAttributeReadOnly;
inline constexpr std::uint32_t kAttributeSymlink = 0x400; // only in find records, see CFileFinder
inline constexpr std::uint32_t kInvalidAttributes = 0xFFFFFFFF;

// Attributes of `path`, following symbolic links; kInvalidAttributes with
// `error` set when it cannot be examined.
std::uint32_t getFileAttributes(const std::string& path, std::error_code& error);

// Applies the read-only bit: set, every write permission is removed; clear,
// the owner's write permission is added. The other bits cannot be set on
// Linux (hidden follows the name) and are ignored.
bool setFileAttributes(const std::string& path, std::uint32_t attributes, std::error_code& error);

// A point in time as Linux keeps it.
struct FileTime
{
    std::int64_t seconds = 0;      // since 1970-01-01 00:00 UTC
    std::uint32_t nanoseconds = 0; // 0 to 999999999

    bool operator==(const FileTime&) const = default;
};

struct FileTimes
{
    FileTime creation; // birth time where the file system reports it, else last write
    FileTime lastAccess;
    FileTime lastWrite;
};

// The container counts nanoseconds since 1900-01-01 00:00 UTC; these are its
// conversions (korarc::archiveTimeFromUnixTime and unixTimeFromArchiveTime):
// times before 1900 give 0, times past the range korarc::kLatestArchiveTime,
// and a negative count reads as 1900.
std::int64_t toNanosecondsSince1900(const FileTime& time);
FileTime fromNanosecondsSince1900(std::int64_t nanoseconds);

std::optional<FileTimes> getFileTimes(const std::string& path, std::error_code& error);

// Sets last access and last write; a creation time cannot be set on Linux.
bool setFileTimes(const std::string& path, const FileTime& lastAccess, const FileTime& lastWrite,
                  std::error_code& error);

// Removes a file (not a folder: is_a_directory).
bool deleteFile(const std::string& path, std::error_code& error);

// Moves a file or folder to `destination`, which must not exist (fails with
// file_exists). Within one file system this is a rename. A file moved to
// another file system is copied with its permissions and times, flushed, and
// only then removed at its source; a folder cannot be moved across file
// systems (cross_device_link).
bool moveFile(const std::string& source, const std::string& destination, std::error_code& error);

// Creates one folder (its parent must exist; fails with file_exists when
// something of that name exists).
bool createFolder(const std::string& path, std::error_code& error, mode_t mode = 0777);

// Removes an empty folder.
bool removeFolder(const std::string& path, std::error_code& error);

// One entry found by CFileFinder.
struct FindRecord
{
    std::string name; // the entry's name, no folder part
    std::uint32_t attributes = 0;
    std::uint64_t size = 0; // 0 for folders
    FileTimes times;
};

// True when `name` matches `pattern`: "*" stands for any run of characters
// (also none), "?" for exactly one character, everything else for itself,
// letter case included. Characters are UTF-8 sequences; a byte that is not
// part of a valid sequence counts as one character. As on Windows, the
// pattern "*.*" matches every name, also names without a dot.
bool matchesWildcard(std::string_view pattern, std::string_view name);

// Lists the entries of one folder whose names match a wildcard pattern:
// `search` is a folder, "/", and a pattern ("/home/a/*.txt"); without "/" the
// pattern applies to the current folder. The entries "." and ".." are listed
// too when the pattern matches them, as callers expect to skip them.
//
// A symbolic link is reported as itself (kAttributeSymlink, never
// kAttributeDirectory, its own size and times), so that a walk through a
// folder tree never leaves the tree it was given.
class CFileFinder
{
public:
    // Reads the whole folder at once; error set (no_such_file_or_directory
    // when nothing matches, or the failure to read the folder) means no
    // records.
    CFileFinder(const std::string& search, std::error_code& error);

    const std::vector<FindRecord>& records() const { return m_records; }

private:
    std::vector<FindRecord> m_records;
};

} // namespace zelt
