#pragma once

#include "container/AESCipher.h"
#include "container/ChunkFormat.h"
#include "container/Crc.h"
#include "container/DecryptingStream.h"
#include "container/EncryptingStream.h"
#include "container/MersenneTwister.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "tests/support/MemoryMultiPartStream.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelt::test {

// Writes containers and reads them back the way the operations do, with
// knobs for what the tests vary. A seeded Mersenne Twister stands in for the
// secure source so that output is reproducible; a small iteration count keeps
// the many key derivations of the damage tests cheap.
struct EncryptOptions
{
    std::int64_t packageSize = 64;
    std::vector<std::string> passwords = {"secret"};
    std::int32_t iterations = 16;
    bool lengthKnown = true; // the source announces its length
    std::uint32_t seed = 1;
    std::int32_t readSize = 4096;
};

inline std::vector<std::uint8_t> encryptParts(const std::vector<std::vector<std::uint8_t>>& parts,
                                              const EncryptOptions& options = {})
{
    CMemoryMultiPartStream source(parts);
    source.setLengthKnown(options.lengthKnown);
    korarc::CAESCipher cipher(2);
    korarc::CSHA1Hash hash;
    korarc::CMersenneTwister random(options.seed);
    korarc::CEncryptingStream stream(source, cipher, hash, random, options.packageSize);
    std::vector<std::unique_ptr<korarc::CAESCipher>> recordCiphers;
    korarc::CPBKDF2KeyDeriver deriver(16, options.iterations);
    for (const std::string& password : options.passwords) {
        recordCiphers.push_back(std::make_unique<korarc::CAESCipher>(2));
        stream.addKeyRecord(*recordCiphers.back(), deriver, password.c_str());
    }
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(options.readSize));
    for (std::size_t part = 0; part < parts.size(); ++part) {
        stream.beginPart(-1);
        while (!stream.isEndOfPart()) {
            const std::int32_t got = stream.read(block.data(), options.readSize);
            out.insert(out.end(), block.begin(), block.begin() + got);
        }
    }
    return out;
}

inline std::vector<std::uint8_t> encryptPayload(const std::vector<std::uint8_t>& payload,
                                                const EncryptOptions& options = {})
{
    return encryptParts({payload}, options);
}

// The algorithm objects a reader needs, kept alive with the stream.
struct ReaderAlgorithms
{
    korarc::CAESCipher cipher{2};
    korarc::CSHA1Hash hash;
};

// Tries password against every record whose algorithms this system knows, as
// the decrypt operation does. True when one record accepts it.
inline bool unlock(korarc::CDecryptingStream& stream, const std::string& password)
{
    for (std::int32_t i = 0; i < stream.keyRecordCount(); ++i) {
        if (stream.recordCipherName(i) != "AES" ||
            stream.recordKeyDeriverName(i) != "PKCS#5_PBKDF2_SHA-1_HMAC") {
            continue;
        }
        const std::int32_t keySize = stream.recordKeySize(i);
        korarc::CAESCipher recordCipher(keySize == 16 ? 0 : (keySize == 24 ? 1 : 2));
        korarc::CPBKDF2KeyDeriver deriver(stream.recordSaltSize(i), stream.recordIterations(i));
        if (stream.tryPassword(password.c_str(), i, recordCipher, deriver)) {
            return true;
        }
    }
    return false;
}

struct DecryptOptions
{
    std::string password = "secret";
    std::int32_t readSize = 4096;
    bool seekable = true;
    bool lengthKnown = true;
};

