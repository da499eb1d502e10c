#pragma once

#include "operations/SelectionValidation.h"
#include "ui/ForwardingUi.h"

#include <string>
#include <vector>

namespace zelt::detail {

// Passes every call on to another port and notes whether a message box was
// answered with anything but Retry. The selection validation shows boxes only
// to report items it drops (or to let the user drop an unreadable one), so a
// validation that succeeded after such a box ran on a reduced selection.
class CRemovalWatchingUi final : public CForwardingUi
{
public:
    explicit CRemovalWatchingUi(CUi& inner) : CForwardingUi(inner) {}

    bool sawRemoval() const { return m_sawRemoval; }

    MessageAnswer messageBox(OwnerWindow owner, std::string_view text, std::string_view caption,
                             MessageButtons buttons, MessageIcon icon) override
    {
        const MessageAnswer answer = inner().messageBox(owner, text, caption, buttons, icon);
        m_sawRemoval = m_sawRemoval || answer != MessageAnswer::Retry;
        return answer;
    }

private:
    bool m_sawRemoval = false;
};

// The selection a command works on after validation.
struct ValidatedSelection
{
    bool valid = false;       // the command may run
    bool someDropped = false; // the user went on after items were dropped
    std::vector<std::string> items;
};

// ValidateSelection on a copy of `items`, its boxes shown through `context`.
ValidatedSelection validateForCommand(const OperationContext& context,
                                      const CProtectedItemList& protectedItems,
                                      StateCheck stateCheck, const std::string& folder,
                                      const std::vector<std::string>& items, bool includeFolders);

} // namespace zelt::detail
