#pragma once

#include "platform/Files.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

namespace zelt {

// An output written under a temporary name in the folder of its final name
// and renamed over that name only once it is complete, so that a file the user
// agreed to overwrite stays intact until the new one exists in full, and a
// failure or a kill never leaves a partial file under a final name.
//
// The temporary file is created exclusively (mode 0600) as
// "<folder>/.zlenc-part-<hex>" and held with an exclusive advisory lock while
// it is open; cleanUpLeftoverOutputs removes such names no open output holds.
// Destroying an output that was not committed deletes its temporary file.
class CSafeOutput
{
public:
    CSafeOutput() = default;
    ~CSafeOutput();
    CSafeOutput(const CSafeOutput&) = delete;
    CSafeOutput& operator=(const CSafeOutput&) = delete;

    // Creates the temporary file beside `finalPath`. False with `error` set.
    bool create(const std::string& finalPath, std::error_code& error);

    CFile& file() { return m_file; }
    const std::string& temporaryPath() const { return m_temporaryPath; }
    const std::string& finalPath() const { return m_finalPath; }

    // Flushes the file, gives it `mode`, renames it over the final name (a
    // symbolic link standing there is replaced, not followed) and flushes the
    // folder. Without `replace`, an existing final name fails the commit
    // (std::errc::file_exists). False with `error` set; the temporary file
    // then stays until destruction and the final name is as it was.
    bool commit(mode_t mode, std::error_code& error, bool replace = true);

    // Deletes the temporary file now (nothing when committed or never created).
    void discard();

private:
    std::string m_finalPath;
    std::string m_temporaryPath;
    CFile m_file;
    bool m_committed = false;
};

// The prefix every temporary output name starts with.
inline constexpr std::string_view kTemporaryOutputPrefix = ".zlenc-part-";

// Removes temporary outputs left in `folder` by a run that was killed: regular
// files named with kTemporaryOutputPrefix whose lock nobody holds. The number
// removed; unreadable folders and failures are passed over.
std::size_t cleanUpLeftoverOutputs(const std::string& folder);

} // namespace zelt
