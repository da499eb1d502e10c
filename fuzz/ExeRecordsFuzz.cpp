// Reads arbitrary bytes as a self-decrypting program with the extractor's
// record walk. Whatever the bytes, the walk must end with a reason or with a
// layout whose parts fit the file, each file within the limits and under an
// allowed name; and a layout it accepts must come out the same when its files
// are packed again.

#include "container/SelfDecryptLayout.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    korarc::SelfDecryptLayout layout;
    const korarc::LayoutError error = korarc::readSelfDecryptLayout(
        size,
        [data, size](std::uint64_t offset, void* buffer, std::size_t length) {
            if (offset > size || length > size - offset) {
                return false;
            }
            std::memcpy(buffer, data + offset, length);
            return true;
        },
        layout);
    if (error != korarc::LayoutError::None) {
        require(korarc::describeLayoutError(error)[0] != '\0');
        return 0;
    }
    require(layout.containerOffset + layout.containerLength + 8 == size);
    require(layout.extractorSize + korarc::kSelfDecryptSeparatorSize <= layout.containerOffset);
    require(!layout.files.empty() && layout.files.size() <= korarc::kMaxPackedFiles);
    for (std::size_t i = 0; i < 8; ++i) {
        require(data[layout.extractorSize + i] == korarc::kSelfDecryptSeparatorByte);
    }
    std::vector<std::uint8_t> repacked(data, data + layout.extractorSize + 8);
    for (const korarc::PackedFile& file : layout.files) {
        require(korarc::isAllowedPackedName(file.name));
        require(file.data.size() <= korarc::kMaxPackedFileSize);
        std::vector<std::uint8_t> record;
        require(korarc::encodePackedFile(file.data.data(), file.data.size(), file.name, record) ==
                korarc::PackError::None);
        repacked.insert(repacked.end(), record.begin(), record.end());
    }
    repacked.insert(repacked.end(), data + layout.containerOffset, data + size);
    korarc::SelfDecryptLayout again;
    require(korarc::readSelfDecryptLayout(
                repacked.size(),
                [&repacked](std::uint64_t offset, void* buffer, std::size_t length) {
                    if (offset > repacked.size() || length > repacked.size() - offset) {
                        return false;
                    }
                    std::memcpy(buffer, repacked.data() + offset, length);
                    return true;
                },
                again) == korarc::LayoutError::None);
    require(again.files.size() == layout.files.size());
    for (std::size_t i = 0; i < again.files.size(); ++i) {
        require(again.files[i].name == layout.files[i].name);
        require(again.files[i].data == layout.files[i].data);
    }
    return 0;
}
