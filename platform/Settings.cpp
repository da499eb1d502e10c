/*
 * Stores typed values as prefixed text in GLib key files and turns them back into numbers, texts
 * and bytes. A read checks the name and subkey, loads the file afresh, fetches the text through
 * readTyped and lets stripPrefix reject a value of another type. A write builds the prefixed text
 * and passes it to writeTyped, which loads, changes and replaces the per-user file under one
 * mutex. Nothing is cached between calls, and readers take no lock: they rely on the file being
 * replaced by a rename.
 */
#include "platform/Settings.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt {
namespace {

constexpr std::string_view kProductGroup = "Tarvelin Lockmere 2";
// The three prefixes are part of the file format. Writers prepend them and readers compare them
// exactly, so a changed prefix makes values already stored read as missing.
constexpr std::string_view kNumberPrefix = "number:";
constexpr std::string_view kStringPrefix = "string:";
constexpr std::string_view kBinaryPrefix = "binary:";
constexpr std::string_view kFileTail = "tarvelin/lockmere2.conf";
constexpr const char* kSystemFile = "/etc/xdg/tarvelin/lockmere2.conf";
// A settings file holds a handful of short values; anything larger is not one
// of ours and is not read into memory.
constexpr std::size_t kMaxSettingsFileSize = std::size_t{1024} * 1024;

// Held from loading to replacing the file. Without it two threads could load the same old content,
// and the later rename would drop the other thread's value.
std::mutex s_writeMutex;

struct KeyFileDeleter
{
    void operator()(GKeyFile* file) const { g_key_file_unref(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct GFreeDeleter
{
    void operator()(void* memory) const { g_free(memory); }
};
template <typename T> using GOwned = std::unique_ptr<T, GFreeDeleter>;

// Gives an empty string for an unset variable as well as for an empty one; the callers treat both
// as not set. The value is copied because a later setenv may invalidate the pointer.
std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string homeFolder()
{
    std::string home = environment("HOME");
    if (!home.empty()) {
        return home;
    }
    // Backs the strings that `entry` points to, so pw_dir has to be copied into the result before
    // this buffer is destroyed.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user has no entry, and then leaves `found` null; hence
    // both tests. An entry too big for the buffer is an error and ends in the empty result.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// Keeps a name from breaking the line it is written to: "=" would end the key early, brackets have
// a meaning of their own in key files, and a newline would start another line. The emptiness test
// comes first because front() and back() need a character.
bool isValidName(std::string_view name)
{
    if (name.empty() || name.front() == ' ' || name.back() == ' ' ||
        !g_utf8_validate_len(name.data(), name.size(), nullptr)) {
        return false;
    }
    // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
    // signed and would count as control characters.
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '=' || c == '[' || c == ']' || static_cast<unsigned char>(c) < 0x20 ||
               c == 0x7F;
    });
}

// An empty subkey passes and selects the main group. "/" is refused, so a subkey cannot name a
// deeper group, and "]" or a newline cannot damage the group header.
bool isValidSubkey(std::string_view subkey)
{
    return std::all_of(subkey.begin(), subkey.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '_' || c == '-' || c == '.';
    });
}

std::string groupName(std::string_view subkey)
{
    std::string group(kProductGroup);
    if (!subkey.empty()) {
        group.append("/").append(subkey);
    }
    return group;
}

// Loads a settings file, or gives null when it is missing, too large or not a
// key file.
KeyFile loadFile(const std::string& path, GKeyFileFlags flags)
{
    if (path.empty()) {
        return nullptr;
    }
    struct stat info
    {};
    // Tested before opening, since reading something like a pipe could block.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileSize) {
        return nullptr;
    }
    gchar* raw = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &raw, &length, nullptr)) {
        return nullptr;
    }
    const GOwned<gchar> contents(raw);
    KeyFile file(g_key_file_new());
    // The size is tested again because the file may have grown between stat and the read.
    if (length > kMaxSettingsFileSize ||
        !g_key_file_load_from_data(file.get(), contents.get(), length, flags, nullptr)) {
        return nullptr;
    }
    return file;
}

