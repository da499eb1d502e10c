#pragma once

#include "container/FileDescriptor.h"

#include <cstdint>

namespace korarc::detail {

using korarc::CFileDescriptor;

// Opens path read-only for a file stream: close-on-exec, and without blocking
// on a FIFO or device, since only regular files are accepted (the descriptor is
// returned closed for anything else, as it is when open() fails). `size`
// receives the file's size.
CFileDescriptor openRegularFileForReading(const char* path, std::int64_t& size) noexcept;

// Reads exactly n bytes at offset unless the file ends or fails first; retries
// after EINTR and short reads. Returns the bytes read, -1 on an error.
std::int64_t preadFully(int fd, void* buffer, std::int64_t n, std::int64_t offset) noexcept;

} // namespace korarc::detail
