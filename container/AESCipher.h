#pragma once

#include "container/Cipher.h"

#include <openssl/types.h>

#include <memory>

namespace korarc {

// AES with a 16-, 24- or 32-byte key, computed by OpenSSL (hardware AES where
// the processor has it). The schedules live in OpenSSL cipher contexts, which
// wipe them when they are freed.
//
// Raises CError ErrorCode::NotSupported when OpenSSL refuses to set up a context (for example a
// provider without AES), ErrorCode::WrongState and ErrorCode::InvalidArgument as stated for
// CCipher.
class CAESCipher final : public CCipher
{
public:
    // sizeCode 0: 16-byte key, 1: 24-byte key, any other value: 32-byte key.
    explicit CAESCipher(int sizeCode);
    ~CAESCipher() override;

    const char* name() const override { return "AES"; }
    std::int32_t keyBufferSize() const override { return m_keySize; }
    std::int32_t keySize() const override { return m_keySize; }
    std::int32_t blockSize() const override { return kBlockSize; }

    void setEncryptKey(std::span<const std::uint8_t> key) override;
    void setDecryptKey(std::span<const std::uint8_t> key) override;
    void encryptBlock(const std::uint8_t* in, std::uint8_t* out) override;
    void decryptBlock(const std::uint8_t* in, std::uint8_t* out) override;
    void encryptCbc(std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) override;
    void decryptCbc(std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                    std::size_t blocks) override;

    static constexpr std::int32_t kBlockSize = 16;

private:
    struct ContextDeleter
    {
        void operator()(EVP_CIPHER_CTX* context) const noexcept;
    };
    using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

    // One key holder per direction: a CBC context, single blocks included.
    struct Schedule
    {
        ContextPtr chain;
        bool ready = false;
    };

    void setKey(Schedule& schedule, std::span<const std::uint8_t> key, bool encrypt);

    std::int32_t m_keySize;
    Schedule m_encrypt;
    Schedule m_decrypt;
};

} // namespace korarc
