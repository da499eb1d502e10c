#pragma once

#include "container/Cipher.h"
#include "container/Hash.h"
#include "container/InputStream.h"
#include "container/KeyDeriver.h"
#include "container/RandomSource.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korarc {

// Bytes of the ENCD contents that hold payloadSize plaintext bytes in packages
// of packageSize (a multiple of blockSize): every package but the last carries
// packageSize bytes of ciphertext, the last one its payload rounded up to
// blockSize, and each package adds headerSize + trailerSize bytes, the last
// one 8 more for its length field (see docs/format.md, "Encryption layer").
// With the geometry this system writes (1 and 4) that is
//   round_up(P, B) + 5 x max(1, ceil(P / S)) + 8.
// Returns -1 for a negative payload, an invalid geometry, or a result beyond
// the i64 range.
std::int64_t encryptedDataSize(std::int64_t payloadSize, std::int64_t packageSize,
                               std::int32_t blockSize, std::int32_t headerSize = 1,
                               std::int32_t trailerSize = 4) noexcept;

// The outermost layer of a container: reads plaintext from a multi-part source
// (the archive writer) and produces, per part, the chunks ENCH (algorithms, key
// records, package geometry, IV), ENCD (the plaintext encrypted in CBC mode
// under a random content key, cut into CRC-protected packages) and ENCT (ENCH
// again with the part's true payload size). See docs/format.md, "Encryption
// layer".
//
// Use: construct, addKeyRecord() once per password, then beginPart(-1) and
// read() until isEndOfPart(). prepare() happens on the first call that needs
// it and fixes the content key and the header.
//
// The source, the ciphers, the hash, the key derivers and the random source
// are not owned and must outlive the stream; a record's cipher and deriver are
// used only until prepare(). The content key, the salts, the IVs and the
// padding come from the random source, which must therefore be a secure one
// (CSecureRandomSource); tests may hand in a CMersenneTwister to get
// reproducible output.
//
// Memory is fixed: one package of S bytes plus the header; nothing depends on
// the container's size. The source must fill every read request until it is
// exhausted; a read that returns 0 counts as its end.
//
// Errors (CError):
//   ErrorCode::WrongState "CEncryptingStream: Already initialized."  addKeyRecord() after prepare()
//   ErrorCode::WrongState "CEncryptingStream: no key record added."   prepare() without a record
//   ErrorCode::WrongState "CEncryptingStream: part not begun."        read() before beginPart()
//   ErrorCode::WrongState "CEncryptingStream: end of part not yet reached."
//   ErrorCode::InvalidArgument "CEncryptingStream: max part length is too small."
//   ErrorCode::InvalidArgument "CEncryptingStream: max part size is too small."  (remainingFit)
//   ErrorCode::InvalidArgument "CEncryptingStream: invalid package size."  negative or above
//   kMaxPackageSize ErrorCode::InvalidArgument "CEncryptingStream: invalid algorithm parameters."
//   a cipher or hash
//          reporting a size of 0 or less, or a name too long for a string field
//   ErrorCode::EndOfStream "CEncryptingStream: end of stream."
//   ErrorCode::NotSupported "CEncryptingStream:: Seek is not supported"
//   ErrorCode::Corrupt "CEncryptingStream: source length does not match the bytes it produced."
//          a source that announced its length and then delivered more or fewer
//          bytes: the container would carry wrong sizes, so none is produced
// Failures of the source, the ciphers, the deriver and the random source
// propagate unchanged. After any exception the stream is abandoned.
// Not thread-safe.
class CEncryptingStream final : public CMultiPartInputStream
{
public:
    // The package size the encrypt operation asks for.
    static constexpr std::int64_t kDefaultPackageSize = 65536;
    // Readers refuse larger packages; the writer never makes one.
    static constexpr std::int64_t kMaxPackageSize = std::int64_t{64} * 1024 * 1024;

    // packageSize is rounded up to a multiple of the cipher's block size; 0
    // gives one block.
    CEncryptingStream(CMultiPartInputStream& source, CCipher& cipher, const CHash& hash,
                      CRandomSource& random, std::int64_t packageSize = kDefaultPackageSize);
    ~CEncryptingStream() override;
    CEncryptingStream(const CEncryptingStream&) = delete;
    CEncryptingStream& operator=(const CEncryptingStream&) = delete;

