#include "operations/ZipArchive.h"

#include "operations/FileDialogs.h"
#include "operations/FileHelpers.h"
#include "operations/Paths.h"
#include "operations/SafeOutput.h"
#include "operations/detail/OperationSupport.h"
#include "platform/Unicode.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelt {

namespace {

// "Version made by": Unix (3) in the high byte, so that readers take the
// high half of the external attributes as the file's mode; ZIP 3.0 below.
constexpr uLong kVersionMadeByUnix = (3u << 8) | 30u;
// General purpose flag bit 11: name and comment are UTF-8.
constexpr uLong kUtf8NameFlag = 1u << 11;
constexpr int kStored = 0;

// minizip writes through these functions into the temporary file that
// CSafeOutput holds, so that the archive is created exactly as every other
// output is (exclusively, 0600, locked) and never through a name a link
// could redirect.
struct ZipSink
{
    CFile* file = nullptr;
    bool failed = false;
};

voidpf openSink(voidpf opaque, const void* /*name*/, int /*mode*/)
{
    return opaque;
}

uLong readSink(voidpf /*opaque*/, voidpf /*stream*/, void* /*buffer*/, uLong /*size*/)
{
    return 0; // a new archive is never read back
}

uLong writeSink(voidpf /*opaque*/, voidpf stream, const void* buffer, uLong size)
{
    auto& sink = *static_cast<ZipSink*>(stream);
    std::error_code error;
    if (!sink.file->write({static_cast<const std::uint8_t*>(buffer), size}, error)) {
        sink.failed = true;
        return 0;
    }
    return size;
}

ZPOS64_T tellSink(voidpf /*opaque*/, voidpf stream)
{
    const off_t position = ::lseek(static_cast<ZipSink*>(stream)->file->descriptor(), 0, SEEK_CUR);
    return position < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(position);
}

long seekSink(voidpf /*opaque*/, voidpf stream, ZPOS64_T offset, int origin)
{
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) {
        whence = SEEK_CUR;
    } else if (origin == ZLIB_FILEFUNC_SEEK_END) {
        whence = SEEK_END;
    }
    const int fd = static_cast<ZipSink*>(stream)->file->descriptor();
    return ::lseek(fd, static_cast<off_t>(offset), whence) < 0 ? -1 : 0;
}

int closeSink(voidpf /*opaque*/, voidpf /*stream*/)
{
    return 0; // the file belongs to CSafeOutput
}

int errorSink(voidpf /*opaque*/, voidpf stream)
{
    return static_cast<ZipSink*>(stream)->failed ? 1 : 0;
}

void showWriteError(const OperationContext& context, const std::string& zipPath)
{
    detail::showBox(context, "zelt.writeError.text",
                    "Error writing to file %FILE%.\n\nPlease make sure that there is enough free "
                    "space on the corresponding hard disk.",
                    "zelt.writeError.caption", "Write Error", {{"%FILE%", zipPath}},
                    MessageButtons::Ok, MessageIcon::Error);
}

// The entry's name: the file's own name. Plain ASCII needs no flag; other
// UTF-8 gets the UTF-8 flag; bytes that are not UTF-8 go as they are, as a
// reader of the old code page would take them, since the flag would be false.
uLong nameFlagOf(const std::string& name)
{
    const bool ascii = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return !ascii && isValidUtf8(name) ? kUtf8NameFlag : 0;
}

// minizip frees its state only in zipClose, which also writes the central
// directory; after a failure that directory goes into the temporary file,
// which is discarded.
class CZipHandle
{
public:
    explicit CZipHandle(zipFile zip) : m_zip(zip) {}
    ~CZipHandle()
    {
        if (m_zip != nullptr) {
            zipClose(m_zip, nullptr);
        }
    }
    CZipHandle(const CZipHandle&) = delete;
    CZipHandle& operator=(const CZipHandle&) = delete;

    zipFile get() const { return m_zip; }
    bool close()
    {
        const int result = zipClose(m_zip, nullptr);
        m_zip = nullptr;
        return result == ZIP_OK;
    }

private:
    zipFile m_zip;
};

enum class EntryResult
{
    Written,
    WriteFailed, // the archive could not be written: the write box
    GivenUp,     // the user gave up at a helper's box or pressed Cancel
};

