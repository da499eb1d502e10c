#pragma once

#include "operations/OperationContext.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zelt {

// The ZIP archive of the e-mail commands, written with minizip.
//
// Every entry is stored (no compression: its data is already an encrypted,
// compressed container or a program), named by the file's own name without
// any folder part, dated with the file's last-write time in local time, and
// carries the file's permission bits (Unix "version made by" and the mode in
// the external attributes), so that a program keeps its executable bit when
// unpacked. A name that is not plain ASCII is written as UTF-8 and flagged so.
// An entry whose size reaches `zip64From` gets the zip64 extensions; the
// archive's own zip64 records follow when its offsets or entry count need
// them. There is no comment and no password.

// Entries from this size on need the zip64 extensions: the plain headers
// hold sizes below 0xFFFFFFFF only.
inline constexpr std::uint64_t kZip64EntrySize = 0xFFFFFFFFu;

// The DOS date (high 16 bits) and time (low 16 bits) of `seconds` since
// 1970-01-01 UTC in local time, to two seconds (rounded down). Times before
// 1980 give 1980-01-01 00:00, times after 2107 the last DOS time: DOS dates
// have no other.
std::uint32_t dosDateTimeOf(std::int64_t seconds);

// Writes the ZIP `zipPath` holding, in list order, the file sourceFolder/name
// for each of `names` ("/"-separated paths below `sourceFolder`). The archive
// is written under a temporary name beside `zipPath` (see CSafeOutput) and put
// in place, replacing what was there, only when complete.
//
// A source that cannot be opened or read gets the helpers' boxes; a write
// that fails gets the write box ("Write Error", OK only) for `zipPath`. True
// when every entry was written and the archive is in place; false otherwise,
// also when the user pressed Cancel in the status dialog (not null) while the
// data was copied. Nothing is left at `zipPath`, or beside it, on false.
bool CreateZip(const OperationContext& context, const std::string& zipPath,
               const std::vector<std::string>& names, const std::string& sourceFolder,
               std::uint64_t zip64From = kZip64EntrySize);

} // namespace zelt
