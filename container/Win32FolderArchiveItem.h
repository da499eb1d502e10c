#pragma once

#include "container/ArchiveItem.h"

#include <string>

namespace korarc {

// A folder to be archived (only the folder itself; its contents are items of
// their own). Size 0, times and attributes read as for CWin32FileArchiveItem,
// with the directory bit set. Symbolic links are followed.
//
// Errors (CError): ErrorCode::FileInfo "CWin32FolderArchiveItem: Error accessing folder
// information." when the path's metadata cannot be read or the path is not a
// folder. createStream() is the base's (ErrorCode::NotSupported, not supported).
class CWin32FolderArchiveItem final : public CArchiveItemBase
{
public:
    CWin32FolderArchiveItem(std::string path, std::string storedName);

    const std::string& path() const noexcept { return m_path; }

private:
    std::string m_path;
};

} // namespace korarc
