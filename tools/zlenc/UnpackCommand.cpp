// zlenc unpack: writes the items of a container below a folder, with their
// metadata restored by the rules every reader of containers follows.

#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/FileDescriptor.h"
#include "container/FileMetadata.h"
#include "tools/zlenc/detail/ToolSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>

namespace zelt::tools::detail {

namespace {

// Times and permissions of one item, put on the item open at `fd`.
void restoreMetadata(int fd, const std::string& path, const korarc::CArchiveItemInfo& item,
                     const korarc::RestoredMetadata& metadata)
{
    // Both calls work on the descriptor, so they reach the very item that was opened even if the
    // path changes meanwhile.
    if (!korarc::restoreTimes(fd, item.lastAccessTime(), item.lastWriteTime()) ||
        !korarc::restorePermissions(fd, metadata)) {
        failure(systemError("cannot set the attributes of", path));
    }
}

// A file being unpacked, removed again unless it is completed.
class CPartialFile
{
public:
    CPartialFile(std::string path, bool overwrite, mode_t mode) : m_path(std::move(path))
    {
        // O_NOFOLLOW: a symbolic link planted at the target is never written through.
        const int flags =
            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
        m_file.reset(::open(m_path.c_str(), flags, mode));
        // A throw here leaves the object unconstructed, so the destructor does not run and a file
        // that was already there is not unlinked.
        if (!m_file.isOpen()) {
            failure(errno == EEXIST ? m_path + " exists already (use --force to overwrite)"
                                    : systemError("cannot create", m_path));
        }
    }
    // Runs as well when an exception leaves writeFile, so a failed item leaves no file under its
    // name.
    ~CPartialFile()
    {
        if (!m_completed) {
            m_file.reset();
            ::unlink(m_path.c_str());
        }
    }
    CPartialFile(const CPartialFile&) = delete;
    CPartialFile& operator=(const CPartialFile&) = delete;

    void write(const std::uint8_t* data, std::size_t size)
    {
        writeAll(m_file.get(), data, size, m_path);
    }
    int fd() const noexcept { return m_file.get(); }
    void complete()
    {
        // Write errors can surface as late as close, so the file counts as complete only once
        // close succeeds; a failure here still leads to the unlink in the destructor.
        if (!m_file.close()) {
            failure(systemError("cannot write", m_path));
        }
        m_completed = true;
    }

private:
    std::string m_path;
    korarc::CFileDescriptor m_file;
    bool m_completed = false;
};

// Creates the folders between dest and the item, refusing to pass through a
// symbolic link (which could lead out of dest).
void makeParents(const std::filesystem::path& dest, const std::filesystem::path& relative)
{
    std::filesystem::path current = dest;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        // The last component is the item itself and is left to the caller: for a/b/c.txt only
        // dest/a and dest/a/b are made, and for c.txt nothing.
        if (std::next(part) == relative.end()) {
            break;
        }
        current /= *part;
        struct stat info
        {};
        // lstat reports a link itself rather than its target, so even a link to a folder fails the
        // S_ISDIR test.
        if (::lstat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                failure(current.string() + " is in the way (not a folder)");
            }
        } else if (::mkdir(current.c_str(), 0755) != 0) {
            failure(systemError("cannot create", current.string()));
        }
    }
}

// Keeps what finishFolder needs once the reader has moved on; the item is a copy for that reason.
struct FolderToFinish
{
    std::string path;
    korarc::CArchiveItemBase item;
    korarc::RestoredMetadata metadata;
};

FolderToFinish makeFolder(const std::filesystem::path& target, const korarc::CArchiveItemInfo& item)
{
    FolderToFinish folder{target.string(), {}, korarc::restoredMetadataOf(item.attributes(), true)};
    folder.item.assign(item);
    struct stat info
    {};
    // A folder that exists is accepted with or without --force, for instance one makeParents
    // created for an earlier item; finishFolder gives it the recorded metadata later.
    if (::lstat(target.c_str(), &info) != 0) {
        if (::mkdir(target.c_str(),
                    static_cast<mode_t>(korarc::creationMode(folder.metadata, true))) != 0) {
            failure(systemError("cannot create", target.string()));
        }
    } else if (!S_ISDIR(info.st_mode)) {
        failure(target.string() + " exists and is not a folder");
    }
    return folder;
}

