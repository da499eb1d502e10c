#pragma once

#include "container/ChunkReader.h"
#include "container/Cipher.h"
#include "container/Hash.h"
#include "container/InputStream.h"
#include "container/KeyDeriver.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korarc {

// Reads what CEncryptingStream writes (see docs/format.md, "Encryption
// layer") from a multi-part source, usually a CWin32MultiPartFileStream over
// the container's region of a file, and yields the plaintext.
//
// Calling order:
//   1. readHeader(): finds and parses the first part's ENCH; afterwards the
//      algorithm names and key records can be inspected.
//   2. setCipher() and setHash() with objects matching the header.
//   3. tryPassword() per key record until one returns true. A wrong password
//      returns false, raises nothing and leaves the stream as it was.
//   4. beginPart(-1), then read() / skip() / seek().
//
// Every package's CRC is checked before any of its plaintext is decrypted or
// delivered, and the ENCD tail and every chunk after it (ENCT) are verified
// before the last package's plaintext is, so damage surfaces as an error,
// never as wrong output. When the header leaves the payload size open (-1) and
// the source can seek, the size comes from the ENCT chunk at the end.
//
// The source, cipher, hash, record ciphers and key derivers are not owned and
// must outlive their use; the content cipher's decryption schedule holds the
// content key once a password fits. Memory is fixed: one package buffer of
// at most kMaxPackageSize bytes plus the header; a header larger than
// kMaxHeaderSize is refused. Not thread-safe.
//
// Errors (CError), besides those of the source and of the chunk reader:
//   ErrorCode::WrongState "CDecryptingStream: prepare has not been called"  (no readHeader())
//   ErrorCode::WrongState "CDecryptingStream: cipher or hash object not set."  (tryPassword)
//   ErrorCode::WrongState "CDecryptingStream: cipher and or hash object not set."  (reading)
//   ErrorCode::WrongState "CDecryptingStream: content key not unlocked."  reading before a
//          password was accepted
//   ErrorCode::WrongState "CDecryptingStream: part not begun."  reading before beginPart()
//   ErrorCode::WrongState "CDecryptingStream: end of part not yet reached."
//   ErrorCode::InvalidArgument "CDecryptingStream: cipher algorithm uses wrong parameters."
//   ErrorCode::InvalidArgument "CDecryptingStream: hash algorithm uses wrong parameters."
//   ErrorCode::InvalidArgument "CDecryptingStream: key derivation algorithm uses wrong parameters."
//   ErrorCode::InvalidArgument "CDecryptingStream: invalid key record index."
//   ErrorCode::InvalidArgument "CDecryptingStream: max part length is too small."
//   ErrorCode::InvalidArgument "CDecryptingStream: invalid seek position."
//   ErrorCode::EndOfStream "CDecryptingStream: end of stream."
//   ErrorCode::NotSupported "CDecryptingStream:: Seek is not supported"
//   ErrorCode::Corrupt for every format violation: "missing ENCH block", "missing ENCD
//          block", "missing ENCT block", each header field's "invalid ..." or
//          "part uses different ..." message, "encryption header too large",
//          "ENCD block has invalid size", "invalid data payload field in ENCT
//          block", "invalid data package." (a package whose type or length
//          does not fit the payload size or the package size), "Data package
//          failed CRC check.", all prefixed "CDecryptingStream: ".
// After an exception other than from tryPassword's parameter checks the
// stream is abandoned.
class CDecryptingStream final : public CMultiPartInputStream
{
public:
    // Readers refuse larger headers and packages; the writer's are far
    // smaller (243 bytes with one key record, 65536-byte packages).
    static constexpr std::int64_t kMaxHeaderSize = std::int64_t{1024} * 1024;
    static constexpr std::int64_t kMaxPackageSize = std::int64_t{64} * 1024 * 1024;
    // Bounds for the recorded package header and trailer sizes.
    static constexpr std::int32_t kMaxPackageFrameField = 64;

    explicit CDecryptingStream(CMultiPartInputStream& source);
    ~CDecryptingStream() override;
    CDecryptingStream(const CDecryptingStream&) = delete;
    CDecryptingStream& operator=(const CDecryptingStream&) = delete;

    // Starts the source's first part and parses its ENCH. Does nothing when
    // the header was read already.
    void readHeader();
    bool isHeaderRead() const noexcept { return m_headerRead; }

    // Values of the header read last; empty or -1 before readHeader().
    const std::string& cipherName() const noexcept { return m_header.cipherName; }
    const std::string& hashName() const noexcept { return m_header.hashName; }
    std::int32_t blockSize() const noexcept { return m_header.blockSize; }
    std::int32_t keySize() const noexcept { return m_header.keySize; }
    std::int32_t hashSize() const noexcept { return m_header.hashSize; }
    std::int64_t packageSize() const noexcept { return m_header.packageSize; }
    // The payload size the current part's ENCH announces (-1: not known).
    std::int64_t announcedPayloadSize() const noexcept { return m_header.payloadSize; }
    std::int32_t keyRecordCount() const noexcept;
    // Key record fields; index outside 0..keyRecordCount()-1: ErrorCode::InvalidArgument.
    const std::string& recordCipherName(std::int32_t index) const;
    std::int32_t recordBlockSize(std::int32_t index) const;
    std::int32_t recordKeySize(std::int32_t index) const;
    const std::string& recordKeyDeriverName(std::int32_t index) const;
    std::int32_t recordIterations(std::int32_t index) const;
    std::int32_t recordSaltSize(std::int32_t index) const;

