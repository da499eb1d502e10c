/*
 * Turns the encrypted parts of a source into a plaintext stream. In each part ENCH gives the
 * parameters, ENCD holds CBC ciphertext cut into packages with their own CRC, and ENCT closes the
 * part. readHeader() comes first; setCipher() and setHash() must precede tryPassword(), and
 * reading needs an unlocked content key and a begun part. read() and seek() share one package
 * buffer, the chain value and the next-package counters, and each must leave the chain at the
 * ciphertext block before the next one to decrypt.
 */
#include "container/DecryptingStream.h"

#include "container/ChunkFormat.h"
#include "container/Crc.h"
#include "container/EncryptingStream.h"
#include "container/Error.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>

namespace korarc {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kCrcSize = 4;
constexpr std::size_t kLengthFieldSize = 8;

[[noreturn]] void fail(ErrorCode code, const char* message)
{
    throw CError(code, message);
}

[[noreturn]] void corrupt(const char* message)
{
    throw CError(ErrorCode::Corrupt, message);
}

// Expects a value of at least 0, a positive multiple, and a sum that fits in 64 bits. With a
// multiple of 16, 1810 gives 1824, 1808 stays 1808 and 0 stays 0, so an empty payload takes no
// ciphertext.
std::int64_t roundUp(std::int64_t value, std::int64_t multiple) noexcept
{
    return (value + multiple - 1) / multiple * multiple;
}

// Uses OPENSSL_cleanse because a plain memset on memory about to be released may be dropped by the
// compiler as a dead store.
void wipe(std::vector<std::uint8_t>& bytes) noexcept
{
    if (!bytes.empty()) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
    }
}

} // namespace

// One source is used in two ways: m_reader parses chunk headers and trailers, while package bytes
// are read from m_source directly. The reader's own position and CRC therefore say nothing about
// the packages, and it is reset before it parses again.
CDecryptingStream::CDecryptingStream(CMultiPartInputStream& source)
    : m_source(&source), m_reader(source)
{}

CDecryptingStream::~CDecryptingStream()
{
    wipe(m_header.keyCheck);
    wipe(m_header.iv);
    for (KeyRecord& record : m_header.records) {
        wipe(record.salt);
        wipe(record.iv);
        wipe(record.encryptedKey);
    }
}

// --- header ---------------------------------------------------------------

void CDecryptingStream::readHeader()
{
    // A repeated call does nothing, since the source has already moved past ENCH. The header is
    // parsed into a local object first, so a failure leaves m_header and m_headerRead as they
    // were.
    if (m_headerRead) {
        return;
    }
    m_source->beginPart(-1);
    m_reader.reset();
    findChunk("ENCH", "ENCD", "CDecryptingStream: missing ENCH block");
    Header header;
    parseHeader(header, nullptr);
    m_header = std::move(header);
    m_headerRead = true;
}

// Moves forward to the next chunk called id, skipping (and checking) chunks of
// other names; meeting stopId first means the part has no such chunk.
void CDecryptingStream::findChunk(const char* id, const char* stopId, const char* missingMessage)
{
    for (;;) {
        if (!m_reader.readHeader()) {
            corrupt(missingMessage);
        }
        if (m_reader.id() == id) {
            return;
        }
        if (m_reader.id() == stopId) {
            corrupt(missingMessage);
        }
        // Works only for chunks whose header states their length; a foreign chunk of unknown
        // length makes the reader raise NotSupported, as its end cannot be found.
        m_reader.skipToEnd();
    }
}

