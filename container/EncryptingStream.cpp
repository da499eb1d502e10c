#include "container/EncryptingStream.h"

#include "container/ChunkFormat.h"
#include "container/Crc.h"
#include "container/Error.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace korarc {

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
// A last package carries its payload length right after the type byte.
constexpr std::size_t kLastHeaderSize = 9;
constexpr std::size_t kPackageCrcSize = 4;
// Fixed fields of ENCH around the variable ones: name lengths, sizes, the
// record count, package geometry and payload size (see docs/format.md).
constexpr std::int64_t kHeaderFixedFields = 48;
constexpr std::int64_t kRecordFixedFields = 24;

[[noreturn]] void fail(ErrorCode code, const char* message)
{
    throw CError(code, message);
}

std::int64_t roundUp(std::int64_t value, std::int64_t multiple) noexcept
{
    return (value + multiple - 1) / multiple * multiple;
}

bool fitsStringField(const char* text)
{
    return text != nullptr && std::strlen(text) < 0x10000;
}

} // namespace

std::int64_t encryptedDataSize(std::int64_t payloadSize, std::int64_t packageSize,
                               std::int32_t blockSize, std::int32_t headerSize,
                               std::int32_t trailerSize) noexcept
{
    if (payloadSize < 0 || packageSize < 1 || blockSize < 1 || packageSize % blockSize != 0 ||
        headerSize < 0 || trailerSize < 0) {
        return -1;
    }
    const std::int64_t frame = std::int64_t{headerSize} + trailerSize;
    const std::int64_t full = payloadSize / packageSize;
    const std::int64_t rest = payloadSize % packageSize;
    // Full packages, then a last one for the rest; a payload that fills its
    // last package exactly has no extra package, only the length field.
    std::int64_t size = 0;
    if (__builtin_mul_overflow(full, packageSize + frame, &size)) {
        return -1;
    }
    std::int64_t last = 8;
    if (rest > 0 || payloadSize == 0) {
        last += frame + roundUp(rest, blockSize);
    }
    if (__builtin_add_overflow(size, last, &size)) {
        return -1;
    }
    return size;
}

CEncryptingStream::CEncryptingStream(CMultiPartInputStream& source, CCipher& cipher,
                                     const CHash& hash, CRandomSource& random,
                                     std::int64_t packageSize)
    : m_source(&source), m_cipher(&cipher), m_hash(&hash), m_random(&random),
      m_blockSize(cipher.blockSize()), m_keySize(cipher.keySize()), m_hashSize(hash.hashSize())
{
    if (m_blockSize < 1 || m_keySize < 1 || cipher.keyBufferSize() < m_keySize || m_hashSize < 1 ||
        !fitsStringField(cipher.name()) || !fitsStringField(hash.name())) {
        fail(ErrorCode::InvalidArgument, "CEncryptingStream: invalid algorithm parameters.");
    }
    if (packageSize < 0 || packageSize > kMaxPackageSize) {
        fail(ErrorCode::InvalidArgument, "CEncryptingStream: invalid package size.");
    }
    m_packageSize = packageSize == 0 ? m_blockSize : roundUp(packageSize, m_blockSize);
    if (m_packageSize > kMaxPackageSize) {
        fail(ErrorCode::InvalidArgument, "CEncryptingStream: invalid package size.");
    }
}

CEncryptingStream::~CEncryptingStream()
{
    // The package and chain buffers wipe themselves; the header holds nothing
    // secret but is wiped all the same, as everything derived from the keys.
    if (!m_header.empty()) {
        OPENSSL_cleanse(m_header.data(), m_header.size());
    }
}

void CEncryptingStream::addKeyRecord(CCipher& cipher, const CKeyDeriver& keyDeriver,
                                     const char* password, std::span<const std::uint8_t> salt)
{
    if (m_prepared) {
        fail(ErrorCode::WrongState, "CEncryptingStream: Already initialized.");
    }
    if (cipher.blockSize() < 1 || cipher.keySize() < 1 || keyDeriver.saltSize() < 0 ||
        keyDeriver.iterations() < 0 || !fitsStringField(cipher.name()) ||
        !fitsStringField(keyDeriver.name())) {
        fail(ErrorCode::InvalidArgument, "CEncryptingStream: invalid algorithm parameters.");
    }
    KeyRecord record{&cipher, &keyDeriver, CSecretBytes(),
                     CSecretBytes(static_cast<std::size_t>(keyDeriver.saltSize()))};
    if (!salt.empty()) {
        if (salt.size() != record.salt.size()) {
            fail(ErrorCode::InvalidArgument, "CEncryptingStream: invalid algorithm parameters.");
        }
        std::copy(salt.begin(), salt.end(), record.salt.data());
    } else if (!record.salt.empty()) {
        m_random->fill(record.salt.data(), record.salt.size());
    }
    record.recordKey = cipher.deriveKey(password, keyDeriver, record.salt.data());
    m_records.push_back(std::move(record));
}

