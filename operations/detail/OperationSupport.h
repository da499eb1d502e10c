#pragma once

#include "operations/FileHelpers.h"
#include "operations/OperationContext.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Pieces the encrypt, decrypt and wipe operations share: disk paths,
// flushing to the device and localized boxes.

namespace zelt::detail {

// Whether `path` itself is a symbolic link (dangling or not).
bool isSymbolicLink(const std::string& path);

// Flushes each file and each folder to the device (fsync), so that an
// original may be removed: true when every flush succeeded. Missing entries
// count as failures.
bool syncToDevice(const std::vector<std::string>& files, const std::vector<std::string>& folders);

// Flushes the file system each descriptor lies on (syncfs), each file system
// once: every file and folder written there reaches the device, so one call
// serves a whole batch. A write-back error on such a file system since the
// descriptor was opened fails the flush. True when every flush succeeded;
// invalid descriptors count as failures.
bool syncFileSystems(const std::vector<int>& descriptors);

// How many files a batch of a run may hold back for one common flush, when
// each holds `descriptorsPerFile` descriptors until then: at most 128, fewer
// for a process allowed few descriptors (a quarter of them is left to
// everything else), at least 1. Larger batches flush less often, but the
// closing of the last batch's deleted files, which nothing else overlaps,
// grows with them: 128 was the quicker of the sizes tried for small files.
std::size_t batchFileLimit(std::size_t descriptorsPerFile);

// Grows the process's descriptor table at once to hold `count` descriptors
// more than it does now (within the limit). The kernel grows it by doubling
// as descriptors are opened, and in a process with threads each growth
// waits for every processor to pass a quiescent point: some milliseconds
// each on a virtual machine, paid where a batch opens its files. Called
// before a run starts its threads, it costs nothing of the kind.
void reserveDescriptors(std::size_t count) noexcept;

// Makes the allocator keep freed memory for the next file instead of handing
// it back to the system after every file and faulting it in again (a few
// MiB at most; once per process). A run of many small files spends a good
// part of its time on that otherwise.
void keepFreedMemoryForReuse();

// A localized box: the text and caption by key with their English defaults,
// each placeholder put in with ReplaceAll in turn.
using Placeholder = std::pair<std::string_view, std::string_view>;
MessageAnswer showBox(const OperationContext& context, std::string_view textKey,
                      std::string_view textDefault, std::string_view captionKey,
                      std::string_view captionDefault,
                      std::initializer_list<Placeholder> placeholders, MessageButtons buttons,
                      MessageIcon icon);

// A localized text with one placeholder put in.
std::string localTextWith(std::string_view key, std::string_view englishDefault,
                          std::string_view placeholder, std::string_view value);

} // namespace zelt::detail
