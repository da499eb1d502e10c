#pragma once

#include "container/Compressor.h"

#include <cstddef>
#include <cstdint>

namespace korarc {

namespace detail {

// What both directions of the xor method keep: the pending input, the chain
// byte and the begin/finish state. run() moves min(n, input left) bytes
// through `transform`, which returns the next chain byte.
class CXorChain
{
public:
    using Transform = std::uint8_t (*)(const std::uint8_t* in, std::uint8_t* out, std::size_t n,
                                       std::uint8_t previous);

    void reset(bool started) noexcept
    {
        *this = CXorChain();
        m_started = started;
    }
    bool needsInput() const noexcept
    {
        return !m_finishRequested && !m_finished && m_inputLeft == 0;
    }
    void setInput(const void* data, std::int32_t n) noexcept
    {
        m_input = static_cast<const std::uint8_t*>(data);
        m_inputLeft = n > 0 ? n : 0;
    }
    std::int32_t run(void* out, std::int32_t n, Transform transform) noexcept;
    void requestFinish() noexcept { m_finishRequested = true; }
    bool finishRequested() const noexcept { return m_finishRequested; }
    bool finished() const noexcept { return m_finished; }

private:
    const std::uint8_t* m_input = nullptr;
    std::int32_t m_inputLeft = 0;
    std::uint8_t m_previous = 0;
    bool m_started = false;
    bool m_finishRequested = false;
    bool m_finished = false;
};

} // namespace detail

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

    void begin() override { m_chain.reset(true); }
    bool needsInput() const override { return m_chain.needsInput(); }
    void setInput(const void* data, std::int32_t n) override { m_chain.setInput(data, n); }
    std::int32_t compress(void* out, std::int32_t n) override;
    void requestFlush() override {}
    void requestFinish() override { m_chain.requestFinish(); }
    bool isFinished() const override { return m_chain.finishRequested() || m_chain.finished(); }
    bool hasEnded() const override { return m_chain.finished(); }
    void end() override { m_chain.reset(false); }

private:
    detail::CXorChain m_chain;
};

class CXorDecompressor final : public CDecompressor
{
public:
    CXorDecompressor() = default;

    const char* name() const override { return "xor"; }
    void begin() override { m_chain.reset(true); }
    void end() override { m_chain.reset(false); }
    bool needsInput() const override { return m_chain.needsInput(); }
    void setInput(const void* data, std::int32_t n) override { m_chain.setInput(data, n); }
    std::int32_t decompress(void* out, std::int32_t n) override;
    void requestFinish() override { m_chain.requestFinish(); }
    bool isFinished() const override { return m_chain.finished(); }
    void release() override { end(); }

private:
    detail::CXorChain m_chain;
};

} // namespace korarc
