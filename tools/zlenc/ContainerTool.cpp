#include "tools/zlenc/ContainerTool.h"

#include "container/AESCipher.h"
#include "container/ArchiveItemList.h"
#include "container/ArchiveName.h"
#include "container/ArchiveReader.h"
#include "container/ArchivingStream.h"
#include "container/AttributeList.h"
#include "container/ChunkFormat.h"
#include "container/ChunkReader.h"
#include "container/DecryptingStream.h"
#include "container/EncryptedFile.h"
#include "container/EncryptingStream.h"
#include "container/Error.h"
#include "container/IndexedArchiveReader.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "container/SecureRandomSource.h"
#include "container/Win32FileArchiveItem.h"
#include "container/Win32FolderArchiveItem.h"
#include "container/Win32MultiPartFileStream.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "ui/SecretString.h"
#include "term/Console.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt::tools {
namespace {

using korarc::CError;

constexpr std::int32_t kBlockSize = 65536;
// Seconds from 1900-01-01 (the container's epoch) to 1970-01-01.
constexpr std::int64_t kUnixEpochSince1900 = 2208988800;
constexpr std::string_view kKeyDeriverName = "PKCS#5_PBKDF2_SHA-1_HMAC";
// What the product writes: a 16-byte salt and 2048 rounds of PBKDF2.
constexpr std::int32_t kSaltSize = 16;
constexpr std::int32_t kIterations = 2048;
constexpr int kAes256 = 2;
constexpr auto kChunkOverhead = static_cast<std::int64_t>(korarc::kChunkFrameSize);
constexpr auto kTrailerSize = static_cast<std::int64_t>(korarc::kChunkTrailerSize);

// A failure that ends the command with an exit code of its own.
struct CToolFailure
{
    ToolExit exit;
    std::string message;
};

[[noreturn]] void usageError(std::string message)
{
    throw CToolFailure{ToolExit::Usage, std::move(message)};
}

[[noreturn]] void failure(std::string message)
{
    throw CToolFailure{ToolExit::Damaged, std::move(message)};
}

std::string systemError(std::string_view what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// ---------------------------------------------------------------------------
// Command line

struct Options
{
    std::string command;
    std::vector<std::string> positional;
    std::optional<std::string> passwordFile;
    std::optional<std::string> base;
    bool compress = false;
    bool force = false;
    bool inner = false;
    bool embedded = false;
    std::int64_t offset = 0;
    std::int64_t length = -1;
    bool regionGiven = false;
};

constexpr std::string_view kUsage =
    "usage: zlenc list FILE\n"
    "       zlenc dump FILE [--inner]\n"
    "       zlenc unpack FILE DEST [--force]\n"
    "       zlenc pack OUT --base DIR [--compress] [--force] NAME...\n"
    "options: --password-file FILE (first line is the password)\n"
    "         --offset N --length N (a container inside another file, from its signature)\n"
    "         --embedded (a container appended to a program, found from the file's end)\n";

std::int64_t parseCount(const std::string& text, std::string_view option)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        usageError(std::string(option) + " takes a non-negative whole number");
    }
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        usageError(std::string(option) + " is out of range");
    }
    return value;
}

Options parseOptions(const std::vector<std::string>& args)
{
    Options options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                usageError(arg + " needs a value");
            }
            return args[++i];
        };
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
    if (options.embedded && options.regionGiven) {
        usageError("--embedded finds the container itself; leave out --offset and --length");
    }
    if (options.length >= 0 && options.length < static_cast<std::int64_t>(korarc::kSignatureSize)) {
        usageError("--length must cover at least the 8-byte signature");
    }
    return options;
}

// ---------------------------------------------------------------------------
// Passwords

// The password as the container library takes it: NUL-terminated UTF-8, in a
// buffer that zeroes itself.
class CToolPassword
{
public:
    explicit CToolPassword(std::string_view text)
    {
        m_bytes.assign(text.begin(), text.end());
        m_bytes.push_back('\0');
    }
    const char* c_str() const noexcept { return m_bytes.data(); }
    bool empty() const noexcept { return m_bytes.size() <= 1; }

private:
    std::vector<char, CCleansingAllocator<char>> m_bytes;
};

