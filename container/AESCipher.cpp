#include "container/AESCipher.h"

#include "container/Error.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace korarc {

namespace {

// EVP takes int lengths; longer runs go through in whole blocks below this.
constexpr std::size_t kMaxUpdate = 0x7FFFFFF0;

const EVP_CIPHER* blockCipherFor(std::int32_t keySize)
{
    switch (keySize) {
    case 16:
        return EVP_aes_128_ecb();
    case 24:
        return EVP_aes_192_ecb();
    default:
        return EVP_aes_256_ecb();
    }
}

const EVP_CIPHER* chainCipherFor(std::int32_t keySize)
{
    switch (keySize) {
    case 16:
        return EVP_aes_128_cbc();
    case 24:
        return EVP_aes_192_cbc();
    default:
        return EVP_aes_256_cbc();
    }
}

[[noreturn]] void throwCipherFailed()
{
    throw CError(ErrorCode::NotSupported, "CAESCipher: OpenSSL cipher operation failed.");
}

void requireKey(bool ready, bool encrypt)
{
    if (!ready) {
        throw CError(ErrorCode::WrongState, encrypt ? "CAESCipher: encryption key not set."
                                                    : "CAESCipher: decryption key not set.");
    }
}

void cipherUpdate(EVP_CIPHER_CTX* context, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t bytes)
{
    while (bytes > 0) {
        const std::size_t step = std::min(bytes, kMaxUpdate);
        int written = 0;
        if (EVP_CipherUpdate(context, out, &written, in, static_cast<int>(step)) != 1 ||
            static_cast<std::size_t>(written) != step) {
            throwCipherFailed();
        }
        in += step;
        out += step;
        bytes -= step;
    }
}

} // namespace

void CAESCipher::ContextDeleter::operator()(EVP_CIPHER_CTX* context) const noexcept
{
    // Freeing the context also wipes the key schedule inside it.
    EVP_CIPHER_CTX_free(context);
}

CAESCipher::CAESCipher(int sizeCode) : m_keySize(sizeCode == 0 ? 16 : (sizeCode == 1 ? 24 : 32))
{
    for (Schedule* schedule : {&m_encrypt, &m_decrypt}) {
        schedule->block.reset(EVP_CIPHER_CTX_new());
        schedule->chain.reset(EVP_CIPHER_CTX_new());
        if (!schedule->block || !schedule->chain) {
            throw std::bad_alloc();
        }
    }
}

CAESCipher::~CAESCipher() = default;

void CAESCipher::setKey(Schedule& schedule, std::span<const std::uint8_t> key, bool encrypt)
{
    if (key.size() != static_cast<std::size_t>(m_keySize)) {
        throw CError(ErrorCode::InvalidArgument, "CAESCipher: key has the wrong size.");
    }
    schedule.ready = false;
    const std::array<std::uint8_t, kBlockSize> zeroIv{};
    const int direction = encrypt ? 1 : 0;
    if (EVP_CipherInit_ex(schedule.block.get(), blockCipherFor(m_keySize), nullptr, key.data(),
                          nullptr, direction) != 1 ||
        EVP_CIPHER_CTX_set_padding(schedule.block.get(), 0) != 1 ||
        EVP_CipherInit_ex(schedule.chain.get(), chainCipherFor(m_keySize), nullptr, key.data(),
                          zeroIv.data(), direction) != 1 ||
        EVP_CIPHER_CTX_set_padding(schedule.chain.get(), 0) != 1) {
        throwCipherFailed();
    }
    schedule.ready = true;
}

void CAESCipher::setEncryptKey(std::span<const std::uint8_t> key)
{
    setKey(m_encrypt, key, true);
}

void CAESCipher::setDecryptKey(std::span<const std::uint8_t> key)
{
    setKey(m_decrypt, key, false);
}

void CAESCipher::encryptBlock(const std::uint8_t* in, std::uint8_t* out)
{
    requireKey(m_encrypt.ready, true);
    cipherUpdate(m_encrypt.block.get(), in, out, kBlockSize);
}

void CAESCipher::decryptBlock(const std::uint8_t* in, std::uint8_t* out)
{
    requireKey(m_decrypt.ready, false);
    cipherUpdate(m_decrypt.block.get(), in, out, kBlockSize);
}

void CAESCipher::encryptCbc(std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                            std::size_t blocks)
{
    requireKey(m_encrypt.ready, true);
    if (blocks == 0) {
        return;
    }
    // Only the IV is replaced; the key schedule of the context stays.
    if (EVP_CipherInit_ex(m_encrypt.chain.get(), nullptr, nullptr, nullptr, iv, -1) != 1) {
        throwCipherFailed();
    }
    const std::size_t bytes = blocks * kBlockSize;
    cipherUpdate(m_encrypt.chain.get(), in, out, bytes);
    std::memcpy(iv, out + bytes - kBlockSize, kBlockSize);
}

void CAESCipher::decryptCbc(std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                            std::size_t blocks)
{
    requireKey(m_decrypt.ready, false);
    if (blocks == 0) {
        return;
    }
    if (EVP_CipherInit_ex(m_decrypt.chain.get(), nullptr, nullptr, nullptr, iv, -1) != 1) {
        throwCipherFailed();
    }
    const std::size_t bytes = blocks * kBlockSize;
    // The last ciphertext block continues the chain; take it before an
    // in-place decryption overwrites it.
    std::array<std::uint8_t, kBlockSize> nextIv{};
    std::memcpy(nextIv.data(), in + bytes - kBlockSize, kBlockSize);
    cipherUpdate(m_decrypt.chain.get(), in, out, bytes);
    std::memcpy(iv, nextIv.data(), kBlockSize);
}

} // namespace korarc
