/*
 * Checks how an encrypted file is recognized and how a container placed behind a host program is
 * located. The embedded form is host bytes, an eight-byte signature, the container and an
 * eight-byte count, where the count covers signature and container but not itself. The size
 * arithmetic is tested on plain numbers; a writer then builds the form in memory and a finder
 * reads it back from a stream, so both sides must agree. Failures are matched by error code and
 * full message, so rewording a message means changing these tests too.
 */
#include "container/EncryptedFile.h"

#include "container/ChunkFormat.h"
#include "tests/container/EncryptionTestSupport.h"
#include "tests/support/ExpectCError.h"
#include "tests/support/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using korarc::CEmbeddedContainerWriter;
using korarc::classifySignature;
using korarc::EmbeddedContainerRegion;
using korarc::SignatureKind;
using zelt::test::CMemoryStream;
using zelt::test::expectCError;
using Bytes = std::vector<std::uint8_t>;

Bytes textBytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

Bytes concat(std::initializer_list<Bytes> pieces)
{
    Bytes out;
    for (const Bytes& piece : pieces) {
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

Bytes countField(std::uint64_t count)
{
    Bytes field(8);
    korarc::putU64(field.data(), count);
    return field;
}

// The signature counts only as a whole and at the very start: seven bytes of it, another letter
// case or one changed byte give Plain, while whatever follows the eighth byte makes no difference.
// Empty input is Plain too, not an error.
TEST(EncryptedFile, ClassifiesTheFirstEightBytes)
{
    const Bytes legacy = {0xD6, 0x41, 0xDC, 0x53, 0x8F, 0x2A, 0x1E, 0x55};
    const struct
    {
        const char* name;
        Bytes bytes;
        SignatureKind expected;
    } cases[] = {
        {"current signature", textBytes("ZELTFENC"), SignatureKind::Current},
        {"current signature followed by a container", textBytes("ZELTFENC\x01\x02"),
         SignatureKind::Current},
        {"legacy signature", legacy, SignatureKind::Legacy},
        {"legacy signature followed by anything", concat({legacy, textBytes("junk")}),
         SignatureKind::Legacy},
        {"no bytes", {}, SignatureKind::Plain},
        {"seven bytes of the signature", textBytes("ZELTFEN"), SignatureKind::Plain},
        {"lower-case signature", textBytes("zeltfenc"), SignatureKind::Plain},
        {"last byte differs", textBytes("ZELTFENX"), SignatureKind::Plain},
        {"legacy with one byte changed", Bytes{0xD6, 0x41, 0xDC, 0x53, 0x8F, 0x2A, 0x1E, 0x54},
         SignatureKind::Plain},
        {"plain text", textBytes("Hello, world"), SignatureKind::Plain},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(classifySignature(test.bytes), test.expected);
    }
    EXPECT_EQ(static_cast<int>(SignatureKind::Current), 2);
    EXPECT_EQ(static_cast<int>(SignatureKind::Legacy), 1);
    EXPECT_EQ(static_cast<int>(SignatureKind::Plain), 0);
}

// The region is worked out from the end of the file. For the 166-byte case with count 58, the
// signature starts at 166 - 8 - 58 = 100, the container at 108, and its length is 58 - 8 = 50. An
// empty host and an empty container are both valid, down to 16 bytes with count 8.
TEST(EncryptedFile, ComputesTheEmbeddedRegionFromTheTrailingCount)
{
    const struct
    {
        const char* name;
        std::int64_t fileSize;
        std::uint64_t count;
        EmbeddedContainerRegion expected;
    } cases[] = {
        {"host of 100 bytes, container of 50", 100 + 8 + 50 + 8, 58, {100, 108, 50}},
        {"empty host", 8 + 50 + 8, 58, {0, 8, 50}},
        {"empty container", 100 + 16, 8, {100, 108, 0}},
        {"nothing but signature and count", 16, 8, {0, 8, 0}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const EmbeddedContainerRegion region =
            korarc::embeddedContainerRegion(test.fileSize, test.count);
        EXPECT_EQ(region.signatureOffset, test.expected.signatureOffset);
        EXPECT_EQ(region.containerOffset, test.expected.containerOffset);
        EXPECT_EQ(region.containerLength, test.expected.containerLength);
    }
}

// A valid count lies between 8 and the file size less 8. In a file of 100 bytes 92 is the largest,
// and 93 would put the signature at -1. The two huge counts must be compared as unsigned: taken as
// signed they are negative and would be reported as below the signature size. The file size is
// judged first, so 15 bytes with count 7 reports the short file.
TEST(EncryptedFile, RejectsCountsThatDescribeNoRegionOfTheFile)
{
    const struct
    {
        const char* name;
        std::int64_t fileSize;
        std::uint64_t count;
        const char* message;
    } cases[] = {
        {"file shorter than signature and count", 15, 7,
         "CEmbeddedContainer: file too short for an embedded container."},
        {"negative file size", -1, 8,
         "CEmbeddedContainer: file too short for an embedded container."},
        {"count of 0", 100, 0, "CEmbeddedContainer: region size below the signature size."},
        {"count below the signature", 100, 7,
         "CEmbeddedContainer: region size below the signature size."},
        {"region starting before the file", 100, 93,
         "CEmbeddedContainer: region size exceeds the file size."},
        {"count with the top bit set", 100, 0x8000000000000010ULL,
         "CEmbeddedContainer: region size exceeds the file size."},
        {"largest count", 100, ~0ULL, "CEmbeddedContainer: region size exceeds the file size."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        expectCError([&] { korarc::embeddedContainerRegion(test.fileSize, test.count); },
                     korarc::ErrorCode::Corrupt, test.message);
    }
}

TEST(EncryptedFile, WriterAndFinderAgreeOnTheEmbeddedForm)
{
    const Bytes host = textBytes("#!host program bytes\n");
    const Bytes container = zelt::test::encryptPayload(zelt::test::patternBytes(100));

    CEmbeddedContainerWriter writer(static_cast<std::int64_t>(host.size()));
    Bytes file = host;
    file.insert(file.end(), writer.signature().begin(), writer.signature().end());
    // The container goes out in pieces, as an operation copies it.
    for (std::size_t at = 0; at < container.size(); at += 100) {
        const std::size_t piece = std::min<std::size_t>(100, container.size() - at);
        file.insert(file.end(), container.begin() + static_cast<std::ptrdiff_t>(at),
                    container.begin() + static_cast<std::ptrdiff_t>(at + piece));
        // The writer sees only sizes, never the bytes, so the number given here must match what
        // was copied or the count would lead to the wrong place.
        writer.addContainerBytes(static_cast<std::int64_t>(piece));
    }
    // Taken after the last piece, because the count depends on the sum of the sizes reported.
    const auto count = writer.countField();
    file.insert(file.end(), count.begin(), count.end());
    EXPECT_EQ(korarc::getU64(count.data()), 8 + container.size());

    CMemoryStream stream(file);
    const EmbeddedContainerRegion region = korarc::findEmbeddedContainer(stream);
    EXPECT_EQ(region.signatureOffset, static_cast<std::int64_t>(host.size()));
    EXPECT_EQ(region.containerOffset, static_cast<std::int64_t>(host.size() + 8));
    EXPECT_EQ(region.containerLength, static_cast<std::int64_t>(container.size()));
    // The finder leaves the stream at the container's first byte, so a caller can read on without
    // a seek.
    EXPECT_EQ(stream.position(), region.containerOffset);
    EXPECT_EQ(writer.region().containerOffset, region.containerOffset);
    EXPECT_EQ(writer.region().containerLength, region.containerLength);

    // The host itself is plain; the region holds a container that opens.
    EXPECT_EQ(classifySignature(file), SignatureKind::Plain);
    EXPECT_EQ(classifySignature(Bytes(file.begin() + region.signatureOffset, file.end())),
              SignatureKind::Current);
    const Bytes extracted(file.begin() + region.containerOffset,
                          file.begin() + region.containerOffset + region.containerLength);
    EXPECT_EQ(zelt::test::decryptContainer(extracted), zelt::test::patternBytes(100));
}

// In the 30-byte file the count 10 leads to 30 - 8 - 10 = 12, two bytes into the signature that
// starts at 10; the count 12 would be right there. The legacy signature does sit where its count
// points, but the embedded form accepts only the current one.
TEST(EncryptedFile, FinderRejectsHostFilesWithoutAnEmbeddedContainer)
{
    const Bytes host = textBytes("host bytes");
    const struct
    {
        const char* name;
        Bytes file;
        const char* message;
    } cases[] = {
        {"too short", textBytes("ZELTFENC"),
         "CEmbeddedContainer: file too short for an embedded container."},
        {"count reaching before the file",
         concat({host, textBytes("ZELTFENC"), countField(8 + 100)}),
         "CEmbeddedContainer: region size exceeds the file size."},
        {"count not leading to a signature",
         concat({host, textBytes("ZELTFENC"), textBytes("data"), countField(8 + 2)}),
         "CEmbeddedContainer: signature not found at the region's start."},
        {"legacy signature",
         concat({host, Bytes{0xD6, 0x41, 0xDC, 0x53, 0x8F, 0x2A, 0x1E, 0x55}, countField(8)}),
         "CEmbeddedContainer: signature not found at the region's start."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        CMemoryStream stream(test.file);
        expectCError([&] { korarc::findEmbeddedContainer(stream); }, korarc::ErrorCode::Corrupt,
                     test.message);
    }

    // In a seekable stream these bytes would be a valid embedded file with an empty container.
    // Only the missing ability to seek makes the finder fail, hence NotSupported and not Corrupt.
    CMemoryStream pipe(concat({host, textBytes("ZELTFENC"), countField(8)}));
    pipe.setSeekable(false);
    expectCError([&] { korarc::findEmbeddedContainer(pipe); }, korarc::ErrorCode::NotSupported,
                 "CEmbeddedContainer: the file must be seekable and of known length.");
}

TEST(EncryptedFile, WriterRefusesImpossibleSizes)
{
    expectCError([] { CEmbeddedContainerWriter writer(-1); }, korarc::ErrorCode::InvalidArgument,
                 "CEmbeddedContainer: invalid host file size.");
    CEmbeddedContainerWriter writer(10);
    expectCError([&] { writer.addContainerBytes(-1); }, korarc::ErrorCode::InvalidArgument,
                 "CEmbeddedContainer: container too large.");
    // Host, signature and count take 10 + 8 + 8 = 26 bytes, so this size would end six past the
    // largest signed 64-bit number.
    expectCError([&] { writer.addContainerBytes(INT64_MAX - 20); },
                 korarc::ErrorCode::InvalidArgument, "CEmbeddedContainer: container too large.");
    // Refused calls leave the running size as it was.
    EXPECT_EQ(writer.containerBytes(), 0);
}

} // namespace