std::vector<std::uint8_t> CDecryptingStream::readField(std::int64_t size)
{
    // The header is bounded, so that a forged size can neither allocate much
    // nor, in a chunk of unknown length, read far.
    if (size > kMaxHeaderSize - m_reader.position()) {
        // Callers pass sizes that they have checked to be non-negative. Comparing with the room
        // left, instead of adding the size to the position, keeps a huge size from overflowing.
        corrupt("CDecryptingStream: encryption header too large");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    m_reader.read(bytes.data(), size);
    return bytes;
}

std::string CDecryptingStream::readName()
{
    const std::int32_t length = m_reader.readI32();
    if (length < 0) {
        corrupt("CChunkReader: Invalid string length.");
    }
    const std::vector<std::uint8_t> bytes = readField(length);
    return {bytes.begin(), bytes.end()};
}

// Parses the contents of the ENCH (or ENCT) chunk whose header was just read;
// see docs/format.md, "Encryption layer". For a later part, firstPart holds
// the values every part must share.
void CDecryptingStream::parseHeader(Header& header, const Header* firstPart)
{
    // Refuses a chunk that states too great a length at once; with length -1 this test passes, and
    // readField() applies the limit field by field.
    if (m_reader.contentLength() > kMaxHeaderSize) {
        corrupt("CDecryptingStream: encryption header too large");
    }
    header.cipherName = readName();
    if (firstPart != nullptr && header.cipherName != firstPart->cipherName) {
        corrupt("CDecryptingStream: part uses different cipher algorithm");
    }
    header.blockSize = m_reader.readI32();
    if (header.blockSize <= 0) {
        corrupt("CDecryptingStream: invalid cipher block size");
    }
    if (firstPart != nullptr && header.blockSize != firstPart->blockSize) {
        corrupt("CDecryptingStream: part uses different block size");
    }
    header.keySize = m_reader.readI32();
    if (header.keySize <= 0) {
        corrupt("CDecryptingStream: invalid cipher key size");
    }
    if (firstPart != nullptr && header.keySize != firstPart->keySize) {
        corrupt("CDecryptingStream: part uses different key size");
    }
    header.hashName = readName();
    if (firstPart != nullptr && header.hashName != firstPart->hashName) {
        corrupt("CDecryptingStream: part uses different hash algorithm");
    }
    header.hashSize = m_reader.readI32();
    if (header.hashSize <= 0) {
        corrupt("CDecryptingStream: invalid hash size");
    }
    if (firstPart != nullptr && header.hashSize != firstPart->hashSize) {
        corrupt("CDecryptingStream: part uses different hash size");
    }
    header.keyCheck = readField(header.hashSize);

    const std::int32_t recordCount = m_reader.readI32();
    if (recordCount <= 0) {
        corrupt("CDecryptingStream: invalid number of key records");
    }
    if (firstPart != nullptr &&
        recordCount != static_cast<std::int32_t>(firstPart->records.size())) {
        corrupt("CDecryptingStream: part has different key record count");
    }
    // No reserve(): the count is only believed as far as records are present.
    for (std::int32_t i = 0; i < recordCount; ++i) {
        KeyRecord record;
        record.cipherName = readName();
        record.blockSize = m_reader.readI32();
        if (record.blockSize <= 0) {
            corrupt("CDecryptingStream: invalid cipher block size");
        }
        record.keySize = m_reader.readI32();
        if (record.keySize <= 0) {
            corrupt("CDecryptingStream: invalid cipher key size");
        }
        record.keyDeriverName = readName();
        record.iterations = m_reader.readI32();
        if (record.iterations < 0) {
            corrupt("CDecryptingStream: invalid key deriver iteration count");
        }
        record.saltSize = m_reader.readI32();
        if (record.saltSize < 0) {
            corrupt("CDecryptingStream: invalid key derivation salt size");
        }
        record.salt = readField(record.saltSize);
        record.iv = readField(record.blockSize);
        // The content key is stored padded to whole blocks of the record's own cipher, which may
        // differ from the content cipher: a 24-byte key under a 16-byte block takes 32 bytes.
        record.encryptedKey = readField(roundUp(header.keySize, record.blockSize));
        header.records.push_back(std::move(record));
    }

    header.packageSize = m_reader.readI64();
    // A package size that is a multiple of the block size means that every package but the last is
    // full blocks without padding, so the CBC chain runs straight on into the next package.
    if (header.packageSize < 1 || header.packageSize % header.blockSize != 0 ||
        header.packageSize > kMaxPackageSize) {
        corrupt("CDecryptingStream: invalid data package size");
    }
    header.packageHeaderSize = m_reader.readI32();
    // At least one byte is needed for the flag that marks the last package; the upper bound keeps
    // the header within the fixed array in readPackage().
    if (header.packageHeaderSize < 1 || header.packageHeaderSize > kMaxPackageFrameField) {
        corrupt("CDecryptingStream: invalid data package header size");
    }
    header.packageTrailerSize = m_reader.readI32();
    // The package CRC takes up the last four bytes of the trailer, so a shorter trailer could not
    // hold it.
    if (header.packageTrailerSize < static_cast<std::int32_t>(kCrcSize) ||
        header.packageTrailerSize > kMaxPackageFrameField) {
        corrupt("CDecryptingStream: invalid data package trailer size");
    }
    header.payloadSize = m_reader.readI64();
    if (header.payloadSize < -1) {
        corrupt("CDecryptingStream: invalid data payload size");
    }
    header.iv = readField(header.blockSize);

    // Later versions may append fields; they are skipped, but still covered
    // by the contents CRC that the chunk's end checks.
    if (m_reader.contentLength() >= 0) {
        m_reader.skipToEnd();
    } else {
        // endChunk() replaces contentLength() with the value from the chunk trailer, so the bytes
        // consumed are noted first. With an unknown length, extra fields cannot be told from the
        // tail, and the contents have to stop right after the IV.
        const std::int64_t consumed = m_reader.position();
        m_reader.endChunk();
        if (m_reader.contentLength() != consumed) {
            corrupt("CChunkReader: invalid chunk content length in chunk trailer.");
        }
    }
}

// Walks backwards from the end of the source part to the ENCT chunk and
// parses it. ENCD is never passed: an ENCT stands after its ENCD.
void CDecryptingStream::readTrailerChunkFromEnd(Header& header)
{
    constexpr auto kTrailer = static_cast<std::int64_t>(kChunkTrailerSize);
    constexpr auto kFrame = static_cast<std::int64_t>(kChunkFrameSize);
    std::int64_t end = m_source->length();
    for (;;) {
        if (end < kTrailer) {
            corrupt("CDecryptingStream: missing ENCT block");
        }
        m_source->seek(end - kTrailer);
        m_reader.reset();
        m_reader.readTrailer();
        if (m_reader.id() == "ENCD") {
            corrupt("CDecryptingStream: missing ENCT block");
        }
        const std::int64_t length = m_reader.contentLength();
        // Checked before the subtraction below, so start cannot become negative. As readTrailer()
        // refuses negative lengths, each round moves end back by at least one chunk frame and the
        // walk comes to a stop.
        if (length > end - kFrame) {
            corrupt("CChunkReader: Invalid chunk content length.");
        }
        const std::int64_t start = end - length - kFrame;
        if (m_reader.id() == "ENCT") {
            // The trailer only tells where the chunk begins; its header is read again from there
            // so that the fields are parsed forwards and the contents CRC is checked.
            m_source->seek(start);
            m_reader.reset();
            if (!m_reader.readHeader()) {
                corrupt("CDecryptingStream: Chunk header expected.");
            }
            if (m_reader.id() != "ENCT") {
                corrupt("CDecryptingStream: Unexpected chunk header.");
            }
            parseHeader(header, m_partIndex > 0 ? &m_header : nullptr);
            return;
        }
        end = start;
    }
}

std::int32_t CDecryptingStream::keyRecordCount() const noexcept
{
    return static_cast<std::int32_t>(m_header.records.size());
}

// The reference points into m_header, which beginPart() replaces for each later part, so it must
// not be kept across that call. Before readHeader() the list is empty and every index is refused.
const CDecryptingStream::KeyRecord& CDecryptingStream::record(std::int32_t index) const
{
    if (index < 0 || index >= keyRecordCount()) {
        fail(ErrorCode::InvalidArgument, "CDecryptingStream: invalid key record index.");
    }
    return m_header.records[static_cast<std::size_t>(index)];
}

const std::string& CDecryptingStream::recordCipherName(std::int32_t index) const
{
    return record(index).cipherName;
}

std::int32_t CDecryptingStream::recordBlockSize(std::int32_t index) const
{
    return record(index).blockSize;
}

std::int32_t CDecryptingStream::recordKeySize(std::int32_t index) const
{
    return record(index).keySize;
}

const std::string& CDecryptingStream::recordKeyDeriverName(std::int32_t index) const
{
    return record(index).keyDeriverName;
}

std::int32_t CDecryptingStream::recordIterations(std::int32_t index) const
{
    return record(index).iterations;
}

std::int32_t CDecryptingStream::recordSaltSize(std::int32_t index) const
{
    return record(index).saltSize;
}

// --- algorithms and password --------------------------------------------

void CDecryptingStream::setCipher(CCipher& cipher)
{
    if (!m_headerRead) {
        fail(ErrorCode::WrongState, "CDecryptingStream: prepare has not been called");
    }
    // Compares sizes only; choosing an object that matches the cipher name in the header is up to
    // the caller. The object is kept by pointer and must outlive its use here.
    if (cipher.blockSize() != m_header.blockSize || cipher.keySize() != m_header.keySize) {
        fail(ErrorCode::InvalidArgument,
             "CDecryptingStream: cipher algorithm uses wrong parameters.");
    }
    m_cipher = &cipher;
    // A cipher set after the password was accepted gets the content key at once; otherwise
    // tryPassword() hands it over.
    if (!m_contentKey.empty()) {
        m_cipher->setDecryptKey(m_contentKey.bytes());
    }
}

void CDecryptingStream::setHash(const CHash& hash)
{
    if (!m_headerRead) {
        fail(ErrorCode::WrongState, "CDecryptingStream: prepare has not been called");
    }
    if (hash.hashSize() != m_header.hashSize) {
        fail(ErrorCode::InvalidArgument,
             "CDecryptingStream: hash algorithm uses wrong parameters.");
    }
    m_hash = &hash;
}

// Derives a key from the password, decrypts the record's copy of the content key with it and
// compares the hash of the result with the header's key check. A wrong password returns false and
// leaves m_contentKey unchanged, while wrong parameters raise an error. The decryption schedule of
// recordCipher is overwritten in both outcomes.
bool CDecryptingStream::tryPassword(const char* password, std::int32_t recordIndex,
                                    CCipher& recordCipher, const CKeyDeriver& keyDeriver)
{
    if (!m_headerRead) {
        fail(ErrorCode::WrongState, "CDecryptingStream: prepare has not been called");
    }
    if (m_cipher == nullptr || m_hash == nullptr) {
        fail(ErrorCode::WrongState, "CDecryptingStream: cipher or hash object not set.");
    }
    const KeyRecord& entry = record(recordIndex);
    if (recordCipher.blockSize() != entry.blockSize || recordCipher.keySize() != entry.keySize) {
        fail(ErrorCode::InvalidArgument,
             "CDecryptingStream: cipher algorithm uses wrong parameters.");
    }
    // Another salt size or iteration count would derive a different key, and a correct password
    // would look wrong; the mismatch is reported as a caller's error instead.
    if (keyDeriver.saltSize() != entry.saltSize || keyDeriver.iterations() != entry.iterations) {
        fail(ErrorCode::InvalidArgument,
             "CDecryptingStream: key derivation algorithm uses wrong parameters.");
    }

    CSecretBytes recordKey = recordCipher.deriveKey(password, keyDeriver, entry.salt.data());
    recordCipher.setDecryptKey(recordKey.bytes());
    // The schedule now holds all that decryption needs, so the derived key is wiped before any
    // further step can throw.
    recordCipher.freeKey(recordKey);

    const std::size_t area = entry.encryptedKey.size();
    CSecretBytes candidate(area);
    // decryptCbc() replaces the chaining value it is given, so it works on a copy; the record's IV
    // stays intact for the next password.
    CSecretBytes chain(entry.iv);
    recordCipher.decryptCbc(chain.data(), entry.encryptedKey.data(), candidate.data(),
                            area / static_cast<std::size_t>(entry.blockSize));

    const auto keySize = static_cast<std::size_t>(m_header.keySize);
    const auto hashSize = static_cast<std::size_t>(m_header.hashSize);
    CSecretBytes check(hashSize);
    // Only the key itself is hashed, without the padding that fills the last block: 24 of 32 bytes
    // in the case of a 24-byte key and a 16-byte block.
    m_hash->hash(candidate.data(), keySize, check.data());
    // CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not
    // tell how much of the check value matched.
    if (CRYPTO_memcmp(check.data(), m_header.keyCheck.data(), hashSize) != 0) {
        return false;
    }
    m_contentKey = CSecretBytes(candidate.bytes().first(keySize));
    m_cipher->setDecryptKey(m_contentKey.bytes());
    return true;
}

// --- parts ------------------------------------------------------------------

void CDecryptingStream::beginPart(std::int64_t maxPartLength)
{
    if (!m_headerRead) {
        fail(ErrorCode::WrongState, "CDecryptingStream: prepare has not been called");
    }
    // A part has to be read to its end first, because that is what checks the ENCD tail and moves
    // the source past the part's remaining chunks.
    if (m_partIndex >= 0 && !isEndOfPart()) {
        fail(ErrorCode::WrongState, "CDecryptingStream: end of part not yet reached.");
    }
    if (m_partIndex >= 0 && isEndOfStream()) {
        fail(ErrorCode::EndOfStream, "CDecryptingStream: end of stream.");
    }
    // Each later part opens with its own ENCH. The first part's was consumed by readHeader(),
    // which left the source right behind it, so the first call goes straight on to ENCD.
    if (m_partIndex >= 0) {
        m_source->beginPart(-1);
        m_reader.reset();
        findChunk("ENCH", "ENCD", "CDecryptingStream: missing ENCH block");
        Header header;
        parseHeader(header, &m_header);
        m_header = std::move(header);
    }
    ++m_partIndex;

    // The key records, IV and algorithms always come from ENCH; ENCT only
    // supplies the payload size that ENCH could not know.
    std::int64_t payloadSize = m_header.payloadSize;
    // A payload size of -1 means that it was not known when ENCH was written. A seekable source
    // lets it be fetched from ENCT, after which the source returns to resume. On other sources it
    // stays -1: packages are then understood from their own flags, and isSeekable() is false.
    if (payloadSize < 0 && m_source->isSeekable() && m_source->length() >= 0) {
        const std::int64_t resume = m_source->position();
        Header trailer;
        readTrailerChunkFromEnd(trailer);
        if (trailer.payloadSize < 0) {
            corrupt("CDecryptingStream: invalid data payload field in ENCT block");
        }
        payloadSize = trailer.payloadSize;
        m_source->seek(resume);
        // The reader's state still describes ENCT, while the source is back in front of the chunks
        // that lead to ENCD.
        m_reader.reset();
    }

    findChunk("ENCD", "ENCT", "CDecryptingStream: missing ENCD block");
    m_dataStart = m_reader.contentsStart();
    m_dataLength = m_reader.contentLength();
    // Even an empty payload is stored as one last package: header, 8-byte length field and
    // trailer, with no ciphertext.
    const std::int64_t smallest = m_header.packageHeaderSize + m_header.packageTrailerSize + 8;
    if (m_dataLength >= 0 && m_dataLength < smallest) {
        corrupt("CDecryptingStream: ENCD block has invalid size");
    }
    if (payloadSize >= 0) {
        const std::int64_t expected =
            encryptedDataSize(payloadSize, m_header.packageSize, m_header.blockSize,
                              m_header.packageHeaderSize, m_header.packageTrailerSize);
        // An impossible size (beyond the i64 range) is refused even when ENCD
        // does not state its length, so that package offsets never overflow.
        if (expected < 0 || expected > kMaxI64 - m_dataStart ||
            (m_dataLength >= 0 && m_dataLength != expected)) {
            corrupt("CDecryptingStream: ENCD block has invalid size");
        }
    }
    // The part must fit the caller's limit.
    if (maxPartLength != -1 && (payloadSize < 0 || payloadSize > maxPartLength)) {
        // A limit of -1 means none. With a limit set, a part of unknown payload size is refused as
        // well, because it cannot be shown to fit.
        fail(ErrorCode::InvalidArgument, "CDecryptingStream: max part length is too small.");
    }

    m_maxPartLength = maxPartLength;
    // Adds the bytes of the part just finished before the position restarts at 0; for the first
    // part this adds 0.
    m_finishedBytes += m_position;
    m_position = 0;
    m_payloadSize = payloadSize;
    m_nextOffset = 0;
    m_nextIndex = 0;
    m_dataCrc = 0;
    m_dataCrcCheckable = true;
    m_havePackage = false;
    m_packageIsLast = false;
    // Package numbers restart with each part, so a package still buffered from the previous one
    // must not match an index in seek().
    m_plainIndex = -1;
    m_plainSize = 0;
    m_plainOffset = 0;
    // Each part starts a new chain from the IV of its own ENCH. It is a copy, since decryption
    // overwrites the chain and seek() needs the IV again to return to the first package.
    m_chain = CSecretBytes(m_header.iv);
}

bool CDecryptingStream::isEndOfPart()
{
    // Judged from the packages read so far, without touching the source. A part with an empty
    // payload therefore reports its end only after a read() with n above 0 has fetched its single
    // package.
    return m_partIndex >= 0 && m_havePackage && m_packageIsLast && m_plainOffset == m_plainSize;
}

bool CDecryptingStream::isEndOfStream()
{
    return isEndOfPart() && m_source->isEndOfStream();
}

std::int64_t CDecryptingStream::remainingFit(std::int64_t /*maxPartLength*/, std::int32_t* count)
{
    if (count != nullptr) {
        *count = -1;
    }
    return -1;
}

std::int64_t CDecryptingStream::partLengthFor(std::int64_t /*maxPartLength*/)
{
    return -1;
}

// --- packages -----------------------------------------------------------

void CDecryptingStream::requireReadable()
{
    if (m_cipher == nullptr || m_hash == nullptr) {
        fail(ErrorCode::WrongState, "CDecryptingStream: cipher and or hash object not set.");
    }
    if (m_contentKey.empty()) {
        fail(ErrorCode::WrongState, "CDecryptingStream: content key not unlocked.");
    }
    if (m_partIndex < 0) {
        fail(ErrorCode::WrongState, "CDecryptingStream: part not begun.");
    }
}

void CDecryptingStream::readExact(std::uint8_t* buffer, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        // The source takes a 32-bit count, so larger requests go in slices. Short reads are
        // continued, and a source that returns nothing before n bytes have arrived is an error.
        const auto slice = static_cast<std::int32_t>(
            std::min<std::size_t>(n - done, std::numeric_limits<std::int32_t>::max()));
        const std::int32_t got = m_source->read(buffer + done, slice);
        if (got <= 0) {
            fail(ErrorCode::UnexpectedEnd, "CChunkReader: unexpected end of part.");
        }
        done += static_cast<std::size_t>(got);
    }
}

