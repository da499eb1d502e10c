#include "container/ArchiveReader.h"

#include "container/Error.h"
#include "container/ParallelZLibDecompressor.h"
#include "container/XorCompressor.h"

#include <algorithm>

namespace korarc {

namespace {

constexpr std::size_t kSkipBufferSize = 65536;

[[noreturn]] void fail(ErrorCode code, const char* message, std::uint32_t extra = 0)
{
    throw CError(code, message, extra);
}

} // namespace

CArchiveReader::CArchiveReader(bool variant, CMultiPartInputStream& source, bool continued,
                               bool openNow, std::int32_t firstPartIndex)
    : m_variant(variant), m_source(source), m_continued(continued),
      m_firstPartIndex(firstPartIndex), m_header(variant), m_chunks(source)
{
    if (openNow) {
        open();
    }
}

CArchiveReader::~CArchiveReader() = default;

std::unique_ptr<CDecompressor> CArchiveReader::makeDecompressor(std::string_view method)
{
    if (method == "zlib") {
        return std::make_unique<CParallelZLibDecompressor>();
    }
    if (method == "xor") {
        return std::make_unique<CXorDecompressor>();
    }
    return nullptr;
}

void CArchiveReader::open()
{
    openPart(false);
}

void CArchiveReader::openPart(bool further)
{
    m_cursor.reset();
    m_decompressor.reset();
    m_atEnd = true;
    if (further) {
        m_source.beginPart(-1);
    }
    CArchiveHeader header(m_variant);
    header.read(m_source);
    if (further) {
        if (header.archiveId() != m_archiveId) {
            fail(ErrorCode::WrongArchive, "ArchiveReader: wrong archive (id does not match).");
        }
        if (header.partIndex() != m_storedPartIndex + 1) {
            fail(ErrorCode::WrongPart, "CArchiveReader: wrong archive part.",
                 static_cast<std::uint32_t>(header.partIndex()));
        }
    }
    m_header = header;
    m_archiveId = header.archiveId();
    m_storedPartIndex = header.partIndex();
    m_partIndex = further ? m_partIndex + 1 : m_firstPartIndex;
    m_opened = true;

    m_decompressor = makeDecompressor(m_header.groupMethod());
    if (!m_decompressor) {
        fail(ErrorCode::NotSupported, "CArchiveReader: compression algorithm not supported.");
    }
    m_chunks.reset();
    bool trailerSeen = false;
    for (;;) {
        if (!m_chunks.readHeader()) {
            // A part without item data has no items, but it still has its
            // trailer; without one the part was cut short.
            requireTrailer(trailerSeen);
            return;
        }
        if (m_chunks.id() == kArchiveDataId) {
            break;
        }
        trailerSeen = trailerSeen || m_chunks.id() == kArchiveTrailerId;
        m_chunks.skipToEnd();
    }
    m_cursor = std::make_unique<CArchiveItemCursor>(m_variant, m_chunks, m_chunks.contentLength(),
                                                    m_header.groupGeometry(),
                                                    m_header.itemGeometry(), *m_decompressor, true);
    m_atEnd = false;
}

// Reads the chunks behind ARCD to the end of the part, so that their CRCs are
// checked too (and a decrypting stream below reaches and checks its own end),
// and so that a part cut off behind its items does not pass for a whole one:
// every part has its trailer. Chunks of other identifiers, also behind the
// trailer, are a later writer's additions and are stepped over. A chunk of
// unknown length cannot be stepped over; the walk stops there.
void CArchiveReader::finishPart()
{
    m_atEnd = true;
    bool trailerSeen = false;
    while (m_chunks.readHeader()) {
        if (m_chunks.contentLength() < 0) {
            return;
        }
        trailerSeen = trailerSeen || m_chunks.id() == kArchiveTrailerId;
        m_chunks.skipToEnd();
    }
    requireTrailer(trailerSeen);
}

void CArchiveReader::requireTrailer(bool trailerSeen)
{
    if (!trailerSeen) {
        fail(ErrorCode::UnexpectedEnd, "CArchiveReader: archive trailer missing.");
    }
}

bool CArchiveReader::nextItem()
{
    if (!m_opened || m_atEnd) {
        return false;
    }
    if (!m_cursor->nextRecord()) {
        finishPart();
        return false;
    }
    const bool firstOfReader = !m_firstItemSeen;
    m_firstItemSeen = true;
    // Only the first item of a reader that starts in the middle of an archive
    // may carry on data begun in an earlier part.
    if (m_cursor->dataOffset() != 0 && !(firstOfReader && m_continued)) {
        fail(ErrorCode::Corrupt, "CArchiveReader: first item part does not begin at offset 0.");
    }
    m_cursor->openData();
    return true;
}

const CArchiveItemInfo& CArchiveReader::currentItem() const noexcept
{
    if (m_cursor && m_cursor->hasRecord()) {
        return *m_cursor;
    }
    return m_none;
}

bool CArchiveReader::hasData() const noexcept
{
    return m_cursor && m_cursor->hasData();
}

std::int32_t CArchiveReader::read(void* buffer, std::int32_t n)
{
    if (!m_cursor || n <= 0) {
        return 0;
    }
    if (buffer != nullptr) {
        return m_cursor->readData(buffer, n);
    }
    // Skipped bytes still pass the package CRCs.
    if (m_skipBuffer.empty()) {
        m_skipBuffer = CByteBuffer(kSkipBufferSize);
    }
    std::int32_t done = 0;
    while (done < n) {
        const auto step = static_cast<std::int32_t>(
            std::min<std::size_t>(m_skipBuffer.size(), static_cast<std::size_t>(n - done)));
        const std::int32_t got = m_cursor->readData(m_skipBuffer.data(), step);
        if (got == 0) {
            break;
        }
        done += got;
    }
    return done;
}

bool CArchiveReader::isEndOfPart()
{
    return !m_cursor || m_cursor->isDataEnd();
}

std::int64_t CArchiveReader::length()
{
    CInputStream* data = m_cursor ? m_cursor->dataStream() : nullptr;
    return data != nullptr ? data->length() : 0;
}

std::int64_t CArchiveReader::position()
{
    return m_cursor ? m_cursor->dataPosition() : 0;
}

void CArchiveReader::seek(std::int64_t /*position*/)
{
    // Item data lies inside a compressed group: there is nothing to seek in.
    fail(ErrorCode::NotSupported, "CArchiveReader:: Seek is not supported");
}

bool CArchiveReader::isEndOfStream()
{
    return isEndOfPart() && !(m_cursor && m_cursor->dataContinues());
}

std::int64_t CArchiveReader::remainingFit(std::int64_t maxPartLength, std::int32_t* count)
{
    if (count != nullptr) {
        *count = -1;
    }
    if (maxPartLength != -1) {
        fail(ErrorCode::InvalidArgument, "CArchiveReader: max part length must be infinite.");
    }
    return -1;
}

std::int64_t CArchiveReader::totalPosition()
{
    return m_cursor ? m_cursor->dataOffset() + m_cursor->dataPosition() : 0;
}

void CArchiveReader::beginPart(std::int64_t maxPartLength)
{
    if (!m_cursor || !m_cursor->hasData()) {
        fail(ErrorCode::WrongState, "CArchiveReader: no item open.");
    }
    if (!m_cursor->isDataEnd()) {
        fail(ErrorCode::WrongState, "CArchiveReader: end of part not reached yet.");
    }
    if (!m_cursor->dataContinues()) {
        fail(ErrorCode::WrongState, "CArchiveReader: no more parts left.");
    }
    if (maxPartLength != -1) {
        fail(ErrorCode::InvalidArgument, "CArchiveReader: max part length is too small.");
    }
    const std::string name = m_cursor->name();
    const std::int32_t type = m_cursor->type();
    const std::int64_t delivered = m_cursor->dataOffset() + m_cursor->dataPosition();
    openPart(true);
    if (m_atEnd || !m_cursor->nextRecord() || m_cursor->name() != name ||
        m_cursor->type() != type || !m_cursor->openData()) {
        fail(ErrorCode::Corrupt, "CArchiveReader: item data not continued in new part.");
    }
    if (m_cursor->dataOffset() != delivered) {
        fail(ErrorCode::Corrupt,
             "CArchiveReader: item data does not continue where previous part left off.");
    }
}

} // namespace korarc
