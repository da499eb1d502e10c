#pragma once

#include "container/Secret.h"

#include <cstddef>
#include <string>

// The password file of the command-line front ends (lockmere-cli and zlenc
// take the same --password-file): one set of rules, so that a file that opens
// a container with one tool opens it with the other.

namespace korarc {

// Longer first lines are refused rather than read on without end (a file
// given by mistake, or a device).
inline constexpr std::size_t kMaxPasswordFileLine = 65536;

// How reading a password file ended.
enum class PasswordFileStatus
{
    Read,       // the password holds the first line
    CannotOpen, // errno says why
    CannotRead, // errno says why
    TooLong,    // the first line exceeds kMaxPasswordFileLine bytes (a "\r" before the "\n" counts)
    ContainsNul, // the first line holds a NUL byte: every C string of the key path would end
                 // there, so "a\0b" would open what "a" opens, and a leading NUL an empty key
};

// Reads the first line of the file at `path` into `password`, without its
// line break ("\n" or "\r\n"); a file without a line break is one line. A
// UTF-8 byte-order mark at the start of the file, which editors add unasked,
// is not part of the password. The
// bytes pass only through buffers that are zeroed afterwards. `error`
// receives errno for CannotOpen and CannotRead, else 0. On any status but Read
// the password is left empty. Raises only std::bad_alloc.
PasswordFileStatus readPasswordFile(const std::string& path, CSecretString& password, int& error);

} // namespace korarc
