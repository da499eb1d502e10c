#include "operations/SelfDecryptBuilder.h"

namespace zelt {

CommandOutcome RunExeCommand(CUi&, OwnerWindow, const CProtectedItemList&, bool,
                             const std::string&, const std::vector<std::string>&)
{
    return CommandOutcome::Aborted;
}

bool BuildSelfDecryptingExe(const OperationContext&, bool, const std::string&, const std::string&,
                            const std::vector<std::string>&, const CPassword&)
{
    return false;
}

} // namespace zelt
