#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

namespace zelt::test {

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.has_parent_path()) {
        std::error_code ignored;
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    EXPECT_FALSE(out.fail()) << "could not write " << path;
}

void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes)
{
    writeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

namespace {

// In blocks rather than byte by byte: tests read files of many megabytes,
// and unoptimised builds take seconds for those a byte at a time.
template <typename Bytes> Bytes readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    Bytes bytes;
    std::array<char, 65536> block{};
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto* begin = reinterpret_cast<const typename Bytes::value_type*>(block.data());
        bytes.insert(bytes.end(), begin, begin + in.gcount());
    }
    return bytes;
}

} // namespace

std::string readFile(const std::filesystem::path& path)
{
    return readWhole<std::string>(path);
}

std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    return readWhole<std::vector<std::uint8_t>>(path);
}

std::vector<std::string> entriesOf(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace zelt::test