    // The content cipher: its block and key size must be the header's.
    void setCipher(CCipher& cipher);
    // Its hash size must be the header's.
    void setHash(const CHash& hash);

    // Derives the record key of record `recordIndex` from password (NUL-
    // terminated UTF-8) with keyDeriver, decrypts the record's content key with
    // recordCipher and compares its hash with the header's key check. True:
    // the content key is unlocked (replacing any earlier one). False: the
    // password does not fit this record; nothing changed.
    bool tryPassword(const char* password, std::int32_t recordIndex, CCipher& recordCipher,
                     const CKeyDeriver& keyDeriver);
    bool isUnlocked() const noexcept { return !m_contentKey.empty(); }

    std::int32_t read(void* buffer, std::int32_t n) override;
    // The part's last package has been delivered.
    bool isEndOfPart() override;
    // The part's payload size, -1 when not known.
    std::int64_t length() override { return m_payloadSize; }
    std::int64_t position() override { return m_position; }
    // The source can seek and the payload size is known.
    bool isSeekable() override;
    // Moves to a plaintext position 0..length(). Reads at most two packages
    // (the one holding the position and, when the position lies in its first
    // block, the one before it, whose last block continues the chain); each
    // is CRC-checked. The ENCD contents CRC is not checked for a part read
    // after a seek.
    void seek(std::int64_t position) override;

    std::int64_t minPartLength() override { return -1; }
    void beginPart(std::int64_t maxPartLength) override;
    std::int32_t partIndex() override { return m_partIndex; }
    std::int64_t maxPartLength() override { return m_maxPartLength; }
    bool isEndOfStream() override;
    std::int64_t remainingFit(std::int64_t maxPartLength, std::int32_t* count) override;
    std::int64_t totalPosition() override { return m_finishedBytes + m_position; }
    std::int64_t partLengthFor(std::int64_t maxPartLength) override;

private:
    struct KeyRecord
    {
        std::string cipherName;
        std::int32_t blockSize = 0;
        std::int32_t keySize = 0;
        std::string keyDeriverName;
        std::int32_t iterations = 0;
        std::int32_t saltSize = 0;
        std::vector<std::uint8_t> salt;
        std::vector<std::uint8_t> iv;
        std::vector<std::uint8_t> encryptedKey;
    };

    struct Header
    {
        std::string cipherName;
        std::int32_t blockSize = -1;
        std::int32_t keySize = -1;
        std::string hashName;
        std::int32_t hashSize = -1;
        std::vector<std::uint8_t> keyCheck;
        std::vector<KeyRecord> records;
        std::int64_t packageSize = -1;
        std::int32_t packageHeaderSize = -1;
        std::int32_t packageTrailerSize = -1;
        std::int64_t payloadSize = -1;
        std::vector<std::uint8_t> iv;
    };

    void findChunk(const char* id, const char* stopId, const char* missingMessage);
    void parseHeader(Header& header, const Header* firstPart);
    std::string readName();
    std::vector<std::uint8_t> readField(std::int64_t size);
    void readTrailerChunkFromEnd(Header& header);
    const KeyRecord& record(std::int32_t index) const;

    void requireReadable();
    void readExact(std::uint8_t* buffer, std::size_t n);
    std::int64_t packageOffset(std::int64_t index) const noexcept;
    void readPackage();
    void decryptPackage(std::size_t firstBlock);
    void deliverWholePackage(std::uint8_t* out);
    void finishPart();

    CMultiPartInputStream* m_source;
    CChunkReader m_reader;
    bool m_headerRead = false;
    Header m_header;

    CCipher* m_cipher = nullptr;
    const CHash* m_hash = nullptr;
    CSecretBytes m_contentKey;

    std::int32_t m_partIndex = -1;
    std::int64_t m_maxPartLength = -1;
    std::int64_t m_payloadSize = -1;
    std::int64_t m_position = 0;
    std::int64_t m_finishedBytes = 0;

    // ENCD of the current part: where its contents start in the source, the
    // length its header announces (-1: not known), the offset of the next
    // package and its index, and the running contents CRC.
    std::int64_t m_dataStart = -1;
    std::int64_t m_dataLength = -1;
    std::int64_t m_nextOffset = 0;
    std::int64_t m_nextIndex = 0;
    std::uint32_t m_dataCrc = 0;
    bool m_dataCrcCheckable = true;

    // The current package, read whole and decrypted in place.
    CSecretBytes m_package;
    CSecretBytes m_chain;
    std::size_t m_cipherStart = 0;
    std::size_t m_cipherBytes = 0;
    std::size_t m_plainSize = 0;
    std::size_t m_plainOffset = 0;
    bool m_havePackage = false;
    bool m_packageIsLast = false;
    // The package whose blocks m_package holds all decrypted, -1 for none: a
    // seek into it (the archive header's reader goes to the end and back)
    // needs no second read and decryption.
    std::int64_t m_plainIndex = -1;
};

} // namespace korarc
