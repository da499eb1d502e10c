#include "container/Win32FileArchiveItem.h"

#include "container/ArchiveItemMetadata.h"
#include "container/Error.h"
#include "container/Win32FileStream.h"
#include "container/detail/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace korarc {

CWin32FileArchiveItem::CWin32FileArchiveItem(std::string path, std::string storedName)
    : CArchiveItemBase(kItemTypeFile, std::move(storedName)), m_path(std::move(path))
{
    // Opening for reading now reports an unreadable file when the item is
    // made, not halfway through writing the archive. O_NONBLOCK keeps a FIFO
    // from blocking the open; it is refused below.
    int fd = -1;
    do {
        fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    const detail::CFileDescriptor file(fd);
    if (!file.isOpen()) {
        throw CError(ErrorCode::OpenFailed, "CWin32FileArchiveItem: Error opening file.");
    }
    readMetadata(file.get());
}

CWin32FileArchiveItem::CWin32FileArchiveItem(std::string path, std::string storedName,
                                             int descriptor)
    : CArchiveItemBase(kItemTypeFile, std::move(storedName)), m_path(std::move(path)),
      m_borrowed(descriptor)
{
    if (descriptor < 0) {
        throw CError(ErrorCode::OpenFailed, "CWin32FileArchiveItem: Error opening file.");
    }
    readMetadata(descriptor);
}

void CWin32FileArchiveItem::readMetadata(int descriptor)
{
    detail::ItemMetadata metadata;
    if (!detail::readItemMetadata(descriptor, nullptr, metadata)) {
        throw CError(ErrorCode::FileInfo,
                     "CWin32FileArchiveItem: Error obtaining file information.");
    }
    if (!S_ISREG(metadata.mode)) {
        throw CError(ErrorCode::OpenFailed, "CWin32FileArchiveItem: Error opening file.");
    }
    setSize(metadata.size);
    setTimes(metadata.creationTime, metadata.lastWriteTime, metadata.lastAccessTime);
    detail::addItemAttributes(mutableAttributes(), metadata, m_path, false);
}

SourceStreamPtr CWin32FileArchiveItem::createStream()
{
    auto stream = std::make_unique<CWin32FileStream>();
    if (m_borrowed >= 0) {
        // A regular file, as its metadata told when the item was made.
        stream->openBorrowed(m_borrowed, size());
    } else {
        stream->open(m_path, CWin32FileStream::kNormalFileAttribute);
    }
    return SourceStreamPtr(stream.release());
}

} // namespace korarc
