#pragma once

#include "container/EncryptedFile.h"
#include "container/KeyCache.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

// The one way this system writes a whole encrypted file (see docs/format.md,
// "Writing and reading a whole file"). Every front end and operation that
// produces a container goes through it, so the product's choices below are
// made in one place.

namespace korarc {

class CArchiveItemBase;

// What this system writes: content and record keys are AES-256, the key check
// is SHA-1, the record key comes from PBKDF2-HMAC-SHA1 with a 16-byte salt and
// 2048 iterations, and the payload goes in packages of 64 KiB.
inline constexpr std::int32_t kWrittenKeySize = 32;
inline constexpr std::int32_t kWrittenSaltSize = 16;
inline constexpr std::int32_t kWrittenIterations = 2048;
inline constexpr std::string_view kRecordCipherName = "AES";
inline constexpr std::string_view kRecordKeyDeriverName = "PKCS#5_PBKDF2_SHA-1_HMAC";
inline constexpr std::string_view kContentHashName = "SHA-1";

// Builds an encrypted file from files and folders on disk, as a source of
// bytes the caller writes wherever it likes (and retries, reports or cancels
// as its users expect: the writer knows nothing of users).
//
// The file is signature() followed by every byte read() delivers: the
// container and, for the embedded form, the closing count. Use:
//   CEncryptedFileWriter writer(compressed, hostSize);
//   write(writer.signature());            // may come before the items
//   writer.addItem(...); ...               // reads each item's metadata now
//   writer.start(password);
//   while (!writer.isFinished()) {
//       n = writer.read(buffer, size); if (n <= 0) break; write(buffer, n);
//   }
// A writer that returns 0 before isFinished() stopped short of its end; the
// output is then incomplete and must be discarded.
//
// Items are read from disk while read() runs; their metadata (times, the
// "StndWind" bits and the "PosixMod" entry) follows docs/format.md, "Linux
// file metadata". Errors are CError:
//   ErrorCode::OpenFailed, ErrorCode::FileInfo  an item that cannot be opened
//          or examined (addItem);
//   ErrorCode::UnexpectedEnd, ErrorCode::Corrupt  an item that shrank or grew
//          while being read, so that no container declares a wrong size;
//   ErrorCode::InvalidArgument "CEmbeddedContainer: ..."  a host size that
//          cannot hold an embedded container;
//   ErrorCode::WrongState  items added after start(), read() before it;
// and the errors of the streams and of OpenSSL. After an exception the writer
// is abandoned. Not thread-safe.
class CEncryptedFileWriter
{
public:
    // compressed: item data through zlib, else stored. hostSize: -1 for a
    // file of its own; otherwise the length of the host file the encrypted
    // file is appended to.
    explicit CEncryptedFileWriter(bool compressed, std::int64_t hostSize = -1);
    ~CEncryptedFileWriter();
    CEncryptedFileWriter(const CEncryptedFileWriter&) = delete;
    CEncryptedFileWriter& operator=(const CEncryptedFileWriter&) = delete;

    // The first bytes of the output ("ZELTFENC").
    static std::span<const std::uint8_t> signature() noexcept { return kFileSignature; }

    // Adds the file or folder at `path` under `storedName` (a name in the
    // container's form, see CArchiveItemName::fromRelativePath). Symbolic links
    // are followed. Only before start().
    void addItem(const std::string& path, const std::string& storedName, bool folder);
    // Adds the regular file `descriptor` is open on, known by `path`; the
    // caller keeps the descriptor open until the writer is finished.
    void addOpenFile(const std::string& path, const std::string& storedName, int descriptor);

    std::size_t itemCount() const noexcept;
    // The size an item reported when added (0 for folders).
    std::int64_t itemSize(std::size_t index) const;
    // The sum of the items' sizes.
    std::int64_t totalSize() const noexcept { return m_totalSize; }

    // Fixes the item list and adds the one key record for `password`
    // (NUL-terminated UTF-8), drawing the content key, salt and IV. With a
    // `keys` cache, the salt is the cache's write salt and the record key
    // comes from the cache when known; content key and IVs are drawn anyway.
    void start(const char* password, CKeyCache* keys = nullptr);

    // Up to `size` further bytes after the signature; 0 at the end.
    std::int32_t read(std::uint8_t* buffer, std::int32_t size);
    bool isFinished() const;
    // start() has begun: the item list is fixed.
    bool isStarted() const noexcept;

    // Progress, valid after start(): the index of the item whose data is being
    // read (-1 before the first), its bytes read so far, and all items' bytes.
    std::int64_t currentItemIndex() const noexcept;
    std::int64_t bytesOfCurrentItem() const noexcept;
    std::int64_t bytesOfAllItems() const noexcept;

private:
    struct Chain;

    void append(std::unique_ptr<CArchiveItemBase> item);

    std::unique_ptr<Chain> m_chain;
    std::int64_t m_totalSize = 0;
    std::int64_t m_countLeft = 0; // bytes of the closing count not yet delivered
};

} // namespace korarc
