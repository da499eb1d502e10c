#pragma once

#include "container/Compressor.h"

#include <cstdint>

namespace korarc {

// The "xor" store method: no compression, output as long as the input. Each
// output byte is the input byte XOR the previous output byte (0 at the start),
// so the stream is not stored in the clear byte for byte:
//   encode 61 62 63 -> 61 03 60, decode 61 03 60 -> 61 62 63.
// It hides nothing from anyone who knows the method; the protection comes from
// the encryption layer above.
class CXorCompressor final : public CCompressor
{
public:
    CXorCompressor() = default;

    const char* name() const override { return "xor"; }
    std::int64_t maxCompressedSize(std::int64_t n) const override { return n < 0 ? -1 : n; }
    std::int64_t maxInputFor(std::int64_t outputSize) const override
    {
        return outputSize < 0 ? -1 : outputSize;
    }
    bool isRestartable() const override { return true; }
    std::int64_t exactCompressedSize(std::int64_t n) const override { return n < 0 ? -1 : n; }

    void begin() override;
    bool needsInput() const override;
    void setInput(const void* data, std::int32_t n) override;
    std::int32_t compress(void* out, std::int32_t n) override;
    void requestFlush() override {}
    void requestFinish() override { m_finishRequested = true; }
    bool isFinished() const override { return m_finishRequested || m_finished; }
    bool hasEnded() const override { return m_finished; }
    void end() override;

private:
    const std::uint8_t* m_input = nullptr;
    std::int32_t m_inputLeft = 0;
    std::uint8_t m_previous = 0;
    bool m_started = false;
    bool m_finishRequested = false;
    bool m_finished = false;
};

class CXorDecompressor final : public CDecompressor
{
public:
    CXorDecompressor() = default;

    const char* name() const override { return "xor"; }
    void begin() override;
    void end() override;
    bool needsInput() const override;
    void setInput(const void* data, std::int32_t n) override;
    std::int32_t decompress(void* out, std::int32_t n) override;
    void requestFinish() override { m_finishRequested = true; }
    bool isFinished() const override { return m_finished; }
    void release() override { end(); }

private:
    const std::uint8_t* m_input = nullptr;
    std::int32_t m_inputLeft = 0;
    std::uint8_t m_previous = 0;
    bool m_started = false;
    bool m_finishRequested = false;
    bool m_finished = false;
};

} // namespace korarc
