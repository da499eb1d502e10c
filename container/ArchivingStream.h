#pragma once

#include "container/ArchiveHeader.h"
#include "container/ArchiveItemList.h"
#include "container/ArchiveItemRecord.h"
#include "container/Compressor.h"
#include "container/InputStream.h"
#include "container/PackageWriter.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace korarc {

// The archive writer: produces the archive byte stream of a list of items on
// demand, as the consumer (the encrypting stream) reads it (see
// docs/format.md, "Archive layer"):
//
//   ARCH | ARCD (item record groups) | ARCI (part index) | ARGI (global index) | ARCT
//
// Each group holds the records (ARIT) and data (ARId) of consecutive items,
// compressed with the group compressor and packaged. A group ends only between
// items, once groupInputLimit or more uncompressed bytes went into it, so that
// a reader never has to decompress far to reach an item.
//
// The whole archive is one part. A part limit given to beginPart() is a
// ceiling the part must fit in: items are never split across parts.
//
// Memory is fixed apart from the item record buffer (grown by doubling for
// long names and attribute lists) and 16 bytes per item for the index: item
// data passes through one package buffer per packaging level.
//
// Neither the items, the list nor the compressors are owned; all must outlive
// the stream, and the items' reported values must not change while it runs.
// Not thread-safe.
//
// Errors (CError):
//   ErrorCode::WrongState "CArchivingStream: part not begun." (read before beginPart),
//          "CArchivingStream: end of part not yet reached." (beginPart);
//   ErrorCode::InvalidArgument "CArchivingStream: max part length is too small." (beginPart below
//          minPartLength(), or a part that outgrows its limit),
//          "CArchivingStream: max part size is too small." (remainingFit);
//   ErrorCode::EndOfStream "CArchivingStream: end of stream." (beginPart after the last part);
//   ErrorCode::NotSupported "CArchivingStream:: Seek is not supported";
//   ErrorCode::UnexpectedEnd / ErrorCode::Corrupt "CArchivingStream: item size changed while
//   reading." when an
//          item's data turns out shorter (4) or longer (5) than its size(),
//          so that no archive ever declares a wrong size;
//   and the errors of the items, their streams and the compressors.
class CArchivingStream final : public CMultiPartInputStream
{
public:
    static constexpr std::uint64_t kGroupInputLimit = 8388608;
    static constexpr std::int64_t kPackageSize = 65536;
    static constexpr std::uint64_t kFlushInterval = 524288;

    // variant: appends an attribute list (empty) to ARCH and ARCT; this
    // product never sets it. flushInterval: uncompressed bytes between sync
    // flushes of the group compressor, 0 for none. Package sizes as for
    // CPackageWriter (ErrorCode::InvalidArgument otherwise). The archive id is drawn here.
    CArchivingStream(bool variant, const CArchiveItemList& items, CCompressor& groupCompressor,
                     CCompressor& indexCompressor, std::uint64_t groupInputLimit = kGroupInputLimit,
                     std::int64_t groupPackageSize = kPackageSize,
                     std::int64_t itemPackageSize = kPackageSize,
                     std::uint64_t flushInterval = kFlushInterval);
    CArchivingStream(const CArchivingStream&) = delete;
    CArchivingStream& operator=(const CArchivingStream&) = delete;
    ~CArchivingStream() override;

    // Fills the whole request unless the part ends first (the encrypting
    // stream pads a short read). A null buffer drops the bytes.
    std::int32_t read(void* buffer, std::int32_t n) override;
    bool isEndOfPart() override;
    // The exact length of the current part when both compressors are
    // restartable with an exact compressed size ("xor") and every item's size
    // is known; else -1. Computed from the item sizes, names and attribute
    // lists, without reading any data.
    std::int64_t length() override;
    std::int64_t position() override { return m_position; }
    bool isSeekable() override { return false; }
    void seek(std::int64_t position) override;

    // The smallest part this stream can produce: an archive of no items.
    std::int64_t minPartLength() override;
    void beginPart(std::int64_t maxPartLength) override;
    std::int32_t partIndex() override { return m_partIndex; }
    std::int64_t maxPartLength() override { return m_maxPartLength; }
    bool isEndOfStream() override;
    // Bytes the rest of the stream needs (it is one part), -1 when not known
    // or when it does not fit in maxPartLength; count receives -1.
    std::int64_t remainingFit(std::int64_t maxPartLength, std::int32_t* count) override;
    std::int64_t totalPosition() override { return m_totalPosition; }
    // The length of the next part under that limit, -1 when not known, when
    // it would not fit, or when no part follows.
    std::int64_t partLengthFor(std::int64_t maxPartLength) override;

