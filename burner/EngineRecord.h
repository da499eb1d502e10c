#pragma once

// The parameter record that libKBRN.so hands to the burning engine, and the
// engine's side of the binding. The record was laid out in 32-bit words; here
// every word is pointer-sized (uintptr_t) and keeps its index, so that a
// pointer fits wherever the layout has one. docs/burning.md lists the words.

#include <cstdint>

namespace kbrn {

using Word = std::uintptr_t;

inline constexpr int kMainWords = 57;
inline constexpr int kSubRecordSlots = 15;

// Main record word indexes.
enum MainWord : int
{
    kWordVersion = 0, // 13
    kWordOptionsKey = 1,
    kWordOptionsRoot = 2,
    kWordBigIcon = 4,
    kWordSmallIcon = 5,
    kWordAppName = 7,
    kWordAboutText = 8,
    kWordOwnerWindow = 9,
    kWordFlags = 12,
    kWordProjectKind = 13,
    kWordProjectMode = 14,
    kWordHelp = 16,
    kWordLanguageFile = 18,
    kWordImageFolder = 19,
    kWordPlugins = 20,
    kWordContext = 22,
    kWordCommandEvent = 23,
    kWordMenuEvent = 24,
    kWordMainWindowEvent = 25,
    kWordCompanyName = 26,
    kWordPostAction = 28,
    kWordPostEncoding = 29,
    kWordTextColor = 33,
    kWordOne = 34,
    kWordTextStyle = 35,
    kWordHaloColor = 39,
    kWordSubRecords = 40,
    kWordSubRecordCount = 41,
    kWordLast = 54, // bit 0x80 set
};

// Data and MP3 sub-record word indexes.
enum DiscWord : int
{
    kDiscKind = 0, // 2
    kDiscTitle = 1,
    kDiscEntryCount = 2,
    kDiscEntries = 3, // three words each: entry word, source, target folder
    kDiscVerify = 4,  // 1 on, 2 off, 0 unset
    kDiscVerifyWarning = 5,
    kDiscWords = 6,
};

// Entry word bits.
inline constexpr Word kEntryFolders = 0x01;      // the pattern matches folders too
inline constexpr Word kEntryFlat = 0x04;         // the pattern is not applied below its folder
inline constexpr Word kEntrySingle = 0x10;       // one file
inline constexpr Word kEntryCreateFolder = 0x40; // a folder on the disc, no source

// Event functions the record carries (words 23 to 25).
using CommandEvent = std::int32_t (*)(void* context, std::int32_t command, std::int32_t value);
using MenuEvent = std::intptr_t (*)(void* context, std::int32_t menu);
using MainWindowEvent = std::intptr_t (*)(void* context);

// The engine's entry points.
using StartFunction = std::int32_t (*)(const Word* record, void** results);
using FreeResultsFunction = std::uint8_t (*)(void* results);
using SendReportFunction = std::uint8_t (*)(const Word* record);
using MainWindowFunction = void* (*)();
using AboutFunction = const char16_t* (*)();

// The engine's results record: 32-bit words, the second the outcome code.
inline constexpr int kResultsWords = 4;
inline constexpr std::int32_t kOutcomeCancelled = 1; // KBRN_GetResult -1
inline constexpr std::int32_t kOutcomeFailed = 2;    // KBRN_GetResult 0
inline constexpr std::int32_t kOutcomeDone = 3;      // KBRN_GetResult 1

// The engine's file name in the engine folder.
inline constexpr const char* kEngineFileName = "libpyrnexau.so";

} // namespace kbrn
