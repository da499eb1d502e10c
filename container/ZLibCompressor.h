#pragma once

#include "container/Compressor.h"

#include <cstdint>
#include <memory>

namespace korarc {

// The "zlib" method: deflate in the zlib format (2-byte header, Adler-32
// trailer), zlib's default level, 32 KiB window, memory level 8.
//
// begin() raises "CZLibCompressor: Could not initialize compressor." (11);
// compress() raises "CZLibCompressor: Error compressing data." (12).
class CZLibCompressor final : public CCompressor
{
public:
    CZLibCompressor();
    ~CZLibCompressor() override;

    const char* name() const override { return "zlib"; }
    // n + n/4096 + n/16384 + 11 for every 0x7FFFFFFF-byte slice of n (an empty
    // input counts as one slice); saturates at INT64_MAX.
    std::int64_t maxCompressedSize(std::int64_t n) const override;
    std::int64_t maxInputFor(std::int64_t outputSize) const override;
    bool isRestartable() const override { return false; }
    std::int64_t exactCompressedSize(std::int64_t) const override { return -1; }

    void begin() override;
    bool needsInput() const override;
    void setInput(const void* data, std::int32_t n) override;
    // Does nothing and returns 0 unless a stream is running, not finished, and
    // input is pending or a flush or the finish was requested.
    std::int32_t compress(void* out, std::int32_t n) override;
    void requestFlush() override { m_flushRequested = true; }
    void requestFinish() override { m_finishRequested = true; }
    bool isFinished() const override { return m_finishRequested || m_finished; }
    bool hasEnded() const override;
    void end() override;

private:
    struct State; // the z_stream, kept out of this header
    std::unique_ptr<State> m_state;
    bool m_started = false;
    bool m_flushRequested = false;
    bool m_finishRequested = false;
    bool m_finished = false;
};

// Inflates one zlib-format stream (any valid one, whatever wrote it).
//
// begin() raises "CZLibDecompressor: Could not initialize decompressor." (11);
// decompress() raises "CZLibDecompressor: Error decompressing data." (13) for
// corrupt data, and also for a stream that is incomplete once the finish was
// requested and all input is used, so that a cut-off stream is never taken
// for a short one.
class CZLibDecompressor final : public CDecompressor
{
public:
    CZLibDecompressor();
    ~CZLibDecompressor() override;

    const char* name() const override { return "zlib"; }
    void begin() override;
    void end() override;
    bool needsInput() const override;
    void setInput(const void* data, std::int32_t n) override;
    std::int32_t decompress(void* out, std::int32_t n) override;
    void requestFinish() override { m_finishRequested = true; }
    bool isFinished() const override { return m_finished; }
    void release() override { end(); }

private:
    struct State; // the z_stream, kept out of this header
    std::unique_ptr<State> m_state;
    bool m_started = false;
    bool m_finishRequested = false;
    bool m_finished = false;
};

} // namespace korarc