// Copies the current item's data to target in blocks of at most kBlockSize bytes, so buffer must
// hold that many. A failure before complete throws past CPartialFile, which removes the file.
void writeFile(korarc::CArchiveReader& reader, const std::filesystem::path& target, bool force,
               std::vector<std::uint8_t>& buffer)
{
    const korarc::CArchiveItemInfo& item = reader.currentItem();
    const korarc::RestoredMetadata metadata = korarc::restoredMetadataOf(item.attributes(), false);
    CPartialFile file(target.string(), force,
                      static_cast<mode_t>(korarc::creationMode(metadata, false)));
    std::int64_t written = 0;
    if (reader.hasData()) {
        for (;;) {
            const std::int32_t got = reader.read(buffer.data(), kBlockSize);
            // Zero and negative results both end the loop; when the record gives a size, the
            // comparison below catches data that stopped early.
            if (got <= 0) {
                break;
            }
            file.write(buffer.data(), static_cast<std::size_t>(got));
            written += got;
        }
    }
    // A negative record size means there is nothing to compare with. Otherwise the total must
    // match exactly: for a record of 100000 bytes, blocks of 65536 and 34464 add up and pass,
    // 65536 alone fails.
    if (item.size() >= 0 && written != item.size()) {
        failure("item " + item.name() + " holds " + std::to_string(written) +
                " bytes, its record says " + std::to_string(item.size()));
    }
    // Placed after the last write, which would change the modification time again, and before
    // complete closes the descriptor.
    restoreMetadata(file.fd(), target.string(), item, metadata);
    file.complete();
}

// Folders last, innermost first: writing their contents changed their times.
void finishFolder(const FolderToFinish& folder)
{
    const korarc::CFileDescriptor fd(
        ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.isOpen()) {
        failure(systemError("cannot set the attributes of", folder.path));
    }
    restoreMetadata(fd.get(), folder.path, folder.item, folder.metadata);
}

} // namespace

int unpackContainer(const Options& options, ToolIo& io)
{
    if (options.positional.size() != 2) {
        usageError("unpack takes FILE and DEST");
    }
    const std::string& path = options.positional[0];
    const std::filesystem::path dest = options.positional[1];
    // Opened before the password is asked for, so a file that is no container fails without a
    // prompt.
    const auto container = openContainer(path, locateContainer(path, options));
    unlockContainer(*container, obtainPassword(options, io, false));

    std::error_code error;
    // Comes after unlocking, so a wrong password leaves no new folder behind. The error code is
    // not looked at; the is_directory test decides, and so an existing folder passes.
    std::filesystem::create_directories(dest, error);
    if (!std::filesystem::is_directory(dest)) {
        failure("cannot create the folder " + dest.string());
    }

    korarc::CArchiveReader reader(false, container->payload());
    std::vector<std::uint8_t> buffer(kBlockSize);
    std::vector<FolderToFinish> folders;
    std::size_t count = 0;
    while (reader.nextItem()) {
        const korarc::CArchiveItemInfo& item = reader.currentItem();
        // Throws (damaged) for a name that could leave dest.
        const std::filesystem::path relative =
            korarc::CArchiveItemName::toRelativePath(item.name());
        const std::filesystem::path target = dest / relative;
        makeParents(dest, relative);
        if (item.type() == korarc::kItemTypeFolder) {
            folders.push_back(makeFolder(target, item));
        } else {
            writeFile(reader, target, options.force, buffer);
        }
        ++count;
    }
    // Where a folder is listed before its contents, a/b is finished before a, so the restored
    // permissions of a cannot yet stand in the way of opening a/b.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        finishFolder(*it);
    }
    io.out << count << " items unpacked into " << dest.string() << '\n';
    return static_cast<int>(ToolExit::Success);
}

} // namespace zelt::tools::detail
