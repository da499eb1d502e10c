#pragma once

#include "container/ArchiveHeader.h"
#include "container/ArchiveItem.h"
#include "container/ArchiveItemCursor.h"
#include "container/ByteBuffer.h"
#include "container/ChunkReader.h"
#include "container/Compressor.h"
#include "container/InputStream.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace korarc {

// Walks the items of an archive stream (see docs/format.md, "Archive layer")
// in stored order and presents the current item's data as a stream:
//
//   CArchiveReader reader(false, decryptingStream);
//   while (reader.nextItem()) {
//       const CArchiveItemInfo& item = reader.currentItem();
//       while (!reader.isEndOfPart()) reader.read(buffer, size);   // the data
//   }
//
// Every byte the reader passes over is CRC-checked, also the data of items
// the caller does not read; once the last item is done the rest of the part
// (the indexes and the trailer) is read through and checked as well, so that
// a damaged archive always ends in an error. Chunks it does not know, between
// the archive chunks or behind the trailer, are stepped over (CRC-checked).
//
// The source is not owned and must outlive the reader; its current part must
// have begun, positioned at the archive header. Not thread-safe.
//
// Errors (CError), besides those of the layers below:
//   ErrorCode::NotSupported "CArchiveReader: compression algorithm not supported." (group
//          method other than "zlib" or "xor");
//   ErrorCode::Corrupt "CArchiveReader: first item part does not begin at offset 0.";
//   ErrorCode::UnexpectedEnd "CArchiveReader: archive trailer missing." when the part ends
//          without its trailer (ARCT), i.e. it was cut short;
//   ErrorCode::WrongState "CArchiveReader: no item open.", "CArchiveReader: end of part not
//          reached yet.", "CArchiveReader: no more parts left." (beginPart);
//   ErrorCode::InvalidArgument "CArchiveReader: max part length is too small." (beginPart with a
//          limit), "CArchiveReader: max part length must be infinite."
//          (remainingFit);
//   ErrorCode::WrongPart "CArchiveReader: wrong archive part." (extra: the index found) and
//   ErrorCode::WrongArchive "ArchiveReader: wrong archive (id does not match)." for a further
//          part of another archive;
//   ErrorCode::Corrupt "CArchiveReader: item data not continued in new part." and
//          "CArchiveReader: item data does not continue where previous part
//          left off." for a further part that does not carry the item on;
//   ErrorCode::NotSupported "CArchiveReader:: Seek is not supported".
class CArchiveReader : public CMultiPartInputStream
{
public:
    // continued: the first part read may begin with the rest of an item from
    // an earlier part (its data offset need not be 0). openNow: open the
    // source's current part at once; otherwise call open() later.
    // firstPartIndex: the part index the reader reports for that part.
    CArchiveReader(bool variant, CMultiPartInputStream& source, bool continued = false,
                   bool openNow = true, std::int32_t firstPartIndex = 0);
    ~CArchiveReader() override;
    CArchiveReader(const CArchiveReader&) = delete;
    CArchiveReader& operator=(const CArchiveReader&) = delete;

    // Opens the source's current part (for a reader constructed without
    // openNow): reads the archive header and finds ARCD. A part without ARCD
    // has no items.
    void open();

    // Moves to the next item and opens its data when it has some; false at
    // the end of the items.
    bool nextItem();
    // The current item (type kItemTypeNone when there is none).
    const CArchiveItemInfo& currentItem() const noexcept;
    // The current item has data (an ARId).
    bool hasData() const noexcept;
    const CArchiveHeader& header() const noexcept { return m_header; }

    // The current item's data. A null buffer skips bytes, still checking them.
    std::int32_t read(void* buffer, std::int32_t n) override;
    // No more data of the current item in this part (true without an item).
    bool isEndOfPart() override;
    // The data stream's length: -1 as written by this product (the item's
    // size is currentItem().size()).
    std::int64_t length() override;
    std::int64_t position() override;
    bool isSeekable() override { return false; }
    void seek(std::int64_t position) override;

    std::int64_t minPartLength() override { return -1; }
    // Moves on to the next part for an item whose data continues there.
    void beginPart(std::int64_t maxPartLength) override;
    std::int32_t partIndex() override { return m_partIndex; }
    std::int64_t maxPartLength() override { return -1; }
    // The data has ended and its last package announced no continuation.
    bool isEndOfStream() override;
    std::int64_t remainingFit(std::int64_t maxPartLength, std::int32_t* count) override;
    // The item's data offset plus the bytes read of it in this part.
    std::int64_t totalPosition() override;
    std::int64_t partLengthFor(std::int64_t /*maxPartLength*/) override { return -1; }

protected:
    // The decompressor for a stored method name, or null when unsupported.
    static std::unique_ptr<CDecompressor> makeDecompressor(std::string_view method);

    bool variant() const noexcept { return m_variant; }
    CMultiPartInputStream& source() noexcept { return m_source; }

private:
    void openPart(bool further);
    void finishPart();
    static void requireTrailer(bool trailerSeen);

    bool m_variant;
    CMultiPartInputStream& m_source;
    bool m_continued;
    std::int32_t m_firstPartIndex;
    std::int32_t m_partIndex = -1;
    bool m_opened = false;
    bool m_atEnd = true;
    bool m_firstItemSeen = false;
    CArchiveHeader m_header;
    std::uint64_t m_archiveId = 0;
    std::int32_t m_storedPartIndex = -1;
    CChunkReader m_chunks;
    std::unique_ptr<CDecompressor> m_decompressor;
    std::unique_ptr<CArchiveItemCursor> m_cursor;
    CArchiveItemBase m_none;
    CByteBuffer m_skipBuffer;
};

} // namespace korarc
