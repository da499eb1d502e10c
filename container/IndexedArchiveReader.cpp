/*
 * Collects an archive's items from the global index near the end of the stream instead of walking
 * the archive. loadIndex() takes the index method, archive id and geometries from the header,
 * searches backwards for the index chunk and decodes its records into m_items. Each call adds one
 * piece, and previousIndexPart() tells the caller where the next one lies.
 */
#include "container/IndexedArchiveReader.h"

#include "container/ArchiveHeader.h"
#include "container/ArchiveItemCursor.h"
#include "container/ChunkReader.h"
#include "container/Error.h"

#include <algorithm>

namespace korarc {

namespace {

// ARGI's contents: piece number and count (i32 each) before and after the
// index stream.
constexpr std::int64_t kIndexFields = 16;

} // namespace

CIndexedArchiveReader::CIndexedArchiveReader(bool variant, CMultiPartInputStream& source)
    : CArchiveReader(variant, source, false, false, 0)
{}

// The reference points into m_items, so a later loadIndex() that appends records can invalidate
// it.
const CArchiveItemInfo& CIndexedArchiveReader::item(std::size_t index) const
{
    if (index >= m_items.size()) {
        throw CError(ErrorCode::InvalidArgument, "CIndexedArchiveReader: item index out of range.");
    }
    return m_items[index];
}

// See docs/format.md, "Indexes".
bool CIndexedArchiveReader::loadIndex()
{
    CMultiPartInputStream& stream = source();
    CArchiveHeader header(variant());
    header.read(stream);
    const std::unique_ptr<CDecompressor> decompressor = makeDecompressor(header.indexMethod());
    if (!decompressor) {
        throw CError(ErrorCode::NotSupported,
                     "CIndexedArchiveReader: compression algorithm not supported.");
    }
    // The first call records the id and later calls compare with it, before any record of a
    // foreign piece is appended.
    if (m_idSeen && header.archiveId() != m_archiveId) {
        throw CError(ErrorCode::WrongArchive,
                     "CIndexedArchiveReader: wrong archive (id does not match).");
    }
    m_idSeen = true;
    m_archiveId = header.archiveId();

    CChunkReader chunks(stream);
    // Negative means the search is impossible, zero that no chunk was found.
    const int found = chunks.findChunkBackwards(kGlobalIndexId);
    if (found < 0) {
        throw CError(ErrorCode::NotSupported,
                     "CIndexedArchiveReader: stream cannot be searched from its end.");
    }
    if (found == 0 || !chunks.readHeader()) {
        throw CError(ErrorCode::Corrupt, "CIndexedArchiveReader: global index not found.");
    }
    chunks.readI32(); // piece number
    chunks.readI32(); // piece count, not known when the piece was begun
    const std::int64_t length = chunks.contentLength();
    // A content length of 1016 leaves 1000 bytes for the stream. A length below 16 gives 0,
    // because a negative limit would read as unknown.
    const std::int64_t streamLimit =
        length < 0 ? -1 : std::max<std::int64_t>(0, length - kIndexFields);
    {
        CArchiveItemCursor cursor(variant(), chunks, streamLimit, header.groupGeometry(),
                                  header.itemGeometry(), *decompressor, false);
        while (cursor.nextRecord()) {
            CArchiveItemBase record;
            record.assign(cursor);
            m_items.push_back(std::move(record));
        }
    }
    // Piece 0 has no predecessor, so it ends the chain.
    const std::int32_t pieceNumber = chunks.readI32();
    chunks.readI32(); // piece count
    chunks.endChunk();
    m_previousIndexPart = pieceNumber == 0 ? -1 : header.indexStartPart();
    return pieceNumber != 0;
}

} // namespace korarc