std::int64_t CDecryptingStream::packageOffset(std::int64_t index) const noexcept
{
    // Offset from the start of the ENCD contents. With a package size of 4096, a header of 1 and a
    // trailer of 4, package 2 starts at 2 * 4101 = 8202. The extra length field does not matter
    // here, because only the last package has one.
    return index *
           (m_header.packageSize + m_header.packageHeaderSize + m_header.packageTrailerSize);
}

// Reads the next package whole and checks its CRC; nothing of it is decrypted
// yet. When the payload size is known, the package's shape follows from it
// and is read in one go, so that damage anywhere in it reports as a CRC
// failure; the type and length fields must then agree with that shape.
void CDecryptingStream::readPackage()
{
    // The buffer is about to be overwritten with ciphertext, so no index may claim that it holds
    // plaintext, even if a check below throws.
    m_plainIndex = -1;
    const auto headerSize = static_cast<std::size_t>(m_header.packageHeaderSize);
    const auto trailerSize = static_cast<std::size_t>(m_header.packageTrailerSize);
    const std::int64_t packageSize = m_header.packageSize;
    const std::int64_t blockSize = m_header.blockSize;

    std::array<std::uint8_t, kMaxPackageFrameField + kLengthFieldSize> head{};
    std::size_t headBytes = headerSize;
    std::int64_t payload = packageSize;
    bool expectLast = false;
    const bool shapeKnown = m_payloadSize >= 0;
    if (shapeKnown) {
        // With packages of 4096, a payload of 10000 ends in package 9999 / 4096 = 2, which holds
        // 10000 - 8192 = 1808 bytes. A payload of 8192 ends in a full package 1, with no empty one
        // after it; an empty payload has package 0 alone.
        const std::int64_t lastIndex = m_payloadSize == 0 ? 0 : (m_payloadSize - 1) / packageSize;
        expectLast = m_nextIndex == lastIndex;
        if (expectLast) {
            headBytes += kLengthFieldSize;
            payload = m_payloadSize - lastIndex * packageSize;
        }
        readExact(head.data(), headBytes);
    } else {
        readExact(head.data(), headerSize);
        // Without a known payload size, bit 0 of the first header byte decides whether this is the
        // last package and a length field follows. That length sizes the reads below before any
        // CRC is checked, so its range is tested first.
        if ((head[0] & 0x01U) != 0) {
            readExact(head.data() + headerSize, kLengthFieldSize);
            headBytes += kLengthFieldSize;
            payload = getI64(head.data() + headerSize);
            if (payload < 0 || payload > packageSize) {
                corrupt("CDecryptingStream: invalid data package.");
            }
        }
    }
    const bool isLast = (head[0] & 0x01U) != 0;
    // If the flag and the known shape disagree, the size still follows the shape: a wrongly set
    // flag leaves payload at packageSize, which is already whole blocks, and a wrongly cleared one
    // still rounds the last payload. Damage to the flag thus shows as a CRC failure.
    const auto cipherBytes =
        static_cast<std::size_t>(isLast || expectLast ? roundUp(payload, blockSize) : packageSize);
    const std::size_t bodyBytes = cipherBytes + trailerSize;
    const auto packageBytes = static_cast<std::int64_t>(headBytes + bodyBytes);
    if (m_dataLength >= 0 && packageBytes > m_dataLength - m_nextOffset) {
        fail(ErrorCode::UnexpectedEnd, "CChunkReader: unexpected end of chunk.");
    }
    // A source that knows its length tells a forged package size before the
    // buffer for it is allocated.
    const std::int64_t sourceLength = m_source->length();
    if (sourceLength >= 0 &&
        static_cast<std::int64_t>(bodyBytes) > sourceLength - m_source->position()) {
        fail(ErrorCode::UnexpectedEnd, "CChunkReader: unexpected end of part.");
    }
    // The buffer is kept from package to package and replaced only when too small, so it may be
    // larger than the current body. Use m_cipherBytes and m_plainSize for the extents, not its
    // size.
    if (m_package.size() < bodyBytes) {
        m_package = CSecretBytes::forOverwrite(bodyBytes);
    }
    std::uint8_t* body = m_package.data();
    readExact(body, bodyBytes);

    std::uint32_t crc = crc32Update(0, head.data(), headBytes);
    // The package CRC runs over the header, the length field if present, the ciphertext and the
    // trailer up to the CRC field itself.
    crc = crc32Update(crc, body, bodyBytes - kCrcSize);
    if (crc != getU32(body + bodyBytes - kCrcSize)) {
        corrupt("CDecryptingStream: Data package failed CRC check.");
    }
    // Tested after the CRC, so an intact package that contradicts the payload size gets a
    // different message from a damaged one.
    if (shapeKnown &&
        (isLast != expectLast || (isLast && getI64(head.data() + headerSize) != payload))) {
        corrupt("CDecryptingStream: invalid data package.");
    }
    if (m_dataCrcCheckable) {
        // The ENCD contents CRC covers the package's CRC field too.
        m_dataCrc =
            crc32Combine(m_dataCrc, crc, packageBytes - static_cast<std::int64_t>(kCrcSize));
        m_dataCrc = crc32Update(m_dataCrc, body + bodyBytes - kCrcSize, kCrcSize);
    }

    // From here on the counters describe the package that follows, so the package now in the
    // buffer is m_nextIndex - 1.
    m_nextOffset += packageBytes;
    ++m_nextIndex;
    m_cipherStart = 0;
    m_cipherBytes = cipherBytes;
    m_plainSize = static_cast<std::size_t>(payload);
    m_plainOffset = 0;
    m_havePackage = true;
    m_packageIsLast = isLast;
    // Nothing may follow the last package inside ENCD; with an unknown length, finishPart() makes
    // the same comparison with the chunk trailer.
    if (isLast && m_dataLength >= 0 && m_nextOffset != m_dataLength) {
        corrupt("CDecryptingStream: ENCD block has invalid size");
    }
}

