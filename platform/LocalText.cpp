#include "platform/LocalText.h"

namespace zelt {

std::string LocalText(std::string_view key, std::string_view englishDefault)
{
    (void)key;
    return std::string(englishDefault);
}

std::string ReplaceAll(std::string text, std::string_view placeholder, std::string_view value)
{
    if (placeholder.empty()) {
        return text;
    }
    std::string::size_type position = 0;
    while ((position = text.find(placeholder, position)) != std::string::npos) {
        text.replace(position, placeholder.size(), value);
        position += value.size();
    }
    return text;
}

} // namespace zelt
