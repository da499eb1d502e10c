/*
 * Gives tests a way to write, read and list files and to ask the kernel which pages of a file sit
 * in the page cache. Both readers share one template that differs only in the container it fills,
 * and the byte-span writer forwards to the text one. The check for direct writes builds on the
 * page count: it writes one block and then looks whether that block got cached.
 */
#include "tests/support/FileContents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

namespace zelt::test {

void writeFile(const std::filesystem::path& path, std::string_view bytes)
{
    if (path.has_parent_path()) {
        std::error_code ignored;
        // An error here needs no report of its own: without the folder the open below fails, and
        // the check at the end catches that.
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream's buffer, so a write that fails late, as on a full disk, sets the
    // fail bit before it is tested.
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
        // The last read sets the end-of-file state but may still have brought bytes, so they are
        // appended before the loop tests the stream again. A file of 70000 bytes arrives as 65536
        // and then 4464.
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

std::size_t cachedPages(const std::filesystem::path& path, std::size_t from, std::size_t to)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return to;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, to, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        return to;
    }
    // One entry per page, rounded up. With 4096-byte pages, from 8192 and to 20000 give five
    // entries, counted from index 2.
    std::vector<unsigned char> resident((to + page - 1) / page);
    const int looked = ::mincore(map, to, resident.data());
    ::munmap(map, to);
    if (looked != 0) {
        return to;
    }
    return static_cast<std::size_t>(
        std::count_if(resident.begin() + static_cast<std::ptrdiff_t>(from / page), resident.end(),
                      [](unsigned char r) { return (r & 1) != 0; }));
}

bool directWritesPassTheCache(const std::filesystem::path& folder)
{
    const std::filesystem::path probe = folder / ".direct-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_DIRECT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    constexpr std::size_t kBlock = 4096;
    void* block = nullptr;
    bool passed = false;
    // O_DIRECT generally demands an aligned buffer and length, which plain malloc does not
    // promise.
    if (::posix_memalign(&block, kBlock, kBlock) == 0) {
        std::memset(block, 0x5A, kBlock);
        passed = ::write(fd, block, kBlock) == static_cast<ssize_t>(kBlock);
        std::free(block);
    }
    ::close(fd);
    passed = passed && cachedPages(probe, 0, kBlock) == 0;
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return passed;
}

} // namespace zelt::test
