// Feeds arbitrary bytes to the decrypting stream as a container and reads it
// the way the decrypt operation does: header, algorithm objects, the password
// "fuzz" against every record this system could open, then the whole payload
// and a few seeks. Only korarc::CError may come out. Beyond not crashing, what
// a container yields must be self-consistent: as many bytes as its payload
// size says, and the same bytes again after a seek.
//
// The seed containers in corpus/DecryptingStreamFuzz/ were written with the
// password "fuzz" (see the README there).

#include "container/AESCipher.h"
#include "container/DecryptingStream.h"
#include "container/Error.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "testing/MemoryMultiPartInputStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

constexpr const char* kPassword = "fuzz";
// Key derivation is the slow step; forged records that ask for more rounds
// or huge salts are not tried, so that the fuzzer spends its time parsing.
constexpr std::int32_t kMaxIterations = 2048;
constexpr std::int32_t kMaxSaltSize = 1024;
constexpr std::int32_t kReadSize = 4096;

int aesSizeCode(std::int32_t keySize)
{
    switch (keySize) {
    case 16:
        return 0;
    case 24:
        return 1;
    case 32:
        return 2;
    default:
        return -1;
    }
}

bool unlock(korarc::CDecryptingStream& stream)
{
    for (std::int32_t i = 0; i < stream.keyRecordCount(); ++i) {
        const int sizeCode = aesSizeCode(stream.recordKeySize(i));
        if (stream.recordCipherName(i) != "AES" ||
            stream.recordKeyDeriverName(i) != "PKCS#5_PBKDF2_SHA-1_HMAC" || sizeCode < 0 ||
            stream.recordBlockSize(i) != korarc::CAESCipher::kBlockSize ||
            stream.recordIterations(i) < 1 || stream.recordIterations(i) > kMaxIterations ||
            stream.recordSaltSize(i) > kMaxSaltSize) {
            continue;
        }
        korarc::CAESCipher recordCipher(sizeCode);
        korarc::CPBKDF2KeyDeriver deriver(stream.recordSaltSize(i), stream.recordIterations(i));
        if (stream.tryPassword(kPassword, i, recordCipher, deriver)) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint8_t> readToEnd(korarc::CDecryptingStream& stream)
{
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> block(kReadSize);
    for (;;) {
        const std::int32_t got = stream.read(block.data(), kReadSize);
        if (got == 0) {
            return out;
        }
        out.insert(out.end(), block.begin(), block.begin() + got);
    }
}

void expectTailAfterSeek(korarc::CDecryptingStream& stream,
                         const std::vector<std::uint8_t>& payload, std::int64_t position)
{
    stream.seek(position);
    const std::vector<std::uint8_t> tail = readToEnd(stream);
    if (!std::equal(tail.begin(), tail.end(), payload.begin() + position, payload.end())) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zelt::test::CMemoryMultiPartInputStream source(std::span<const std::uint8_t>(data, size));
    korarc::CDecryptingStream stream(source);
    try {
        stream.readHeader();
        const int sizeCode = aesSizeCode(stream.keySize());
        if (sizeCode < 0) {
            return 0;
        }
        korarc::CAESCipher cipher(sizeCode);
        korarc::CSHA1Hash hash;
        stream.setCipher(cipher);
        stream.setHash(hash);
        if (!unlock(stream)) {
            return 0;
        }
        stream.beginPart(-1);
        const std::int64_t length = stream.length();
        const std::vector<std::uint8_t> payload = readToEnd(stream);
        if (!stream.isEndOfPart() ||
            (length >= 0 && static_cast<std::int64_t>(payload.size()) != length)) {
            __builtin_trap();
        }
        if (stream.isSeekable()) {
            expectTailAfterSeek(stream, payload, length / 2);
            expectTailAfterSeek(stream, payload, 0);
            expectTailAfterSeek(stream, payload, length);
        }
    } catch (const korarc::CError&) {
    }
    return 0;
}