// The stored text of a value, type prefix included.
std::optional<std::string> readTyped(SettingsHive hive, std::string_view name,
                                     std::string_view subkey)
{
    if (!isValidName(name) || !isValidSubkey(subkey)) {
        return std::nullopt;
    }
    // This copy is never written back, so comments and translations need not be kept.
    const KeyFile file = loadFile(settingsFilePath(hive), G_KEY_FILE_NONE);
    if (!file) {
        return std::nullopt;
    }
    // g_key_file_get_string refuses text that is not UTF-8, so a damaged value
    // reads as missing.
    const GOwned<gchar> value(g_key_file_get_string(file.get(), groupName(subkey).c_str(),
                                                    std::string(name).c_str(), nullptr));
    if (!value) {
        return std::nullopt;
    }
    return std::string(value.get());
}

// The returned view points into the string held by `typed`, so callers keep that optional in a
// local variable while they use the view. A text shorter than the prefix compares unequal and
// gives nothing.
std::optional<std::string_view> stripPrefix(const std::optional<std::string>& typed,
                                            std::string_view prefix)
{
    if (!typed || typed->compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    return std::string_view(*typed).substr(prefix.size());
}

// Checked up front because g_base64_decode skips characters it does not know instead of failing.
// Padding may take up the last two places at most: in eight characters, "=" at index 6 passes (6 +
// 2 is not below 8), while "=" at index 5 fails. An empty text passes.
bool isBase64(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return false;
    }
    const auto padding = text.find('=');
    if (padding != std::string_view::npos &&
        (padding + 2 < text.size() ||
         text.find_first_not_of('=', padding) != std::string_view::npos)) {
        return false;
    }
    // Without padding `padding` is npos, and min() brings it down to the text's end.
    return std::all_of(text.begin(),
                       text.begin() + static_cast<std::ptrdiff_t>(std::min(padding, text.size())),
                       [](char c) { return g_ascii_isalnum(c) || c == '+' || c == '/'; });
}

bool writeTyped(std::string_view name, const std::string& typedValue, std::string_view subkey)
{
    if (!isValidName(name) || !isValidSubkey(subkey)) {
        return false;
    }
    const std::string path = settingsFilePath(SettingsHive::User);
    if (path.empty()) {
        return false;
    }
    const std::lock_guard lock(s_writeMutex);
    const GOwned<gchar> folder(g_path_get_dirname(path.c_str()));
    // Only folders that do not exist yet get the mode; an existing
    // ~/.config keeps whatever its owner chose.
    if (g_mkdir_with_parents(folder.get(), 0700) != 0) {
        return false;
    }
    // This copy is written back, so the flags preserve comments and translated entries that the
    // file already holds.
    KeyFile file = loadFile(
        path, static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS));
    const std::string group = groupName(subkey);
    const std::string key(name);
    if (!file) {
        file.reset(g_key_file_new());
    } else if (const GOwned<gchar> stored(
                   g_key_file_get_string(file.get(), group.c_str(), key.c_str(), nullptr));
               stored && typedValue == stored.get()) {
        // A value written again unchanged (the password hint of every
        // command) costs a flush of the disk and gains nothing.
        return true;
    }
    // Escapes characters such as newlines, which g_key_file_get_string undoes on reading, so the
    // comparison above works on unescaped text.
    g_key_file_set_string(file.get(), group.c_str(), key.c_str(), typedValue.c_str());
    gsize length = 0;
    const GOwned<gchar> data(g_key_file_to_data(file.get(), &length, nullptr));
    if (!data) {
        return false;
    }
    // CONSISTENT writes a temporary file beside the target and renames it over
    // the target; DURABLE flushes it to disk before the rename.
    return g_file_set_contents_full(
               path.c_str(), data.get(), static_cast<gssize>(length),
               static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT |
                                                  G_FILE_SET_CONTENTS_DURABLE),
               0600, nullptr) != FALSE;
}

} // namespace