// Decrypts the package's blocks from firstBlock on in one CBC run; the chain
// value must be the ciphertext block before it.
void CDecryptingStream::decryptPackage(std::size_t firstBlock)
{
    const auto blockSize = static_cast<std::size_t>(m_header.blockSize);
    const std::size_t blocks = m_cipherBytes / blockSize;
    // Happens for an empty package, and when seek() goes to the end of a payload that fills its
    // last block: 1808 bytes are 113 blocks of 16, and firstBlock is 113.
    if (firstBlock >= blocks) {
        return;
    }
    std::uint8_t* data = m_package.data() + m_cipherStart + firstBlock * blockSize;
    m_cipher->decryptCbc(m_chain.data(), data, data, blocks - firstBlock);
}

// Hands out the whole plaintext of the package just read. Only the blocks the
// payload covers are decrypted into out; the padded last block goes through
// the package buffer so that out receives exactly the payload.
void CDecryptingStream::deliverWholePackage(std::uint8_t* out)
{
    const auto blockSize = static_cast<std::size_t>(m_header.blockSize);
    std::uint8_t* ciphertext = m_package.data() + m_cipherStart;
    if (out == nullptr) {
        // In CBC the next package depends only on the last ciphertext block of this one, so
        // skipping needs a copy of that block and no decryption. The package's CRC has been
        // checked all the same.
        if (m_cipherBytes > 0) {
            std::memcpy(m_chain.data(), ciphertext + m_cipherBytes - blockSize, blockSize);
        }
    } else {
        // For a last package of 1810 bytes and 16-byte blocks, 1808 bytes are decrypted straight
        // into out. The final block is then decrypted in the package buffer and 2 of its bytes are
        // copied. The first call leaves the chain at the ciphertext block that the second one
        // needs.
        const std::size_t wholeBytes = m_plainSize / blockSize * blockSize;
        m_cipher->decryptCbc(m_chain.data(), ciphertext, out, wholeBytes / blockSize);
        if (wholeBytes < m_plainSize) {
            m_cipher->decryptCbc(m_chain.data(), ciphertext + wholeBytes, ciphertext + wholeBytes,
                                 1);
            std::memcpy(out + wholeBytes, ciphertext + wholeBytes, m_plainSize - wholeBytes);
        }
    }
    m_plainOffset = m_plainSize;
}

