/*
 * Collects files and folders, archives and encrypts them, and hands out the container's bytes
 * through read(), followed in the embedded form by the closing count. Items come first; start()
 * then links archive, read-ahead and encryption, after which no more can be added. Each read()
 * pulls from the encrypting stream, which takes its input from the archive running ahead on
 * another thread. Progress passes from there through atomics, so the caller never queries the busy
 * archive.
 */
#include "container/EncryptedFileWriter.h"

#include "container/AESCipher.h"
#include "container/ArchiveItemList.h"
#include "container/ArchivingStream.h"
#include "container/EncryptingStream.h"
#include "container/Error.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/ParallelZLibCompressor.h"
#include "container/ReadAheadStream.h"
#include "container/SHA1Hash.h"
#include "container/SecureRandomSource.h"
#include "container/Win32FileArchiveItem.h"
#include "container/Win32FolderArchiveItem.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <optional>
#include <vector>

namespace korarc {

namespace {

// CAESCipher's size code for kWrittenKeySize.
constexpr int kAes256 = 2;

// The archive takes its compressors by reference, so the uncompressed case needs an object too,
// not a null pointer.
std::unique_ptr<CCompressor> makeCompressor(bool compressed)
{
    if (compressed) {
        return std::make_unique<CZLibCompressor>();
    }
    return std::make_unique<CXorCompressor>();
}

// The groups hold nearly all the data: they are deflated on every core. The
// index streams are small and stay on one thread.
std::unique_ptr<CCompressor> makeGroupCompressor(bool compressed)
{
    if (compressed) {
        return std::make_unique<CParallelZLibCompressor>();
    }
    return std::make_unique<CXorCompressor>();
}

} // namespace

// The members are declared so that each is destroyed before what it uses.
struct CEncryptedFileWriter::Chain
{
    // The choice is made once for the writer's whole life and covers groups and index streams
    // alike.
    explicit Chain(bool compressed)
        : groupCompressor(makeGroupCompressor(compressed)),
          indexCompressor(makeCompressor(compressed))
    {}