    // Progress: the item whose data is being read (-1 when none), the bytes
    // of it read so far, and the data bytes of all items read so far.
    std::int64_t currentItemIndex() const noexcept { return m_currentItem; }
    std::int64_t bytesOfCurrentItem() const noexcept { return m_currentItemBytes; }
    std::int64_t bytesOfAllItems() const noexcept { return m_allItemBytes; }

    // The id written to ARCH and ARCT (never 0).
    std::uint64_t archiveId() const noexcept { return m_fields.archiveId; }

private:
    enum class Section
    {
        ArchiveHeader,
        DataHeader,
        GroupStart,
        GroupPackages,
        DataEnd,
        DataTail,
        IndexHeader,
        IndexLead,
        IndexPackages,
        IndexTrail,
        IndexTail,
        ArchiveTrailer,
        Finished,
    };
    // What feeds the packaged compressed stream being produced.
    enum class Feed
    {
        Group,
        PartIndex,
        GlobalIndex,
    };
    // Where the group feed stands within the current item.
    enum class ItemStep
    {
        Record,
        DataHeader,
        DataPackages,
        DataTail,
    };

    std::int64_t computePartLength() const;
    std::int64_t emptyPartLength() const;
    std::int64_t indexContentLength(std::int64_t packagedIndex, bool global) const;
    std::int64_t packagedIndexLength();

    bool advance();
    void setFrame(std::span<const std::uint8_t> bytes);
    void setContents(std::span<const std::uint8_t> bytes);
    void setPackageContents(std::span<const std::uint8_t> package);
    static std::uint32_t crcWithPackage(std::uint32_t crc, std::span<const std::uint8_t> package,
                                        std::int64_t packageSize,
                                        std::uint32_t fullPackageOperator);

    void beginStream(CCompressor& compressor, Feed feed);
    std::span<const std::uint8_t> nextStreamPackage();
    bool feedCompressor();
    void noteFlushProgress(std::int32_t produced, std::int32_t room) noexcept;
    void feedGroup();
    void feedIndex();
    bool nextGroupPiece();
    std::span<const std::uint8_t> nextDataPackage();
    void openItemData();
    void closeItemData();

    bool m_variant;
    const CArchiveItemList& m_items;
    CCompressor& m_groupCompressor;
    CCompressor& m_indexCompressor;
    std::uint64_t m_groupInputLimit;
    std::uint64_t m_flushInterval;
    ArchiveHeaderFields m_fields;
    std::uint64_t m_headerChunkSize;
    std::uint32_t m_fullGroupPackageOperator = 0;
    std::uint32_t m_fullItemPackageOperator = 0;

    // Part state.
    Section m_section = Section::ArchiveHeader;
    std::int32_t m_partIndex = -1;
    std::int64_t m_maxPartLength = -1;
    std::int64_t m_partLength = -1;
    std::int64_t m_position = 0;
    std::int64_t m_totalPosition = 0;
    std::span<const std::uint8_t> m_pending;
    std::vector<std::uint8_t> m_headerChunk;
    std::array<std::uint8_t, 24> m_frame{};

    // The chunk whose contents are being produced (ARCD, ARCI, ARGI).
    std::uint32_t m_chunkCrc = 0;
    std::int64_t m_chunkLength = 0;
    bool m_globalIndex = false;

    // The packaged compressed stream being produced (a group or an index).
    CCompressor* m_compressor = nullptr;
    Feed m_feed = Feed::Group;
    CPackageWriter m_streamPackager;
    bool m_streamEnded = false;
    bool m_holdingLastByte = false;
    bool m_hasCarry = false;
    bool m_flushPending = false;
    std::uint8_t m_carry = 0;
    std::uint64_t m_streamInput = 0;
    std::span<const std::uint8_t> m_input;

    // The group feed: items, their records and packaged data.
    std::size_t m_nextItem = 0;
    std::size_t m_itemsInGroup = 0;
    std::int64_t m_groupOffset = 0;
    ItemStep m_itemStep = ItemStep::Record;
    std::vector<std::uint8_t> m_record;
    std::array<std::uint8_t, 24> m_itemFrame{};
    std::vector<ItemRecordPlacement> m_placements;
    CPackageWriter m_dataPackager;
    SourceStreamPtr m_itemStream;
    std::int64_t m_itemSize = 0;
    std::uint32_t m_dataCrc = 0;
    std::int64_t m_dataLength = 0;

    // The index feed.
    std::size_t m_nextIndexItem = 0;
    std::int64_t m_packagedIndex = -1;

    std::int64_t m_currentItem = -1;
    std::int64_t m_currentItemBytes = 0;
    std::int64_t m_allItemBytes = 0;
};

} // namespace korarc