// After the part's last package: the ENCD tail, then every chunk left in the
// source part (the ENCT and any the reader does not know), each checked to its
// end.
void CDecryptingStream::finishPart()
{
    // These bytes are read from the source directly, since the packages bypassed m_reader and it
    // could not check the contents CRC. The comparison is left out after a seek(), when m_dataCrc
    // no longer covers all the contents.
    std::array<std::uint8_t, kCrcSize> crcBytes{};
    std::size_t got = 0;
    while (got < crcBytes.size()) {
        const std::int32_t n =
            m_source->read(crcBytes.data() + got, static_cast<std::int32_t>(crcBytes.size() - got));
        if (n <= 0) {
            fail(ErrorCode::UnexpectedEnd, "CFilterStream: Unexpected end of part");
        }
        got += static_cast<std::size_t>(n);
    }
    if (m_dataCrcCheckable && getU32(crcBytes.data()) != m_dataCrc) {
        corrupt("CFilterStream: Chunk contents CRC check failed.");
    }
    m_reader.reset();
    m_reader.readTrailer();
    if (m_reader.id() != "ENCD") {
        corrupt("CChunkReader: chunk trailer id does not match chunk header id.");
    }
    // m_nextOffset stands at the end of the last package, so this also confirms the length of a
    // chunk whose header did not state it. After a seek() it still holds, as the offset is set
    // from the package index.
    if (m_reader.contentLength() != m_nextOffset) {
        corrupt("CChunkReader: invalid chunk content length in chunk trailer.");
    }
    // Every part closes with ENCT; a part that ends without one was cut short.
    bool trailerSeen = false;
    m_reader.reset();
    // Reading on until no header is left brings the source to the end of its part, which its own
    // beginPart() and isEndOfStream() are then asked about.
    while (m_reader.readHeader()) {
        trailerSeen = trailerSeen || m_reader.id() == "ENCT";
        m_reader.skipToEnd();
    }
    if (!trailerSeen) {
        corrupt("CDecryptingStream: missing ENCT block");
    }
}

