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

// The provider's implementation, looked up once per process: an init with
// the built-in descriptors looks it up by name on every key, which for a
// command over many small files costs more than their encryption. Kept until
// the process ends. Null when no provider offers it: the init then fails.
struct FetchedCipher
{
    explicit FetchedCipher(const char* name) : cipher(EVP_CIPHER_fetch(nullptr, name, nullptr)) {}
    FetchedCipher(const FetchedCipher&) = delete;
    FetchedCipher& operator=(const FetchedCipher&) = delete;
    ~FetchedCipher() { EVP_CIPHER_free(cipher); }
    EVP_CIPHER* cipher;
};

const EVP_CIPHER* chainCipherFor(std::int32_t keySize)
{
    static const FetchedCipher aes128("AES-128-CBC");
    static const FetchedCipher aes192("AES-192-CBC");
    static const FetchedCipher aes256("AES-256-CBC");
    switch (keySize) {
    case 16:
        return aes128.cipher;
    case 24:
        return aes192.cipher;
    default:
        return aes256.cipher;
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
{}

CAESCipher::~CAESCipher() = default;

void CAESCipher::setKey(Schedule& schedule, std::span<const std::uint8_t> key, bool encrypt)
{
    if (key.size() != static_cast<std::size_t>(m_keySize)) {
        throw CError(ErrorCode::InvalidArgument, "CAESCipher: key has the wrong size.");
    }
    schedule.ready = false;
    // Made on the first key: most ciphers only ever encrypt or only decrypt.
    if (!schedule.chain) {
        schedule.chain.reset(EVP_CIPHER_CTX_new());
        if (!schedule.chain) {
            throw std::bad_alloc();
        }
    }
    const std::array<std::uint8_t, kBlockSize> zeroIv{};
    if (EVP_CipherInit_ex(schedule.chain.get(), chainCipherFor(m_keySize), nullptr, key.data(),
                          zeroIv.data(), encrypt ? 1 : 0) != 1 ||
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

// One block of CBC under a zero IV is the block cipher itself, so one
// context per direction serves both.
void CAESCipher::encryptBlock(const std::uint8_t* in, std::uint8_t* out)
{
    std::array<std::uint8_t, kBlockSize> zeroIv{};
    encryptCbc(zeroIv.data(), in, out, 1);
}

void CAESCipher::decryptBlock(const std::uint8_t* in, std::uint8_t* out)
{
    std::array<std::uint8_t, kBlockSize> zeroIv{};
    decryptCbc(zeroIv.data(), in, out, 1);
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