std::int64_t CEncryptingStream::headerChunkSize() const noexcept
{
    // Once built, the header is the answer; the record objects may be gone.
    if (m_prepared) {
        return static_cast<std::int64_t>(m_header.size());
    }
    std::int64_t size =
        kHeaderFixedFields + static_cast<std::int64_t>(std::strlen(m_cipher->name())) +
        static_cast<std::int64_t>(std::strlen(m_hash->name())) + m_blockSize + m_hashSize;
    for (const KeyRecord& record : m_records) {
        const std::int64_t recordBlock = record.cipher->blockSize();
        // The encrypted key area holds the content key, so it is sized by the
        // content key, rounded up to whole blocks of the record's cipher.
        size += kRecordFixedFields + static_cast<std::int64_t>(std::strlen(record.cipher->name())) +
                static_cast<std::int64_t>(std::strlen(record.keyDeriver->name())) +
                record.keyDeriver->saltSize() + recordBlock + roundUp(m_keySize, recordBlock);
    }
    return size + static_cast<std::int64_t>(kChunkFrameSize);
}

void CEncryptingStream::prepare()
{
    if (m_prepared) {
        return;
    }
    if (m_records.empty()) {
        fail(ErrorCode::WrongState, "CEncryptingStream: no key record added.");
    }
    CSecretBytes contentKey = m_cipher->generateKey(*m_random);
    buildHeader(contentKey);
    // Records first: a record may use the content cipher object itself, and
    // its schedule must end up holding the content key.
    m_cipher->setEncryptKey(contentKey.bytes().first(static_cast<std::size_t>(m_keySize)));
    m_cipher->freeKey(contentKey);
    for (KeyRecord& record : m_records) {
        record.cipher->freeKey(record.recordKey);
        record.salt.clear();
    }
    m_chain = CSecretBytes(static_cast<std::size_t>(m_blockSize));
    m_prepared = true;
}

// See docs/format.md, "Encryption layer": ENCH contents field by field.
void CEncryptingStream::buildHeader(const CSecretBytes& contentKey)
{
    const auto size = static_cast<std::size_t>(headerChunkSize());
    m_header.assign(size, 0);
    std::uint8_t* out = m_header.data() + kChunkHeaderSize;
    out += putString(out, m_cipher->name());
    out += putU32(out, static_cast<std::uint32_t>(m_blockSize));
    out += putU32(out, static_cast<std::uint32_t>(m_keySize));
    out += putString(out, m_hash->name());
    out += putU32(out, static_cast<std::uint32_t>(m_hashSize));
    m_hash->hash(contentKey.data(), static_cast<std::size_t>(m_keySize), out);
    out += m_hashSize;
    out += putU32(out, static_cast<std::uint32_t>(m_records.size()));

    for (KeyRecord& record : m_records) {
        CCipher& cipher = *record.cipher;
        const auto recordBlock = static_cast<std::size_t>(cipher.blockSize());
        out += putString(out, cipher.name());
        out += putU32(out, static_cast<std::uint32_t>(cipher.blockSize()));
        out += putU32(out, static_cast<std::uint32_t>(cipher.keySize()));
        out += putString(out, record.keyDeriver->name());
        out += putU32(out, static_cast<std::uint32_t>(record.keyDeriver->iterations()));
        out += putU32(out, static_cast<std::uint32_t>(record.keyDeriver->saltSize()));
        if (!record.salt.empty()) {
            std::memcpy(out, record.salt.data(), record.salt.size());
            out += record.salt.size();
        }
        CSecretBytes iv(recordBlock);
        m_random->fill(iv.data(), iv.size());
        std::memcpy(out, iv.data(), recordBlock);
        out += recordBlock;

        // The content key, zero-padded to whole blocks, in CBC mode under the
        // record key.
        const auto area = static_cast<std::size_t>(roundUp(m_keySize, cipher.blockSize()));
        CSecretBytes plain(area);
        std::memcpy(plain.data(), contentKey.data(), static_cast<std::size_t>(m_keySize));
        cipher.setEncryptKey(
            record.recordKey.bytes().first(static_cast<std::size_t>(cipher.keySize())));
        cipher.encryptCbc(iv.data(), plain.data(), out, area / recordBlock);
        out += area;
    }

    out += putU64(out, static_cast<std::uint64_t>(m_packageSize));
    out += putU32(out, 1);
    out += putU32(out, static_cast<std::uint32_t>(kPackageCrcSize));
    m_payloadFieldOffset = static_cast<std::size_t>(out - m_header.data());
    out += putU64(out, static_cast<std::uint64_t>(-1));
    m_ivFieldOffset = static_cast<std::size_t>(out - m_header.data());
    rewriteHeader("ENCH");
}

