#include "lang/detail/LangFile.h"

#include "lang/detail/Ascii.h"

#include <algorithm>
#include <array>
#include <optional>

namespace zelt::detail {
namespace {

constexpr std::string_view kMagic = "qellang 1";
constexpr std::string_view kMagicWord = "qellang";
constexpr std::string_view kTextsLine = "texts";
constexpr std::string_view kEndLine = "end";
constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kMaxIdLength = 32;

// Well-formed UTF-8 as Unicode defines it (no overlong forms, surrogates or
// values past U+10FFFF). The library needs no Unicode library for this one
// check: it ships to machines that may have none.
bool isWellFormedUtf8(std::string_view text)
{
    std::size_t index = 0;
    while (index < text.size()) {
        const auto lead = static_cast<unsigned char>(text[index++]);
        if (lead < 0x80) {
            continue;
        }
        std::size_t trails = 0;
        unsigned char low = 0x80;  // bounds of the first trail byte; they rule
        unsigned char high = 0xBF; // out overlong forms, surrogates and > U+10FFFF
        if (lead >= 0xC2 && lead <= 0xDF) {
            trails = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trails = 2;
            low = lead == 0xE0 ? 0xA0 : low;
            high = lead == 0xED ? 0x9F : high;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trails = 3;
            low = lead == 0xF0 ? 0x90 : low;
            high = lead == 0xF4 ? 0x8F : high;
        } else {
            return false;
        }
        if (text.size() - index < trails) {
            return false;
        }
        for (; trails > 0; --trails) {
            const auto trail = static_cast<unsigned char>(text[index++]);
            if (trail < low || trail > high) {
                return false;
            }
            low = 0x80;
            high = 0xBF;
        }
    }
    return true;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

bool isKeyChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// Undoes the escapes of a value. Surrounding blanks are trimmed by the caller,
// so "\s" is the way to keep a leading or trailing space.
std::optional<std::string> unescape(std::string_view raw, std::string& error)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out.push_back(raw[i]);
            continue;
        }
        if (i + 1 == raw.size()) {
            error = "backslash at the end of a line";
            return std::nullopt;
        }
        switch (raw[++i]) {
        case 'n':
            out.push_back('\n');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 's':
            out.push_back(' ');
            break;
        case '\\':
            out.push_back('\\');
            break;
        default:
            error = std::string("unknown escape \\") + raw[i];
            return std::nullopt;
        }
    }
    return out;
}

bool isValidId(std::string_view id)
{
    if (id.empty() || id.size() > kMaxIdLength || !isAsciiAlpha(id.front())) {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) { return isAsciiAlnum(c) || c == '-'; });
}

class CParser
{
public:
    explicit CParser(std::string_view bytes) : m_rest(bytes) {}

