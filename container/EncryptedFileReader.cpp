/*
 * Opens an encrypted file once and carries that descriptor from the signature check through to the
 * decrypted payload. openForReading() fills an OpenedFile, signatureAt() reads its start and keeps
 * the bytes, and the constructor passes both to the file stream before the container's header is
 * read. unlock() then tries the key records and begins the payload, which is read directly or
 * through a read-ahead thread. Once that thread exists, the position is reported from an atomic
 * instead of from the file stream.
 */
#include "container/EncryptedFileReader.h"

#include "container/AESCipher.h"
#include "container/EncryptedFileWriter.h"
#include "container/Error.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "container/Win32MultiPartFileStream.h"
#include "container/detail/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

namespace korarc {

namespace {

constexpr auto kSignatureBytes = static_cast<std::int64_t>(kSignatureSize);
// The signature and the reader's first read ahead (CWin32MultiPartFileStream's window).
constexpr std::int64_t kHeadBytes = kSignatureBytes + 65536;

// The overload for a bare descriptor reads the eight bytes alone and keeps nothing. A negative
// offset or a failed read becomes an empty span, and a short read a short one, so both are
// classified as Plain.
SignatureKind signatureAt(int fd, std::int64_t offset) noexcept
{
    std::array<std::uint8_t, kSignatureSize> bytes{};
    const std::int64_t got =
        offset < 0 ? -1 : detail::preadFully(fd, bytes.data(), kSignatureBytes, offset);
    return classifySignature(
        std::span(bytes.data(), static_cast<std::size_t>(std::max<std::int64_t>(got, 0))));
}

} // namespace

OpenedFile openForReading(const std::string& path) noexcept
{
    struct stat info = {};
    OpenedFile file;
    // Every read of the file goes through preadFully, which copes with the
    // O_NONBLOCK left set (no call spent on clearing it).
    file.descriptor = detail::openRegularFileForReading(path.c_str(), info, false);
    // When the open fails the defaults stay, with size -1, and isOpen() tells the caller.
    if (file.isOpen()) {
        file.size = static_cast<std::int64_t>(info.st_size);
        file.device = static_cast<std::uint64_t>(info.st_dev);
        file.inode = static_cast<std::uint64_t>(info.st_ino);
    }
    return file;
}

SignatureKind signatureAt(OpenedFile& file, std::int64_t offset) noexcept
{
    if (offset < 0 || !file.isOpen()) {
        return SignatureKind::Plain;
    }
    // The answer is kept for one offset: asking again for the same one, as the constructor does
    // after a caller's own check, reads nothing. Another offset replaces both head and signature.
    if (file.signatureOffset != offset) {
        // One read serves the signature and, for a small container, all of
        // it: the reader goes on from these bytes.
        file.signatureOffset = offset;
        file.head.clear();
        std::int64_t got = -1;
        // As far as the file went when opened: a read at its end would only
        // tell that it ends there.
        const std::int64_t wanted =
            file.size < 0
                ? kHeadBytes
                : std::clamp<std::int64_t>(file.size - offset, kSignatureBytes, kHeadBytes);
        try {
            // For a file of 1000 bytes and offset 884, wanted is 116; a large file gives 65544.
            // The lower bound of 8 keeps it positive even when the offset lies past the end, where
            // the read comes up short and the result is Plain.
            file.head.resize(static_cast<std::size_t>(wanted));
            got = detail::preadFully(file.descriptor.get(), file.head.data(), wanted, offset);
        } catch (const std::bad_alloc&) {
            // This function is noexcept, so running out of memory for the large buffer is handled
            // here: the signature alone is read, through a stack array, and the reader later
            // starts without bytes read ahead.
            file.head.clear();
            std::array<std::uint8_t, kSignatureSize> bytes{};
            got = detail::preadFully(file.descriptor.get(), bytes.data(), kSignatureBytes, offset);
            file.head.assign(bytes.begin(), bytes.begin() + std::max<std::int64_t>(got, 0));
        }
        // Cuts head to the bytes really read, because its size is what later tells how many are
        // valid; a result of -1 leaves it empty.
        file.head.resize(static_cast<std::size_t>(
            std::clamp<std::int64_t>(got, 0, static_cast<std::int64_t>(file.head.size()))));
        file.signature = classifySignature(
            std::span(file.head.data(), std::min<std::size_t>(file.head.size(), kSignatureSize)));
    }
    return file.signature;
}

std::optional<SignatureKind> signatureOfFile(const std::string& path, std::int64_t offset) noexcept
{
    struct stat info = {};
    const CFileDescriptor file = detail::openRegularFileForReading(path.c_str(), info, false);
    // The empty optional keeps a file that cannot be opened apart from one that opens and is
    // Plain.
    if (!file.isOpen()) {
        return std::nullopt;
    }
    return signatureAt(file.get(), offset);
}

// Held by the reader's first member, so it is destroyed after the streams that read from it.
struct CEncryptedFileReader::Parts
{
    CWin32MultiPartFileStream file;
    CSHA1Hash hash;
    // The file's position as of the last block read ahead.
    std::atomic<std::int64_t> position{0};
};

std::unique_ptr<CCipher> aesCipherForKeySize(std::int32_t keySize)
{
    // The constructor argument is a size code, not a byte count: 0, 1 and 2 for 16, 24 and 32
    // bytes. Null instead of an exception lets readHeader() leave the algorithms unknown and
    // unlock() pass over a single record.
    switch (keySize) {
    case 16:
        return std::make_unique<CAESCipher>(0);
    case 24:
        return std::make_unique<CAESCipher>(1);
    case 32:
        return std::make_unique<CAESCipher>(2);
    default:
        return nullptr;
    }
}

// One open serves the signature check and the payload.
CEncryptedFileReader::CEncryptedFileReader(const std::string& path,
                                           const EncryptedFileRegion& region)
    : CEncryptedFileReader(openForReading(path), region)
{}

CEncryptedFileReader::CEncryptedFileReader(OpenedFile file, const EncryptedFileRegion& region)
    : m_parts(std::make_unique<Parts>())
{
    // A negative length means up to the end of the file, so only a given length can be too short.
    // This also keeps the subtraction passed to setFile() from going below zero.
    if (region.length >= 0 && region.length < kSignatureBytes) {
        throw CError(ErrorCode::Corrupt, "CEncryptedFileReader: signature not found.");
    }
    if (!file.isOpen() || region.offset < 0) {
        throw CError(ErrorCode::OpenFailed, "CWin32MultiPartFileStream: error opening file");
    }
    // Has to run before the descriptor is moved away below. A result of Current also proves that
    // head holds at least 8 bytes, which the subspan() below relies on.
    if (signatureAt(file, region.offset) != SignatureKind::Current) {
        throw CError(ErrorCode::Corrupt, "CEncryptedFileReader: signature not found.");
    }
    // The stream sees the container without its signature: a region at 884 of length 108 becomes
    // offset 892 and length 100.
    m_parts->file.setFile(std::move(file.descriptor), file.size, true,
                          region.offset + kSignatureBytes,
                          region.length < 0 ? -1 : region.length - kSignatureBytes,
                          std::span(file.head).subspan(static_cast<std::size_t>(kSignatureBytes)));
    if (file.uncached.isOpen()) {
        m_parts->file.setUncachedFile(std::move(file.uncached));
    }
    readHeader();
}

void CEncryptedFileReader::readHeader()
{
    m_stream = std::make_unique<CDecryptingStream>(m_parts->file);
    m_stream->readHeader();
    // With other algorithms m_contentCipher stays null and nothing is thrown, so a caller can
    // still ask for the names; unlock() then refuses to run.
    if (m_stream->cipherName() == kRecordCipherName && m_stream->hashName() == kContentHashName) {
        m_contentCipher = aesCipherForKeySize(m_stream->keySize());
    }
    if (m_contentCipher) {
        m_stream->setCipher(*m_contentCipher);
        m_stream->setHash(m_parts->hash);
    }
}

CEncryptedFileReader::~CEncryptedFileReader() = default;

EncryptedFileRegion CEncryptedFileReader::findEmbedded(const std::string& path)
{
    CWin32MultiPartFileStream file;
    file.setFile(path, true, 0, -1);
    file.beginPart(-1);
    const EmbeddedContainerRegion region = findEmbeddedContainer(file);
    // containerLength leaves out the signature while EncryptedFileRegion includes it, so 8 is
    // added back: 100 becomes 108. The closing count stays outside the region.
    return {region.signatureOffset, region.containerLength + kSignatureBytes};
}

const std::string& CEncryptedFileReader::cipherName() const noexcept
{
    return m_stream->cipherName();
}

const std::string& CEncryptedFileReader::hashName() const noexcept
{
    return m_stream->hashName();
}

UnlockResult CEncryptedFileReader::unlock(const char* password, CKeyCache* keys)
{
    if (!m_contentCipher) {
        throw CError(ErrorCode::WrongState, "CEncryptedFileReader: unknown algorithms.");
    }
    // Tells the two failures apart: it turns true once a record can be tried at all, so
    // WrongPassword means that asking for another password makes sense.
    bool anyUsable = false;
    for (std::int32_t index = 0; index < m_stream->keyRecordCount(); ++index) {
        if (m_stream->recordCipherName(index) != kRecordCipherName ||
            m_stream->recordKeyDeriverName(index) != kRecordKeyDeriverName) {
            continue;
        }
        const auto recordCipher = aesCipherForKeySize(m_stream->recordKeySize(index));
        // A record whose deriver cannot be built (no salt, no iterations)
        // cannot hold the key for any password.
        const std::int32_t saltSize = m_stream->recordSaltSize(index);
        const std::int32_t iterations = m_stream->recordIterations(index);
        if (!recordCipher || saltSize < 0 || iterations < 1) {
            continue;
        }
        anyUsable = true;
        const CPBKDF2KeyDeriver deriver(saltSize, iterations);
        std::optional<CCachedKeyDeriver> cached;
        if (keys != nullptr) {
            cached.emplace(deriver, *keys);
        }
        if (m_stream->tryPassword(password, index, *recordCipher,
                                  cached ? static_cast<const CKeyDeriver&>(*cached) : deriver)) {
            // The first record that accepts the password ends the search, and beginning the part
            // here lets the caller read at once.
            m_stream->beginPart(-1);
            return UnlockResult::Unlocked;
        }
    }
    return anyUsable ? UnlockResult::WrongPassword : UnlockResult::NoUsableRecord;
}

CMultiPartInputStream& CEncryptedFileReader::readAheadPayload()
{
    if (!m_readAhead) {
        m_readAhead = std::make_unique<CReadAheadStream>(*m_stream);
        Parts& parts = *m_parts;
        // The hook copies the position into an atomic because the file stream belongs to the
        // read-ahead thread from now on. Relaxed order is enough: the number is a progress figure
        // and guards no other data.
        m_readAhead->setBlockHook(
            [&parts] { parts.position.store(parts.file.position(), std::memory_order_relaxed); });
    }
    return *m_readAhead;
}

std::int64_t CEncryptedFileReader::containerPosition()
{
    // This value runs ahead of what the caller has consumed and is 0 until the hook first stores a
    // position.
    if (m_readAhead) {
        return m_parts->position.load(std::memory_order_relaxed);
    }
    return m_parts->file.position();
}

std::int64_t CEncryptedFileReader::containerLength()
{
    return m_parts->file.length();
}

} // namespace korarc
