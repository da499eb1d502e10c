#pragma once

#include "container/FileDescriptor.h"

#include <cstdint>
#include <sys/stat.h>

namespace korarc::detail {

using korarc::CFileDescriptor;

// Opens path read-only for a file stream: close-on-exec, and without blocking
// on a FIFO or device, since only regular files are accepted (the descriptor is
// returned closed for anything else, as it is when open() fails). `size`
// receives the file's size.
CFileDescriptor openRegularFileForReading(const char* path, std::int64_t& size) noexcept;

// The same, with what fstat() told of the file in `info` (its size, device and
// inode). With `blocking` false, O_NONBLOCK stays set: a caller that reads a
// few bytes and closes the file saves the call that clears it (it has no
// effect on regular files; preadFully clears it should one say EAGAIN).
CFileDescriptor openRegularFileForReading(const char* path, struct stat& info,
                                          bool blocking = true) noexcept;

// Reads exactly n bytes at offset unless the file ends or fails first; retries
// after EINTR and short reads, and after EAGAIN once O_NONBLOCK is cleared.
// Returns the bytes read, -1 on an error.
std::int64_t preadFully(int fd, void* buffer, std::int64_t n, std::int64_t offset) noexcept;

} // namespace korarc::detail