// The two override variables are taken as they are, relative paths included. The user path is
// tried in the order override, XDG_CONFIG_HOME, home folder, and an empty result makes loadFile
// and writeTyped give up.
std::string settingsFilePath(SettingsHive hive)
{
    if (hive == SettingsHive::Machine) {
        std::string redirected = environment("LOCKMERE_SYSTEM_CONFIG");
        return redirected.empty() ? std::string(kSystemFile) : redirected;
    }
    std::string redirected = environment("LOCKMERE_USER_CONFIG");
    if (!redirected.empty()) {
        return redirected;
    }
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    const std::string configHome = environment("XDG_CONFIG_HOME");
    if (!configHome.empty() && configHome.front() == '/') {
        return configHome + "/" + std::string(kFileTail);
    }
    const std::string home = homeFolder();
    return home.empty() ? std::string() : home + "/.config/" + std::string(kFileTail);
}

std::uint32_t readSettingNumber(SettingsHive hive, std::string_view name,
                                std::uint32_t defaultValue, std::string_view subkey)
{
    const auto typed = readTyped(hive, name, subkey);
    const auto digits = stripPrefix(typed, kNumberPrefix);
    // Signs, blanks and an empty text are refused here, so "+5" and "-1" give the default.
    if (!digits || digits->empty() ||
        digits->find_first_not_of("0123456789") != std::string_view::npos) {
        return defaultValue;
    }
    std::uint32_t value = 0;
    const auto [end, error] =
        std::from_chars(digits->data(), digits->data() + digits->size(), value);
    // Digits alone can still overflow: 4294967295 is read, 4294967296 makes from_chars report an
    // error and gives the default.
    return error == std::errc() && end == digits->data() + digits->size() ? value : defaultValue;
}

// A stored empty text is a value and is returned as such; the default stands in just for a missing
// or differently typed one.
std::string readSettingString(SettingsHive hive, std::string_view name,
                              std::string_view defaultValue, std::string_view subkey)
{
    auto value = findSettingString(hive, name, subkey);
    return value ? std::move(*value) : std::string(defaultValue);
}

std::optional<std::string> findSettingString(SettingsHive hive, std::string_view name,
                                             std::string_view subkey)
{
    const auto typed = readTyped(hive, name, subkey);
    const auto text = stripPrefix(typed, kStringPrefix);
    // Copied, because the view ends with the local `typed`.
    return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

bool readSettingBinary(std::string_view name, std::span<std::uint8_t> value,
                       std::string_view subkey)
{
    const auto typed = readTyped(SettingsHive::User, name, subkey);
    const auto encoded = stripPrefix(typed, kBinaryPrefix);
    if (!encoded || !isBase64(*encoded)) {
        return false;
    }
    gsize length = 0;
    const GOwned<guchar> decoded(g_base64_decode(std::string(*encoded).c_str(), &length));
    // Compared before anything is copied, so a mismatch leaves the caller's buffer untouched.
    if (length != value.size()) {
        return false;
    }
    std::copy_n(decoded.get(), length, value.begin());
    return true;
}

bool writeSettingString(std::string_view name, std::string_view value, std::string_view subkey)
{
    // Invalid text would be refused by g_key_file_get_string on reading. The check also rejects
    // NUL characters, which would cut the value short when it is passed on as a C string.
    if (!g_utf8_validate_len(value.data(), value.size(), nullptr)) {
        return false;
    }
    return writeTyped(name, std::string(kStringPrefix).append(value), subkey);
}

bool writeSettingNumber(std::string_view name, std::uint32_t value, std::string_view subkey)
{
    return writeTyped(name, std::string(kNumberPrefix) + std::to_string(value), subkey);
}

// The "=" padding at the end of the encoded text does no harm, as the first "=" on a line
// separates key and value.
bool writeSettingBinary(std::string_view name, std::span<const std::uint8_t> value,
                        std::string_view subkey)
{
    const GOwned<gchar> encoded(g_base64_encode(value.data(), value.size()));
    return writeTyped(name, std::string(kBinaryPrefix) + encoded.get(), subkey);
}

LanguageChoices readLanguageChoices()
{
    // The user's language stays optional so that the caller can tell an unset choice from a stored
    // one, while the machine's always has a value.
    return LanguageChoices{
        .userLanguage = findSettingString(SettingsHive::User, kSettingLang),
        .machineDefault =
            readSettingString(SettingsHive::Machine, kSettingDefaultLangId, kDefaultDefaultLangId),
    };
}

} // namespace zelt
