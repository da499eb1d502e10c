// Throughput of the AES path used for bulk data (CAESCipher's CBC
// operations on 64 KiB packages) next to EVP AES-256-CBC on the same buffer,
// and the single-block path for comparison.

#include "container/AESCipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPackage = 65536; // payload of one encrypted package
// 4 MiB is exactly 64 packages, so the loops below end on a package boundary.
constexpr std::size_t kDataSize = 4 << 20;

// Repeatable filler without a random engine: seed 2 gives 2, 133, 8 and so on, modulo 256. Keys,
// IVs and data use different seeds.
Bytes patterned(std::size_t n, std::uint8_t seed)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 131 + seed);
    }
    return bytes;
}

void BM_AesCbcEncrypt(benchmark::State& state)
{
    korarc::CAESCipher cipher(2);
    // The key is set once outside the timed loop, so key expansion is not part of the figure.
    cipher.setEncryptKey(patterned(32, 1));
    Bytes data = patterned(kDataSize, 2);
    Bytes iv = patterned(16, 3);
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += kPackage) {
            // Works in place and counts in 16-byte blocks, 4096 for each package. From the second
            // iteration on, the input is the previous output, which leaves the amount of work
            // unchanged.
            cipher.encryptCbc(iv.data(), data.data() + at, data.data() + at, kPackage / 16);
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AesCbcEncrypt);

void BM_AesCbcDecrypt(benchmark::State& state)
{
    korarc::CAESCipher cipher(2);
    // The pattern was never encrypted, so the result is meaningless bytes; only the time matters
    // here.
    cipher.setDecryptKey(patterned(32, 1));
    Bytes data = patterned(kDataSize, 2);
    Bytes iv = patterned(16, 3);
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += kPackage) {
            cipher.decryptCbc(iv.data(), data.data() + at, data.data() + at, kPackage / 16);
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AesCbcDecrypt);

// The baseline for both directions: encrypt is 1 to encrypt and 0 to decrypt, as EVP_CipherInit_ex
// takes it. The context is set up once and keeps its chaining state across packages and
// iterations.
void rawCbc(benchmark::State& state, int encrypt)
{
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    const Bytes key = patterned(32, 1);
    const Bytes iv = patterned(16, 3);
    EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt);
    // With padding on, decryption would hold back the last block of an update, so output would no
    // longer line up with the input it overwrites. With it off, each call writes the full 65536
    // bytes.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    Bytes data = patterned(kDataSize, 2);
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += kPackage) {
            int written = 0;
            EVP_CipherUpdate(context.get(), data.data() + at, &written, data.data() + at,
                             static_cast<int>(kPackage));
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_RawEvpAes256CbcEncrypt(benchmark::State& state)
{
    rawCbc(state, 1);
}
BENCHMARK(BM_RawEvpAes256CbcEncrypt);

void BM_RawEvpAes256CbcDecrypt(benchmark::State& state)
{
    rawCbc(state, 0);
}
BENCHMARK(BM_RawEvpAes256CbcDecrypt);

// What the bulk path replaces: one EVP call per 16-byte block.
void BM_AesSingleBlocks(benchmark::State& state)
{
    korarc::CAESCipher cipher(2);
    cipher.setEncryptKey(patterned(32, 1));
    // One package instead of 4 MiB, thus 4096 calls an iteration; the bytes-per-second figure
    // still compares with the others.
    Bytes data = patterned(kPackage, 2);
    for (auto _ : state) {
        for (std::size_t at = 0; at < data.size(); at += 16) {
            cipher.encryptBlock(data.data() + at, data.data() + at);
        }
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_AesSingleBlocks);

} // namespace
