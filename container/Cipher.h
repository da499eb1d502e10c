#pragma once

#include "container/KeyDeriver.h"
#include "container/RandomSource.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

namespace korarc {

// Owns the bytes of a key (or of a salt, or any other secret) and zeroes them
// before the memory is released, also when a new value replaces the old one.
// Move-only, so that a key is never copied by accident; copy() makes an
// explicit second buffer.
class CKeyBuffer
{
public:
    CKeyBuffer() = default;
    // size zero bytes. Raises std::bad_alloc when memory runs out.
    explicit CKeyBuffer(std::size_t size) : m_size(size)
    {
        if (size > 0) {
            m_data = static_cast<std::uint8_t*>(OPENSSL_zalloc(size));
            if (m_data == nullptr) {
                m_size = 0;
                throw std::bad_alloc();
            }
        }
    }
    explicit CKeyBuffer(std::span<const std::uint8_t> bytes) : CKeyBuffer(bytes.size())
    {
        if (!bytes.empty()) {
            std::copy(bytes.begin(), bytes.end(), m_data);
        }
    }
    ~CKeyBuffer() { clear(); }

    CKeyBuffer(CKeyBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
    {}
    CKeyBuffer& operator=(CKeyBuffer&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    CKeyBuffer(const CKeyBuffer&) = delete;
    CKeyBuffer& operator=(const CKeyBuffer&) = delete;

    CKeyBuffer copy() const { return CKeyBuffer(bytes()); }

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

// A block cipher, recorded in the container by name and key size. The object
// holds two independent key schedules, one for encryption and one for
// decryption, so that a stream can keep its content key for encryption while
// the same kind of object is used elsewhere to decrypt.
//
// Blocks are blockSize() bytes. The single-block operations are the plain
// block transform; encryptCbc()/decryptCbc() are the bulk path for long data
// and give the same bytes as chaining the block operations by hand:
//   c[i] = E(p[i] ^ c[i-1]), with c[-1] = iv.
// Not thread-safe. Using a schedule before its key was set raises CError
// code 0; a key of the wrong size raises code 1.
class CCipher
{
public:
    virtual ~CCipher() = default;
    CCipher(const CCipher&) = delete;
    CCipher& operator=(const CCipher&) = delete;

    // The name as stored in the container.
    virtual const char* name() const = 0;
    // Bytes of a key buffer.
    virtual std::int32_t keyBufferSize() const = 0;
    // Key size in bytes as written to and checked against the container.
    virtual std::int32_t keySize() const = 0;
    virtual std::int32_t blockSize() const = 0;

    // A fresh key of keyBufferSize() bytes drawn from random. The caller owns
    // it; copy() gives the second buffer some callers keep.
    virtual CKeyBuffer generateKey(CRandomSource& random) const
    {
        CKeyBuffer key(static_cast<std::size_t>(keyBufferSize()));
        random.fill(key.data(), key.size());
        return key;
    }
    // The key keyDeriver derives from password and salt (keyDeriver.saltSize()
    // bytes), keyBufferSize() bytes long.
    virtual CKeyBuffer deriveKey(const char* password, const CKeyDeriver& keyDeriver,
                                 const std::uint8_t* salt) const
    {
        CKeyBuffer key(static_cast<std::size_t>(keyBufferSize()));
        keyDeriver.derive(password, salt, key.data(), keyBufferSize());
        return key;
    }
    // Zeroes and releases a key before its owner goes away (the destructor of
    // CKeyBuffer does the same).
    virtual void freeKey(CKeyBuffer& key) const { key.clear(); }

    // Prepare the encryption or decryption schedule; key holds keyBufferSize()
    // bytes. The cipher keeps no copy of the key beyond its schedule.
    virtual void setEncryptKey(std::span<const std::uint8_t> key) = 0;
    virtual void setDecryptKey(std::span<const std::uint8_t> key) = 0;

    // One block from in to out (blockSize() bytes each; they may be the same).
    virtual void encryptBlock(const std::uint8_t* in, std::uint8_t* out) = 0;
    virtual void decryptBlock(const std::uint8_t* in, std::uint8_t* out) = 0;

    // blocks whole blocks in CBC mode without padding. iv (blockSize() bytes)
    // is read as the chaining value and replaced by the one that continues the
    // chain, so that consecutive calls equal one call over all the data. in
    // and out may be the same buffer, but must not overlap otherwise.
    virtual void encryptCbc(std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                            std::size_t blocks) = 0;
    virtual void decryptCbc(std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                            std::size_t blocks) = 0;

protected:
    CCipher() = default;
};

} // namespace korarc
