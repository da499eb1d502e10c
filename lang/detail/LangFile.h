#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zelt::detail {

// One language file as read from disk (the format is described in
// lang/README.md). Every text is UTF-8 without NUL bytes, so the C interface
// can hand out pointers to it unchanged.
struct LangFile
{
    std::string id; // lower case, e.g. "de-de"
    std::string englishName;
    std::string nativeName;
    std::string englishSubName;
    std::string nativeSubName;
    std::string comment;
    std::string product; // empty: the file serves any product
    std::unordered_map<std::string, std::string> texts;
};

// Outcome of parseLangFile. On failure `error` names the first fault and
// `line` its 1-based line (0 for faults of the file as a whole); the manager
// never shows either, they exist for tests and for translators' tools.
struct LangFileResult
{
    bool ok = false;
    LangFile file;
    std::string error;
    std::size_t line = 0;
};

// Files larger than this are refused before they are read.
inline constexpr std::size_t kMaxLangFileSize = std::size_t{4} * 1024 * 1024;

// Parses the bytes of one language file. Never throws for bad input (only
// std::bad_alloc can escape); any fault makes the whole file unusable, so a
// file cut short or damaged is skipped instead of half-used.
LangFileResult parseLangFile(std::string_view bytes);

} // namespace zelt::detail