CToolPassword readPasswordFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        usageError(systemError("cannot open password file", path));
    }
    CSecretString line;
    char byte = 0;
    // One byte at a time so that nothing past the first line is ever read into
    // memory that is not cleansed.
    for (;;) {
        const ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || byte == '\n') {
            break;
        }
        line.append(byte);
    }
    ::close(fd);
    std::string_view text = line.view();
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    return CToolPassword(text);
}

CToolPassword askPassword(const ToolIo& io, bool confirm)
{
    detail::CConsole console(io.ttyPath, STDERR_FILENO);
    if (!console.hasTerminal()) {
        usageError("no terminal to ask for the password; use --password-file");
    }
    CSecretString first;
    if (console.readLine("Password: ", first, false) != detail::ReadStatus::Line) {
        usageError("no password entered");
    }
    if (confirm) {
        CSecretString second;
        if (console.readLine("Password again: ", second, false) != detail::ReadStatus::Line) {
            usageError("no password entered");
        }
        if (!(first == second)) {
            usageError("the two passwords differ");
        }
    }
    return CToolPassword(first.view());
}

CToolPassword obtainPassword(const Options& options, const ToolIo& io, bool confirm)
{
    return options.passwordFile ? readPasswordFile(*options.passwordFile) : askPassword(io, confirm);
}

// ---------------------------------------------------------------------------
// Opening containers

// The signature and the container behind it: offset of the signature, and
// the bytes from there (signature included; -1 to the end of the file).
struct Region
{
    std::int64_t offset = 0;
    std::int64_t length = -1;
};

Region locateContainer(const std::string& path, const Options& options)
{
    if (!options.embedded) {
        return {options.offset, options.length};
    }
    korarc::CWin32MultiPartFileStream file;
    file.setFile(path, true, 0, -1);
    file.beginPart(-1);
    const korarc::EmbeddedContainerRegion region = korarc::findEmbeddedContainer(file);
    return {region.signatureOffset,
            region.containerLength + static_cast<std::int64_t>(korarc::kSignatureSize)};
}

