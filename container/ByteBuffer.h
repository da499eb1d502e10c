#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace korarc {

// A fixed-size byte buffer whose contents start undefined. The block buffers
// of the streams are always written before they are read, and a command over
// many small files makes them anew for every file: zeroing 64 KiB there costs
// more than the file's own data. Holds no secrets (those go in CSecretBytes).
class CByteBuffer
{
public:
    CByteBuffer() = default;
    explicit CByteBuffer(std::size_t size)
        : m_bytes(std::make_unique_for_overwrite<std::uint8_t[]>(size)), m_size(size)
    {}

    std::uint8_t* data() noexcept { return m_bytes.get(); }
    const std::uint8_t* data() const noexcept { return m_bytes.get(); }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::uint8_t& operator[](std::size_t index) noexcept { return m_bytes[index]; }
    std::uint8_t operator[](std::size_t index) const noexcept { return m_bytes[index]; }
    std::span<std::uint8_t> span() noexcept { return {m_bytes.get(), m_size}; }
    std::uint8_t* begin() noexcept { return m_bytes.get(); }
    std::uint8_t* end() noexcept { return m_bytes.get() + m_size; }

private:
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_size = 0;
};

} // namespace korarc