std::int32_t CDecryptingStream::read(void* buffer, std::int32_t n)
{
    requireReadable();
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < n) {
        if (!m_havePackage || m_plainOffset == m_plainSize) {
            if (m_havePackage && m_packageIsLast) {
                break;
            }
            readPackage();
            // The closing checks run before any byte of the last package is handed out, so an
            // error in the part's tail surfaces in the read that first reaches that package.
            if (m_packageIsLast) {
                finishPart();
            }
            if (static_cast<std::size_t>(n - done) >= m_plainSize) {
                // The caller takes the whole package: decrypt straight into its
                // buffer (or, when it skips, only carry the chain on).
                deliverWholePackage(out == nullptr ? nullptr : out + done);
                done += static_cast<std::int32_t>(m_plainSize);
                m_position += static_cast<std::int64_t>(m_plainSize);
            } else {
                // The caller takes less than the package, so all of it is decrypted in place and
                // later reads are served from the buffer. Noting its index lets seek() move within
                // it without reading again.
                decryptPackage(0);
                m_plainIndex = m_nextIndex - 1;
            }
            continue;
        }
        const std::size_t take =
            std::min<std::size_t>(m_plainSize - m_plainOffset, static_cast<std::size_t>(n - done));
        if (out != nullptr) {
            std::memcpy(out + done, m_package.data() + m_cipherStart + m_plainOffset, take);
        }
        m_plainOffset += take;
        done += static_cast<std::int32_t>(take);
        m_position += static_cast<std::int64_t>(take);
    }
    return done;
}