// Frames the contents with the header and tail of `id`; used for ENCH at the
// start of a part and for ENCT at its end.
void CEncryptingStream::rewriteHeader(const char* id)
{
    const std::int64_t contents =
        static_cast<std::int64_t>(m_header.size()) - static_cast<std::int64_t>(kChunkFrameSize);
    formatHeader(m_header.data(), id, contents);
    const std::uint32_t crc =
        crc32Update(0, m_header.data() + kChunkHeaderSize, static_cast<std::size_t>(contents));
    formatTail(m_header.data() + m_header.size() - kChunkTailSize, id, contents, crc);
}

std::int64_t CEncryptingStream::partOverhead() const noexcept
{
    // ENCH, the ENCD frame, ENCT.
    return 2 * headerChunkSize() + static_cast<std::int64_t>(kChunkFrameSize);
}

std::int64_t CEncryptingStream::dataSize(std::int64_t payloadSize) const
{
    const std::int64_t size = encryptedDataSize(payloadSize, m_packageSize, m_blockSize);
    if (size < 0 || size > kMaxI64 - partOverhead()) {
        fail(ErrorCode::InvalidArgument, "CEncryptingStream: max part length is too small.");
    }
    return size;
}

std::int64_t CEncryptingStream::length()
{
    const std::int64_t sourceLength = m_source->length();
    if (sourceLength < 0) {
        return -1;
    }
    return partOverhead() + dataSize(sourceLength);
}

void CEncryptingStream::seek(std::int64_t /*position*/)
{
    fail(ErrorCode::NotSupported, "CEncryptingStream:: Seek is not supported");
}

std::int64_t CEncryptingStream::minPartLength()
{
    prepare();
    std::int64_t sourceMinimum = m_source->minPartLength();
    if (sourceMinimum < 0) {
        return -1;
    }
    sourceMinimum = std::max<std::int64_t>(sourceMinimum, 1);
    return partOverhead() + dataSize(sourceMinimum);
}

// The largest payload whose part fits in maxPartLength: whole packages of S
// first, then what is left for a last package in whole blocks.
std::int64_t CEncryptingStream::payloadFor(std::int64_t maxPartLength)
{
    if (maxPartLength < 0) {
        return -1;
    }
    const std::int64_t fullPackage = m_packageSize + 5;
    const std::int64_t room = maxPartLength - partOverhead() - 8;
    // Even an empty part needs one last package.
    if (room < 5) {
        fail(ErrorCode::InvalidArgument, "CEncryptingStream: max part length is too small.");
    }
    const std::int64_t packages = room / fullPackage;
    std::int64_t payload = packages * m_packageSize;
    const std::int64_t rest = room - packages * fullPackage;
    if (rest - 5 >= m_blockSize) {
        payload += (rest - 5) / m_blockSize * m_blockSize;
    }
    return payload;
}

std::int64_t CEncryptingStream::partLengthFor(std::int64_t maxPartLength)
{
    if (maxPartLength < 0) {
        return -1;
    }
    prepare();
    return partOverhead() + dataSize(payloadFor(maxPartLength));
}

std::int64_t CEncryptingStream::remainingFit(std::int64_t maxPartLength, std::int32_t* count)
{
    const std::int64_t minimum = minPartLength();
    if (maxPartLength >= 0 && maxPartLength < minimum) {
        fail(ErrorCode::InvalidArgument, "CEncryptingStream: max part size is too small.");
    }
    std::int64_t payloadLimit = -1;
    if (maxPartLength >= 0) {
        try {
            payloadLimit = payloadFor(maxPartLength);
        } catch (const CError&) {
            fail(ErrorCode::InvalidArgument, "CEncryptingStream: max part size is too small.");
        }
    }
    const std::int64_t needed = m_source->remainingFit(payloadLimit, count);
    if (needed < 0) {
        return -1;
    }
    if (payloadLimit <= 0) {
        return payloadLimit == 0 && needed > 0 ? -1 : partOverhead() + dataSize(needed);
    }
    // Parts full to the payload limit, then one for the rest.
    const std::int64_t parts =
        std::max<std::int64_t>(1, (needed + payloadLimit - 1) / payloadLimit);
    const std::int64_t fullParts = parts - 1;
    return parts * partOverhead() + fullParts * dataSize(payloadLimit) +
           dataSize(needed - fullParts * payloadLimit);
}

