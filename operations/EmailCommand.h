#pragma once

#include "operations/Commands.h"
#include "operations/OperationContext.h"
#include "operations/SelectionValidation.h"
#include "ui/OwnerWindow.h"
#include "ui/Ui.h"

#include <chrono>
#include <string>
#include <vector>

namespace zelt {

// emailcompressed / emailexecompressed (`exeForm`): the selection is encrypted
// with a password of its own into ".zlenc" files or one self-decrypting
// program, stored in a ZIP, and the ZIP is handed to the user's mail program.
// The selection is not changed.
//
// Steps: the validation (emailcompressed expands folders into their files;
// emailexecompressed keeps folders and makes every entry relative to
// `folder`), the archive's name (CUi::emailName, proposing "My Encrypted
// Files", its dots replaced by "_" for the program form; a name holding "/",
// a comma or a quote is refused and asked again), a new private temporary
// folder T in the system's temporary folder, the password (CUi::newPassword
// for one encryption, both fields), the status dialog, the ".zlenc" files in
// T/<name>_prepare (compressed, sub-folders kept on disk, stored under their
// own names) or the program T/<name>.exe, the ZIP in a new folder of the
// outgoing folder (see outgoingMailFolder), and the mail.
//
// T is removed whatever happens. The ZIP stays in the outgoing folder after a
// successful hand-over, because the mail program may read it long after
// xdg-email has returned; a later e-mail command removes it once
// kOutgoingGracePeriod has passed. A ZIP that was not handed over is removed
// at once.
//
// Completed when the mail program took the ZIP; SomeSkipped when it did, but
// items were dropped by the validation or skipped by the encryption; Aborted
// on Cancel at any step, on a failure, when nothing could be encrypted, and
// when no mail program could be started (shown by nothing but the outcome).
CommandOutcome RunEmailCommand(CUi& ui, OwnerWindow owner, const CProtectedItemList& protectedItems,
                               bool exeForm, const std::string& folder,
                               const std::vector<std::string>& items);

// How long a handed-over ZIP is kept: long enough for a message the user
// leaves open over a weekend, short enough that encrypted copies do not pile
// up in the cache.
inline constexpr std::chrono::hours kOutgoingGracePeriod{72};

// Where attachments wait for the mail program:
// $XDG_CACHE_HOME/lockmere/outgoing (when that variable holds an absolute
// path), else ~/.cache/lockmere/outgoing; empty when no home folder is known.
// It is private (0700), on disk rather than in memory (attachments can be
// large), kept across log-outs like the drafts that refer to it, and within
// the cache the selection validation protects. Each hand-over gets a folder
// of its own ("mail-" and six characters) so that two archives of one name
// never meet.
std::string outgoingMailFolder();

// Makes sure the outgoing folder exists, is a folder of this user and private
// (each missing level created 0700, the folder itself set to 0700), removes
// the hand-over folders in it last changed more than kOutgoingGracePeriod
// before `now`, and creates a new hand-over folder. Its path; empty, after the
// create-folder box ("Error Creating Folder") was answered with Abort or
// Ignore, when any of this fails.
std::string prepareOutgoingMail(const OperationContext& context,
                                std::chrono::system_clock::time_point now);

// Hands the file `attachmentPath` to the user's mail program as the one
// attachment of a new message with no recipient, subject or text, for the
// user to complete and send (xdg-email, see platform/Mail.h; `owner` has no
// part on Linux). The mail code: kMailSuccess or kMailFailure.
int MailAttachment(OwnerWindow owner, const std::string& attachmentPath);

} // namespace zelt
