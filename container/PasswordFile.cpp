/*
 * Reads the first line of a file as a password, in 4096-byte blocks, stopping at the first newline
 * or the end of the file. The bytes are gathered in a local line, checked for length, then trimmed
 * at both ends through a view and checked for NUL before they reach the caller's string. An empty
 * file, or one whose first line is empty, gives Read with an empty password.
 */
#include "container/PasswordFile.h"

#include "container/FileDescriptor.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string_view>

namespace korarc {

namespace {

// Zeroes the read buffer however the function is left.
struct CCleansedBlock
{
    std::array<char, 4096> bytes{};
    CCleansedBlock() = default;
    CCleansedBlock(const CCleansedBlock&) = delete;
    CCleansedBlock& operator=(const CCleansedBlock&) = delete;
    ~CCleansedBlock() { cleanseMemory(bytes.data(), bytes.size()); }
};

} // namespace

PasswordFileStatus readPasswordFile(const std::string& path, CSecretString& password, int& error)
{
    // Cleared before anything can fail, so each early return below leaves the password empty
    // without further work.
    password.clear();
    error = 0;
    // O_NOCTTY: a terminal given by mistake must not become the controlling one.
    const CFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!file.isOpen()) {
        // errno is copied before the return, because the destructors that run on leaving may make
        // calls that change it.
        error = errno;
        return PasswordFileStatus::CannotOpen;
    }
    CCleansedBlock block;
    CSecretString line;
    bool ended = false;
    while (!ended) {
        const ssize_t count = ::read(file.get(), block.bytes.data(), block.bytes.size());
        // A signal that interrupts the read before it got any bytes is no failure; the same read
        // is tried again.
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            error = errno;
            return PasswordFileStatus::CannotRead;
        }
        if (count == 0) {
            break;
        }
        // Bytes after the newline in the same block are dropped: "abc\ndef" appends only "abc".
        for (ssize_t i = 0; i < count && !ended; ++i) {
            const char byte = block.bytes[static_cast<std::size_t>(i)];
            if (byte == '\n') {
                ended = true;
            } else {
                line.append(byte);
            }
        }
        // Checked once per block and before trimming, so line holds at most 65536 + 4096 bytes
        // here. A line of 65536 bytes passes and one of 65537 is refused.
        if (line.size() > kMaxPasswordFileLine) {
            return PasswordFileStatus::TooLong;
        }
    }
    // A view into line: trimming moves no bytes, and line must stay unchanged until the assign
    // below.
    std::string_view text = line.view();
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    if (text.find('\0') != std::string_view::npos) {
        return PasswordFileStatus::ContainsNul;
    }
    password.assign(text);
    return PasswordFileStatus::Read;
}

} // namespace korarc