EntryResult addEntry(const OperationContext& context, zipFile zip, const std::string& sourcePath,
                     std::uint64_t zip64From, std::vector<std::uint8_t>& buffer)
{
    CFile source;
    if (OpenFileChecked(context, source, sourcePath, FileAccess::Read, kShareRead,
                        FileCreation::OpenExisting) != StepResult::Done) {
        return EntryResult::GivenUp;
    }
    struct stat info
    {};
    if (::fstat(source.descriptor(), &info) != 0) {
        info = {};
    }
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));

    zip_fileinfo entry{};
    entry.dosDate = dosDateTimeOf(info.st_mtim.tv_sec);
    entry.external_fa = static_cast<uLong>(S_IFREG | (info.st_mode & 0777)) << 16;
    const std::string name = diskNameOf(sourcePath);
    if (zipOpenNewFileInZip4_64(zip, name.c_str(), &entry, nullptr, 0, nullptr, 0, nullptr, kStored,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeByUnix,
                                nameFlagOf(name), size >= zip64From ? 1 : 0) != ZIP_OK) {
        return EntryResult::WriteFailed;
    }
    CStatusDialog& status = *context.status;
    std::uint64_t copied = 0;
    for (;;) {
        std::size_t count = 0;
        if (!ReadFileChecked(context, source, buffer, sourcePath, count)) {
            return EntryResult::GivenUp;
        }
        if (count == 0) {
            break;
        }
        if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(count)) != ZIP_OK) {
            return EntryResult::WriteFailed;
        }
        copied += count;
        status.update(size == 0 ? 0.0 : static_cast<double>(copied) / static_cast<double>(size));
        if (status.isCancelled()) {
            return EntryResult::GivenUp;
        }
    }
    return zipCloseFileInZip(zip) == ZIP_OK ? EntryResult::Written : EntryResult::WriteFailed;
}

} // namespace

std::uint32_t dosDateTimeOf(std::int64_t seconds)
{
    constexpr std::uint32_t kEarliest = (0u << 9 | 1u << 5 | 1u) << 16; // 1980-01-01 00:00:00
    constexpr std::uint32_t kLatest =
        (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u); // 2107-12-31 23:59:58
    const auto time = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&time, &local) == nullptr) {
        return kEarliest;
    }
    const int year = local.tm_year + 1900;
    if (year < 1980) {
        return kEarliest;
    }
    if (year > 2107) {
        return kLatest;
    }
    const auto date =
        static_cast<std::uint32_t>((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    // tm_sec may be 60 in a leap second; DOS counts two-second steps to 58.
    const int secondPairs = std::min(local.tm_sec, 59) / 2;
    const auto clock =
        static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | secondPairs);
    return date << 16 | clock;
}

bool CreateZip(const OperationContext& context, const std::string& zipPath,
               const std::vector<std::string>& names, const std::string& sourceFolder,
               std::uint64_t zip64From)
{
    assert(context.status != nullptr);
    CSafeOutput output;
    std::error_code error;
    if (!output.create(zipPath, error)) {
        // The open box, as for any file that cannot be created; there is no
        // partial archive to skip to.
        detail::showBox(context, "zelt.openFileError.text",
                        "Error opening file '%FILE%'.\n\nPlease make sure that the file is not "
                        "used by another application.",
                        "zelt.openFileError.caption", "Error opening file", {{"%FILE%", zipPath}},
                        MessageButtons::Ok, MessageIcon::Error);
        return false;
    }
    ZipSink sink{&output.file()};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = openSink;
    functions.zread_file = readSink;
    functions.zwrite_file = writeSink;
    functions.ztell64_file = tellSink;
    functions.zseek64_file = seekSink;
    functions.zclose_file = closeSink;
    functions.zerror_file = errorSink;
    functions.opaque = &sink;
    CZipHandle zip(zipOpen2_64(zipPath.c_str(), APPEND_STATUS_CREATE, nullptr, &functions));
    if (zip.get() == nullptr) {
        showWriteError(context, zipPath);
        return false;
    }

    std::vector<std::uint8_t> buffer(kCopyBlockSize);
    const auto count = static_cast<double>(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        context.status->beginAction({}, 1.0, count);
        const EntryResult result =
            addEntry(context, zip.get(), joinDiskPath(sourceFolder, names[i]), zip64From, buffer);
        context.status->endAction();
        if (result == EntryResult::WriteFailed) {
            showWriteError(context, zipPath);
        }
        if (result != EntryResult::Written) {
            return false;
        }
    }
    if (!zip.close() || sink.failed || !output.commit(0600, error)) {
        showWriteError(context, zipPath);
        return false;
    }
    return true;
}

} // namespace zelt