bool CDecryptingStream::isSeekable()
{
    // The payload size is needed to know which package is the last, and so where a length field
    // stands.
    return m_partIndex >= 0 && m_payloadSize >= 0 && m_source->isSeekable();
}

void CDecryptingStream::seek(std::int64_t position)
{
    if (!isSeekable()) {
        fail(ErrorCode::NotSupported, "CDecryptingStream:: Seek is not supported");
    }
    if (position < 0 || position > m_payloadSize) {
        fail(ErrorCode::InvalidArgument, "CDecryptingStream: invalid seek position.");
    }
    requireReadable();

    const std::int64_t packageSize = m_header.packageSize;
    const auto blockSize = static_cast<std::size_t>(m_header.blockSize);
    const std::int64_t lastIndex = m_payloadSize == 0 ? 0 : (m_payloadSize - 1) / packageSize;
    // With packages of 4096, blocks of 16 and a payload of 10000, position 5000 lies in package 1
    // at offset 904, in block 56. When the payload is exactly 8192, seeking to 8192 would give
    // package 2, which does not exist; the minimum makes it the end of package 1.
    const std::int64_t index = std::min(position / packageSize, lastIndex);
    const auto inPackage = static_cast<std::size_t>(position - index * packageSize);
    const std::size_t firstBlock = inPackage / blockSize;

    // Packages are read whole from here on, but the contents CRC would need
    // every byte from the chunk's start.
    m_dataCrcCheckable = false;
    // Matches only a package that was decrypted from its first block, so any offset in it can be
    // served. The chain already stands at its last ciphertext block, ready for the next package.
    if (m_havePackage && index == m_plainIndex) {
        // The source already stands after this package (after the part's
        // end for a last one), as the read below would leave it.
        m_plainOffset = inPackage;
        m_position = position;
        return;
    }
    m_havePackage = false;
    if (firstBlock == 0) {
        if (index == 0) {
            std::memcpy(m_chain.data(), m_header.iv.data(), blockSize);
        } else {
            // The chain value is the previous package's last ciphertext block,
            // trusted only once that package's CRC has been checked.
            m_source->seek(m_dataStart + packageOffset(index - 1));
            m_nextOffset = packageOffset(index - 1);
            m_nextIndex = index - 1;
            readPackage();
            std::memcpy(m_chain.data(), m_package.data() + m_cipherBytes - blockSize, blockSize);
        }
    }
    m_source->seek(m_dataStart + packageOffset(index));
    m_nextOffset = packageOffset(index);
    m_nextIndex = index;
    readPackage();
    if (firstBlock > 0) {
        // For block 56 this is the ciphertext at bytes 880 to 895. It is still encrypted in the
        // buffer, since decryption starts only at firstBlock.
        std::memcpy(m_chain.data(), m_package.data() + (firstBlock - 1) * blockSize, blockSize);
    }
    decryptPackage(firstBlock);
    m_plainOffset = inPackage;
    m_position = position;
    if (m_packageIsLast) {
        // The last package has been read, so the tail checks of a sequential read follow here too
        // and leave the source at the end of its part.
        finishPart();
    }
    // Only once the part's end has passed its checks.
    if (firstBlock == 0) {
        // After a start further in, the blocks before firstBlock are still ciphertext, so the
        // package is not marked as plaintext and a later seek() into it reads it again.
        m_plainIndex = index;
    }
}

} // namespace korarc
