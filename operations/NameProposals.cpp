/*
 * Builds the names offered by default, turning dots into underscores when the result is to be a
 * self-decrypting program.
 */
#include "operations/NameProposals.h"

#include "operations/FileHelpers.h"
#include "operations/Paths.h"
#include "platform/LocalText.h"

#include <algorithm>

namespace zelt {

namespace {

std::string withoutDots(std::string name)
{
    std::ranges::replace(name, '.', '_');
    return name;
}

} // namespace

// The extension stays as part of the name: "docs/report.v2.pdf" gives "report_v2_pdf".
std::string proposedExeName(std::string_view firstEntry)
{
    return withoutDots(SplitPath(firstEntry).name);
}

std::string proposedArchiveName(bool selfDecrypting)
{
    std::string name = LocalText("zelt.email.defaultArchiveName", "My Encrypted Files");
    return selfDecrypting ? withoutDots(std::move(name)) : name;
}

} // namespace zelt
