#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zelt {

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

// A secret text, such as a password as the user typed it, in UTF-8. This is
// the smallest holder the user-interface port needs to hand passwords across:
// it owns its bytes and zeroes them whenever they are released (clear,
// reassignment, growth, destruction). Moving hands the buffer over without a
// copy and leaves the source empty. Copies are separate secrets that zero
// themselves too.
//
// The bytes are not NUL-terminated; view() is the only way to read them. Code
// that takes a view must not copy it into a non-cleansing buffer.
class CSecretString
{
public:
    CSecretString() = default;
    explicit CSecretString(std::string_view text) { assign(text); }

    std::string_view view() const noexcept { return {m_bytes.data(), m_bytes.size()}; }
    std::size_t size() const noexcept { return m_bytes.size(); }
    bool empty() const noexcept { return m_bytes.empty(); }

    // Replaces the contents; the old bytes are zeroed first.
    void assign(std::string_view text);
    // Appends one byte (a terminal reading a line byte by byte).
    void append(char byte) { m_bytes.push_back(byte); }
    // Zeroes and forgets the contents; the capacity is kept (and stays zero).
    void clear() noexcept;

    // Exact, byte-for-byte comparison.
    friend bool operator==(const CSecretString& left, const CSecretString& right) noexcept
    {
        return left.view() == right.view();
    }

private:
    std::vector<char, CCleansingAllocator<char>> m_bytes;
};

} // namespace zelt
