#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelt::test {

// Replaces the file's contents with `bytes`, creating missing parent folders.
// Fails the running test when the file cannot be written.
void writeFile(const std::filesystem::path& path, std::string_view bytes);
void writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The file's whole contents; empty when it cannot be read.
std::string readFile(const std::filesystem::path& path);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);

// The names directly in `folder`, sorted; none when it does not exist.
std::vector<std::string> entriesOf(const std::filesystem::path& folder);

// Pages of the file at `path` that the page cache holds, among the bytes
// [from, to); all of them when the file cannot be looked at.
std::size_t cachedPages(const std::filesystem::path& path, std::size_t from, std::size_t to);

// Whether a file in `folder` can be written with O_DIRECT so that what is
// written stays out of the page cache: not so where O_DIRECT is refused, nor
// on tmpfs, which takes O_DIRECT but keeps everything in the cache.
bool directWritesPassTheCache(const std::filesystem::path& folder);

} // namespace zelt::test