    // Owns the items; the list is only given references to them and, being declared later, is
    // destroyed first.
    std::vector<std::unique_ptr<CArchiveItemBase>> items;
    CArchiveItemList list;
    std::unique_ptr<CCompressor> groupCompressor;
    std::unique_ptr<CCompressor> indexCompressor;
    std::unique_ptr<CArchivingStream> archive;
    // The archive (item reads, packaging, compression's input) runs on a
    // thread of its own ahead of the encryption, which is one CBC run and so
    // keeps one core busy by itself.
    std::unique_ptr<CReadAheadStream> readAhead;
    // The archive's progress as of the last block read ahead: the archive
    // itself is busy on the other thread.
    std::atomic<std::int64_t> itemIndex{-1};
    std::atomic<std::int64_t> itemBytes{0};
    std::atomic<std::int64_t> allBytes{0};
    CAESCipher contentCipher{kAes256};
    CAESCipher recordCipher{kAes256};
    CSHA1Hash hash;
    CPBKDF2KeyDeriver deriver{kWrittenSaltSize, kWrittenIterations};
    // Filled only when start() gets a key cache. It sits after the deriver it wraps and before the
    // stream that uses it.
    std::optional<CCachedKeyDeriver> cachedDeriver;
    CSecureRandomSource random;
    std::unique_ptr<CEncryptingStream> stream;
    // Empty for an encrypted file that stands on its own; read() then neither counts bytes nor
    // appends a count.
    std::optional<CEmbeddedContainerWriter> embedded;
    std::array<std::uint8_t, kEmbeddedCountSize> count{};
};

CEncryptedFileWriter::CEncryptedFileWriter(bool compressed, std::int64_t hostSize)
    : m_chain(std::make_unique<Chain>(compressed))
{
    // Any negative size selects the standalone form, while 0 is a valid, empty host.
    if (hostSize >= 0) {
        m_chain->embedded.emplace(hostSize);
    }
}

CEncryptedFileWriter::~CEncryptedFileWriter() = default;

void CEncryptedFileWriter::addItem(const std::string& path, const std::string& storedName,
                                   bool folder)
{
    // A non-null archive marks the writer as started. The archive is built on the list, so the
    // list must not change from then on.
    if (m_chain->archive) {
        throw CError(ErrorCode::WrongState, "CEncryptedFileWriter: items added after start.");
    }
    if (folder) {
        append(std::make_unique<CWin32FolderArchiveItem>(path, storedName));
    } else {
        append(std::make_unique<CWin32FileArchiveItem>(path, storedName));
    }
}

void CEncryptedFileWriter::addOpenFile(const std::string& path, const std::string& storedName,
                                       int descriptor)
{
    if (m_chain->archive) {
        throw CError(ErrorCode::WrongState, "CEncryptedFileWriter: items added after start.");
    }
    append(std::make_unique<CWin32FileArchiveItem>(path, storedName, descriptor));
}

void CEncryptedFileWriter::append(std::unique_ptr<CArchiveItemBase> item)
{
    // The reference stays valid after the move below: the unique_ptr changes place, also when the
    // vector grows, but the item itself does not.
    m_chain->list.add(*item);
    // A negative size adds nothing, so sizes of 100, -1 and 50 give a total of 150.
    m_totalSize += std::max<std::int64_t>(item->size(), 0);
    m_chain->items.push_back(std::move(item));
}

std::size_t CEncryptedFileWriter::itemCount() const noexcept
{
    return m_chain->items.size();
}

std::int64_t CEncryptedFileWriter::itemSize(std::size_t index) const
{
    // at() throws std::out_of_range for an index beyond the items.
    return m_chain->items.at(index)->size();
}

void CEncryptedFileWriter::start(const char* password, CKeyCache* keys)
{
    Chain& chain = *m_chain;
    // The chain is built from the source outwards, since each stage takes a reference to the one
    // before it.
    chain.archive = std::make_unique<CArchivingStream>(false, chain.list, *chain.groupCompressor,
                                                       *chain.indexCompressor);
    chain.readAhead = std::make_unique<CReadAheadStream>(*chain.archive);
    chain.readAhead->setBlockHook([&chain] {
        // The three values are stored one after the other, so a caller may see an index and byte
        // counts from different blocks. That is enough for showing progress, but not for exact
        // bookkeeping.
        chain.itemIndex.store(chain.archive->currentItemIndex(), std::memory_order_relaxed);
        chain.itemBytes.store(chain.archive->bytesOfCurrentItem(), std::memory_order_relaxed);
        chain.allBytes.store(chain.archive->bytesOfAllItems(), std::memory_order_relaxed);
    });
    chain.stream =
        std::make_unique<CEncryptingStream>(*chain.readAhead, chain.contentCipher, chain.hash,
                                            chain.random, CEncryptingStream::kDefaultPackageSize);
    if (keys != nullptr) {
        // The stream keeps the deriver until its header is built.
        chain.cachedDeriver.emplace(chain.deriver, *keys);
        // The salt is requested through the cache, with the random source passed along, because a
        // cached key fits only the same password, salt and iteration count.
        chain.stream->addKeyRecord(
            chain.recordCipher, *chain.cachedDeriver, password,
            keys->writeSalt(static_cast<std::size_t>(kWrittenSaltSize), chain.random));
    } else {
        chain.stream->addKeyRecord(chain.recordCipher, chain.deriver, password);
    }
    // The key record has to be added before this step, and read() needs the part begun below.
    chain.stream->prepare();
    chain.stream->beginPart(-1);
}

std::int32_t CEncryptedFileWriter::read(std::uint8_t* buffer, std::int32_t size)
{
    Chain& chain = *m_chain;
    if (!chain.stream) {
        throw CError(ErrorCode::WrongState, "CEncryptedFileWriter: read before start.");
    }
    if (!chain.stream->isEndOfPart()) {
        const std::int32_t got = chain.stream->read(buffer, size);
        // Counts what was actually delivered, not what was asked for, so the count matches the
        // bytes the caller appends.
        if (got > 0 && chain.embedded) {
            chain.embedded->addContainerBytes(got);
        }
        // Checked in the same call that delivers the last container bytes. Left to the next call,
        // isFinished() would in between see the end of the part with no count bytes pending, and
        // the caller could stop before the count was sent.
        if (chain.stream->isEndOfPart() && chain.embedded) {
            chain.count = chain.embedded->countField();
            m_countLeft = static_cast<std::int64_t>(chain.count.size());
        }
        return got;
    }
    // The count closes the embedded form only once the container is whole: it
    // tells a reader how far back the appended data starts.
    const auto step = static_cast<std::int32_t>(std::min<std::int64_t>(m_countLeft, size));
    // Lets the count go out in pieces. With a buffer of 5, the first call sends bytes 0 to 4 and
    // leaves 3; the next starts at 8 - 3 = 5 and sends those 3. After that, or without an embedded
    // form, step is 0 and so is the result.
    const std::size_t sent = chain.count.size() - static_cast<std::size_t>(m_countLeft);
    std::memcpy(buffer, chain.count.data() + sent, static_cast<std::size_t>(step));
    m_countLeft -= step;
    return step;
}

bool CEncryptedFileWriter::isFinished() const
{
    // The end of the container alone is not enough: in the embedded form the count must have been
    // handed out too.
    return m_chain->stream && m_chain->stream->isEndOfPart() && m_countLeft == 0;
}

bool CEncryptedFileWriter::isStarted() const noexcept
{
    // True from the first step of start(), before any byte has been read.
    return m_chain->archive != nullptr;
}

std::int64_t CEncryptedFileWriter::currentItemIndex() const noexcept
{
    // Gives -1 before start(), and also afterwards until the first block has been read ahead.
    return m_chain->readAhead ? m_chain->itemIndex.load(std::memory_order_relaxed) : -1;
}

std::int64_t CEncryptedFileWriter::bytesOfCurrentItem() const noexcept
{
    // Tells how far the archive has got, which may be ahead of the bytes read() has returned.
    return m_chain->readAhead ? m_chain->itemBytes.load(std::memory_order_relaxed) : 0;
}

std::int64_t CEncryptedFileWriter::bytesOfAllItems() const noexcept
{
    return m_chain->readAhead ? m_chain->allBytes.load(std::memory_order_relaxed) : 0;
}

} // namespace korarc
