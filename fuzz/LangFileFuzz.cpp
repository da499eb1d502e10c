// Feeds arbitrary bytes to the language-file parser. Besides not crashing, an
// accepted file must hold only what the manager hands out as C strings: a
// valid lower-case id and texts without NUL bytes.

#include "lang/detail/LangFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const zelt::detail::LangFileResult result = zelt::detail::parseLangFile(bytes);
    if (!result.ok) {
        return 0;
    }
    const auto& file = result.file;
    if (file.id.empty() || file.englishName.empty() || file.nativeName.empty()) {
        __builtin_trap();
    }
    for (const char c : file.id) {
        if (c >= 'A' && c <= 'Z') {
            __builtin_trap();
        }
    }
    for (const auto& [key, text] : file.texts) {
        if (key.empty() || text.find('\0') != std::string_view::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
