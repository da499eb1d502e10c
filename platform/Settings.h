#pragma once

#include "platform/LocalText.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelt {

// The program's few settings, kept in two small files instead of a registry:
//
//   machine-wide  $LOCKMERE_SYSTEM_CONFIG, else /etc/xdg/tarvelin/lockmere2.conf
//   per user      $LOCKMERE_USER_CONFIG, else $XDG_CONFIG_HOME/tarvelin/lockmere2.conf
//                 (XDG_CONFIG_HOME defaulting to ~/.config)
//
// Both are GLib key files. The product's key is the group
// [Tarvelin Lockmere 2]; a subkey is the group [Tarvelin Lockmere 2/<subkey>]
// (for example "qel_inet" and "kbrn"). Every value names its type in front of
// the data, so that a number, a text and binary data stay distinguishable:
//
//   [Tarvelin Lockmere 2]
//   UpdateType=number:3                  unsigned 32-bit, decimal
//   lang=string:de-de                    UTF-8 text, key-file escapes (\n, \s, ...)
//   prevPasswordHash=binary:3q2+7w==     bytes, standard base64
//
// Reading never fails: a missing file, group or value, a file that is not a
// valid key file, a value of another type or with damaged data all give the
// default (or nothing). Only the per-user file is written. A write loads the
// file, sets the one value and replaces the file as a whole (temporary file in
// the same folder, flushed to disk, renamed over the old one), so the file is
// always either the old or the new version; it gets mode 0600 and a folder
// created for it gets 0700. A per-user file that is not a valid key file is
// replaced by one holding just the new value. A failed write leaves the old
// file unchanged and returns false; callers may ignore that.
//
// The locations are looked up on every call, so tests can point them at a
// temporary folder by setting the environment variables. Calls are safe from
// any thread; writes within one process are serialised, writes from two
// processes at the same moment may lose one of the two values.

enum class SettingsHive
{
    Machine, // machine-wide file, read only
    User,    // per-user file
};

// Subkeys of the product's key.
inline constexpr std::string_view kSettingsMainKey{};
inline constexpr std::string_view kSettingsInetKey = "qel_inet";
inline constexpr std::string_view kSettingsBurnerKey = "kbrn";

// Value names, their hives, types and defaults.
inline constexpr std::string_view kSettingEnableInfoChannels =
    "enableInfoChannels"; // machine, number
inline constexpr std::uint32_t kDefaultEnableInfoChannels = 1;
inline constexpr std::string_view kSettingIncludeInternetMenu =
    "includeInternetMenu"; // machine, number
inline constexpr std::uint32_t kDefaultIncludeInternetMenu = 1;
inline constexpr std::string_view kSettingUpdateType = "UpdateType"; // machine, number
inline constexpr std::uint32_t kDefaultUpdateType = 3;
inline constexpr std::string_view kSettingEdition = "Edition"; // machine, string
inline constexpr std::string_view kDefaultEdition{};
inline constexpr std::string_view kSettingDefaultLangId = "defaultLangID"; // machine, string
inline constexpr std::string_view kDefaultDefaultLangId = "en-us";
inline constexpr std::string_view kSettingLang = "lang"; // user, string, no default
inline constexpr std::string_view kSettingPrevPasswordHash =
    "prevPasswordHash"; // user, binary, none

// Path of the file behind `hive`; empty when no home folder can be found.
std::string settingsFilePath(SettingsHive hive);

// The number `name`, or `defaultValue`.
std::uint32_t readSettingNumber(SettingsHive hive, std::string_view name,
                                std::uint32_t defaultValue,
                                std::string_view subkey = kSettingsMainKey);

// The text `name`, or `defaultValue`.
std::string readSettingString(SettingsHive hive, std::string_view name,
                              std::string_view defaultValue,
                              std::string_view subkey = kSettingsMainKey);

// The text `name`, or nothing when it is missing or not a text.
std::optional<std::string> findSettingString(SettingsHive hive, std::string_view name,
                                             std::string_view subkey = kSettingsMainKey);

// Fills `value` from the per-user binary value `name` and returns true only
// when the stored data has exactly value.size() bytes; otherwise `value` is
// left unchanged and the result is false.
bool readSettingBinary(std::string_view name, std::span<std::uint8_t> value,
                       std::string_view subkey = kSettingsMainKey);

// Store one value in the per-user file. False when it could not be stored, or
// when the name, subkey or text is not acceptable (names: printable UTF-8
// without "=", "[", "]" or outer blanks; subkeys: ASCII letters, digits, "_",
// "-" and "."; texts: valid UTF-8).
bool writeSettingString(std::string_view name, std::string_view value,
                        std::string_view subkey = kSettingsMainKey);
bool writeSettingNumber(std::string_view name, std::uint32_t value,
                        std::string_view subkey = kSettingsMainKey);
bool writeSettingBinary(std::string_view name, std::span<const std::uint8_t> value,
                        std::string_view subkey = kSettingsMainKey);

// The start-up language's choices kept here: the per-user "lang" (a value of
// another type counts as unset) and the machine-wide "defaultLangID".
LanguageChoices readLanguageChoices();

} // namespace zelt