korarc::SignatureKind readSignature(const std::string& path, const Region& region)
{
    korarc::CWin32MultiPartFileStream file;
    file.setFile(path, true, region.offset, korarc::kSignatureSize);
    file.beginPart(-1);
    std::array<std::uint8_t, korarc::kSignatureSize> bytes{};
    const std::int32_t got = file.read(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return korarc::classifySignature(std::span(bytes.data(), static_cast<std::size_t>(got)));
}

void requireCurrentSignature(const std::string& path, const Region& region)
{
    switch (readSignature(path, region)) {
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

int aesSizeCode(std::int32_t keySize)
{
    return keySize == 16 ? 0 : keySize == 24 ? 1 : kAes256;
}

// The chain file -> decrypting stream, unlocked and at the start of its payload.
class COpenContainer
{
public:
    COpenContainer(const std::string& path, const Region& region)
    {
        requireCurrentSignature(path, region);
        const auto signatureSize = static_cast<std::int64_t>(korarc::kSignatureSize);
        m_file.setFile(path, true, region.offset + signatureSize,
                       region.length < 0 ? -1 : region.length - signatureSize);
        m_stream = std::make_unique<korarc::CDecryptingStream>(m_file);
        m_stream->readHeader();
        if (m_stream->cipherName() != "AES" || m_stream->hashName() != "SHA-1") {
            failure("the container uses algorithms this tool does not have (" +
                    m_stream->cipherName() + ", " + m_stream->hashName() + ")");
        }
        m_cipher = std::make_unique<korarc::CAESCipher>(aesSizeCode(m_stream->recordKeySize(0)));
        m_stream->setCipher(*m_cipher);
        m_stream->setHash(m_hash);
    }

    // Tries the password on every key record this tool can open.
    void unlock(const CToolPassword& password)
    {
        bool anySupported = false;
        for (std::int32_t i = 0; i < m_stream->keyRecordCount(); ++i) {
            if (m_stream->recordCipherName(i) != "AES" ||
                m_stream->recordKeyDeriverName(i) != kKeyDeriverName) {
                continue;
            }
            anySupported = true;
            korarc::CAESCipher recordCipher(aesSizeCode(m_stream->recordKeySize(i)));
            const korarc::CPBKDF2KeyDeriver deriver(m_stream->recordSaltSize(i),
                                                    m_stream->recordIterations(i));
            if (m_stream->tryPassword(password.c_str(), i, recordCipher, deriver)) {
                m_stream->beginPart(-1);
                return;
            }
        }
        if (!anySupported) {
            failure("no key record of the container uses algorithms this tool has");
        }
        throw CToolFailure{ToolExit::WrongPassword, "wrong password"};
    }

    korarc::CDecryptingStream& stream() { return *m_stream; }
    korarc::CWin32MultiPartFileStream& file() { return m_file; }

private:
    korarc::CWin32MultiPartFileStream m_file;
    std::unique_ptr<korarc::CDecryptingStream> m_stream;
    std::unique_ptr<korarc::CAESCipher> m_cipher;
    korarc::CSHA1Hash m_hash;
};

std::string requireOne(const Options& options, std::string_view what)
{
    if (options.positional.size() != 1) {
        usageError(std::string(options.command) + " takes exactly one " + std::string(what));
    }
    return options.positional.front();
}

// ---------------------------------------------------------------------------
// list

std::string formatTime(std::int64_t nanosecondsSince1900)
{
    const std::time_t seconds =
        static_cast<std::time_t>(nanosecondsSince1900 / 1000000000 - kUnixEpochSince1900);
    std::tm utc{};
    if (gmtime_r(&seconds, &utc) == nullptr) {
        return "(time out of range)";
    }
    std::ostringstream text;
    text << std::put_time(&utc, "%Y-%m-%d %H:%M:%S");
    return text.str();
}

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

int listContainer(const Options& options, ToolIo& io)
{
    const std::string path = requireOne(options, "FILE");
    COpenContainer container(path, locateContainer(path, options));
    container.unlock(obtainPassword(options, io, false));
    korarc::CIndexedArchiveReader reader(false, container.stream());
    if (reader.loadIndex()) {
        failure("the container's index continues in another part");
    }
    std::int64_t total = 0;
    for (std::size_t i = 0; i < reader.itemCount(); ++i) {
        const korarc::CArchiveItemInfo& item = reader.item(i);
        const char type = item.type() == korarc::kItemTypeFolder ? 'd' : 'f';
        io.out << type << ' ' << std::setw(12) << item.size() << "  "
               << formatTime(item.lastWriteTime()) << "  " << attributeLetters(item.attributes())
               << ' ' << modeText(item.attributes()) << "  " << item.name() << '\n';
        total += std::max<std::int64_t>(item.size(), 0);
    }
    io.out << reader.itemCount() << " items, " << total << " bytes\n";
    return static_cast<int>(ToolExit::Success);
}

// ---------------------------------------------------------------------------
// dump

struct ChunkSpan
{
    std::string id;
    std::int64_t start = 0;
    std::int64_t length = 0;
};

// Finds every chunk of a seekable stream by walking the trailers back from
// its end: forwards, a header of unknown length (-1) could not be skipped.
std::deque<ChunkSpan> findChunks(korarc::CInputStream& stream, std::int64_t& leadingBytes)
{
    const std::int64_t length = stream.length();
    if (length < 0 || !stream.isSeekable()) {
        failure("the stream cannot be searched from its end");
    }
    std::deque<ChunkSpan> spans;
    std::int64_t end = length;
    while (end >= kChunkOverhead) {
        stream.seek(end - kTrailerSize);
        korarc::CChunkReader reader(stream);
        reader.readTrailer();
        const std::int64_t contents = reader.contentLength();
        if (contents > end - kChunkOverhead) {
            failure("a chunk trailer at " + std::to_string(end - kTrailerSize) +
                    " claims more bytes than lie before it");
        }
        end -= contents + kChunkOverhead;
        spans.push_front({std::string(reader.id()), end, contents});
    }
    leadingBytes = end;
    return spans;
}

// Reads every chunk through the chunk reader, so that header, contents and
// trailer CRCs are all checked. Returns false when one failed.
bool dumpChunks(korarc::CInputStream& stream, std::string_view indent, std::ostream& out)
{
    std::int64_t leading = 0;
    const std::deque<ChunkSpan> spans = findChunks(stream, leading);
    if (leading != 0) {
        out << indent << leading << " bytes before the first chunk\n";
    }
    std::vector<std::uint8_t> buffer(kBlockSize);
    bool allGood = true;
    for (const ChunkSpan& span : spans) {
        out << indent << span.id << " at " << span.start << ": " << span.length
            << " content bytes";
        try {
            stream.seek(span.start);
            korarc::CChunkReader reader(stream);
            if (!reader.readHeader()) {
                throw CError(korarc::ErrorCode::UnexpectedEnd, "zlenc: chunk header missing.");
            }
            if (reader.contentLength() < 0) {
                out << " (header length unknown)";
            }
            std::int64_t left = span.length;
            while (left > 0) {
                const std::int64_t step = std::min<std::int64_t>(left, kBlockSize);
                reader.read(buffer.data(), step);
                left -= step;
            }
            if (!reader.isEnded()) {
                reader.endChunk();
            }
            out << ", CRCs ok\n";
        } catch (const CError& error) {
            out << ", FAILED: " << error.message() << '\n';
            allGood = false;
        }
    }
    return allGood;
}

int dumpContainer(const Options& options, ToolIo& io)
{
    const std::string path = requireOne(options, "FILE");
    const Region region = locateContainer(path, options);
    requireCurrentSignature(path, region);
    io.out << "signature \"ZELTFENC\" at " << region.offset << '\n';

    korarc::CWin32MultiPartFileStream file;
    const auto signatureSize = static_cast<std::int64_t>(korarc::kSignatureSize);
    file.setFile(path, true, region.offset + signatureSize,
                 region.length < 0 ? -1 : region.length - signatureSize);
    file.beginPart(-1);
    bool allGood = dumpChunks(file, "", io.out);

    if (options.inner && allGood) {
        COpenContainer container(path, region);
        container.unlock(obtainPassword(options, io, false));
        io.out << "payload of " << container.stream().length() << " bytes:\n";
        allGood = dumpChunks(container.stream(), "  ", io.out);
    }
    return static_cast<int>(allGood ? ToolExit::Success : ToolExit::Damaged);
}

// ---------------------------------------------------------------------------
// unpack

// Writes every byte or fails, going on after short writes.
void writeAll(int fd, const std::uint8_t* data, std::size_t size, const std::string& path)
{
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

// A file being unpacked, removed again unless it is completed.
class CPartialFile
{
public:
    CPartialFile(std::string path, bool overwrite) : m_path(std::move(path))
    {
        // O_NOFOLLOW: a symbolic link planted at the target is never written through.
        const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC |
                          (overwrite ? O_TRUNC : O_EXCL);
        m_fd = ::open(m_path.c_str(), flags, 0600);
        if (m_fd < 0) {
            failure(errno == EEXIST ? m_path + " exists already (use --force to overwrite)"
                                    : systemError("cannot create", m_path));
        }
    }
    ~CPartialFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (!m_completed) {
            ::unlink(m_path.c_str());
        }
    }
    CPartialFile(const CPartialFile&) = delete;
    CPartialFile& operator=(const CPartialFile&) = delete;

    void write(const std::uint8_t* data, std::size_t size) { writeAll(m_fd, data, size, m_path); }
    int fd() const noexcept { return m_fd; }
    void complete()
    {
        if (::close(m_fd) != 0) {
            m_fd = -1;
            failure(systemError("cannot write", m_path));
        }
        m_fd = -1;
        m_completed = true;
    }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_completed = false;
};

timespec toTimespec(std::int64_t nanosecondsSince1900)
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(nanosecondsSince1900 / 1000000000 - kUnixEpochSince1900);
    time.tv_nsec = static_cast<long>(nanosecondsSince1900 % 1000000000);
    return time;
}

// The permission bits to give a restored item: the stored POSIX mode, else the
// defaults with the write bits cleared for a read-only item.
mode_t restoredMode(const korarc::CArchiveItemInfo& item, bool folder)
{
    if (const auto posix = korarc::findPosixAttributes(item.attributes())) {
        // Set-user-id, set-group-id and sticky bits only as root, as tar does:
        // a container from elsewhere must not make set-id programs for the user.
        const std::uint32_t allowed = ::geteuid() == 0 ? 07777 : 0777;
        return static_cast<mode_t>(posix->mode & allowed);
    }
    mode_t mode = folder ? 0755 : 0644;
    const auto standard = korarc::findStandardAttributes(item.attributes());
    if (standard && (standard->bits & korarc::kAttributeReadOnly) != 0) {
        mode &= ~static_cast<mode_t>(0222);
    }
    return mode;
}

void applyMetadata(const std::string& path, const korarc::CArchiveItemInfo& item, bool folder)
{
    const std::array<timespec, 2> times = {toTimespec(item.lastAccessTime()),
                                           toTimespec(item.lastWriteTime())};
    if (::geteuid() == 0) {
        if (const auto posix = korarc::findPosixAttributes(item.attributes())) {
            // Ownership only as root, and never through a link.
            if (::lchown(path.c_str(), posix->uid, posix->gid) != 0) {
                // Ownership is best effort; the data and permissions matter.
            }
        }
    }
    if (::fchmodat(AT_FDCWD, path.c_str(), restoredMode(item, folder), 0) != 0 ||
        ::utimensat(AT_FDCWD, path.c_str(), times.data(), AT_SYMLINK_NOFOLLOW) != 0) {
        failure(systemError("cannot set the attributes of", path));
    }
}

// Creates the folders between dest and the item, refusing to pass through a
// symbolic link (which could lead out of dest).
void makeParents(const std::filesystem::path& dest, const std::filesystem::path& relative)
{
    std::filesystem::path current = dest;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (std::next(part) == relative.end()) {
            break;
        }
        current /= *part;
        struct stat info{};
        if (::lstat(current.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                failure(current.string() + " is in the way (not a folder)");
            }
        } else if (::mkdir(current.c_str(), 0755) != 0) {
            failure(systemError("cannot create", current.string()));
        }
    }
}

struct FolderToFinish
{
    std::string path;
    korarc::CArchiveItemBase item;
};

int unpackContainer(const Options& options, ToolIo& io)
{
    if (options.positional.size() != 2) {
        usageError("unpack takes FILE and DEST");
    }
    const std::string& path = options.positional[0];
    const std::filesystem::path dest = options.positional[1];
    COpenContainer container(path, locateContainer(path, options));
    container.unlock(obtainPassword(options, io, false));

    std::error_code error;
    std::filesystem::create_directories(dest, error);
    if (!std::filesystem::is_directory(dest)) {
        failure("cannot create the folder " + dest.string());
    }

    korarc::CArchiveReader reader(false, container.stream());
    std::vector<std::uint8_t> buffer(kBlockSize);
    std::vector<FolderToFinish> folders;
    std::size_t count = 0;
    while (reader.nextItem()) {
        const korarc::CArchiveItemInfo& item = reader.currentItem();
        // Throws (damaged) for a name that could leave dest.
        const std::filesystem::path relative = korarc::CArchiveItemName::toRelativePath(item.name());
        const std::filesystem::path target = dest / relative;
        makeParents(dest, relative);
        if (item.type() == korarc::kItemTypeFolder) {
            struct stat info{};
            if (::lstat(target.c_str(), &info) != 0) {
                if (::mkdir(target.c_str(), 0700) != 0) {
                    failure(systemError("cannot create", target.string()));
                }
            } else if (!S_ISDIR(info.st_mode)) {
                failure(target.string() + " exists and is not a folder");
            }
            FolderToFinish folder{target.string(), {}};
            folder.item.assign(item);
            folders.push_back(std::move(folder));
        } else {
            CPartialFile file(target.string(), options.force);
            std::int64_t written = 0;
            if (reader.hasData()) {
                for (;;) {
                    const std::int32_t got = reader.read(buffer.data(), kBlockSize);
                    if (got <= 0) {
                        break;
                    }
                    file.write(buffer.data(), static_cast<std::size_t>(got));
                    written += got;
                }
            }
            if (item.size() >= 0 && written != item.size()) {
                failure("item " + item.name() + " holds " + std::to_string(written) +
                        " bytes, its record says " + std::to_string(item.size()));
            }
            file.complete();
            applyMetadata(target.string(), item, false);
        }
        ++count;
    }
    // Folders last, innermost first: writing their contents changed their times.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        applyMetadata(it->path, it->item, true);
    }
    io.out << count << " items unpacked into " << dest.string() << '\n';
    return static_cast<int>(ToolExit::Success);
}

