#include "container/ArchiveItemCursor.h"

#include "container/Error.h"

#include <algorithm>
#include <cstring>

namespace korarc {

namespace {

// The decompressor is fed in pieces of this size.
constexpr std::int32_t kDecompressorInput = 65536;
constexpr std::size_t kScratchSize = 65536;

// A lower-case fourth character marks a chunk that belongs to the item before
// it ("ARId"); anything else starts the next item.
bool belongsToItem(std::string_view id) noexcept
{
    return id.size() == kChunkIdSize && id[3] >= 'a' && id[3] <= 'z';
}

} // namespace

CArchiveItemCursor::CArchiveItemCursor(bool /*variant*/, CChunkReader& chunk,
                                       std::int64_t byteLimit, const PackageGeometry& groupGeometry,
                                       const PackageGeometry& itemGeometry,
                                       CDecompressor& decompressor, bool groups)
    : m_chunk(chunk), m_byteLimit(byteLimit < 0 ? -1 : byteLimit), m_start(chunk.position()),
      m_groups(groups), m_chunkContents(chunk),
      // Group streams are read with the invert switch; their continuation
      // flag means nothing here.
      m_groupStream(m_chunkContents, groupGeometry.packageSize, groupGeometry.headerSize,
                    groupGeometry.trailerSize, groups ? -1 : m_byteLimit, true),
      m_decompressed(m_groupStream, -1, decompressor, kDecompressorInput),
      m_groupAhead(static_cast<CInputStream&>(m_decompressed)), m_inner(m_groupAhead),
      m_itemContents(m_inner),
      m_dataStream(m_itemContents, itemGeometry.packageSize, itemGeometry.headerSize,
                   itemGeometry.trailerSize, -1, false),
      m_scratch(kScratchSize), m_state(groups ? State::ExpectStartCode : State::InGroup)
{}

// See docs/format.md, "Item record groups".
void CArchiveItemCursor::readCode()
{
    std::array<std::uint8_t, 8> code{};
    const std::int64_t used = m_chunkContents.position() - m_start;
    std::int64_t got = 0;
    if (m_byteLimit < 0 || m_byteLimit - used >= static_cast<std::int64_t>(code.size())) {
        while (got < static_cast<std::int64_t>(code.size())) {
            const std::int32_t step =
                m_chunkContents.read(code.data() + got, static_cast<std::int32_t>(code.size()) -
                                                            static_cast<std::int32_t>(got));
            if (step <= 0) {
                break;
            }
            got += step;
        }
    }
    if (got < static_cast<std::int64_t>(code.size())) {
        throw CError(ErrorCode::UnexpectedEnd, "CArchiveItemCursor: unexpected end of data.");
    }
    if (code == kGroupStartCode) {
        // The limit of a known-length ARCD is only a ceiling (the end code
        // follows the last group); the chunk's contents stop reads beyond it.
        m_groupAhead.restart();
        m_groupStream.reset(-1);
        m_decompressed.reset(-1);
        m_inner.reset();
        m_state = State::InGroup;
        return;
    }
    if (code == kGroupEndCode) {
        m_state = State::Finished;
        m_chunk.endChunk();
        return;
    }
    throw CError(ErrorCode::Corrupt, "CArchiveItemCursor: invalid start code.");
}

// The decompressed group has ended. Whatever is left of its packaged stream
// (another writer's empty last package, or bytes behind the compressed
// stream) is read through, so that its CRCs are checked and the next start
// code is where it belongs.
void CArchiveItemCursor::endGroup()
{
    m_groupAhead.restart();
    while (!m_groupStream.isEndOfPart()) {
        if (m_groupStream.read(m_scratch.data(), static_cast<std::int32_t>(m_scratch.size())) ==
            0) {
            break;
        }
    }
    m_state = m_groups ? State::ExpectStartCode : State::Finished;
}

bool CArchiveItemCursor::peekHeader()
{
    if (m_headerPending) {
        return true;
    }
    for (;;) {
        switch (m_state) {
        case State::Finished:
            return false;
        case State::ExpectStartCode:
            readCode();
            break;
        case State::InGroup:
            if (m_inner.readHeader()) {
                m_headerPending = true;
                return true;
            }
            endGroup();
            break;
        }
    }
}

// Steps over the chunk whose header was just taken.
void CArchiveItemCursor::skipChunk()
{
    if (m_inner.contentLength() < 0 && m_inner.id() == kItemDataId) {
        // Item data of unknown length ends with its last package.
        m_dataStream.reset(-1);
        while (!m_dataStream.isEndOfPart()) {
            if (m_dataStream.read(m_scratch.data(), static_cast<std::int32_t>(m_scratch.size())) ==
                0) {
                break;
            }
        }
        m_inner.endChunk();
        return;
    }
    // Reads through the contents so that their CRC is checked; a chunk of
    // unknown length and unknown layout cannot be stepped over (code 3).
    m_inner.skipToEnd();
}

void CArchiveItemCursor::skipToNextItem()
{
    while (peekHeader() && belongsToItem(m_inner.id())) {
        m_headerPending = false;
        skipChunk();
    }
}

// See docs/format.md, "Item records".
void CArchiveItemCursor::parseRecord()
{
    m_type = static_cast<std::int32_t>(m_inner.readU32());
    m_name = m_inner.readString();
    m_creationTime = m_inner.readI64();
    m_lastWriteTime = m_inner.readI64();
    m_lastAccessTime = m_inner.readI64();
    m_firstPart = m_inner.readI32();
    m_groupOffset = m_inner.readI64();
    m_offsetInGroup = m_inner.readI64();
    m_dataOffset = m_inner.readI64();
    m_reserved = m_inner.readI64();
    m_size = m_inner.readI64();
    m_attributes.read(m_inner);
    // Fields later writers may append are skipped (and CRC-checked).
    m_inner.endChunk();
}

void CArchiveItemCursor::clearRecord()
{
    m_recordLoaded = false;
    m_dataLookedFor = false;
    m_dataOpen = false;
    m_dataEnded = false;
    m_type = kItemTypeNone;
    m_name.clear();
    m_creationTime = 0;
    m_lastWriteTime = 0;
    m_lastAccessTime = 0;
    m_firstPart = 0;
    m_groupOffset = 0;
    m_offsetInGroup = 0;
    m_dataOffset = 0;
    m_reserved = 0;
    m_size = 0;
    m_attributes.clear();
}

void CArchiveItemCursor::drainData()
{
    while (!m_dataEnded) {
        if (readData(m_scratch.data(), static_cast<std::int32_t>(m_scratch.size())) == 0 &&
            !m_dataEnded) {
            break;
        }
    }
}

void CArchiveItemCursor::closeRecord()
{
    if (m_dataOpen) {
        drainData();
    }
    if (m_recordLoaded) {
        skipToNextItem();
    }
    clearRecord();
}

bool CArchiveItemCursor::nextRecord()
{
    closeRecord();
    while (peekHeader()) {
        m_headerPending = false;
        if (m_inner.id() != kItemRecordId) {
            skipChunk();
            continue;
        }
        parseRecord();
        if (m_type == kItemTypeFile || m_type == kItemTypeFolder) {
            m_recordLoaded = true;
            return true;
        }
        // A record of a type this reader does not know, with its data.
        clearRecord();
        skipToNextItem();
    }
    return false;
}

bool CArchiveItemCursor::openData()
{
    if (!m_recordLoaded || m_dataLookedFor) {
        return m_dataOpen;
    }
    m_dataLookedFor = true;
    while (peekHeader() && belongsToItem(m_inner.id())) {
        m_headerPending = false;
        if (m_inner.id() == kItemDataId) {
            m_dataStream.reset(m_inner.contentLength());
            m_dataOpen = true;
            m_dataEnded = false;
            return true;
        }
        skipChunk();
    }
    // The next item, or the end of the group, came first.
    return false;
}

std::int32_t CArchiveItemCursor::readData(void* buffer, std::int32_t n)
{
    if (!m_dataOpen || m_dataEnded || n <= 0) {
        return 0;
    }
    const std::int32_t got = m_dataStream.read(buffer, n);
    if (m_dataStream.isEndOfPart()) {
        // The ARId tail (and with it the chunk's CRC) is checked as soon as
        // the last byte has been delivered, not when the next item is asked for.
        m_inner.endChunk();
        m_dataEnded = true;
    }
    return got;
}

} // namespace korarc