void CEncryptingStream::beginPart(std::int64_t maxPartLength)
{
    prepare();
    if (maxPartLength >= 0) {
        const std::int64_t minimum = minPartLength();
        if (maxPartLength < minimum) {
            fail(ErrorCode::InvalidArgument, "CEncryptingStream: max part length is too small.");
        }
    }
    // payloadFor() also refuses a limit that cannot hold an empty part.
    const std::int64_t payloadLimit = payloadFor(maxPartLength);
    if (m_partIndex >= 0 && m_section != Section::Done) {
        fail(ErrorCode::WrongState, "CEncryptingStream: end of part not yet reached.");
    }
    if (m_partIndex >= 0 && m_source->isEndOfStream()) {
        fail(ErrorCode::EndOfStream, "CEncryptingStream: end of stream.");
    }
    m_source->beginPart(payloadLimit);

    ++m_partIndex;
    m_maxPartLength = maxPartLength;
    m_partPosition = 0;
    m_partPayload = 0;
    m_hasLookahead = false;
    m_packageIsLast = false;
    m_dataCrc = 0;
    m_dataBytes = 0;

    std::uint8_t* iv = m_header.data() + m_ivFieldOffset;
    m_random->fill(iv, static_cast<std::size_t>(m_blockSize));
    std::memcpy(m_chain.data(), iv, static_cast<std::size_t>(m_blockSize));

    m_announcedPayload = m_source->length();
    if (m_announcedPayload < -1) {
        m_announcedPayload = -1;
    }
    // A part's packages carry at most its announced payload, and one byte
    // more shows a source that grew: a small file needs no buffer of a whole
    // package to fill, encrypt and cleanse.
    m_payloadCapacity = static_cast<std::size_t>(
        m_announcedPayload < 0 || m_announcedPayload >= m_packageSize
            ? m_packageSize
            : std::min(m_packageSize, roundUp(m_announcedPayload + 1, m_blockSize)));
    if (m_package.size() != kLastHeaderSize + m_payloadCapacity + kPackageCrcSize) {
        m_package = CSecretBytes::forOverwrite(kLastHeaderSize + m_payloadCapacity +
                                               kPackageCrcSize);
    }
    const std::int64_t encoded = m_announcedPayload >= 0 ? dataSize(m_announcedPayload) : -1;
    formatHeader(m_dataHeader.data(), "ENCD", encoded);
    putU64(m_header.data() + m_payloadFieldOffset, static_cast<std::uint64_t>(m_announcedPayload));
    rewriteHeader("ENCH");
    enterSection(Section::Header);
}

bool CEncryptingStream::isEndOfPart()
{
    return m_partIndex >= 0 && m_section == Section::Done;
}

bool CEncryptingStream::isEndOfStream()
{
    return isEndOfPart() && m_source->isEndOfStream();
}

