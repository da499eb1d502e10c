#pragma once

#include "operations/FileHelpers.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Pieces the encrypt, decrypt and wipe operations share: disk paths,
// flushing to the device and localized boxes.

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
