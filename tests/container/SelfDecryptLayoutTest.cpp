/*
 * Builds self-decrypting programs in memory, reads their layout back, and checks that damaged ones
 * are refused with the right reason. programOf() joins an extractor, a separator, one record per
 * file from encodePackedFile(), a signature, a container body and a final count, and remembers
 * where separator and container start. readLayout() hands those bytes to readSelfDecryptLayout()
 * through a bounds-checked callback. The damage tests then alter a finished program at offsets
 * worked out from the two remembered positions, so a change of the format must be followed in
 * those offsets too.
 */
#include "container/SelfDecryptLayout.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace korarc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

// std::mt19937 gives the same sequence for the same seed on every platform, so a failing run can
// be repeated exactly.
Bytes randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (std::uint8_t& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

void append(Bytes& to, const Bytes& what)
{
    to.insert(to.end(), what.begin(), what.end());
}

// Shifting makes the order independent of the host: 46 becomes 2E followed by seven zero bytes.
void appendLittle64(Bytes& to, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i) {
        to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

Bytes recordOf(const Bytes& data, std::string_view name)
{
    Bytes record;
    // EXPECT rather than ASSERT, because ASSERT leaves with a plain return and so does not compile
    // in a function that returns a value.
    EXPECT_EQ(encodePackedFile(data.data(), data.size(), name, record), PackError::None) << name;
    return record;
}

// An extractor whose last bytes look like a separator themselves: the walk
// must stop at the separator right after it all the same.
const Bytes kExtractor = [] {
    // The literal is split after \x7f because a hex escape swallows every hex digit that follows
    // it, and the E of ELF is one.
    Bytes bytes = bytesOf("\x7f" "ELF stand-in extractor ");
    bytes.insert(bytes.end(), 12, 0xFF);
    return bytes;
}();
const Bytes kContainerBody = bytesOf("container body, not read by the layout");

struct PackedInput
{
    std::string name;
    Bytes data;
};

// A whole program: the extractor, the separator, a record per file, the
// signature, the container body and the final count.
struct Program
{
    Bytes bytes;
    std::uint64_t separatorOffset = 0;
    std::uint64_t containerOffset = 0;
};

Program programOf(const std::vector<PackedInput>& files)
{
    Program program;
    program.bytes = kExtractor;
    program.separatorOffset = program.bytes.size();
    program.bytes.insert(program.bytes.end(), kSelfDecryptSeparatorSize, kSelfDecryptSeparatorByte);
    for (const PackedInput& file : files) {
        append(program.bytes, recordOf(file.data, file.name));
    }
    // Taken before the signature is appended, so the offset names the signature's first byte.
    program.containerOffset = program.bytes.size();
    append(program.bytes, bytesOf("ZELTFENC"));
    append(program.bytes, kContainerBody);
    // The value is computed before the call adds its 8 bytes, so the count covers signature and
    // body but not itself: 8 + 38 = 46.
    appendLittle64(program.bytes, program.bytes.size() - program.containerOffset);
    return program;
}

const std::vector<PackedInput> kUsualFiles{
    {"start.exe", bytesOf("#!/bin/sh\necho the self-decrypting program\n")},
    {"libqel_lang.so", randomBytes(3000, 1)},
};

LayoutError readLayout(const Bytes& file, SelfDecryptLayout& layout)
{
    return readSelfDecryptLayout(
        file.size(),
        [&file](std::uint64_t offset, void* buffer, std::size_t size) {
            // The offset is checked first so that the subtraction cannot wrap, and offset + size,
            // which could overflow, is never formed. For a file of 100 bytes, offset 90 and size
            // 20 fail because only 10 bytes are left.
            if (offset > file.size() || size > file.size() - offset) {
                return false;
            }
            std::memcpy(buffer, file.data() + offset, size);
            return true;
        },
        layout);
}

LayoutError readLayout(const Bytes& file)
{
    SelfDecryptLayout ignored;
    return readLayout(file, ignored);
}

struct RoundTripCase
{
    // Becomes part of the test's name, for which GoogleTest takes only letters, digits and
    // underscores.
    const char* label;
    std::vector<PackedInput> files;
};

class LayoutRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(LayoutRoundTrip, ReadsBackEveryFileWhereTheBuilderPutIt)
{
    const Program program = programOf(GetParam().files);
    SelfDecryptLayout layout;
    ASSERT_EQ(readLayout(program.bytes, layout), LayoutError::None);
    EXPECT_EQ(layout.extractorSize, program.separatorOffset);
    EXPECT_EQ(layout.containerOffset, program.containerOffset);
    // The signature belongs to the container's length, the final count does not.
    EXPECT_EQ(layout.containerLength, 8 + kContainerBody.size());
    // Must stop the test on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(layout.files.size(), GetParam().files.size());
    for (std::size_t i = 0; i < layout.files.size(); ++i) {
        EXPECT_EQ(layout.files[i].name, GetParam().files[i].name);
        EXPECT_EQ(layout.files[i].data, GetParam().files[i].data) << layout.files[i].name;
    }
}

// EmptyFile also shows that start.exe alone makes a valid program, without the library, and that a
// file of no bytes survives the round trip.
INSTANTIATE_TEST_SUITE_P(
    Programs, LayoutRoundTrip,
    ::testing::Values(
        RoundTripCase{"TwoFiles", kUsualFiles},
        RoundTripCase{"WithLanguageFile",
                      {kUsualFiles[0], kUsualFiles[1],
                       {"lockmere-de-de.qellang", bytesOf("qellang 1\nid = de-de\n")}}},
        RoundTripCase{"EmptyFile", {{"start.exe", {}}}},
        // Random data does not compress: the record needs compressBound().
        RoundTripCase{"IncompressibleData", {{"start.exe", randomBytes(300000, 2)}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

// Takes a record apart by fixed offsets: size at 0 (8 bytes), count of UTF-16 units at 8 (4
// bytes), the name at 12, then the zlib stream, and the record's length in the last 8 bytes. The 9
// units of "start.exe" take 18 bytes, so the stream starts at 12 + 18 = 30.
TEST(PackedFileRecord, HoldsSizeUtf16NameOneZlibStreamAndItsOwnLength)
{
    const Bytes data = bytesOf("some data some data some data");
    const Bytes record = recordOf(data, "start.exe");

    std::uint64_t size = 0;
    std::memcpy(&size, record.data(), 8);
    EXPECT_EQ(size, data.size());
    std::uint32_t units = 0;
    std::memcpy(&units, record.data() + 8, 4);
    EXPECT_EQ(units, 9u);
    const Bytes name(record.begin() + 12, record.begin() + 12 + 18);
    EXPECT_EQ(name, Bytes({'s', 0, 't', 0, 'a', 0, 'r', 0, 't', 0, '.', 0, 'e', 0, 'x', 0, 'e', 0}));

    std::uint64_t length = 0;
    std::memcpy(&length, record.data() + record.size() - 8, 8);
    // The stored length leaves out its own 8 bytes.
    EXPECT_EQ(length, record.size() - 8);

    const std::size_t compressedSize = record.size() - 8 - 12 - 18;
    Bytes inflated(data.size());
    // In and out for uncompress(): the room in the buffer before the call, the bytes written after
    // it. A stream holding more than the recorded size would give Z_BUF_ERROR.
    uLongf inflatedSize = inflated.size();
    ASSERT_EQ(uncompress(inflated.data(), &inflatedSize, record.data() + 30, compressedSize), Z_OK);
    EXPECT_EQ(inflated, data);
}

TEST(PackedFileNames, OnlyTheProgramTheLibraryAndLanguageFilesAreAllowed)
{
    struct Case
    {
        const char* name;
        bool allowed;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"start.exe", true},
             {"libqel_lang.so", true},
             {"lockmere-de-de.qellang", true},
             {"lockmere-en.qellang", true},
             {"lockmere-.qellang", false},
             {"lockmere-DE-de.qellang", false},
             {"lockmere-../x.qellang", false},
             {"lockmere-de/de.qellang", false},
             {"lockmere-abcdefghijklmnopq.qellang", false}, // id of 17
             {"../start.exe", false},
             {"start.exe/", false},
             {"", false},
             {"Start.exe", false},
             {"libqel_lang.so.1", false},
         }) {
        EXPECT_EQ(isAllowedPackedName(c.name), c.allowed) << c.name;
        Bytes record;
        // The encoder must apply the same name rule as isAllowedPackedName(). A null pointer with
        // size 0 stands for an empty file, so the name alone decides the result.
        EXPECT_EQ(encodePackedFile(nullptr, 0, c.name, record) == PackError::None, c.allowed)
            << c.name;
    }
}

TEST(PackedFileRecord, RefusesFilesTheExtractorWouldRefuse)
{
    Bytes record;
    // One byte over the limit. Zeros compress to very little, so the refusal has to come from the
    // size of the data, not of the record.
    const Bytes tooLarge(kMaxPackedFileSize + 1);
    EXPECT_EQ(encodePackedFile(tooLarge.data(), tooLarge.size(), "start.exe", record),
              PackError::TooLarge);
}

// Writes `value` as 8 little-endian bytes at `offset`.
void put64(Bytes& bytes, std::size_t offset, std::uint64_t value)
{
    // Overwrites in place, so the program keeps its length and the offsets after the field stay
    // valid.
    for (int i = 0; i < 8; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint64_t get64(const Bytes& bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    // Copies in host byte order, which agrees with put64() on a little-endian host.
    std::memcpy(&value, bytes.data() + offset, 8);
    return value;
}

struct DamageCase
{
    const char* label;
    // Edits the finished bytes only. separatorOffset and containerOffset keep the values of the
    // intact program, while countField() follows the current size.
    std::function<void(Program&)> damage;
    LayoutError expected;
};

// Offsets in the usual program: the first record (start.exe) starts right
// after the separator; the last record's length field ends at the container.
std::size_t firstRecord(const Program& p)
{
    // The 8 is the separator's length. From here the damage cases reach the size at +0, the name's
    // unit count at +8, the name at +12 and the zlib stream at +30.
    return p.separatorOffset + 8;
}
std::size_t lastLengthField(const Program& p)
{
    // Records are found from the back: this length leads from here to the start of the last
    // record, and the same step repeats until the separator is met.
    return p.containerOffset - 8;
}
std::size_t countField(const Program& p)
{
    // The count leads from here back to the signature. Raised from 46 to 47 it points one byte too
    // early, hence NoSignature in CountOffByOne.
    return p.bytes.size() - 8;
}

class LayoutDamage : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(LayoutDamage, IsRefusedWithItsReason)
{
    // Built anew for each case, because the damage is done in place.
    Program program = programOf(kUsualFiles);
    GetParam().damage(program);
    EXPECT_EQ(readLayout(program.bytes), GetParam().expected);
}

// Each case breaks one rule, and the expected reason shows which check caught it.
// CutInTheContainer drops the count and one body byte, so body text is read as a huge count.
// NoSeparator leaves eight bytes that no longer match, which are then taken for a record length
// far beyond the file. NameOutsideAscii sets the high byte of the first UTF-16 unit, turning 's'
// (0x0073) into 0x0173.
INSTANTIATE_TEST_SUITE_P(
    Programs, LayoutDamage,
    ::testing::Values(
        DamageCase{"CutToAFewBytes", [](Program& p) { p.bytes.resize(20); },
                   LayoutError::TooShort},
        DamageCase{"CutInTheContainer", [](Program& p) { p.bytes.resize(p.bytes.size() - 9); },
                   LayoutError::BadCount},
        DamageCase{"CountBeyondTheFile",
                   [](Program& p) { put64(p.bytes, countField(p), p.bytes.size()); },
                   LayoutError::BadCount},
        DamageCase{"CountAtItsLargest",
                   [](Program& p) { put64(p.bytes, countField(p), ~0ull); },
                   LayoutError::BadCount},
        DamageCase{"CountOffByOne",
                   [](Program& p) { put64(p.bytes, countField(p), get64(p.bytes, countField(p)) + 1); },
                   LayoutError::NoSignature},
        DamageCase{"SignatureFlipped", [](Program& p) { p.bytes[p.containerOffset] ^= 0x20; },
                   LayoutError::NoSignature},
        DamageCase{"RecordLengthBeyondTheFile",
                   [](Program& p) { put64(p.bytes, lastLengthField(p), p.bytes.size()); },
                   LayoutError::BadRecordLength},
        DamageCase{"RecordLengthIntoTheSeparator",
                   [](Program& p) {
                       // The separator is then read as the record's size.
                       put64(p.bytes, lastLengthField(p), p.containerOffset - 8 - p.separatorOffset);
                   },
                   LayoutError::TooLarge},
        DamageCase{"RecordLengthTooSmall", [](Program& p) { put64(p.bytes, lastLengthField(p), 5); },
                   LayoutError::BadRecordLength},
        DamageCase{"SizeAboveTheLimit",
                   [](Program& p) { put64(p.bytes, firstRecord(p), kMaxPackedFileSize + 1); },
                   LayoutError::TooLarge},
        DamageCase{"SizeOneTooLarge",
                   [](Program& p) { put64(p.bytes, firstRecord(p), get64(p.bytes, firstRecord(p)) + 1); },
                   LayoutError::BadData},
        DamageCase{"SizeOneTooSmall",
                   [](Program& p) { put64(p.bytes, firstRecord(p), get64(p.bytes, firstRecord(p)) - 1); },
                   LayoutError::BadData},
        DamageCase{"CompressedByteFlipped", [](Program& p) { p.bytes[firstRecord(p) + 12 + 18 + 4] ^= 1; },
                   LayoutError::BadData},
        DamageCase{"NameLengthBeyondTheRecord",
                   [](Program& p) { p.bytes[firstRecord(p) + 8] = 0x40; },
                   LayoutError::BadName},
        DamageCase{"NameNotAllowed", [](Program& p) { p.bytes[firstRecord(p) + 12] = '.'; },
                   LayoutError::BadName},
        DamageCase{"NameOutsideAscii", [](Program& p) { p.bytes[firstRecord(p) + 13] = 0x01; },
                   LayoutError::BadName},
        DamageCase{"NoSeparator",
                   [](Program& p) { p.bytes[p.separatorOffset + 3] = 0; },
                   LayoutError::BadRecordLength}),
    [](const auto& testInfo) { return std::string(testInfo.param.label); });

TEST(LayoutDamage, RefusesTheSameNameTwiceAndAProgramWithoutStartProgram)
{
    // Both records are well formed by themselves; only the repeated name is wrong.
    EXPECT_EQ(readLayout(programOf({kUsualFiles[0], kUsualFiles[0]}).bytes),
              LayoutError::DuplicateName);
    EXPECT_EQ(readLayout(programOf({kUsualFiles[1]}).bytes), LayoutError::NoStartProgram);
    EXPECT_EQ(readLayout(programOf({}).bytes), LayoutError::NoStartProgram);
    const PackedInput language{"lockmere-x.qellang", {}};
    const PackedInput language2{"lockmere-y.qellang", {}};
    // Four files are still accepted and a fifth is not, which pins the limit from both sides.
    EXPECT_EQ(readLayout(programOf({kUsualFiles[0], kUsualFiles[1], language, language2}).bytes),
              LayoutError::None);
    const PackedInput language3{"lockmere-z.qellang", {}};
    EXPECT_EQ(
        readLayout(programOf({kUsualFiles[0], kUsualFiles[1], language, language2, language3}).bytes),
        LayoutError::TooManyFiles);
}

// Every byte the layout covers matters: inverted, or the file cut anywhere,
// the program is refused, never read as something else.
TEST(LayoutDamage, EveryCoveredByteInvertedAndEveryCutIsRefused)
{
    const Program program = programOf(kUsualFiles);
    std::vector<std::size_t> covered;
    // Runs from the separator through the 8 signature bytes. The extractor and the container body
    // are left out, since the layout does not check their contents.
    for (std::size_t i = program.separatorOffset; i < program.containerOffset + 8; ++i) {
        covered.push_back(i);
    }
    for (std::size_t i = countField(program); i < program.bytes.size(); ++i) {
        covered.push_back(i);
    }
    for (const std::size_t offset : covered) {
        Bytes damaged = program.bytes;
        // Inverting all eight bits guarantees a changed byte, whatever it held.
        damaged[offset] ^= 0xFF;
        EXPECT_NE(readLayout(damaged), LayoutError::None) << "byte " << offset;
    }
    // Stops one short of the full size, because the uncut program is valid.
    for (std::size_t length = 0; length < program.bytes.size(); ++length) {
        const Bytes cut(program.bytes.begin(),
                        program.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_NE(readLayout(cut), LayoutError::None) << "cut to " << length;
    }
}

TEST(LayoutDamage, AFailingReadIsReported)
{
    const Program program = programOf(kUsualFiles);
    SelfDecryptLayout layout;
    // The size passed is right, so nothing but the callback's false can cause the refusal.
    EXPECT_EQ(readSelfDecryptLayout(
                  program.bytes.size(), [](std::uint64_t, void*, std::size_t) { return false; },
                  layout),
              LayoutError::ReadFailed);
}

} // namespace
} // namespace korarc
