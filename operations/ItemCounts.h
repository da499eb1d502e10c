#pragma once

#include <cstddef>

namespace zelt {

// What a per-item driver achieved, for commands that report an outcome: items
// that were carried out in full, and items that were skipped or failed while
// the driver went on (an answer of No or Ignore, a failed verification, a
// damaged file). Items the driver never reached, because the user cancelled
// or aborted, are in neither count.
struct ItemCounts
{
    std::size_t done = 0;
    std::size_t skipped = 0;
};

} // namespace zelt
