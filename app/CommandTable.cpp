/*
 * Holds the fixed table of commands and answers every question about them from it. A command's
 * number is its row index, so lookups by command are plain indexing, and a compile-time check
 * keeps rows and numbers in step. Only the lookup by text id searches. Names and help texts are
 * stored as a key with an English default and turned into display text on request, when the disc
 * types are filled in as well.
 */
#include "app/CommandTable.h"

#include "platform/LocalText.h"

namespace zelt {

namespace {

using enum CommandId;

// Rows are filled by position, and each ends in four bools. Swapping two of these still compiles
// but changes how the command runs, so check a new row against the field order of CommandInfo.
// Text ids and localization keys are independent of each other: encryptexe, for example, uses keys
// with EncryptAsExe.
constexpr std::array<CommandInfo, kCommandCount> kCommands{{
    {Encrypt, "encrypt", "zelt.Command.Encrypt.Name", "Encrypt", "zelt.Command.Encrypt.Help",
     "Encrypts the selected files and deletes the original.", true, true, true, true},
    {EncryptCompressed, "encryptcompressed", "zelt.Command.EncryptCompressed.Name",
     "Compress and encrypt", "zelt.Command.EncryptCompressed.Help",
     "Compresses and encrypts the selected files and deletes the original.", true, true, true,
     true},
    {Decrypt, "decrypt", "zelt.Command.Decrypt.Name", "Decrypt (and decompress)",
     "zelt.Command.Decrypt.Help",
     "Decrypts the selected files (and decompresses them if they were compressed on "
     "encryption).",
     true, true, true, true},
    {EncryptExe, "encryptexe", "zelt.Command.EncryptAsExe.Name", "Encrypt as EXE",
     "zelt.Command.EncryptAsExe.Help",
     "Encrypts the selected files into a single self-decrypting .EXE file.", true, false, true,
     true},
    {EncryptExeCompressed, "encryptexecompressed", "zelt.Command.EncryptAsExeCompressed.Name",
     "Compress and encrypt as EXE", "zelt.Command.EncryptAsExeCompressed.Help",
     "Compresses and encrypts the selected files into a single self-decrypting .EXE file.", true,
     false, true, true},
    {Wipe, "wipe", "zelt.Command.Wipe.Name", "Wipe", "zelt.Command.Wipe.Help",
     "Deletes the selected files in a secure way.", true, false, true, true},
    {EncryptDisc, "encryptdisc", "zelt.Command.EncryptDisc.Name", "Encrypt to %DISCTYPES%",
     "zelt.Command.EncryptDisc.Help",
     "Encrypts the selected files and burns them to a %DISCTYPES%.", true, true, true, true},
    {EncryptDiscCompressed, "encryptdisccompressed", "zelt.Command.EncryptDiscCompressed.Name",
     "Compress and encrypt to %DISCTYPES%", "zelt.Command.EncryptDiscCompressed.Help",
     "Compresses and encrypts the selected files and burns them to a %DISCTYPES%.", true, true,
     true, true},
    {EncryptExeDisc, "encryptexedisc", "zelt.Command.EncryptExeToDisc.Name",
     "Encrypt as EXE to %DISCTYPES%", "zelt.Command.EncryptExeToDisc.Help",
     "Encrypts the selected files into a single self-decrypting .EXE file and burns it to "
     "%DISCTYPES%.",
     true, false, true, true},
    {EncryptExeDiscCompressed, "encryptexedisccompressed",
     "zelt.Command.EncryptExeToDiscCompressed.Name", "Compress and encrypt as EXE to %DISCTYPES%",
     "zelt.Command.EncryptExeToDiscCompressed.Help",
     "Compresses and encrypts the selected files into a single self-decrypting .EXE file and "
     "burns it to %DISCTYPES%.",
     true, false, true, true},
    {EmailCompressed, "emailcompressed", "zelt.Command.EmailCompressed.Name",
     "Encrypt, compress and send via email", "zelt.Command.EmailCompressed.Help",
     "Encrypts and compresses the selected files, puts them in a .ZIP file and then opens an "
     "email with the ZIP file as attachment.",
     true, false, true, true},
    {EmailExeCompressed, "emailexecompressed", "zelt.Command.EmailExeCompressed.Name",
     "Encrypt as zipped EXE and send via email", "zelt.Command.EmailExeCompressed.Help",
     "Encrypts and compresses the selected files into a single self-decrypting .EXE file, "
     "wraps the .EXE in a .ZIP file and then opens an email with the ZIP file as attachment.",
     true, false, true, true},
    {ChangePassword, "changepassword", "zelt.Command.EnterNewPassword.Name", "Enter a new password",
     "zelt.Command.EnterNewPassword.Help",
     "Changes the password that is used to encrypt and decrypt files from now on.", false, false,
     false, true},
}};

// The index is the identity: a row out of place would run another command
// than the menu shows.
constexpr bool rowsInIndexOrder()
{
    for (std::size_t index = 0; index < kCommandCount; ++index) {
        // If the Decrypt and EncryptExe rows changed places, the loop would meet EncryptExe at
        // Decrypt's index and return false.
        if (indexOf(kCommands.at(index).command) != index) {
            return false;
        }
    }
    return true;
}
// Makes a misplaced row stop the build instead of running the wrong command. A new command
// therefore needs its row at the position its enumerator gives it.
static_assert(rowsInIndexOrder());

// The placeholder is replaced after the lookup, so translations must keep %DISCTYPES% spelled
// exactly so. Texts without it come back unchanged.
std::string localized(std::string_view key, std::string_view englishDefault)
{
    return ReplaceAll(LocalText(key, englishDefault), "%DISCTYPES%", kDiscTypes);
}

} // namespace

const std::array<CommandInfo, kCommandCount>& commandTable()
{
    // The table is constant and lives as long as the program, so callers may keep references to it
    // or to its rows.
    return kCommands;
}

const CommandInfo& commandInfo(CommandId command)
{
    // Throws std::out_of_range for a value beyond the table, so a number from outside has to be
    // checked before it gets here.
    return kCommands.at(indexOf(command));
}

std::optional<CommandId> findCommand(std::string_view id)
{
    // Compares the whole id, case included: "encrypt" finds Encrypt and not EncryptExe, while
    // "Encrypt" finds nothing and gives nullopt.
    for (const CommandInfo& info : kCommands) {
        if (info.id == id) {
            return info.command;
        }
    }
    return std::nullopt;
}

std::string commandName(CommandId command)
{
    const CommandInfo& info = commandInfo(command);
    // The text is built anew on each call and returned by value; nothing is cached here.
    return localized(info.nameKey, info.nameDefault);
}

std::string commandHelp(CommandId command)
{
    // Works as commandName does and has the same precondition: a value outside the table throws.
    const CommandInfo& info = commandInfo(command);
    return localized(info.helpKey, info.helpDefault);
}

} // namespace zelt
