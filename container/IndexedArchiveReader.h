#pragma once

#include "container/ArchiveItem.h"
#include "container/ArchiveReader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korarc {

// Learns every item of an archive in advance from its global index (ARGI),
// found by walking backwards from the end of the stream (see docs/format.md,
// "Indexes"). Constructed without opening a part; after loadIndex() the
// caller may seek the source back to the archive header and open() the
// reader to walk the items as a CArchiveReader.
//
// The source must be seekable and know its length. Not thread-safe.
//
// Errors (CError), besides those of the layers below:
//   ErrorCode::NotSupported "CIndexedArchiveReader: compression algorithm not supported."
//          (index method other than "zlib" or "xor");
//   ErrorCode::NotSupported "CIndexedArchiveReader: stream cannot be searched from its end."
//          (not seekable, or length unknown);
//   ErrorCode::Corrupt "CIndexedArchiveReader: global index not found.";
//   ErrorCode::WrongArchive "CIndexedArchiveReader: wrong archive (id does not match)." when
//          a later call reads the index piece of another archive.
class CIndexedArchiveReader final : public CArchiveReader
{
public:
    CIndexedArchiveReader(bool variant, CMultiPartInputStream& source);

    // Reads the archive header at the source's position, then the global
    // index of the source's current part, appending its records to the
    // index. True when the index continues in an earlier part (see
    // previousIndexPart()); false when it is complete. The source is left
    // behind ARGI.
    bool loadIndex();

    std::size_t itemCount() const noexcept { return m_items.size(); }
    // ErrorCode::InvalidArgument "CIndexedArchiveReader: item index out of range." past the end.
    const CArchiveItemInfo& item(std::size_t index) const;
    // The part holding the previous index piece when loadIndex() returned
    // true, else -1.
    std::int32_t previousIndexPart() const noexcept { return m_previousIndexPart; }

private:
    std::vector<CArchiveItemBase> m_items;
    bool m_idSeen = false;
    std::uint64_t m_archiveId = 0;
    std::int32_t m_previousIndexPart = -1;
};

} // namespace korarc
