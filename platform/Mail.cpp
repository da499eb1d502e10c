/*
 * Checks the attachment's path, hands the file to xdg-email and turns the helper's exit code into
 * a mail result code.
 */
#include "platform/Mail.h"

#include "platform/Process.h"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace zelt {

int sendMailWithAttachment(const std::string& attachmentPath, std::chrono::milliseconds verdictWait)
{
    if (attachmentPath.find_first_of(",'\"") != std::string::npos) {
        return kMailFailure;
    }
    struct stat info
    {};
    if (stat(attachmentPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return kMailFailure;
    }
    // An absolute path is what mail programs expect, and it cannot pass for an
    // option of xdg-email.
    std::error_code error;
    const std::string absolute = std::filesystem::absolute(attachmentPath, error).string();
    if (error) {
        return kMailFailure;
    }
    StartOptions options;
    options.detached = true;
    // When this object goes out of scope with the helper still running, a background thread
    // collects its exit status.
    CChildProcess helper =
        CChildProcess::start("xdg-email", {"--attach", absolute}, options, error);
    if (!helper.isStarted()) {
        return kMailFailure;
    }
    const auto exitCode = helper.waitFor(verdictWait);
    // An empty exitCode means no verdict in time, or a status that could not be read; both count
    // as success.
    return !exitCode || *exitCode == 0 ? kMailSuccess : kMailFailure;
}

} // namespace zelt
