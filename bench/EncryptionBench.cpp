// Throughput of the encryption layer over 64 MiB in memory, next to raw
// AES-256-CBC through EVP over the same bytes in the same run. The ratio of
// the stream's time to the raw cipher's is what we report: the stream adds
// framing, two CRCs per package and the copies of a pull stream.

#include "container/AESCipher.h"
#include "container/DecryptingStream.h"
#include "container/EncryptingStream.h"
#include "container/MersenneTwister.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "container/SecureRandomSource.h"
#include "testing/MemoryMultiPartInputStream.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace {

// Has to stay a whole multiple of kReadSize, because rawCbc takes full kReadSize steps through its
// input: 67108864 / 1048576 gives 64 steps with nothing left over.
constexpr std::size_t kPayloadSize = 64 * 1024 * 1024;
// What an operation reads at a time from the top of the chain.
constexpr std::int32_t kReadSize = 1024 * 1024;
constexpr const char* kPassword = "benchmark password";

// Built on the first call and kept until the process ends; the fixed seed gives the same bytes in
// each run. The benchmarks call it ahead of their timing loops, so generating the data is not
// measured.
const std::vector<std::uint8_t>& payload()
{
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out(kPayloadSize);
        korarc::CMersenneTwister random(1);
        random.fill(out.data(), out.size());
        return out;
    }();
    return bytes;
}

// Only rawCbc uses this key and IV, whose 32 and 16 bytes are the sizes AES-256-CBC takes; the
// stream benchmarks start from kPassword instead.
const std::uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const std::uint8_t kIv[16] = {};

// Sets up the whole chain anew on each call, key record included, so the caller's timing covers
// setup as well as data. `produced` gets the sum of what the reads return; the returned block is
// reused by each read and only gives the caller a result to keep alive.
std::vector<std::uint8_t> encryptWithStream(std::span<const std::uint8_t> plain,
                                            std::int64_t& produced)
{
    zelt::test::CMemoryMultiPartInputStream source(plain);
    korarc::CAESCipher cipher(2);
    korarc::CAESCipher recordCipher(2);
    korarc::CSHA1Hash hash;
    korarc::CSecureRandomSource random;
    korarc::CPBKDF2KeyDeriver deriver(16, 2048);
    korarc::CEncryptingStream stream(source, cipher, hash, random);
    stream.addKeyRecord(recordCipher, deriver, kPassword);
    stream.beginPart(-1);
    std::vector<std::uint8_t> block(kReadSize);
    produced = 0;
    while (!stream.isEndOfPart()) {
        produced += stream.read(block.data(), kReadSize);
    }
    return block;
}

// Encrypts payload() once, under the password BM_DecryptingStream later tries, so its iterations
// all read one container.
const std::vector<std::uint8_t>& container()
{
    static const std::vector<std::uint8_t> bytes = [] {
        zelt::test::CMemoryMultiPartInputStream source(payload());
        korarc::CAESCipher cipher(2);
        korarc::CAESCipher recordCipher(2);
        korarc::CSHA1Hash hash;
        korarc::CSecureRandomSource random;
        korarc::CPBKDF2KeyDeriver deriver(16, 2048);
        korarc::CEncryptingStream stream(source, cipher, hash, random);
        stream.addKeyRecord(recordCipher, deriver, kPassword);
        stream.beginPart(-1);
        // The length is asked for once the key record is added and the part begun; the reads then
        // land back to back in this one buffer.
        std::vector<std::uint8_t> out(static_cast<std::size_t>(stream.length()));
        std::size_t at = 0;
        while (!stream.isEndOfPart()) {
            at += static_cast<std::size_t>(stream.read(out.data() + at, kReadSize));
        }
        return out;
    }();
    return bytes;
}

void rawCbc(benchmark::State& state, bool encrypt, std::span<const std::uint8_t> input)
{
    std::vector<std::uint8_t> out(kReadSize);
    for (auto _ : state) {
        // A fresh context per iteration matches the stream benchmarks, which also rebuild their
        // objects each time.
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, kKey, kIv, encrypt ? 1 : 0);
        // With padding on, decryption would hold back a block for a final call, which this loop
        // does not make. With it off, whole blocks in give as many bytes out, so `out` needs only
        // kReadSize.
        EVP_CIPHER_CTX_set_padding(context, 0);
        for (std::size_t at = 0; at < input.size(); at += kReadSize) {
            int written = 0;
            EVP_CipherUpdate(context, out.data(), &written, input.data() + at, kReadSize);
            benchmark::DoNotOptimize(out.data());
        }
        EVP_CIPHER_CTX_free(context);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_RawEvpAes256CbcEncrypt(benchmark::State& state)
{
    rawCbc(state, true, payload());
}

void BM_EncryptingStream(benchmark::State& state)
{
    const std::vector<std::uint8_t>& plain = payload();
    for (auto _ : state) {
        std::int64_t produced = 0;
        benchmark::DoNotOptimize(encryptWithStream(plain, produced));
        benchmark::DoNotOptimize(produced);
    }
    // Counts plaintext bytes rather than `produced`, so the rate compares directly with the raw
    // cipher's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}

void BM_RawEvpAes256CbcDecrypt(benchmark::State& state)
{
    // Decrypting the payload's bytes as if they were ciphertext costs the same.
    rawCbc(state, false, payload());
}

void BM_DecryptingStream(benchmark::State& state)
{
    const std::vector<std::uint8_t>& bytes = container();
    std::vector<std::uint8_t> block(kReadSize);
    for (auto _ : state) {
        zelt::test::CMemoryMultiPartInputStream source(bytes);
        korarc::CDecryptingStream stream(source);
        korarc::CAESCipher cipher(2);
        korarc::CAESCipher recordCipher(2);
        korarc::CSHA1Hash hash;
        // The header has to be read first: the deriver below takes its salt size and iteration
        // count from record 0, and the password is tried before the part begins.
        stream.readHeader();
        stream.setCipher(cipher);
        stream.setHash(hash);
        korarc::CPBKDF2KeyDeriver deriver(stream.recordSaltSize(0), stream.recordIterations(0));
        if (!stream.tryPassword(kPassword, 0, recordCipher, deriver)) {
            state.SkipWithError("password refused");
            // SkipWithError only marks the run as failed; a range-based benchmark loop has to be
            // left explicitly.
            return;
        }
        stream.beginPart(-1);
        while (stream.read(block.data(), kReadSize) > 0) {
            benchmark::DoNotOptimize(block.data());
        }
    }
    // The plaintext size, not the larger container's, to match the raw decrypt figure.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayloadSize));
}

BENCHMARK(BM_RawEvpAes256CbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptingStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEvpAes256CbcDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptingStream)->Unit(benchmark::kMillisecond);

} // namespace