    // Adds a key record for password (NUL-terminated UTF-8): draws a salt of
    // keyDeriver.saltSize() bytes (or takes `salt`, which must have that size,
    // ErrorCode::InvalidArgument otherwise) and derives the record key with
    // cipher.deriveKey(). The content key is encrypted under it in prepare().
    void addKeyRecord(CCipher& cipher, const CKeyDeriver& keyDeriver, const char* password,
                      std::span<const std::uint8_t> salt = {});

    // Draws the content key, builds the header and sets the content cipher's
    // encryption schedule. Idempotent. The record keys are wiped afterwards.
    void prepare();

    std::int32_t read(void* buffer, std::int32_t n) override;
    // The ENCT chunk of the current part has been produced in full.
    bool isEndOfPart() override;
    // Bytes of the current part: both headers, ENCD and its frame; -1 when the
    // source does not know its length.
    std::int64_t length() override;
    std::int64_t position() override { return m_partPosition; }
    bool isSeekable() override { return false; }
    void seek(std::int64_t position) override;

    std::int64_t minPartLength() override;
    void beginPart(std::int64_t maxPartLength) override;
    std::int32_t partIndex() override { return m_partIndex; }
    std::int64_t maxPartLength() override { return m_maxPartLength; }
    bool isEndOfStream() override;
    std::int64_t remainingFit(std::int64_t maxPartLength, std::int32_t* count) override;
    std::int64_t totalPosition() override { return m_totalPosition; }
    std::int64_t partLengthFor(std::int64_t maxPartLength) override;

    // S, a multiple of the block size.
    std::int64_t packageSize() const noexcept { return m_packageSize; }
    // E, the bytes of the ENCH chunk (and of the ENCT chunk) with the records
    // added so far.
    std::int64_t headerChunkSize() const noexcept;

private:
    struct KeyRecord
    {
        CCipher* cipher;
        const CKeyDeriver* keyDeriver;
        CSecretBytes recordKey;
        CSecretBytes salt;
    };

    enum class Section
    {
        Header,     // ENCH
        DataHeader, // ENCD chunk header
        Package,    // the current data package
        DataTail,   // ENCD contents CRC and trailer
        Trailer,    // ENCT
        Done,
    };

    void buildHeader(const CSecretBytes& contentKey);
    void rewriteHeader(const char* id);
    void fillPackage();
    std::size_t readSource(std::uint8_t* buffer, std::size_t n);
    void enterSection(Section section);
    std::int64_t partOverhead() const noexcept;
    std::int64_t dataSize(std::int64_t payloadSize) const;
    std::int64_t payloadFor(std::int64_t maxPartLength);

    CMultiPartInputStream* m_source;
    CCipher* m_cipher;
    const CHash* m_hash;
    CRandomSource* m_random;
    std::int64_t m_packageSize = 0;
    std::int32_t m_blockSize;
    std::int32_t m_keySize;
    std::int32_t m_hashSize;

    std::vector<KeyRecord> m_records;
    bool m_prepared = false;

    // The ENCH chunk; rewritten in place as ENCT at the end of each part.
    std::vector<std::uint8_t> m_header;
    std::size_t m_payloadFieldOffset = 0;
    std::size_t m_ivFieldOffset = 0;

    // One package: room for the 9-byte header of a last package, S bytes of
    // plaintext turned into ciphertext in place, and the CRC.
    CSecretBytes m_package;
    std::size_t m_payloadCapacity = 0;
    std::size_t m_packageStart = 0;
    std::size_t m_packageBytes = 0;
    bool m_packageIsLast = false;
    CSecretBytes m_chain;
    std::uint8_t m_lookahead = 0;
    bool m_hasLookahead = false;

    std::array<std::uint8_t, 16> m_dataHeader{};
    std::array<std::uint8_t, 20> m_dataTail{};
    std::uint32_t m_dataCrc = 0;
    std::int64_t m_dataBytes = 0;

    std::int32_t m_partIndex = -1;
    std::int64_t m_maxPartLength = -1;
    std::int64_t m_partPosition = 0;
    std::int64_t m_totalPosition = 0;
    std::int64_t m_partPayload = 0;
    std::int64_t m_announcedPayload = -1;
    Section m_section = Section::Done;
    std::size_t m_sectionOffset = 0;
};

} // namespace korarc