// ---------------------------------------------------------------------------
// pack

class CItemCollector
{
public:
    CItemCollector(std::filesystem::path base, std::ostream& err)
        : m_base(std::move(base)), m_err(err)
    {
    }

    // Adds NAME (relative to the base) and, for a folder, everything below it,
    // each folder before its contents.
    void add(const std::string& name)
    {
        const std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
        if (name.empty() || relative.is_absolute() || relative.empty() ||
            *relative.begin() == "..") {
            usageError("NAME must be a path below the base folder: " + name);
        }
        collect(relative);
    }

    korarc::CArchiveItemList& list() { return m_list; }
    std::size_t count() const { return m_items.size(); }

private:
    void collect(const std::filesystem::path& relative)
    {
        const std::filesystem::path full = m_base / relative;
        struct stat info{};
        if (::lstat(full.c_str(), &info) != 0) {
            failure(systemError("cannot read", full.string()));
        }
        std::string relativeText = relative.generic_string();
        while (!relativeText.empty() && relativeText.back() == '/') {
            relativeText.pop_back();
        }
        const std::string stored = korarc::CArchiveItemName::fromRelativePath(relativeText);
        if (S_ISLNK(info.st_mode)) {
            m_err << "zlenc: skipping symbolic link " << full.string() << '\n';
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            push(std::make_unique<korarc::CWin32FolderArchiveItem>(full.string(), stored));
            std::vector<std::filesystem::path> children;
            for (const auto& entry : std::filesystem::directory_iterator(full)) {
                children.push_back(entry.path().filename());
            }
            std::sort(children.begin(), children.end());
            for (const auto& child : children) {
                collect(relative / child);
            }
        } else if (S_ISREG(info.st_mode)) {
            push(std::make_unique<korarc::CWin32FileArchiveItem>(full.string(), stored));
        } else {
            m_err << "zlenc: skipping " << full.string() << " (not a file or folder)\n";
        }
    }

