// A stand-in for the burning engine: it keeps the parameter record it was
// given and answers with the outcome code the test chose. Built once with all
// five entry points and once without "GetAboutMessage".

#include "burner/EngineRecord.h"

#include <cstdint>

namespace {
std::int32_t g_outcome = 3;
const kbrn::Word* g_record = nullptr;
std::intptr_t g_menuAnswer = 0;
std::intptr_t g_initAnswer = 0;
} // namespace

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT void FakeEngine_SetOutcome(std::int32_t outcome)
{
    g_outcome = outcome;
}
FAKE_EXPORT const kbrn::Word* FakeEngine_LastRecord()
{
    return g_record;
}
FAKE_EXPORT std::intptr_t FakeEngine_MenuAnswer()
{
    return g_menuAnswer;
}
FAKE_EXPORT std::intptr_t FakeEngine_InitAnswer()
{
    return g_initAnswer;
}

FAKE_EXPORT std::int32_t StartPyrnex(const kbrn::Word* record, void** results)
{
    g_record = record;
    void* context = reinterpret_cast<void*>(record[kbrn::kWordContext]);
    g_initAnswer =
        reinterpret_cast<kbrn::MainWindowEvent>(record[kbrn::kWordMainWindowEvent])(context);
    g_menuAnswer = reinterpret_cast<kbrn::MenuEvent>(record[kbrn::kWordMenuEvent])(context, 77);
    reinterpret_cast<kbrn::CommandEvent>(record[kbrn::kWordCommandEvent])(context, 5, 6);
    *results = new std::int32_t[kbrn::kResultsWords]{16, g_outcome, 0, 0};
    return 1;
}

FAKE_EXPORT std::uint8_t FreePyrnexResults(void* results)
{
    delete[] static_cast<std::int32_t*>(results);
    return 1;
}

FAKE_EXPORT std::uint8_t SendBetaReport(const kbrn::Word* record)
{
    g_record = record;
    return 1;
}

FAKE_EXPORT void* GetMainWindow()
{
    return reinterpret_cast<void*>(0x5150);
}

#ifndef FAKE_ENGINE_PARTIAL
FAKE_EXPORT const char16_t* GetAboutMessage()
{
    return u"fake engine";
}
#endif
