#include "container/ArchivingStream.h"

#include "container/ChunkFormat.h"
#include "container/Crc.h"
#include "container/Error.h"
#include "container/MersenneTwister.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <limits>

namespace korarc {

namespace {

constexpr std::int64_t kFrame = static_cast<std::int64_t>(kChunkFrameSize);
constexpr std::size_t kMaxPiece = std::numeric_limits<std::int32_t>::max();
// The two i32 pairs around ARGI's index stream.
constexpr std::int64_t kGlobalIndexFields = 16;

[[noreturn]] void fail(ErrorCode code, const char* message)
{
    throw CError(code, message);
}

[[noreturn]] void failSizeChanged(bool shorter)
{
    fail(shorter ? ErrorCode::UnexpectedEnd : ErrorCode::Corrupt,
         "CArchivingStream: item size changed while reading.");
}

// Sums for the length plan; false when the total leaves the i64 range.
bool addTo(std::int64_t& total, std::int64_t value) noexcept
{
    return value >= 0 && !__builtin_add_overflow(total, value, &total);
}

// A finished package ends with the CRC of all its other bytes, and the CRC of
// any message followed by its own CRC (little-endian) is this constant. So the
// running CRC of a chunk made of whole packages follows from their lengths
// alone (zlib's CRC combination), without another pass over their bytes.
constexpr std::uint32_t kPackageResidue = 0x2144DF1C;

std::uint32_t combineOperator(std::int64_t length)
{
    return crc32CombineOperator(length);
}

// A private generator seeded from the clock, as archive ids need no secrecy:
// they only tell the parts of one archive from those of another.
std::uint64_t drawArchiveId()
{
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    CMersenneTwister twister(static_cast<std::uint32_t>(ticks.count()));
    std::array<std::uint8_t, 8> bytes{};
    std::uint64_t id = 0;
    while (id == 0) {
        twister.fill(bytes.data(), bytes.size());
        id = getU64(bytes.data());
    }
    return id;
}

} // namespace

CArchivingStream::CArchivingStream(bool variant, const CArchiveItemList& items,
                                   CCompressor& groupCompressor, CCompressor& indexCompressor,
                                   std::uint64_t groupInputLimit, std::int64_t groupPackageSize,
                                   std::int64_t itemPackageSize, std::uint64_t flushInterval)
    : m_variant(variant), m_items(items), m_groupCompressor(groupCompressor),
      m_indexCompressor(indexCompressor), m_groupInputLimit(groupInputLimit),
      m_flushInterval(flushInterval), m_streamPackager(groupPackageSize),
      m_dataPackager(itemPackageSize)
{
    m_fields.groupMethod = groupCompressor.name();
    m_fields.indexMethod = indexCompressor.name();
    m_fields.archiveId = drawArchiveId();
    m_fields.groupGeometry = {groupPackageSize, static_cast<std::int32_t>(kPackageHeaderSize),
                              static_cast<std::int32_t>(kPackageTrailerSize)};
    m_fields.itemGeometry = {itemPackageSize, static_cast<std::int32_t>(kPackageHeaderSize),
                             static_cast<std::int32_t>(kPackageTrailerSize)};
    m_headerChunkSize = archiveHeaderChunkSize(m_fields, m_variant);
    m_fullGroupPackageOperator =
        combineOperator(groupPackageSize + kPackageHeaderSize + kPackageTrailerSize);
    m_fullItemPackageOperator =
        combineOperator(itemPackageSize + kPackageHeaderSize + kPackageTrailerSize);
}

std::uint32_t CArchivingStream::crcWithPackage(std::uint32_t crc,
                                               std::span<const std::uint8_t> package,
                                               std::int64_t packageSize,
                                               std::uint32_t fullPackageOperator)
{
    assert(crc32Update(0, package.data(), package.size()) == kPackageResidue);
    const auto length = static_cast<std::int64_t>(package.size());
    const std::uint32_t op = length == packageSize + kPackageHeaderSize + kPackageTrailerSize
                                 ? fullPackageOperator
                                 : combineOperator(length);
    return crc32CombineWith(crc, kPackageResidue, op);
}

CArchivingStream::~CArchivingStream() = default;

// ---------------------------------------------------------------------------
// Length plan. With a compressor whose output length is a function of its
// input length ("xor"), every size in the part follows from the item sizes,
// names and attribute lists: the group boundaries fall where the writer puts
// them (after the item that reaches the group limit), every packaged stream
// takes packagedSize() bytes (the writer puts the final bytes into the last
// package), and the index streams hold the same records as the groups.

std::int64_t CArchivingStream::computePartLength() const
{
    if (!m_groupCompressor.isRestartable() || !m_indexCompressor.isRestartable() ||
        !m_items.allSizesKnown()) {
        return -1;
    }
    const std::int64_t groupPackage = m_fields.groupGeometry.packageSize;
    const std::int64_t itemPackage = m_fields.itemGeometry.packageSize;
    std::int64_t total = 0;
    bool ok = addTo(total, 2 * static_cast<std::int64_t>(m_headerChunkSize)) &&
              addTo(total, kFrame + static_cast<std::int64_t>(kGroupEndCode.size()));
    std::int64_t groupInput = 0;
    std::int64_t indexInput = 0;
    bool groupOpen = false;
    const auto closeGroup = [&] {
        const std::int64_t compressed = m_groupCompressor.exactCompressedSize(groupInput);
        return compressed >= 0 && addTo(total, static_cast<std::int64_t>(kGroupStartCode.size())) &&
               addTo(total, packagedSize(compressed, groupPackage));
    };
    for (std::size_t i = 0; ok && i < m_items.count(); ++i) {
        const CArchiveItem& item = m_items.item(i);
        const auto record = static_cast<std::int64_t>(itemRecordContentSize(item)) + kFrame;
        const std::int64_t data = packagedSize(item.size(), itemPackage);
        ok = addTo(groupInput, record) && addTo(groupInput, data) && addTo(groupInput, kFrame) &&
             addTo(indexInput, record);
        groupOpen = true;
        if (ok && static_cast<std::uint64_t>(groupInput) >= m_groupInputLimit) {
            ok = closeGroup();
            groupInput = 0;
            groupOpen = false;
        }
    }
    if (ok && groupOpen) {
        ok = closeGroup();
    }
    const std::int64_t index = m_indexCompressor.exactCompressedSize(indexInput);
    const std::int64_t packagedIndex = index < 0 ? -1 : packagedSize(index, groupPackage);
    ok = ok && addTo(total, indexContentLength(packagedIndex, false) + kFrame) &&
         addTo(total, indexContentLength(packagedIndex, true) + kFrame);
    return ok ? total : -1;
}

std::int64_t CArchivingStream::emptyPartLength() const
{
    std::int64_t emptyIndex = m_indexCompressor.exactCompressedSize(0);
    if (emptyIndex < 0) {
        emptyIndex = m_indexCompressor.maxCompressedSize(0);
    }
    const std::int64_t packagedIndex = packagedSize(emptyIndex, m_fields.groupGeometry.packageSize);
    return 2 * static_cast<std::int64_t>(m_headerChunkSize) + kFrame +
           static_cast<std::int64_t>(kGroupEndCode.size()) + 2 * kFrame + 2 * packagedIndex +
           kGlobalIndexFields;
}

std::int64_t CArchivingStream::indexContentLength(std::int64_t packagedIndex, bool global) const
{
    if (packagedIndex < 0) {
        return -1;
    }
    return packagedIndex + (global ? kGlobalIndexFields : 0);
}

// ARCI and ARGI declare their lengths in their headers, so the packaged
// index must be measured before it is written. With a compressor of
// data-dependent output the index is compressed once in a dry run; the real
// runs drive the compressor with exactly the same calls (same record pieces,
// same package space), so they produce exactly the same bytes.
std::int64_t CArchivingStream::packagedIndexLength()
{
    std::int64_t input = 0;
    for (std::size_t i = 0; i < m_items.count(); ++i) {
        input += static_cast<std::int64_t>(itemRecordContentSize(m_items.item(i))) + kFrame;
    }
    const std::int64_t exact = m_indexCompressor.exactCompressedSize(input);
    if (exact >= 0) {
        return packagedSize(exact, m_fields.groupGeometry.packageSize);
    }
    beginStream(m_indexCompressor, Feed::PartIndex);
    std::int64_t total = 0;
    while (!m_streamEnded) {
        total += static_cast<std::int64_t>(nextStreamPackage().size());
    }
    return total;
}

// ---------------------------------------------------------------------------
// Stream interface.

std::int32_t CArchivingStream::read(void* buffer, std::int32_t n)
{
    if (m_partIndex < 0) {
        fail(ErrorCode::WrongState, "CArchivingStream: part not begun.");
    }
    if (n <= 0) {
        return 0;
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t produced = 0;
    while (produced < n) {
        if (m_pending.empty()) {
            if (!advance()) {
                break;
            }
            continue;
        }
        const auto take = std::min(static_cast<std::size_t>(n - produced), m_pending.size());
        if (m_maxPartLength >= 0 &&
            m_position + produced + static_cast<std::int64_t>(take) > m_maxPartLength) {
            fail(ErrorCode::InvalidArgument, "CArchivingStream: max part length is too small.");
        }
        if (out != nullptr) {
            std::memcpy(out + produced, m_pending.data(), take);
        }
        m_pending = m_pending.subspan(take);
        produced += static_cast<std::int32_t>(take);
    }
    m_position += produced;
    m_totalPosition += produced;
    // The consumer wrote the planned length into its own header long ago; a
    // part of another length must not pass as a valid container.
    if (isEndOfPart() && m_partLength >= 0 && m_position != m_partLength) {
        fail(ErrorCode::Corrupt, "CArchivingStream: part length differs from its plan.");
    }
    return produced;
}

bool CArchivingStream::isEndOfPart()
{
    return m_partIndex >= 0 && m_section == Section::Finished && m_pending.empty();
}

std::int64_t CArchivingStream::length()
{
    return m_partIndex >= 0 ? m_partLength : -1;
}

void CArchivingStream::seek(std::int64_t /*position*/)
{
    fail(ErrorCode::NotSupported, "CArchivingStream:: Seek is not supported");
}

std::int64_t CArchivingStream::minPartLength()
{
    return emptyPartLength();
}

void CArchivingStream::beginPart(std::int64_t maxPartLength)
{
    if (maxPartLength != -1 && maxPartLength < minPartLength()) {
        fail(ErrorCode::InvalidArgument, "CArchivingStream: max part length is too small.");
    }
    if (m_partIndex >= 0 && !isEndOfPart()) {
        fail(ErrorCode::WrongState, "CArchivingStream: end of part not yet reached.");
    }
    if (m_partIndex >= 0) {
        fail(ErrorCode::EndOfStream, "CArchivingStream: end of stream.");
    }
    const std::int64_t partLength = computePartLength();
    if (maxPartLength != -1 && partLength > maxPartLength) {
        fail(ErrorCode::InvalidArgument, "CArchivingStream: max part length is too small.");
    }
    m_partIndex = 0;
    m_maxPartLength = maxPartLength;
    m_partLength = partLength;
    m_position = 0;
    m_section = Section::ArchiveHeader;
}

bool CArchivingStream::isEndOfStream()
{
    return isEndOfPart();
}

std::int64_t CArchivingStream::remainingFit(std::int64_t maxPartLength, std::int32_t* count)
{
    if (count != nullptr) {
        *count = -1;
    }
    if (maxPartLength != -1 && maxPartLength < minPartLength()) {
        fail(ErrorCode::InvalidArgument, "CArchivingStream: max part size is too small.");
    }
    std::int64_t rest = -1;
    if (m_partIndex < 0) {
        rest = computePartLength();
    } else if (isEndOfPart()) {
        rest = 0;
    } else if (m_partLength >= 0) {
        rest = m_partLength - m_position;
    }
    if (rest < 0 || (maxPartLength != -1 && rest > maxPartLength)) {
        return -1;
    }
    return rest;
}

std::int64_t CArchivingStream::partLengthFor(std::int64_t maxPartLength)
{
    if (m_partIndex >= 0) {
        return -1;
    }
    const std::int64_t length = computePartLength();
    if (length < 0 || (maxPartLength != -1 && length > maxPartLength)) {
        return -1;
    }
    return length;
}

// ---------------------------------------------------------------------------
// Producing the part, one section at a time (see docs/format.md, "Archive
// layer"). Each step leaves the next bytes in m_pending; their buffer stays
// untouched until read() has taken all of them.

void CArchivingStream::setFrame(std::span<const std::uint8_t> bytes)
{
    m_pending = bytes;
}

void CArchivingStream::setContents(std::span<const std::uint8_t> bytes)
{
    m_chunkCrc = crc32Update(m_chunkCrc, bytes.data(), bytes.size());
    m_chunkLength += static_cast<std::int64_t>(bytes.size());
    m_pending = bytes;
}

void CArchivingStream::setPackageContents(std::span<const std::uint8_t> package)
{
    m_chunkCrc = crcWithPackage(m_chunkCrc, package, m_fields.groupGeometry.packageSize,
                                m_fullGroupPackageOperator);
    m_chunkLength += static_cast<std::int64_t>(package.size());
    m_pending = package;
}

bool CArchivingStream::advance()
{
    for (;;) {
        switch (m_section) {
        case Section::ArchiveHeader:
            m_fields.partIndex = m_partIndex;
            m_fields.partCount = -1;
            m_fields.indexStartPart = -1;
            m_headerChunk = formatArchiveHeaderChunk(kArchiveHeaderId, m_fields, m_variant);
            setFrame(m_headerChunk);
            m_section = Section::DataHeader;
            return true;
        case Section::DataHeader:
            formatHeader(m_frame.data(), kArchiveDataId, kUnknownLength);
            setFrame({m_frame.data(), kChunkHeaderSize});
            m_chunkCrc = 0;
            m_chunkLength = 0;
            m_nextItem = 0;
            m_itemStep = ItemStep::Record;
            m_placements.clear();
            // An archive without items has no group at all: just the end code.
            m_section = m_items.count() > 0 ? Section::GroupStart : Section::DataEnd;
            return true;
        case Section::GroupStart:
            m_groupOffset = static_cast<std::int64_t>(kChunkHeaderSize) + m_chunkLength;
            m_itemsInGroup = 0;
            beginStream(m_groupCompressor, Feed::Group);
            setContents(kGroupStartCode);
            m_section = Section::GroupPackages;
            return true;
        case Section::GroupPackages: {
            const std::span<const std::uint8_t> package = nextStreamPackage();
            if (m_streamEnded) {
                m_section = m_nextItem < m_items.count() ? Section::GroupStart : Section::DataEnd;
            }
            if (!package.empty()) {
                setPackageContents(package);
                return true;
            }
            break;
        }
        case Section::DataEnd:
            setContents(kGroupEndCode);
            m_section = Section::DataTail;
            return true;
        case Section::DataTail:
            formatTail(m_frame.data(), kArchiveDataId, m_chunkLength, m_chunkCrc);
            setFrame({m_frame.data(), kChunkTailSize});
            m_globalIndex = false;
            m_section = Section::IndexHeader;
            return true;
        case Section::IndexHeader: {
            if (m_packagedIndex < 0) {
                m_packagedIndex = packagedIndexLength();
            }
            const std::string_view id = m_globalIndex ? kGlobalIndexId : kPartIndexId;
            formatHeader(m_frame.data(), id, indexContentLength(m_packagedIndex, m_globalIndex));
            setFrame({m_frame.data(), kChunkHeaderSize});
            m_chunkCrc = 0;
            m_chunkLength = 0;
            beginStream(m_indexCompressor, m_globalIndex ? Feed::GlobalIndex : Feed::PartIndex);
            m_section = m_globalIndex ? Section::IndexLead : Section::IndexPackages;
            return true;
        }
        case Section::IndexLead:
            // Index piece 0 of a count not known yet.
            putU32(m_frame.data(), 0);
            putU32(m_frame.data() + 4, static_cast<std::uint32_t>(-1));
            setContents({m_frame.data(), 8});
            m_section = Section::IndexPackages;
            return true;
        case Section::IndexPackages: {
            const std::span<const std::uint8_t> package = nextStreamPackage();
            if (m_streamEnded) {
                m_section = m_globalIndex ? Section::IndexTrail : Section::IndexTail;
            }
            if (!package.empty()) {
                setPackageContents(package);
                return true;
            }
            break;
        }
        case Section::IndexTrail:
            // Piece 0 of 1: the index is complete in this piece.
            putU32(m_frame.data(), 0);
            putU32(m_frame.data() + 4, 1);
            setContents({m_frame.data(), 8});
            m_section = Section::IndexTail;
            return true;
        case Section::IndexTail: {
            const std::int64_t declared = indexContentLength(m_packagedIndex, m_globalIndex);
            if (m_chunkLength != declared) {
                fail(ErrorCode::CompressFailed, "CArchivingStream: index length changed.");
            }
            formatTail(m_frame.data(), m_globalIndex ? kGlobalIndexId : kPartIndexId, declared,
                       m_chunkCrc);
            setFrame({m_frame.data(), kChunkTailSize});
            m_section = m_globalIndex ? Section::ArchiveTrailer : Section::IndexHeader;
            m_globalIndex = true;
            return true;
        }
        case Section::ArchiveTrailer:
            m_fields.partCount = m_partIndex + 1;
            m_fields.indexStartPart = m_partIndex;
            m_headerChunk = formatArchiveHeaderChunk(kArchiveTrailerId, m_fields, m_variant);
            setFrame(m_headerChunk);
            m_section = Section::Finished;
            return true;
        case Section::Finished:
            return false;
        }
    }
}

// ---------------------------------------------------------------------------
// A packaged compressed stream: a group or an index.

void CArchivingStream::beginStream(CCompressor& compressor, Feed feed)
{
    m_compressor = &compressor;
    m_feed = feed;
    compressor.begin();
    m_streamPackager.reset();
    m_streamEnded = false;
    m_holdingLastByte = false;
    m_hasCarry = false;
    m_flushPending = false;
    m_streamInput = 0;
    m_input = {};
    m_nextIndexItem = 0;
}

// Returns the next finished package, and sets m_streamEnded with the last one.
//
// The final bytes must go into the last package (a stream of exactly k x S
// bytes ends in a last package of S bytes, not in an empty one), but a
// compressor does not say in advance whether more output follows. So a
// package's final byte is kept back, uncommitted in the buffer, until one more
// byte of output (the carry, which opens the next package) or the end of the
// stream shows which kind of package it completes.
std::span<const std::uint8_t> CArchivingStream::nextStreamPackage()
{
    if (m_streamEnded) {
        return {};
    }
    CCompressor& compressor = *m_compressor;
    int idleRounds = 0;
    for (;;) {
        if (m_holdingLastByte) {
            const bool fed = feedCompressor();
            std::uint8_t probe = 0;
            const std::int32_t got = compressor.compress(&probe, 1);
            noteFlushProgress(got, 1);
            if (got == 1) {
                m_streamPackager.commit(1);
                m_holdingLastByte = false;
                m_carry = probe;
                m_hasCarry = true;
                return m_streamPackager.finishedPackage();
            }
            if (compressor.hasEnded()) {
                m_streamPackager.commit(1, PackageEnd::EndOfStream);
                m_holdingLastByte = false;
                m_streamEnded = true;
                return m_streamPackager.finishedPackage();
            }
            idleRounds = fed ? 0 : idleRounds + 1;
        } else {
            const std::span<std::uint8_t> space = m_streamPackager.freeSpace();
            std::size_t filled = 0;
            if (m_hasCarry) {
                space[0] = m_carry;
                filled = 1;
                m_hasCarry = false;
            }
            const bool fed = feedCompressor();
            const auto room = static_cast<std::int32_t>(space.size() - filled);
            const std::int32_t got = compressor.compress(space.data() + filled, room);
            noteFlushProgress(got, room);
            filled += static_cast<std::size_t>(got);
            if (compressor.hasEnded()) {
                m_streamPackager.commit(filled, PackageEnd::EndOfStream);
                m_streamEnded = true;
                return m_streamPackager.finishedPackage();
            }
            if (filled == space.size()) {
                m_streamPackager.commit(filled - 1);
                m_holdingLastByte = true;
                idleRounds = 0;
                continue;
            }
            m_streamPackager.commit(filled);
            idleRounds = (got == 0 && !fed) ? idleRounds + 1 : 0;
        }
        // The compressors here always take input, give output or end; this
        // only keeps a faulty one from spinning forever.
        if (idleRounds >= 2) {
            fail(ErrorCode::CompressFailed, "CArchivingStream: compressor made no progress.");
        }
    }
}

// Gives the compressor its next input when it needs some; true when it did
// (input or the finish).
bool CArchivingStream::feedCompressor()
{
    // A compressor may report that it needs input while a flush is still
    // being written; input given then would move the flush point.
    if (m_flushPending || !m_compressor->needsInput()) {
        return false;
    }
    if (m_feed == Feed::Group) {
        feedGroup();
    } else {
        feedIndex();
    }
    return true;
}

void CArchivingStream::feedGroup()
{
    if (m_input.empty() && !nextGroupPiece()) {
        m_compressor->requestFinish();
        return;
    }
    std::size_t take = std::min(m_input.size(), kMaxPiece);
    // Pieces end at every flush point, so that each sync flush follows
    // exactly flushInterval more bytes of input.
    if (m_flushInterval > 0) {
        const std::uint64_t untilFlush = m_flushInterval - m_streamInput % m_flushInterval;
        take = static_cast<std::size_t>(std::min<std::uint64_t>(take, untilFlush));
    }
    m_compressor->setInput(m_input.data(), static_cast<std::int32_t>(take));
    m_input = m_input.subspan(take);
    m_streamInput += take;
    if (m_flushInterval > 0 && m_streamInput % m_flushInterval == 0) {
        m_compressor->requestFlush();
        m_flushPending = true;
    }
}

// A flush is known to be complete once a compress() call, given room and no
// new input, returns nothing: a compressor may hand out what it wrote for the
// flush over several calls (zlib's staged small-buffer output does).
void CArchivingStream::noteFlushProgress(std::int32_t produced, std::int32_t room) noexcept
{
    if (produced == 0 && room > 0) {
        m_flushPending = false;
    }
}

void CArchivingStream::feedIndex()
{
    if (m_input.empty()) {
        if (m_nextIndexItem >= m_items.count()) {
            m_compressor->requestFinish();
            return;
        }
        const std::size_t size = formatItemRecordChunk(m_record, m_items.item(m_nextIndexItem),
                                                       m_placements.at(m_nextIndexItem));
        m_input = {m_record.data(), size};
        ++m_nextIndexItem;
    }
    const std::size_t take = std::min(m_input.size(), kMaxPiece);
    m_compressor->setInput(m_input.data(), static_cast<std::int32_t>(take));
    m_input = m_input.subspan(take);
}

// The next piece of a group's uncompressed stream: per item its ARIT chunk,
// the ARId header, the item's data packages and the ARId tail. False when the
// group ends here: only between items, once the group limit is reached or
// every item has been written.
bool CArchivingStream::nextGroupPiece()
{
    switch (m_itemStep) {
    case ItemStep::Record: {
        if (m_nextItem >= m_items.count() ||
            (m_itemsInGroup > 0 && m_streamInput >= m_groupInputLimit)) {
            return false;
        }
        const ItemRecordPlacement placement{m_partIndex, m_groupOffset,
                                            static_cast<std::int64_t>(m_streamInput), 0};
        m_placements.push_back(placement);
        const std::size_t size =
            formatItemRecordChunk(m_record, m_items.item(m_nextItem), placement);
        m_input = {m_record.data(), size};
        ++m_itemsInGroup;
        m_itemStep = ItemStep::DataHeader;
        return true;
    }
    case ItemStep::DataHeader:
        formatHeader(m_itemFrame.data(), kItemDataId, kUnknownLength);
        m_input = {m_itemFrame.data(), kChunkHeaderSize};
        m_dataCrc = 0;
        m_dataLength = 0;
        openItemData();
        m_itemStep = ItemStep::DataPackages;
        return true;
    case ItemStep::DataPackages:
        m_input = nextDataPackage();
        m_dataCrc = crcWithPackage(m_dataCrc, m_input, m_fields.itemGeometry.packageSize,
                                   m_fullItemPackageOperator);
        m_dataLength += static_cast<std::int64_t>(m_input.size());
        if (m_dataPackager.isLast()) {
            m_itemStep = ItemStep::DataTail;
        }
        return true;
    case ItemStep::DataTail:
        closeItemData();
        formatTail(m_itemFrame.data(), kItemDataId, m_dataLength, m_dataCrc);
        m_input = {m_itemFrame.data(), kChunkTailSize};
        ++m_nextItem;
        m_itemStep = ItemStep::Record;
        return true;
    }
    return false;
}

void CArchivingStream::openItemData()
{
    CArchiveItem& item = m_items.item(m_nextItem);
    m_currentItem = static_cast<std::int64_t>(m_nextItem);
    m_currentItemBytes = 0;
    m_itemSize = item.size();
    m_dataPackager.reset();
    m_itemStream.reset();
    // Items of size 0 (folders, empty files) are never asked for a stream.
    if (m_itemSize == 0) {
        return;
    }
    m_itemStream = item.createStream();
    if (!m_itemStream) {
        fail(ErrorCode::OpenFailed, "CArchivingStream: item has no data stream.");
    }
    const std::int64_t length = m_itemStream->length();
    if (m_itemSize > 0 && length >= 0 && length != m_itemSize) {
        failSizeChanged(length < m_itemSize);
    }
}

void CArchivingStream::closeItemData()
{
    m_itemStream.reset();
    m_currentItem = -1;
}

// The item's next data package. Data is read straight into the package
// buffer, a package at a time.
std::span<const std::uint8_t> CArchivingStream::nextDataPackage()
{
    const std::span<std::uint8_t> space = m_dataPackager.freeSpace();
    if (!m_itemStream) {
        m_dataPackager.commit(0, PackageEnd::EndOfStream);
        return m_dataPackager.finishedPackage();
    }
    CSourceStream& stream = *m_itemStream;
    std::size_t filled = 0;
    bool end = false;
    if (m_itemSize >= 0) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(space.size()), m_itemSize - m_currentItemBytes));
        while (filled < want) {
            const std::int32_t got =
                stream.read(space.data() + filled, static_cast<std::int32_t>(want - filled));
            if (got <= 0) {
                failSizeChanged(true);
            }
            filled += static_cast<std::size_t>(got);
        }
        end = m_currentItemBytes + static_cast<std::int64_t>(filled) == m_itemSize;
        // A stream that goes on past the reported size would make the record
        // lie; the probe asks for one byte more.
        std::uint8_t probe = 0;
        if (end && !stream.isEnd() && stream.read(&probe, 1) > 0) {
            failSizeChanged(false);
        }
    } else {
        while (filled < space.size() && !stream.isEnd()) {
            const std::int32_t got = stream.read(space.data() + filled,
                                                 static_cast<std::int32_t>(space.size() - filled));
            if (got <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
        }
        end = filled < space.size() || stream.isEnd();
    }
    m_currentItemBytes += static_cast<std::int64_t>(filled);
    m_allItemBytes += static_cast<std::int64_t>(filled);
    m_dataPackager.commit(filled, end ? PackageEnd::EndOfStream : PackageEnd::None);
    return m_dataPackager.finishedPackage();
}

} // namespace korarc
