#pragma once

#include "container/ArchiveHeader.h"
#include "container/ArchiveItem.h"
#include "container/ByteBuffer.h"
#include "container/ChunkContentStream.h"
#include "container/ChunkReader.h"
#include "container/Compressor.h"
#include "container/DecompressingStream.h"
#include "container/ReadAheadStream.h"
#include "container/UnpackagingStream.h"

#include <cstdint>
#include <string>

namespace korarc {

// Walks the item records of one chunk and opens their data: the item record
// groups of ARCD (groups on: start code, packaged compressed group, ..., end
// code) or the single index stream of ARGI (groups off). The cursor presents
// the record it stands on as a CArchiveItemInfo.
//
// The reading chain, from the chunk outwards: the chunk's contents -> group
// packages (S1) -> decompressor -> the group's chunks (ARIT, ARId, ...) -> an
// ARId's contents -> item data packages (S2) = the data stream.
//
// Neither the chunk reader nor the decompressor is owned; both must outlive
// the cursor. With groups on, the cursor checks the chunk's tail (its CRC)
// when it meets the end code. Every CRC on the way is checked, also for data
// the caller skips. Not thread-safe.
//
// Errors (CError): ErrorCode::UnexpectedEnd "CArchiveItemCursor: unexpected end of data." when
// fewer than 8 bytes remain where a start or end code belongs; ErrorCode::Corrupt
// "CArchiveItemCursor: invalid start code." for any other 8 bytes there; the
// errors of the layers below pass through unchanged.
class CArchiveItemCursor final : public CArchiveItemInfo
{
public:
    // chunk stands at the start of the contents. byteLimit: the bytes the
    // contents hold (-1 unknown); with groups on only a ceiling for the
    // codes (the end code follows the last group), with groups off the exact
    // size of the packaged index stream. variant: accepted for the variant
    // layout, which changes nothing the cursor reads.
    CArchiveItemCursor(bool variant, CChunkReader& chunk, std::int64_t byteLimit,
                       const PackageGeometry& groupGeometry, const PackageGeometry& itemGeometry,
                       CDecompressor& decompressor, bool groups);
    CArchiveItemCursor(const CArchiveItemCursor&) = delete;
    CArchiveItemCursor& operator=(const CArchiveItemCursor&) = delete;

    // Closes the current record (reading past its unread data and chunks),
    // then moves to the next record of type file or folder; records of other
    // types and chunks other than ARIT are skipped. False at the end of the
    // groups (or of the index stream).
    bool nextRecord();
    // Looks for the current record's data: true when an ARId follows (the
    // data stream is then open), false when the next item or the end of the
    // group comes first (an item without data). Other chunks of the item are
    // skipped. False without a current record.
    bool openData();

    bool hasRecord() const noexcept { return m_recordLoaded; }
    bool hasData() const noexcept { return m_dataOpen; }
    bool isFinished() const noexcept { return m_state == State::Finished && !m_headerPending; }

    // The open data stream (the ARId's unpacked contents), or null. Read it
    // through readData(), which also checks the ARId's tail at its end.
    CInputStream* dataStream() noexcept { return m_dataOpen ? &m_dataStream : nullptr; }
    // Reads up to n bytes of the current item's data into buffer (not null);
    // 0 at its end or without data.
    std::int32_t readData(void* buffer, std::int32_t n);
    // The data stream has delivered its last byte (true without data).
    bool isDataEnd() const noexcept { return !m_dataOpen || m_dataEnded; }
    // Bytes of data delivered so far.
    std::int64_t dataPosition() noexcept { return m_dataOpen ? m_dataStream.position() : 0; }
    // The data's last package announced that it continues in the next part.
    bool dataContinues() const noexcept { return m_dataEnded && m_dataStream.continuationFlag(); }

    std::int32_t type() const override { return m_type; }
    const std::string& name() const override { return m_name; }
    std::int64_t size() const override { return m_size; }
    std::int64_t creationTime() const override { return m_creationTime; }
    std::int64_t lastWriteTime() const override { return m_lastWriteTime; }
    std::int64_t lastAccessTime() const override { return m_lastAccessTime; }
    const CAttributeList& attributes() const override { return m_attributes; }

    std::int32_t firstPart() const noexcept { return m_firstPart; }
    std::int64_t groupOffset() const noexcept { return m_groupOffset; }
    std::int64_t offsetInGroup() const noexcept { return m_offsetInGroup; }
    std::int64_t dataOffset() const noexcept { return m_dataOffset; }
    std::int64_t reserved() const noexcept { return m_reserved; }

private:
    enum class State
    {
        ExpectStartCode,
        InGroup,
        Finished,
    };

    bool peekHeader();
    void readCode();
    void endGroup();
    void skipChunk();
    void skipToNextItem();
    void parseRecord();
    void clearRecord();
    void closeRecord();
    void drainData();

    CChunkReader& m_chunk;
    std::int64_t m_byteLimit;
    std::int64_t m_start;
    bool m_groups;
    CChunkContentStream m_chunkContents;
    CUnpackagingStream m_groupStream;
    CDecompressingStream m_decompressed;
    // A large group is decompressed (with the reading, decrypting and
    // unpackaging below it) on a thread of its own, ahead of the item data
    // the caller takes; nothing else touches the layers below while it runs.
    CReadAheadStream m_groupAhead;
    CChunkReader m_inner;
    CChunkContentStream m_itemContents;
    CUnpackagingStream m_dataStream;
    CByteBuffer m_scratch;

    State m_state;
    // The inner reader stands behind a header nobody has handled yet.
    bool m_headerPending = false;
    bool m_recordLoaded = false;
    bool m_dataLookedFor = false;
    bool m_dataOpen = false;
    bool m_dataEnded = false;

    std::int32_t m_type = kItemTypeNone;
    std::string m_name;
    std::int64_t m_creationTime = 0;
    std::int64_t m_lastWriteTime = 0;
    std::int64_t m_lastAccessTime = 0;
    std::int32_t m_firstPart = 0;
    std::int64_t m_groupOffset = 0;
    std::int64_t m_offsetInGroup = 0;
    std::int64_t m_dataOffset = 0;
    std::int64_t m_reserved = 0;
    std::int64_t m_size = 0;
    CAttributeList m_attributes;
};

} // namespace korarc
