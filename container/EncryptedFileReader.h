#pragma once

#include "container/DecryptingStream.h"
#include "container/EncryptedFile.h"
#include "container/FileDescriptor.h"
#include "container/KeyCache.h"
#include "container/ReadAheadStream.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The one way this system opens a whole encrypted file (see docs/format.md,
// "Writing and reading a whole file"): the decrypt operation, the
// verification after encrypting, zlenc and the self-decrypting program all
// read through it, so they accept exactly the same files.

namespace korarc {

// Where an encrypted file lies inside a file on disk: the offset of its
// signature and its length from there, signature included (-1: to the end of
// the file).
struct EncryptedFileRegion
{
    std::int64_t offset = 0;
    std::int64_t length = -1;
};

// A file opened once for everything read from it: whoever checks what the
// file is (its signature, its identity) and then reads it reads the very
// same file, and pays for one open only.
struct OpenedFile
{
    CFileDescriptor descriptor;
    std::int64_t size = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // What signatureAt() found last, and where, with the bytes it read from
    // there on (the signature and what follows, as far as the reader's
    // first read ahead goes): the reader starts from them instead of reading
    // them a second time.
    std::int64_t signatureOffset = -1;
    SignatureKind signature = SignatureKind::Plain;
    std::vector<std::uint8_t> head;
    // Where open, the same file opened with O_DIRECT: the reads of the
    // container after its first bytes go through it, past the page cache.
    CFileDescriptor uncached;

    bool isOpen() const noexcept { return descriptor.isOpen(); }
};

// Opens `path` for reading, without waiting on a FIFO: regular files only.
// Not open for anything else, or when open() fails (errno tells why). The
// descriptor keeps O_NONBLOCK, which regular files ignore; the reader's own
// reads clear it should a file system heed it after all.
OpenedFile openForReading(const std::string& path) noexcept;

// What the eight bytes at `offset` of an opened file say; a read error or a
// short read counts as Plain.
SignatureKind signatureAt(OpenedFile& file, std::int64_t offset) noexcept;

// The same for the file at `path`, opened for those eight bytes only and
// closed again; nothing when it cannot be opened as a regular file.
std::optional<SignatureKind> signatureOfFile(const std::string& path, std::int64_t offset) noexcept;

// What unlock() found.
enum class UnlockResult
{
    Unlocked,       // a key record accepted the password; the payload can be read
    WrongPassword,  // usable records exist, none accepted the password
    NoUsableRecord, // no record uses algorithms this system has
};

// Opens an encrypted file, checks its signature, reads the container's header
// and, given the password, yields the payload (the archive).
//
// Key sizes: AES keys of 16, 24 and 32 bytes are read, for the content and for
// every key record, although this system writes only 32-byte keys; they are
// what the format can describe and OpenSSL computes them all. Any other size,
// another cipher than "AES" or another hash than "SHA-1" makes
// hasKnownAlgorithms() false; a record with another size, cipher or deriver
// than "PKCS#5_PBKDF2_SHA-1_HMAC", or without salt or iterations, is passed
// over by unlock().
//
// Use:
//   CEncryptedFileReader reader(path, region);
//   if (!reader.hasKnownAlgorithms()) -> cannot be read here
//   while (reader.unlock(password) != UnlockResult::Unlocked) -> ask again or give up
//   CArchiveReader items(false, reader.payload()); ...
//
// Errors (CError): ErrorCode::Corrupt "CEncryptedFileReader: signature not found." when
// "ZELTFENC" does not open the region; the errors of CWin32MultiPartFileStream
// (the file cannot be opened, ends early) and of CDecryptingStream (every
// format violation, ErrorCode::Corrupt). Not thread-safe.
class CEncryptedFileReader
{
public:
    CEncryptedFileReader(const std::string& path, const EncryptedFileRegion& region);
    // The same for a file opened with openForReading(), which the reader
    // takes over (ErrorCode::OpenFailed when it is not open).
    CEncryptedFileReader(OpenedFile file, const EncryptedFileRegion& region);
    ~CEncryptedFileReader();
    CEncryptedFileReader(const CEncryptedFileReader&) = delete;
    CEncryptedFileReader& operator=(const CEncryptedFileReader&) = delete;

    // The region of the encrypted file appended to the file at `path`, found
    // from its closing count (see findEmbeddedContainer for the errors).
    static EncryptedFileRegion findEmbedded(const std::string& path);

    // The content cipher is AES with a key size read here and the hash SHA-1.
    bool hasKnownAlgorithms() const noexcept { return m_contentCipher != nullptr; }
    const std::string& cipherName() const noexcept;
    const std::string& hashName() const noexcept;

    // Tries `password` (NUL-terminated UTF-8) on every usable key record, in
    // order. On success the payload is positioned at its start. Requires
    // hasKnownAlgorithms() (ErrorCode::WrongState otherwise).
    // With a `keys` cache, a record key already derived for the same
    // password, salt and iteration count is taken from it.
    UnlockResult unlock(const char* password, CKeyCache* keys = nullptr);

    // The decrypted payload, readable once unlock() succeeded.
    CDecryptingStream& payload() noexcept { return *m_stream; }
    // The same payload read ahead on a thread of its own (CReadAheadStream),
    // for a caller that reads it from start to end: reading the file,
    // checking the packages and decrypting them then run beside the caller's
    // own work. Use either this or payload(), not both.
    CMultiPartInputStream& readAheadPayload();

    // How far reading has come through the container's bytes on disk.
    std::int64_t containerPosition();
    std::int64_t containerLength();

private:
    // Reads the container's header and sets up the payload's algorithms.
    void readHeader();

    struct Parts;
    std::unique_ptr<Parts> m_parts;
    std::unique_ptr<CDecryptingStream> m_stream;
    std::unique_ptr<CCipher> m_contentCipher;
    // Declared last: its thread uses the stream and the cipher.
    std::unique_ptr<CReadAheadStream> m_readAhead;
};

// CAESCipher for a key size this system reads (16, 24 or 32 bytes); null for
// any other size.
std::unique_ptr<CCipher> aesCipherForKeySize(std::int32_t keySize);

} // namespace korarc
