#pragma once

#include <chrono>
#include <string>

namespace zelt {

// Result codes of a mail hand-over, as the Simple MAPI codes that the
// e-mail commands know.
inline constexpr int kMailSuccess = 0;
inline constexpr int kMailFailure = 2; // the general failure code

// How long sendMailWithAttachment waits for the mail helper's verdict.
inline constexpr std::chrono::milliseconds kMailVerdictWait{3000};

// Opens a new message in the user's mail program with `attachmentPath`
// attached (xdg-email --attach), for the user to address and send. The
// helper is started detached, because some mail programs keep it waiting
// until they close; its verdict is awaited for at most `verdictWait`, and a
// helper still running then counts as success.
//
// kMailFailure when xdg-email is missing or reports a failure (exit 3: no
// mail program), when the attachment is not an existing regular file, or
// when its path holds a comma or a quote: mail programs take the attachment
// inside a quoted, comma-separated list, where such a name could add other
// fields to the message.
int sendMailWithAttachment(const std::string& attachmentPath,
                           std::chrono::milliseconds verdictWait = kMailVerdictWait);

} // namespace zelt
