#pragma once

#include "container/ByteBuffer.h"
#include "container/InputStream.h"
#include "container/detail/FileDescriptor.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korarc {

// A container read from one region of one file, as a multi-part stream of
// which each part is a region set with setFile(). The decrypt operation reads
// one part: setFile(path, true, offset of the container, its length or -1),
// then the decrypting stream calls beginPart(-1).
//
// Errors (CError): ErrorCode::NoMoreParts "CWin32MultiPartFileStream: no more parts",
// ErrorCode::OpenFailed "CWin32MultiPartFileStream: error opening file" (also for a negative offset
// or a region beyond the i64 range), ErrorCode::UnexpectedEnd "CWin32MultiPartFileStream: read
// failed" (also when the file ends before the region does), ErrorCode::InvalidArgument with an
// empty message for a seek position outside the part. A failed beginPart()
// leaves the stream closed. Not thread-safe.
class CWin32MultiPartFileStream final : public CMultiPartInputStream
{
public:
    CWin32MultiPartFileStream() = default;
    ~CWin32MultiPartFileStream() override = default;
    CWin32MultiPartFileStream(const CWin32MultiPartFileStream&) = delete;
    CWin32MultiPartFileStream& operator=(const CWin32MultiPartFileStream&) = delete;

    // The region the next beginPart() opens: `length` -1 runs to the end of
    // the file. `isLast` marks that part as the stream's last.
    void setFile(const std::string& path, bool isLast, std::int64_t offset, std::int64_t length);
    // The same for a file already open (a regular file of `fileSize` bytes,
    // open for reading), which the stream takes over: the part is read from
    // the very file the caller has checked, and not opened again by name.
    // `firstBytes`, the bytes at `offset` the caller has read already, are
    // served without reading them again.
    void setFile(detail::CFileDescriptor file, std::int64_t fileSize, bool isLast,
                 std::int64_t offset, std::int64_t length,
                 std::span<const std::uint8_t> firstBytes = {});

    // The next part's reads go through `direct`, the same file opened with
    // O_DIRECT: from the device into an aligned window of this stream, past
    // the page cache (bytes given to setFile() are still served first). Where
    // the file system refuses such a read, they go the ordinary way again.
    // Call it after setFile().
    void setUncachedFile(detail::CFileDescriptor direct);

    // Reads min(n, part length - position) bytes; a null buffer skips them.
    std::int32_t read(void* buffer, std::int32_t n) override;
    std::int32_t skip(std::int32_t n) override;
    bool isEndOfPart() override { return m_position == m_partLength; }
    std::int64_t length() override { return m_partLength; }
    std::int64_t position() override { return m_position; }
    bool isSeekable() override { return true; }
    // 0 <= position <= length(), else ErrorCode::InvalidArgument with an empty message.
    void seek(std::int64_t position) override;

    std::int64_t minPartLength() override { return -1; }
    void beginPart(std::int64_t maxPartLength) override;
    std::int32_t partIndex() override { return m_partIndex; }
    std::int64_t maxPartLength() override { return m_maxPartLength; }
    bool isEndOfStream() override { return isEndOfPart() && m_partIsLast; }
    std::int64_t remainingFit(std::int64_t maxPartLength, std::int32_t* count) override;
    std::int64_t totalPosition() override { return m_totalPosition; }
    std::int64_t partLengthFor(std::int64_t maxPartLength) override;

private:
    // Reads shorter than this are served from a window of the part read
    // ahead in one go: a container's header is parsed field by field, and a
    // small container fits the window whole. Longer reads go to the file.
    static constexpr std::int32_t kSmallRead = 4096;
    static constexpr std::int64_t kWindowSize = 65536;

    std::int32_t clamp(std::int32_t n) const noexcept;
    // Whether [m_position, m_position + count) lies in the window.
    bool inWindow(std::int32_t count) const noexcept;
    // Reads ahead from m_position; false when fewer than `count` bytes came.
    bool fillWindow(std::int32_t count);
    // `count` bytes from m_position through m_direct; false when the file
    // system refuses a direct read (m_direct is closed then).
    bool readUncached(std::uint8_t* out, std::int32_t count);

    static constexpr std::int64_t kDirectAlignment = 4096;
    static constexpr std::int64_t kDirectWindowSize = 1048576;

    std::string m_path;
    detail::CFileDescriptor m_nextFile; // open already, when set so
    detail::CFileDescriptor m_nextDirect;
    std::int64_t m_nextFileSize = -1;
    std::vector<std::uint8_t> m_nextFirstBytes;
    bool m_nextIsLast = false;
    std::int64_t m_nextOffset = 0;
    std::int64_t m_nextLength = -1;

    detail::CFileDescriptor m_file;
    bool m_partIsLast = false;
    std::int32_t m_partIndex = -1;
    std::int64_t m_maxPartLength = -1;
    std::int64_t m_partLength = 0;
    std::int64_t m_position = 0;
    std::int64_t m_totalPosition = 0;
    std::int64_t m_offset = 0;
    CByteBuffer m_window;
    std::int64_t m_windowStart = 0; // part position of m_window[0]
    std::int64_t m_windowLength = 0;
    detail::CFileDescriptor m_direct;
    CByteBuffer m_directMemory; // holds the aligned window
    std::uint8_t* m_directWindow = nullptr;
    std::int64_t m_directStart = 0; // file offset of m_directWindow[0]
    std::int64_t m_directLength = 0;
};

} // namespace korarc
