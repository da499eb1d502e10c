#pragma once

#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// The holders of secrets for every layer: keys, salts, derived material and
// passwords live in these types, which zero their bytes (OPENSSL_cleanse)
// before the memory is released. Nothing else in the system zeroes memory.

namespace korarc {

// Overwrites `size` bytes at `data` with zeros in a way the compiler may not
// drop (OPENSSL_cleanse). Null or zero size does nothing.
void cleanseMemory(void* data, std::size_t size) noexcept;

// An allocator that zeroes every block before handing it back, so that a
// container of secrets leaves nothing behind when it grows, shrinks, is moved
// into or is destroyed.
template <class T> class CCleansingAllocator
{
public:
    static_assert(std::is_trivially_copyable_v<T>, "only plain data can be cleansed safely");
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    CCleansingAllocator() noexcept = default;
    template <class U> CCleansingAllocator(const CCleansingAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept
    {
        cleanseMemory(block, count * sizeof(T));
        std::allocator<T>{}.deallocate(block, count);
    }

    template <class U> bool operator==(const CCleansingAllocator<U>& /*other*/) const noexcept
    {
        return true;
    }
};

// Owns the bytes of a key (or of a salt, or any other secret) and zeroes them
// before the memory is released, also when a new value replaces the old one.
// Move-only, so that a key is never copied by accident; copy() makes an
// explicit second buffer.
class CSecretBytes
{
public:
    CSecretBytes() = default;
    // size zero bytes. Raises std::bad_alloc when memory runs out.
    explicit CSecretBytes(std::size_t size) : m_size(size)
    {
        if (size > 0) {
            m_data = static_cast<std::uint8_t*>(OPENSSL_zalloc(size));
            if (m_data == nullptr) {
                m_size = 0;
                throw std::bad_alloc();
            }
        }
    }
    explicit CSecretBytes(std::span<const std::uint8_t> bytes) : CSecretBytes(bytes.size())
    {
        if (!bytes.empty()) {
            std::copy(bytes.begin(), bytes.end(), m_data);
        }
    }
    ~CSecretBytes() { clear(); }

    CSecretBytes(CSecretBytes&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
    {}
    CSecretBytes& operator=(CSecretBytes&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    CSecretBytes(const CSecretBytes&) = delete;
    CSecretBytes& operator=(const CSecretBytes&) = delete;

    CSecretBytes copy() const { return CSecretBytes(bytes()); }

    // size bytes of undefined contents, for a buffer that is always written
    // before it is read (a data package): zeroing a package made for every
    // small file costs more than its data. Zeroed on release like any other.
    static CSecretBytes forOverwrite(std::size_t size)
    {
        CSecretBytes made;
        if (size > 0) {
            made.m_data = static_cast<std::uint8_t*>(OPENSSL_malloc(size));
            if (made.m_data == nullptr) {
                throw std::bad_alloc();
            }
            made.m_size = size;
        }
        return made;
    }

    // Zeroes and releases the bytes; the buffer is empty afterwards.
    void clear() noexcept
    {
        if (m_data != nullptr) {
            OPENSSL_clear_free(m_data, m_size);
        }
        m_data = nullptr;
        m_size = 0;
    }

    std::uint8_t* data() noexcept { return m_data; }
    const std::uint8_t* data() const noexcept { return m_data; }
    std::size_t size() const noexcept { return m_size; }
    bool empty() const noexcept { return m_size == 0; }
    std::span<const std::uint8_t> bytes() const noexcept { return {m_data, m_size}; }

private:
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// A secret text, such as a password as the user typed it, in UTF-8. It owns
// its bytes and zeroes them whenever they are released (clear, reassignment,
// growth, destruction). Moving hands the buffer over without a copy and
// leaves the source empty. Copies are separate secrets that zero themselves
// too. c_str() gives the NUL-terminated form the key derivation takes; code
// that takes a view must not copy it into a non-cleansing buffer.
class CSecretString
{
public:
    CSecretString() = default;
    explicit CSecretString(std::string_view text) { assign(text); }

    std::string_view view() const noexcept { return {m_bytes.data(), size()}; }
    const char* c_str() const noexcept { return m_bytes.empty() ? "" : m_bytes.data(); }
    std::size_t size() const noexcept { return m_bytes.empty() ? 0 : m_bytes.size() - 1; }
    bool empty() const noexcept { return m_bytes.size() <= 1; }

    // Replaces the contents; the old bytes are zeroed first.
    void assign(std::string_view text);
    // Appends one byte (a terminal reading a line byte by byte).
    void append(char byte);
    // Zeroes and forgets the contents; the capacity is kept (and stays zero).
    void clear() noexcept;

    // Exact, byte-for-byte comparison.
    friend bool operator==(const CSecretString& left, const CSecretString& right) noexcept
    {
        return left.view() == right.view();
    }

private:
    // The text and its terminator, or nothing at all.
    std::vector<char, CCleansingAllocator<char>> m_bytes;
};

} // namespace korarc
