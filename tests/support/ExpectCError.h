#pragma once

#include "container/Error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace zelt::test {

// Runs action and expects it to raise korarc::CError with exactly this code and
// message; any other outcome is a test failure.
template <typename Action>
void expectCError(Action&& action, korarc::ErrorCode code, const std::string& message)
{
    try {
        std::forward<Action>(action)();
        ADD_FAILURE() << "expected CError " << static_cast<std::uint32_t>(code) << " \"" << message
                      << "\", nothing raised";
    } catch (const korarc::CError& error) {
        EXPECT_EQ(error.errorCode(), code);
        EXPECT_EQ(error.message(), message);
    }
}

} // namespace zelt::test