std::size_t CEncryptingStream::readSource(std::uint8_t* buffer, std::size_t n)
{
    // Sources may return fewer bytes than asked before their end (pipes,
    // decompressors); padding such a gap mid-stream would corrupt the data,
    // so only a read that yields nothing ends the source.
    std::size_t done = 0;
    while (done < n) {
        const auto slice = static_cast<std::int32_t>(
            std::min<std::size_t>(n - done, std::numeric_limits<std::int32_t>::max()));
        const std::int32_t got = m_source->read(buffer + done, slice);
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Reads up to S plaintext bytes, encrypts them in place as one CBC run and
// frames them. A full package is followed by a one-byte look-ahead: only when
// the source has nothing more is the package the part's last one, so a
// payload of exactly S bytes is a single last package.
void CEncryptingStream::fillPackage()
{
    const auto packageSize = static_cast<std::size_t>(m_packageSize);
    const auto block = static_cast<std::size_t>(m_blockSize);
    std::uint8_t* payload = m_package.data() + kLastHeaderSize;

    std::size_t have = 0;
    if (m_hasLookahead) {
        payload[0] = m_lookahead;
        have = 1;
        m_hasLookahead = false;
    }
    have += readSource(payload + have, m_payloadCapacity - have);
    bool last = have < packageSize;
    if (!last) {
        last = readSource(&m_lookahead, 1) == 0;
        m_hasLookahead = !last;
    }
    m_partPayload += static_cast<std::int64_t>(have);
    if (m_announcedPayload >= 0 &&
        (m_partPayload > m_announcedPayload || (last && m_partPayload != m_announcedPayload))) {
        fail(ErrorCode::Corrupt,
             "CEncryptingStream: source length does not match the bytes it produced.");
    }

    const std::size_t cipherBytes =
        last ? static_cast<std::size_t>(roundUp(static_cast<std::int64_t>(have), m_blockSize))
             : packageSize;
    if (cipherBytes > have) {
        m_random->fill(payload + have, cipherBytes - have);
    }
    m_cipher->encryptCbc(m_chain.data(), payload, payload, cipherBytes / block);

    if (last) {
        m_packageStart = 0;
        m_package.data()[0] = m_source->isEndOfStream() ? 0x01 : 0x03;
        putU64(m_package.data() + 1, have);
    } else {
        m_packageStart = kLastHeaderSize - 1;
        m_package.data()[m_packageStart] = 0x00;
    }
    const std::size_t framed = kLastHeaderSize - m_packageStart + cipherBytes;
    const std::uint32_t crc = crc32Update(0, m_package.data() + m_packageStart, framed);
    putU32(payload + cipherBytes, crc);
    // The ENCD contents CRC runs over the packages including their CRC fields;
    // combining the package's CRC into it spares a second pass over the data.
    m_dataCrc = crc32Combine(m_dataCrc, crc, static_cast<std::int64_t>(framed));
    m_dataCrc = crc32Update(m_dataCrc, payload + cipherBytes, kPackageCrcSize);

    m_packageBytes = framed + kPackageCrcSize;
    m_packageIsLast = last;
    m_dataBytes += static_cast<std::int64_t>(m_packageBytes);
}

void CEncryptingStream::enterSection(Section section)
{
    m_section = section;
    m_sectionOffset = 0;
    switch (section) {
    case Section::Package:
        fillPackage();
        break;
    case Section::DataTail:
        formatTail(m_dataTail.data(), "ENCD", m_dataBytes, m_dataCrc);
        break;
    case Section::Trailer:
        putU64(m_header.data() + m_payloadFieldOffset, static_cast<std::uint64_t>(m_partPayload));
        rewriteHeader("ENCT");
        break;
    case Section::Header:
    case Section::DataHeader:
    case Section::Done:
        break;
    }
}

std::int32_t CEncryptingStream::read(void* buffer, std::int32_t n)
{
    if (m_partIndex < 0) {
        fail(ErrorCode::WrongState, "CEncryptingStream: part not begun.");
    }
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < n && m_section != Section::Done) {
        const std::uint8_t* piece = nullptr;
        std::size_t pieceSize = 0;
        switch (m_section) {
        case Section::Header:
        case Section::Trailer:
            piece = m_header.data();
            pieceSize = m_header.size();
            break;
        case Section::DataHeader:
            piece = m_dataHeader.data();
            pieceSize = m_dataHeader.size();
            break;
        case Section::Package:
            piece = m_package.data() + m_packageStart;
            pieceSize = m_packageBytes;
            break;
        case Section::DataTail:
            piece = m_dataTail.data();
            pieceSize = m_dataTail.size();
            break;
        case Section::Done:
            break;
        }
        const std::size_t take =
            std::min<std::size_t>(pieceSize - m_sectionOffset, static_cast<std::size_t>(n - done));
        if (out != nullptr) {
            std::memcpy(out + done, piece + m_sectionOffset, take);
        }
        m_sectionOffset += take;
        done += static_cast<std::int32_t>(take);
        m_partPosition += static_cast<std::int64_t>(take);
        m_totalPosition += static_cast<std::int64_t>(take);
        if (m_sectionOffset < pieceSize) {
            continue;
        }
        switch (m_section) {
        case Section::Header:
            enterSection(Section::DataHeader);
            break;
        case Section::DataHeader:
            enterSection(Section::Package);
            break;
        case Section::Package:
            enterSection(m_packageIsLast ? Section::DataTail : Section::Package);
            break;
        case Section::DataTail:
            enterSection(Section::Trailer);
            break;
        case Section::Trailer:
            enterSection(Section::Done);
            break;
        case Section::Done:
            break;
        }
    }
    return done;
}

} // namespace korarc