// Reads a whole (single- or multi-part) container. Plaintext is appended to
// `delivered` as it arrives, so that a caller catching an error can see what
// had been handed out before it. Returns false for a password that no record
// accepts; raises what the stream raises.
inline bool decryptInto(const std::vector<std::vector<std::uint8_t>>& parts,
                        std::vector<std::uint8_t>& delivered, const DecryptOptions& options = {})
{
    CMemoryMultiPartStream source(parts);
    source.setSeekable(options.seekable);
    source.setLengthKnown(options.lengthKnown);
    korarc::CDecryptingStream stream(source);
    ReaderAlgorithms algorithms;
    stream.readHeader();
    stream.setCipher(algorithms.cipher);
    stream.setHash(algorithms.hash);
    if (!unlock(stream, options.password)) {
        return false;
    }
    std::vector<std::uint8_t> block(static_cast<std::size_t>(options.readSize));
    do {
        stream.beginPart(-1);
        for (;;) {
            const std::int32_t got = stream.read(block.data(), options.readSize);
            if (got == 0) {
                break;
            }
            delivered.insert(delivered.end(), block.begin(), block.begin() + got);
        }
    } while (!stream.isEndOfStream());
    return true;
}

inline std::optional<std::vector<std::uint8_t>>
decryptContainer(const std::vector<std::uint8_t>& container, const DecryptOptions& options = {})
{
    std::vector<std::uint8_t> delivered;
    if (!decryptInto({container}, delivered, options)) {
        return std::nullopt;
    }
    return delivered;
}

inline std::vector<std::uint8_t> patternBytes(std::size_t size, std::uint32_t seed = 7)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (auto& byte : bytes) {
        state = state * 1103515245U + 12345U;
        byte = static_cast<std::uint8_t>(state >> 16U);
    }
    return bytes;
}

// A chunk inside a container: where it starts and how long its contents are.
struct ChunkAt
{
    std::string id;
    std::size_t start = 0;
    std::int64_t headerLength = 0;
    std::int64_t length = 0; // from the trailer
};

// Walks a container's chunks by their trailers' lengths, independently of the
// library's reader (headers may carry -1).
inline std::vector<ChunkAt> chunksOf(const std::vector<std::uint8_t>& bytes)
{
    std::vector<ChunkAt> chunks;
    std::size_t end = bytes.size();
    while (end >= korarc::kChunkFrameSize) {
        const std::uint8_t* trailer = bytes.data() + end - korarc::kChunkTrailerSize;
        ChunkAt chunk;
        chunk.length = korarc::getI64(trailer + 4);
        if (chunk.length < 0 ||
            chunk.length > static_cast<std::int64_t>(end - korarc::kChunkFrameSize)) {
            break;
        }
        chunk.id.assign(reinterpret_cast<const char*>(trailer + 12), 4);
        chunk.start = end - static_cast<std::size_t>(chunk.length) - korarc::kChunkFrameSize;
        chunk.headerLength = korarc::getI64(bytes.data() + chunk.start + 4);
        chunks.insert(chunks.begin(), chunk);
        end = chunk.start;
    }
    return chunks;
}

// Recomputes the header CRC and the contents CRC of the chunk at `start`
// after a test changed a field, so that only the field is wrong.
inline void refreshChunkCrcs(std::vector<std::uint8_t>& bytes, std::size_t start,
                             std::int64_t length)
{
    korarc::putU32(bytes.data() + start + 12, korarc::crc32Update(0, bytes.data() + start, 12));
    const auto contents = static_cast<std::size_t>(length);
    korarc::putU32(bytes.data() + start + 16 + contents,
                   korarc::crc32Update(0, bytes.data() + start + 16, contents));
}

// A well-formed chunk around contents.
inline std::vector<std::uint8_t> makeChunk(const char* id,
                                           const std::vector<std::uint8_t>& contents)
{
    std::vector<std::uint8_t> chunk(contents.size() + korarc::kChunkFrameSize);
    const auto length = static_cast<std::int64_t>(contents.size());
    korarc::formatHeader(chunk.data(), id, length);
    std::copy(contents.begin(), contents.end(), chunk.begin() + korarc::kChunkHeaderSize);
    korarc::formatTail(chunk.data() + korarc::kChunkHeaderSize + contents.size(), id, length,
                       korarc::crc32Update(0, contents.data(), contents.size()));
    return chunk;
}

} // namespace zelt::test
