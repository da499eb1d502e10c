#pragma once

#include <cstdint>

namespace korarc {

// A compression method as the archive writer drives it: one stream per item
// record group, produced in pieces as the consumer pulls output.
//
// Typical use:
//   c.begin();
//   while (more input) {
//       if (c.needsInput()) c.setInput(data, n);
//       out = c.compress(buffer, size);          // may be 0 while zlib buffers
//   }
//   c.requestFinish();
//   while ((out = c.compress(buffer, size)) > 0) { ... }
//   c.end();
//
// Note: isFinished() becomes true as soon as requestFinish() is called, not
// when the last byte has been produced; a caller that must know that all
// output has been taken asks hasEnded(), or keeps calling compress() until it
// returns 0.
//
// The input given to setInput() is not copied: it must stay valid until
// needsInput() reports that it has been used up (or until begin()/end()).
// Objects are not thread-safe. Errors raise CError (ErrorCode::CompressorInit and
// ErrorCode::CompressFailed).
class CCompressor
{
public:
    virtual ~CCompressor() = default;
    CCompressor(const CCompressor&) = delete;
    CCompressor& operator=(const CCompressor&) = delete;

    // The method's name as stored in the archive header ("zlib", "xor").
    virtual const char* name() const = 0;
    // Upper bound of the compressed size of n input bytes (n >= 0); -1 for n < 0.
    virtual std::int64_t maxCompressedSize(std::int64_t n) const = 0;
    // Largest input whose maxCompressedSize() fits in outputSize bytes (0 when
    // not even an empty stream fits); -1 for an unknown (negative) outputSize.
    virtual std::int64_t maxInputFor(std::int64_t outputSize) const = 0;
    // True when a stream can be produced twice from the same input with the
    // same length (the archive writer's dry run relies on it).
    virtual bool isRestartable() const = 0;
    // The exact compressed size of n input bytes, -1 when it depends on the data.
    virtual std::int64_t exactCompressedSize(std::int64_t n) const = 0;

    // Starts a new stream (ending a running one first).
    virtual void begin() = 0;
    // No input pending, and neither finishing nor finished.
    virtual bool needsInput() const = 0;
    virtual void setInput(const void* data, std::int32_t n) = 0;
    // Writes up to n bytes of output to out and returns their count.
    virtual std::int32_t compress(void* out, std::int32_t n) = 0;
    // The next compress() calls flush everything given so far to a byte
    // boundary that a decompressor can decode up to (no effect for xor).
    virtual void requestFlush() = 0;
    // The next compress() calls finish the stream once the pending input is used.
    virtual void requestFinish() = 0;
    // Finishing was requested or the stream is finished (see above).
    virtual bool isFinished() const = 0;
    // The stream is complete: every output byte has been returned by compress().
    virtual bool hasEnded() const = 0;
    // Ends the stream and clears every flag; begin() may start another one.
    virtual void end() = 0;

protected:
    CCompressor() = default;
};

// The reading counterpart. CDecompressingStream drives it.
// Input given to setInput() is not copied (as for CCompressor). Errors raise
// CError (ErrorCode::CompressorInit and ErrorCode::DecompressFailed).
class CDecompressor
{
public:
    virtual ~CDecompressor() = default;
    CDecompressor(const CDecompressor&) = delete;
    CDecompressor& operator=(const CDecompressor&) = delete;

    virtual const char* name() const = 0;
    // Starts a new stream (ending a running one first).
    virtual void begin() = 0;
    virtual void end() = 0;
    // No input pending, and neither finishing nor finished.
    virtual bool needsInput() const = 0;
    virtual void setInput(const void* data, std::int32_t n) = 0;
    // Writes up to n bytes of output to out and returns their count.
    virtual std::int32_t decompress(void* out, std::int32_t n) = 0;
    // No further input will come: the pending input holds the rest of the
    // stream. A stream that is then found incomplete raises an error instead
    // of ending early.
    virtual void requestFinish() = 0;
    // Every output byte of the stream has been produced.
    virtual bool isFinished() const = 0;
    // Ends the stream and forgets the pending input.
    virtual void release() = 0;

protected:
    CDecompressor() = default;
};

} // namespace korarc