    void push(std::unique_ptr<korarc::CArchiveItemBase> item)
    {
        m_list.add(*item);
        m_items.push_back(std::move(item));
    }

    std::filesystem::path m_base;
    std::ostream& m_err;
    std::vector<std::unique_ptr<korarc::CArchiveItemBase>> m_items;
    korarc::CArchiveItemList m_list;
};

// The output, written under a temporary name beside its final place and
// renamed there only when complete, so that no half-written container ever
// carries the name.
class COutputFile
{
public:
    COutputFile(const std::string& path, bool overwrite) : m_path(path)
    {
        if (!overwrite && ::access(path.c_str(), F_OK) == 0) {
            failure(path + " exists already (use --force to overwrite)");
        }
        std::string pattern = path + ".partial-XXXXXX";
        m_temp.assign(pattern.begin(), pattern.end());
        m_temp.push_back('\0');
        m_fd = ::mkostemp(m_temp.data(), O_CLOEXEC);
        if (m_fd < 0) {
            failure(systemError("cannot create a file beside", path));
        }
    }
    ~COutputFile()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            ::unlink(m_temp.data());
        }
    }
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    void write(const std::uint8_t* data, std::size_t size) { writeAll(m_fd, data, size, m_path); }

    void commit()
    {
        if (::fchmod(m_fd, 0644 & ~currentUmask()) != 0 || ::fsync(m_fd) != 0 ||
            ::close(m_fd) != 0) {
            m_fd = -1;
            ::unlink(m_temp.data());
            failure(systemError("cannot write", m_path));
        }
        m_fd = -1;
        if (::rename(m_temp.data(), m_path.c_str()) != 0) {
            ::unlink(m_temp.data());
            failure(systemError("cannot rename the finished container to", m_path));
        }
    }

