#pragma once

#include "container/AESCipher.h"
#include "container/DecryptingStream.h"
#include "operations/FileHelpers.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Pieces the encrypt, decrypt and wipe operations share: disk paths, the
// algorithms a reader accepts, flushing to the device and localized boxes.

namespace zelt::detail {

// Paths on disk are split at "/" only: "\" is an ordinary character of a
// Linux name (SplitPath also splits at "\", for names from containers).
// The folder of "/a" is "/"; of a bare name, empty.
std::string diskFolderOf(const std::string& path);
std::string diskNameOf(const std::string& path);
// `path` without trailing "/" ("/" itself stays).
std::string withoutTrailingSlashes(std::string path);
// The folder that holds the file at `path`, for calls that need a folder: "."
// for a bare name.
std::string containingFolderOf(const std::string& path);
// `name` below `folder`; `name` alone when the folder is empty.
std::string joinDiskPath(const std::string& folder, const std::string& name);

// The part of `path` below `base` when `path` lies strictly below it, byte for
// byte: RelativePath's letter-case folding would name another file on Linux.
// Empty otherwise.
std::string exactRelativePath(const std::string& path, const std::string& base);

// Whether `path` itself is a symbolic link (dangling or not).
bool isSymbolicLink(const std::string& path);

// The content cipher for a key size the header gives: AES-128, -192 or -256;
// null for any other size.
std::unique_ptr<korarc::CAESCipher> aesCipherForKeySize(std::int32_t keySize);

// The header names the algorithms this system reads: cipher "AES", hash
// "SHA-1".
bool hasKnownAlgorithms(const korarc::CDecryptingStream& stream);

// Tries `password` (UTF-8) on every key record made with AES and
// "PKCS#5_PBKDF2_SHA-1_HMAC", in order, until one accepts it. Records with
// other algorithms, or parameters no deriver can have, are passed over. The
// stream's header must have been read; its content cipher and hash set.
// Raises what the stream raises.
bool unlockWithPassword(korarc::CDecryptingStream& stream, const char* password);

// Flushes each file and each folder to the device (fsync), so that an
// original may be removed: true when every flush succeeded. Missing entries
// count as failures.
bool syncToDevice(const std::vector<std::string>& files, const std::vector<std::string>& folders);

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
