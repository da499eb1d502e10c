#pragma once

#include <cstdint>
#include <memory>

namespace korarc {

// A pull stream: every layer of a container produces its bytes when its
// consumer reads and reads its own input from the layer below. No layer ever
// pushes data into another. Sizes and positions are 64-bit; -1 means unknown
// or unlimited. Streams never own their sources.
//
// The order of the virtual functions is the order the format's layers were
// designed around; keep it when adding implementations.
class CInputStream
{
public:
    virtual ~CInputStream() = default;

    // Produces up to n bytes and returns how many were produced (0 only at the
    // end of the current part). A null buffer consumes and drops the bytes.
    virtual std::int32_t read(void* buffer, std::int32_t n) = 0;
    // Skips up to n bytes; the default drops them through read(nullptr, n).
    virtual std::int32_t skip(std::int32_t n) { return read(nullptr, n); }
    // No more bytes in the current part (single-part streams: end of data).
    virtual bool isEndOfPart() = 0;
    // Total bytes of the current part, -1 if not known.
    virtual std::int64_t length() = 0;
    // Bytes produced so far in the current part.
    virtual std::int64_t position() = 0;
    virtual bool isSeekable() = 0;
    // Streams that cannot seek raise CError ErrorCode::NotSupported ("... Seek is not supported").
    virtual void seek(std::int64_t position) = 0;

protected:
    CInputStream() = default;
    CInputStream(const CInputStream&) = default;
    CInputStream& operator=(const CInputStream&) = default;
};

// A stream whose output is framed in parts, each complete in itself, so that a
// long container could be cut into volumes. Every caller in this system uses
// exactly one part of unlimited length (-1).
class CMultiPartInputStream : public CInputStream
{
public:
    // Smallest usable part length, -1 when any length will do.
    virtual std::int64_t minPartLength() = 0;
    // Starts the next part; -1 means unlimited.
    virtual void beginPart(std::int64_t maxPartLength) = 0;
    // Index of the current part, -1 before the first beginPart.
    virtual std::int32_t partIndex() = 0;
    // The limit given to the current part.
    virtual std::int64_t maxPartLength() = 0;
    // The current part is at its end and no further part follows.
    virtual bool isEndOfStream() = 0;
    // Planning query: output bytes the rest of the stream needs within parts of
    // that limit (-1 when not known); count receives -1 or a count from the
    // layer below. Streams without planning logic return -1 and store -1.
    virtual std::int64_t remainingFit(std::int64_t maxPartLength, std::int32_t* count) = 0;
    // Bytes produced in all parts so far.
    virtual std::int64_t totalPosition() = 0;
    // Planning query: the length a part will have under that limit, -1 if not known.
    virtual std::int64_t partLengthFor(std::int64_t maxPartLength) = 0;
};

// The data source of one archive item, created by the item. Callers dispose of
// it with release() (SourceStreamPtr does that).
class CSourceStream
{
public:
    virtual ~CSourceStream() = default;

    virtual std::int64_t length() = 0;
    virtual std::int32_t read(void* buffer, std::int32_t n) = 0;
    virtual std::int32_t skip(std::int32_t n) = 0;
    virtual std::int64_t position() = 0;
    // position() == length()
    virtual bool isEnd() = 0;
    // Destroys the object.
    virtual void release() { delete this; }

protected:
    CSourceStream() = default;
    CSourceStream(const CSourceStream&) = default;
    CSourceStream& operator=(const CSourceStream&) = default;
};

struct SourceStreamReleaser
{
    void operator()(CSourceStream* stream) const noexcept
    {
        if (stream != nullptr) {
            stream->release();
        }
    }
};
using SourceStreamPtr = std::unique_ptr<CSourceStream, SourceStreamReleaser>;

} // namespace korarc
