/*
 * Parses the command line into Options and provides the steps the zlenc verbs share to reach an
 * unlocked container. Unpacking, for example, gets the region from locateContainer, passes it to
 * openContainer, which checks signature and algorithms, and hands the result of obtainPassword to
 * unlockContainer. Problems found here are thrown as CToolFailure, mostly through usageError and
 * failure; these do not return, so the code after such a call can rely on the condition it tested.
 * systemError reads errno, so it has to come before anything that may change it.
 */
#include "tools/zlenc/detail/ToolSupport.h"

#include "term/Console.h"

#include "container/PasswordFile.h"
#include "container/Win32MultiPartFileStream.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

namespace zelt::tools::detail {

namespace {

// Checks for digits first because strtoll alone would take "12abc" as 12 and accept a sign or
// leading blanks.
std::int64_t parseCount(const std::string& text, std::string_view option)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        usageError(std::string(option) + " takes a non-negative whole number");
    }
    // strtoll leaves errno alone on success, so an old ERANGE would be mistaken for an overflow.
    // 9223372036854775807 is the largest value accepted; one more is refused.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        usageError(std::string(option) + " is out of range");
    }
    return value;
}

korarc::CSecretString readPasswordFile(const std::string& path)
{
    korarc::CSecretString password;
    int error = 0;
    // Each failing case ends in usageError, which throws, so no case falls into the next and the
    // password is returned only for Read.
    switch (korarc::readPasswordFile(path, password, error)) {
    case korarc::PasswordFileStatus::Read:
        break;
    case korarc::PasswordFileStatus::CannotOpen:
        // systemError takes its text from errno, so the saved code is put back first.
        errno = error;
        usageError(systemError("cannot open password file", path));
    case korarc::PasswordFileStatus::CannotRead:
        errno = error;
        usageError(systemError("cannot read password file", path));
    case korarc::PasswordFileStatus::TooLong:
        usageError("the first line of the password file " + path + " is too long");
    case korarc::PasswordFileStatus::ContainsNul:
        usageError("the password in the password file " + path +
                   " contains a NUL byte, which no password may hold");
    }
    return password;
}

korarc::CSecretString askPassword(const ToolIo& io, bool confirm)
{
    zelt::detail::CConsole console(io.ttyPath, STDERR_FILENO);
    if (!console.hasTerminal()) {
        usageError("no terminal to ask for the password; use --password-file");
    }
    korarc::CSecretString first;
    if (console.readLine("Password: ", first, false) != zelt::detail::ReadStatus::Line) {
        usageError("no password entered");
    }
    if (confirm) {
        korarc::CSecretString second;
        if (console.readLine("Password again: ", second, false) != zelt::detail::ReadStatus::Line) {
            usageError("no password entered");
        }
        if (!(first == second)) {
            usageError("the two passwords differ");
        }
    }
    return first;
}

} // namespace

void usageError(std::string message)
{
    throw CToolFailure{ToolExit::Usage, std::move(message)};
}

// Uses the Damaged exit code for system errors too, such as a file that cannot be created.
void failure(std::string message)
{
    throw CToolFailure{ToolExit::Damaged, std::move(message)};
}

std::string systemError(std::string_view what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// The first bare word becomes the command and later ones are positional: "unpack a.bin out
// --force" gives the command unpack, the positional words a.bin and out, and force set. Options
// may stand anywhere before "--".
Options parseOptions(const std::vector<std::string>& args)
{
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Advances i so that the loop skips the value, whatever it looks like: after --base,
        // "--force" is taken as the folder. arg stays bound to the option, so messages still name
        // it.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                usageError(arg + " needs a value");
            }
            return args[++i];
        };
        // A lone "-" or a word such as "-x" counts as a bare word, as only two dashes mark an
        // option.
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (options.command.empty()) {
                options.command = arg;
            } else {
                options.positional.push_back(arg);
            }
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--password-file") {
            options.passwordFile = value();
        } else if (arg == "--base") {
            options.base = value();
        } else if (arg == "--offset") {
            options.offset = parseCount(value(), arg);
            options.regionGiven = true;
        } else if (arg == "--length") {
            options.length = parseCount(value(), arg);
            options.regionGiven = true;
        } else if (arg == "--compress") {
            options.compress = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--inner") {
            options.inner = true;
        } else if (arg == "--embedded") {
            options.embedded = true;
        } else if (arg == "--help") {
            options.command = "help";
        } else {
            usageError("unknown option " + arg);
        }
    }
    // Tests the flag rather than the numbers, so an explicit --offset 0 is refused too.
    if (options.embedded && options.regionGiven) {
        usageError("--embedded finds the container itself; leave out --offset and --length");
    }
    // The default -1 means no length was given and passes; parseCount yields no negatives, so the
    // two cannot be confused.
    if (options.length >= 0 && options.length < static_cast<std::int64_t>(korarc::kSignatureSize)) {
        usageError("--length must cover at least the 8-byte signature");
    }
    return options;
}

