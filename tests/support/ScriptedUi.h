#pragma once

// The scripted port for GoogleTest suites: a script that does not fit what was
// shown fails the running test.
#include "ui/ScriptedUi.h"

#include <gtest/gtest.h>

#include <string>

namespace zelt::test {

inline void failRunningTest(const std::string& message)
{
    ADD_FAILURE() << message;
}

// Installed in every test program that includes this header, before main.
inline const bool kScriptFailuresFailTests = (setScriptFailureReporter(&failRunningTest), true);

} // namespace zelt::test
