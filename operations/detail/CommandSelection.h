#pragma once

#include "operations/SelectionValidation.h"

#include <string>
#include <vector>

namespace zelt::detail {

// The selection a command works on after validation.
struct ValidatedSelection
{
    bool valid = false;       // the command may run
    bool someDropped = false; // the user went on after items were dropped
    std::vector<std::string> items;
};

// ValidateSelection with a command's settings (SelectionValidation.h) on a
// copy of `items`, its boxes shown through `context`.
ValidatedSelection validateForCommand(const OperationContext& context,
                                      const CProtectedItemList& protectedItems,
                                      const SelectionSettings& settings, const std::string& folder,
                                      const std::vector<std::string>& items);

} // namespace zelt::detail
