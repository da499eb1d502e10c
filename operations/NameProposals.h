#pragma once

#include <string>
#include <string_view>

namespace zelt {

// The names the commands propose in the name dialogs (CNameRules in
// app/DialogRules.h). The commands that build a self-decrypting program or an
// e-mail archive make the proposal, so it lives beside them. Dots become
// underscores where the name goes before ".exe": a name that already looked
// like "report.pdf" would otherwise end as "report.pdf.exe".

// The self-decrypting program's name: the file name of the selection's first
// entry (after its last "/" or "\"), every "." replaced by "_".
std::string proposedExeName(std::string_view firstEntry);

// The e-mail archive's name: "My Encrypted Files" (localized); in the form
// that mails a self-decrypting program, every "." replaced by "_".
std::string proposedArchiveName(bool selfDecrypting);

} // namespace zelt