std::string requireOne(const Options& options, std::string_view what)
{
    if (options.positional.size() != 1) {
        usageError(std::string(options.command) + " takes exactly one " + std::string(what));
    }
    return options.positional.front();
}

// confirm has no effect on a password file, which is read once.
korarc::CSecretString obtainPassword(const Options& options, const ToolIo& io, bool confirm)
{
    return options.passwordFile ? readPasswordFile(*options.passwordFile)
                                : askPassword(io, confirm);
}

korarc::EncryptedFileRegion locateContainer(const std::string& path, const Options& options)
{
    // Checked here, before any reader, so that the message names the file and
    // says what is wrong with it rather than that some read failed.
    struct stat info
    {};
    if (::stat(path.c_str(), &info) != 0) {
        failure(systemError("cannot open", path));
    }
    if (S_ISDIR(info.st_mode)) {
        failure(path + " is a folder, not an encrypted container");
    }
    // Limited to regular files, since st_size does not tell how much a pipe or device will
    // deliver. A file of 20 bytes with offset 16 leaves 4 and fails; with offset 12 it leaves 8
    // and passes. An offset past the end gives a negative rest and fails too.
    if (S_ISREG(info.st_mode) &&
        info.st_size - std::max<std::int64_t>(options.offset, 0) <
            static_cast<std::int64_t>(korarc::kSignatureSize)) {
        failure(path + " is not an encrypted container (" +
                (info.st_size == 0 ? std::string("the file is empty")
                                   : "too short to hold the signature") +
                ")");
    }
    if (!options.embedded) {
        return {options.offset, options.length};
    }
    return korarc::CEncryptedFileReader::findEmbedded(path);
}

void requireCurrentSignature(const std::string& path, const korarc::EncryptedFileRegion& region)
{
    korarc::CWin32MultiPartFileStream file;
    file.setFile(path, true, region.offset, korarc::kSignatureSize);
    file.beginPart(-1);
    std::array<std::uint8_t, korarc::kSignatureSize> bytes{};
    const std::int32_t got = file.read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    switch (korarc::classifySignature(std::span(bytes.data(), static_cast<std::size_t>(got)))) {
    case korarc::SignatureKind::Current:
        return;
    case korarc::SignatureKind::Legacy:
        failure(path + " is in the older format, which only the legacy decrypter reads");
    case korarc::SignatureKind::Plain:
        break;
    }
    failure(path + " is not an encrypted container (no signature at offset " +
            std::to_string(region.offset) + ")");
}

std::unique_ptr<korarc::CEncryptedFileReader>
openContainer(const std::string& path, const korarc::EncryptedFileRegion& region)
{
    // Comes first so that a file in the older format gets its own message before a reader is built
    // on it.
    requireCurrentSignature(path, region);
    auto container = std::make_unique<korarc::CEncryptedFileReader>(path, region);
    if (!container->hasKnownAlgorithms()) {
        failure("the container uses algorithms this tool does not have (" +
                container->cipherName() + ", " + container->hashName() + ")");
    }
    return container;
}

void unlockContainer(korarc::CEncryptedFileReader& container, const korarc::CSecretString& password)
{
    // unlock gets a C string, which ends at the first NUL; readPasswordFile refuses passwords that
    // contain one.
    switch (container.unlock(password.c_str())) {
    case korarc::UnlockResult::Unlocked:
        return;
    case korarc::UnlockResult::NoUsableRecord:
        failure("no key record of the container uses algorithms this tool has");
    case korarc::UnlockResult::WrongPassword:
        break;
    }
    throw CToolFailure{ToolExit::WrongPassword, "wrong password"};
}

void writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path)
{
    // A write may take only part of the data: if 40000 of 65536 bytes go out, the next pass starts
    // 40000 further on with 25536 left. A zero result counts as a failure, so the loop cannot spin
    // without progress.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            failure(systemError("cannot write", path));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace zelt::tools::detail
