// zlenc list: the items of a container, read from its index.

#include "container/ArchiveItem.h"
#include "container/AttributeList.h"
#include "container/IndexedArchiveReader.h"
#include "term/Console.h"
#include "tools/zlenc/detail/ToolSupport.h"

#include <algorithm>
#include <ctime>
#include <iomanip>
#include <ostream>
#include <sstream>

namespace zelt::tools::detail {

namespace {

// Gives the time in UTC, so the listing does not depend on the machine's time zone, and drops
// fractions of a second. gmtime_r returns null when the year does not fit into its result.
std::string formatTime(std::int64_t nanosecondsSince1900)
{
    const auto seconds =
        static_cast<std::time_t>(korarc::unixTimeFromArchiveTime(nanosecondsSince1900).seconds);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) {
        return "(time out of range)";
    }
    std::ostringstream text;
    text << std::put_time(&utc, "%Y-%m-%d %H:%M:%S");
    return text.str();
}

// Each attribute has a fixed place, so the columns line up: a read-only folder shows "R-D-". An
// item without standard attributes looks the same as one with none of the four set.
std::string attributeLetters(const korarc::CAttributeList& attributes)
{
    const std::optional<korarc::StandardAttributes> standard =
        korarc::findStandardAttributes(attributes);
    if (!standard) {
        return "----";
    }
    std::string letters = "----";
    if ((standard->bits & korarc::kAttributeReadOnly) != 0) {
        letters[0] = 'R';
    }
    if ((standard->bits & korarc::kAttributeHidden) != 0) {
        letters[1] = 'H';
    }
    if ((standard->bits & korarc::kAttributeDirectory) != 0) {
        letters[2] = 'D';
    }
    if ((standard->bits & korarc::kAttributeNormal) != 0) {
        letters[3] = 'N';
    }
    return letters;
}

// The mask drops the file type and keeps the permission and set-id bits: 0100644 prints as "0644",
// 0104755 as "4755".
std::string modeText(const korarc::CAttributeList& attributes)
{
    const std::optional<korarc::PosixAttributes> posix = korarc::findPosixAttributes(attributes);
    if (!posix) {
        return "----";
    }
    std::ostringstream text;
    text << std::oct << std::setw(4) << std::setfill('0') << (posix->mode & 07777);
    return text.str();
}

} // namespace

int listContainer(const Options& options, ToolIo& io)
{
    const std::string path = requireOne(options, "FILE");
    const auto container = openContainer(path, locateContainer(path, options));
    unlockContainer(*container, obtainPassword(options, io, false));
    // The reader works on the payload inside the container, so the container has to outlive it.
    korarc::CIndexedArchiveReader reader(false, container->payload());
    // A true result asks for a further part, which this command cannot supply.
    if (reader.loadIndex()) {
        failure("the container's index continues in another part");
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i < reader.itemCount(); ++i) {
        const korarc::CArchiveItemInfo& item = reader.item(i);
        const char type = item.type() == korarc::kItemTypeFolder ? 'd' : 'f';
        io.out << type << ' ' << std::setw(12) << item.size() << "  "
               << formatTime(item.lastWriteTime()) << "  " << attributeLetters(item.attributes())
               << ' ' << modeText(item.attributes()) << "  "
               << zelt::detail::terminalSafe(item.name(), false) << '\n';
        // A negative size adds nothing to the total, though its line prints it unchanged: sizes -1
        // and 500 sum to 500.
        total += std::max<std::int64_t>(item.size(), 0);
    }
    io.out << reader.itemCount() << " items, " << total << " bytes\n";
    return static_cast<int>(ToolExit::Success);
}

} // namespace zelt::tools::detail