private:
    static mode_t currentUmask()
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }

    std::string m_path;
    std::vector<char> m_temp;
    int m_fd = -1;
};

int packContainer(const Options& options, ToolIo& io)
{
    if (options.positional.size() < 2) {
        usageError("pack takes OUT and at least one NAME");
    }
    if (!options.base) {
        usageError("pack needs --base DIR");
    }
    const std::string& out = options.positional.front();
    CItemCollector collector(*options.base, io.err);
    for (std::size_t i = 1; i < options.positional.size(); ++i) {
        collector.add(options.positional[i]);
    }
    const CToolPassword password = obtainPassword(options, io, true);
    if (password.empty()) {
        usageError("the password must not be empty");
    }

    std::unique_ptr<korarc::CCompressor> groupCompressor;
    std::unique_ptr<korarc::CCompressor> indexCompressor;
    if (options.compress) {
        groupCompressor = std::make_unique<korarc::CZLibCompressor>();
        indexCompressor = std::make_unique<korarc::CZLibCompressor>();
    } else {
        groupCompressor = std::make_unique<korarc::CXorCompressor>();
        indexCompressor = std::make_unique<korarc::CXorCompressor>();
    }
    korarc::CArchivingStream archive(false, collector.list(), *groupCompressor, *indexCompressor);
    korarc::CAESCipher cipher(kAes256);
    korarc::CAESCipher recordCipher(kAes256);
    const korarc::CSHA1Hash hash;
    korarc::CSecureRandomSource random;
    const korarc::CPBKDF2KeyDeriver deriver(kSaltSize, kIterations);
    korarc::CEncryptingStream encrypted(archive, cipher, hash, random);
    encrypted.addKeyRecord(recordCipher, deriver, password.c_str());
    encrypted.prepare();
    encrypted.beginPart(-1);

    COutputFile file(out, options.force);
    file.write(korarc::kFileSignature.data(), korarc::kFileSignature.size());
    std::vector<std::uint8_t> buffer(kBlockSize);
    while (!encrypted.isEndOfPart()) {
        const std::int32_t got = encrypted.read(buffer.data(), kBlockSize);
        if (got <= 0) {
            break;
        }
        file.write(buffer.data(), static_cast<std::size_t>(got));
    }
    file.commit();
    io.out << collector.count() << " items packed into " << out << '\n';
    return static_cast<int>(ToolExit::Success);
}

} // namespace

