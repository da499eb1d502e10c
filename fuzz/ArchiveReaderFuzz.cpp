// Feeds arbitrary bytes as a decrypted payload (an archive stream) to both
// archive readers: the indexed reader loads the global index, then the
// walking reader visits every item and reads all of its data. Every failure
// must be a korarc::CError; a data stream that stops without ending, or a
// stored name accepted for writing that leaves its folder, is a bug.

#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/AttributeList.h"
#include "container/Error.h"
#include "container/IndexedArchiveReader.h"
#include "testing/ArchiveTestSource.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void checkName(const std::string& name)
{
    if (!korarc::CArchiveItemName::isValidStoredName(name)) {
        return;
    }
    const std::string path = korarc::CArchiveItemName::toRelativePath(name);
    if (path.empty() || path.front() == '/' || path == ".." || path.starts_with("../") ||
        path.find("/../") != std::string::npos || path.ends_with("/..")) {
        __builtin_trap();
    }
}

void checkAttributes(const korarc::CAttributeList& attributes)
{
    try {
        korarc::findStandardAttributes(attributes);
        korarc::findPosixAttributes(attributes);
    } catch (const korarc::CError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zelt::test::CMemoryMultiPartSource source(std::vector<std::uint8_t>(data, data + size));
    try {
        korarc::CIndexedArchiveReader indexed(false, source);
        indexed.loadIndex();
        for (std::size_t i = 0; i < indexed.itemCount(); ++i) {
            checkName(indexed.item(i).name());
            checkAttributes(indexed.item(i).attributes());
        }
    } catch (const korarc::CError&) {
    }

    try {
        source.seek(0);
        korarc::CArchiveReader reader(false, source);
        std::array<std::uint8_t, 4096> block{};
        while (reader.nextItem()) {
            checkName(reader.currentItem().name());
            checkAttributes(reader.currentItem().attributes());
            while (!reader.isEndOfPart()) {
                if (reader.read(block.data(), static_cast<std::int32_t>(block.size())) == 0 &&
                    !reader.isEndOfPart()) {
                    __builtin_trap();
                }
            }
        }
    } catch (const korarc::CError&) {
    }
    return 0;
}
