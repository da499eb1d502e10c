#pragma once

#include "container/ArchiveItem.h"

#include <string>

namespace korarc {

// A regular file to be archived. The constructor reads the file's metadata
// once: size, times (creation = birth time where the file system reports one,
// else the last-write time), "StndWind" bits (read-only when the owner may not
// write, hidden for a name beginning with ".", else normal; no security
// descriptor) and "PosixMod" (permission bits, uid, gid). Symbolic links are
// followed.
//
// storedName is the name the archive records, normally
// CArchiveItemName::fromRelativePath() of the path relative to the folder
// being archived.
//
// Errors (CError): ErrorCode::OpenFailed "CWin32FileArchiveItem: Error opening file." when
// the path cannot be opened for reading or is not a regular file; ErrorCode::FileInfo
// "CWin32FileArchiveItem: Error obtaining file information." when its
// metadata cannot be read. createStream() raises CWin32FileStream's errors.
class CWin32FileArchiveItem final : public CArchiveItemBase
{
public:
    CWin32FileArchiveItem(std::string path, std::string storedName);
    // The file `descriptor` is open on, known by `path` (for its attributes):
    // the caller keeps the descriptor open until the item's data is read.
    CWin32FileArchiveItem(std::string path, std::string storedName, int descriptor);

    // A CWin32FileStream over the file, opened now.
    SourceStreamPtr createStream() override;

    const std::string& path() const noexcept { return m_path; }

private:
    void readMetadata(int descriptor);

    std::string m_path;
    int m_borrowed = -1;
};

} // namespace korarc
