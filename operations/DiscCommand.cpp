#include "operations/DiscCommand.h"

namespace zelt {

CommandOutcome RunDiscCommand(CUi&, OwnerWindow, const CProtectedItemList&, bool, bool,
                              const std::string&, const std::vector<std::string>&,
                              const CPassword&)
{
    return CommandOutcome::Aborted;
}

} // namespace zelt
