/*
 * Builds a folder's archive item from a single metadata lookup by path, which supplies its times
 * and attributes.
 */
#include "container/Win32FolderArchiveItem.h"

#include "container/ArchiveItemMetadata.h"
#include "container/Error.h"

#include <sys/stat.h>

namespace korarc {

CWin32FolderArchiveItem::CWin32FolderArchiveItem(std::string path, std::string storedName)
    : CArchiveItemBase(kItemTypeFolder, std::move(storedName)), m_path(std::move(path))
{
    detail::ItemMetadata metadata;
    // The mode is looked at only after a successful lookup; both failures raise the same error.
    if (!detail::readItemMetadata(-1, m_path.c_str(), metadata) || !S_ISDIR(metadata.mode)) {
        throw CError(ErrorCode::FileInfo,
                     "CWin32FolderArchiveItem: Error accessing folder information.");
    }
    setSize(0);
    setTimes(metadata.creationTime, metadata.lastWriteTime, metadata.lastAccessTime);
    detail::addItemAttributes(mutableAttributes(), metadata, m_path, true);
}

} // namespace korarc
