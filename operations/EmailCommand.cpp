#include "operations/EmailCommand.h"

namespace zelt {

CommandOutcome RunEmailCommand(CUi&, OwnerWindow, const CProtectedItemList&, bool,
                               const std::string&, const std::vector<std::string>&)
{
    return CommandOutcome::Aborted;
}

} // namespace zelt
