#pragma once

#include "container/KeyDeriver.h"
#include "container/RandomSource.h"
#include "container/Secret.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace korarc {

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
// ErrorCode::WrongState; a key of the wrong size raises ErrorCode::InvalidArgument.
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
    virtual CSecretBytes generateKey(CRandomSource& random) const
    {
        CSecretBytes key(static_cast<std::size_t>(keyBufferSize()));
        random.fill(key.data(), key.size());
        return key;
    }
    // The key keyDeriver derives from password and salt (keyDeriver.saltSize()
    // bytes), keyBufferSize() bytes long.
    virtual CSecretBytes deriveKey(const char* password, const CKeyDeriver& keyDeriver,
                                   const std::uint8_t* salt) const
    {
        CSecretBytes key(static_cast<std::size_t>(keyBufferSize()));
        keyDeriver.derive(password, salt, key.data(), keyBufferSize());
        return key;
    }
    // Zeroes and releases a key before its owner goes away (the destructor of
    // CSecretBytes does the same).
    virtual void freeKey(CSecretBytes& key) const { key.clear(); }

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