int runContainerTool(const std::vector<std::string>& args, ToolIo& io)
{
    try {
        const Options options = parseOptions(args);
        if (options.command == "help") {
            io.out << kUsage;
            return static_cast<int>(ToolExit::Success);
        }
        if (options.command == "list") {
            return listContainer(options, io);
        }
        if (options.command == "dump") {
            return dumpContainer(options, io);
        }
        if (options.command == "unpack") {
            return unpackContainer(options, io);
        }
        if (options.command == "pack") {
            return packContainer(options, io);
        }
        usageError(options.command.empty() ? "no command given"
                                           : "unknown command " + options.command);
    } catch (const CToolFailure& failed) {
        io.err << "zlenc: " << (failed.exit == ToolExit::Usage ? "usage: " : "error: ")
               << failed.message << '\n';
        if (failed.exit == ToolExit::Usage) {
            io.err << kUsage;
        }
        return static_cast<int>(failed.exit);
    } catch (const CError& error) {
        io.err << "zlenc: error: " << error.message() << '\n';
        return static_cast<int>(ToolExit::Damaged);
    } catch (const std::exception& error) {
        io.err << "zlenc: error: " << error.what() << '\n';
        return static_cast<int>(ToolExit::Damaged);
    }
    return static_cast<int>(ToolExit::Damaged);
}

} // namespace zelt::tools