    LangFileResult run()
    {
        if (m_rest.size() > kMaxLangFileSize) {
            return fail("file too large", 0);
        }
        // Texts are handed out as C strings, which a NUL would cut short.
        if (m_rest.find('\0') != std::string_view::npos) {
            return fail("NUL byte in file", 0);
        }
        // Validating the whole file first means every text handed out later is
        // well-formed UTF-8, and a file cut inside a character is refused.
        if (!isWellFormedUtf8(m_rest)) {
            return fail("not valid UTF-8", 0);
        }
        if (m_rest.substr(0, kBom.size()) == kBom) {
            m_rest.remove_prefix(kBom.size());
        }
        enum class Section
        {
            Magic,
            Header,
            Texts,
            End
        };
        Section section = Section::Magic;
        std::string_view line;
        while (nextLine(line)) {
            if (line.empty() || line.front() == '#') {
                continue;
            }
            switch (section) {
            case Section::Magic:
                if (line != kMagic) {
                    return fail(line.substr(0, kMagicWord.size()) == kMagicWord
                                    ? "unsupported format version"
                                    : "missing \"qellang 1\" first line");
                }
                section = Section::Header;
                break;
            case Section::Header:
                if (line == kTextsLine) {
                    if (!checkHeader()) {
                        return std::move(m_result);
                    }
                    section = Section::Texts;
                } else if (!headerLine(line)) {
                    return std::move(m_result);
                }
                break;
            case Section::Texts:
                if (line == kEndLine) {
                    section = Section::End;
                } else if (!textLine(line)) {
                    return std::move(m_result);
                }
                break;
            case Section::End:
                return fail("text after \"end\"");
            }
        }
        if (section != Section::End) {
            // The closing line is what tells a complete file from one cut at a
            // line boundary.
            return fail("file ends before \"end\"", 0);
        }
        m_result.ok = true;
        return std::move(m_result);
    }

private:
    // Splits off the next line; a trailing CR (CRLF files) is dropped and the
    // line is trimmed of blanks.
    bool nextLine(std::string_view& line)
    {
        if (m_rest.empty()) {
            return false;
        }
        const auto end = m_rest.find('\n');
        line = m_rest.substr(0, end);
        m_rest.remove_prefix(end == std::string_view::npos ? m_rest.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        line = trim(line);
        ++m_line;
        return true;
    }

    LangFileResult fail(std::string message) { return fail(std::move(message), m_line); }

    LangFileResult fail(std::string message, std::size_t line)
    {
        LangFileResult result;
        result.error = std::move(message);
        result.line = line;
        return result;
    }

    bool failHere(std::string message)
    {
        m_result = fail(std::move(message));
        return false;
    }

    bool splitPair(std::string_view line, std::string_view& name, std::string& value)
    {
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            return failHere("expected \"name = text\"");
        }
        name = trim(line.substr(0, equals));
        if (name.empty() || !std::all_of(name.begin(), name.end(), isKeyChar)) {
            return failHere("invalid name");
        }
        std::string error;
        auto unescaped = unescape(trim(line.substr(equals + 1)), error);
        if (!unescaped) {
            return failHere(error);
        }
        value = std::move(*unescaped);
        return true;
    }

    bool headerLine(std::string_view line)
    {
        std::string_view name;
        std::string value;
        if (!splitPair(line, name, value)) {
            return false;
        }
        const std::array<std::pair<std::string_view, std::string*>, 7> fields{{
            {"id", &m_result.file.id},
            {"english-name", &m_result.file.englishName},
            {"native-name", &m_result.file.nativeName},
            {"english-sub-name", &m_result.file.englishSubName},
            {"native-sub-name", &m_result.file.nativeSubName},
            {"comment", &m_result.file.comment},
            {"product", &m_result.file.product},
        }};
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].first == name) {
                if ((m_seenFields & (1U << i)) != 0) {
                    return failHere("header field given twice");
                }
                m_seenFields |= 1U << i;
                *fields[i].second = std::move(value);
                return true;
            }
        }
        // Fields of later format revisions are ignored so that older programs
        // keep reading newer files.
        return true;
    }

    bool checkHeader()
    {
        LangFile& file = m_result.file;
        if (file.id.empty() || file.englishName.empty() || file.nativeName.empty()) {
            return failHere("header lacks id, english-name or native-name");
        }
        if (!isValidId(file.id)) {
            return failHere("invalid language id");
        }
        std::transform(file.id.begin(), file.id.end(), file.id.begin(), toAsciiLower);
        return true;
    }

    bool textLine(std::string_view line)
    {
        std::string_view key;
        std::string value;
        if (!splitPair(line, key, value)) {
            return false;
        }
        // A key given twice is almost always a translator's slip; refusing the
        // file makes the slip visible at once instead of silently picking one.
        if (!m_result.file.texts.emplace(std::string(key), std::move(value)).second) {
            return failHere("key given twice");
        }
        return true;
    }

    std::string_view m_rest;
    std::size_t m_line = 0;
    unsigned m_seenFields = 0;
    LangFileResult m_result;
};

} // namespace

LangFileResult parseLangFile(std::string_view bytes)
{
    return CParser(bytes).run();
}

} // namespace zelt::detail
