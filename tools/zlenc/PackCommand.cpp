// zlenc pack: makes a container of files and folders below a base folder,
// through the same writer as the encrypt operation.

#include "container/ArchiveName.h"
#include "container/EncryptedFileWriter.h"
#include "container/Error.h"
#include "container/FileDescriptor.h"
#include "tools/zlenc/detail/ToolSupport.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <sys/stat.h>

namespace zelt::tools::detail {

namespace {

// Adds NAMEs below a base folder to the writer, each folder before its
// contents and the contents in name order.
class CItemCollector
{
public:
    // Writer and error stream are kept by reference and must outlive the collector.
    CItemCollector(korarc::CEncryptedFileWriter& writer, std::filesystem::path base,
                   std::ostream& err)
        : m_writer(writer), m_base(std::move(base)), m_err(err)
    {}

    // Adds NAME (relative to the base) and, for a folder, everything below it.
    void add(const std::string& name)
    {
        // Resolves dots in the text alone, without looking at the disk: "a/../b" becomes "b",
        // while "a/../../b" becomes "../b" and is refused. The test for an empty path has to come
        // before its first element is read.
        const std::filesystem::path relative = std::filesystem::path(name).lexically_normal();
        if (name.empty() || relative.is_absolute() || relative.empty() ||
            *relative.begin() == "..") {
            usageError("NAME must be a path below the base folder: " + name);
        }
        collect(relative);
    }

private:
    void collect(const std::filesystem::path& relative)
    {
        const std::filesystem::path full = m_base / relative;
        struct stat info
        {};
        // lstat describes a link itself and not its target. With stat, links would be followed,
        // possibly out of the base folder or round in a circle.
        if (::lstat(full.c_str(), &info) != 0) {
            failure(systemError("cannot read", full.string()));
        }
        std::string relativeText = relative.generic_string();
        // Normalising keeps a closing slash, so "docs/" has to be shortened to "docs" before it is
        // turned into a stored name.
        while (!relativeText.empty() && relativeText.back() == '/') {
            relativeText.pop_back();
        }
        std::string stored;
        try {
            stored = korarc::CArchiveItemName::fromRelativePath(relativeText);
        } catch (const korarc::CError&) {
            failure("cannot store " + full.string() +
                    (relativeText.find('\\') != std::string::npos
                         ? ": its name contains \"\\\", which separates names in a container"
                         : ": a container cannot hold a name of this form"));
        }
        // A skipped link is only mentioned on the error stream and does not change the exit code.
        // Its name has already been checked, so one that cannot be stored still ends the command.
        if (S_ISLNK(info.st_mode)) {
            m_err << "zlenc: skipping symbolic link " << full.string() << '\n';
            return;
        }
        if (S_ISDIR(info.st_mode)) {
            m_writer.addItem(full.string(), stored, true);
            // The directory iterator promises no order, hence the sorting. Gathering the names
            // first also closes the folder before the recursion, so deep trees do not hold one
            // open handle per level.
            std::vector<std::filesystem::path> children;
            for (const auto& entry : std::filesystem::directory_iterator(full)) {
                children.push_back(entry.path().filename());
            }
            std::sort(children.begin(), children.end());
            for (const auto& child : children) {
                collect(relative / child);
            }
        } else if (S_ISREG(info.st_mode)) {
            m_writer.addItem(full.string(), stored, false);
        } else {
            m_err << "zlenc: skipping " << full.string() << " (not a file or folder)\n";
        }
    }

    korarc::CEncryptedFileWriter& m_writer;
    std::filesystem::path m_base;
    std::ostream& m_err;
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
        // mkostemp replaces the X characters in place, so it needs a writable buffer with a
        // terminating zero. The name then serves for unlink and rename.
        m_temp.assign(pattern.begin(), pattern.end());
        m_temp.push_back('\0');
        m_file.reset(::mkostemp(m_temp.data(), O_CLOEXEC));
        if (!m_file.isOpen()) {
            failure(systemError("cannot create a file beside", path));
        }
    }
    // An open file here means that commit was not reached, so the partial file is removed. After
    // commit the descriptor is closed and nothing is deleted.
    ~COutputFile()
    {
        if (m_file.isOpen()) {
            m_file.reset();
            ::unlink(m_temp.data());
        }
    }
    // Two copies would both try to remove the same temporary file.
    COutputFile(const COutputFile&) = delete;
    COutputFile& operator=(const COutputFile&) = delete;

    void write(std::span<const std::uint8_t> bytes)
    {
        writeAll(m_file.get(), bytes.data(), bytes.size(), m_path);
    }

    void commit()
    {
        // mkostemp creates the file for its owner alone, so the usual mode is set here: a umask of
        // 022 gives 0644, one of 077 gives 0600. fsync comes before the rename so that the final
        // name does not appear ahead of the data.
        const bool written =
            ::fchmod(m_file.get(), 0644 & ~currentUmask()) == 0 && ::fsync(m_file.get()) == 0;
        // close stands first in the condition so that it runs even when the steps above have
        // failed.
        if (!m_file.close() || !written) {
            ::unlink(m_temp.data());
            failure(systemError("cannot write", m_path));
        }
        // Both names lie in the same folder, so the rename replaces an existing file in one step.
        if (::rename(m_temp.data(), m_path.c_str()) != 0) {
            ::unlink(m_temp.data());
            failure(systemError("cannot rename the finished container to", m_path));
        }
    }

private:
    static mode_t currentUmask()
    {
        // The mask can be read only by setting another one, so the old value is put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }

    std::string m_path;
    std::vector<char> m_temp;
    korarc::CFileDescriptor m_file;
};

} // namespace

int packContainer(const Options& options, ToolIo& io)
{
    if (options.positional.size() < 2) {
        usageError("pack takes OUT and at least one NAME");
    }
    const std::string& out = options.positional.front();
    korarc::CEncryptedFileWriter writer(options.compress);
    // Without --base, NAMEs are taken from the current folder, as a shell user expects.
    CItemCollector collector(writer, options.base.value_or("."), io.err);
    // The names are collected before the password is asked for, so a wrong name is reported
    // without any typing.
    for (std::size_t i = 1; i < options.positional.size(); ++i) {
        collector.add(options.positional[i]);
    }
    const korarc::CSecretString password = obtainPassword(options, io, true);
    if (password.empty()) {
        usageError("the password must not be empty");
    }
    writer.start(password.c_str());

    // Created only after the writer has started, so earlier failures leave no file behind. A
    // failure from here on lets the destructor remove the partial one.
    COutputFile file(out, options.force);
    file.write(korarc::CEncryptedFileWriter::signature());
    std::vector<std::uint8_t> buffer(kBlockSize);
    while (!writer.isFinished()) {
        const std::int32_t got = writer.read(buffer.data(), kBlockSize);
        // Leaving the loop early is not success: the check below turns it into a failure before
        // commit can give the file its final name.
        if (got <= 0) {
            break;
        }
        file.write(std::span(buffer.data(), static_cast<std::size_t>(got)));
    }
    if (!writer.isFinished()) {
        failure("the container ended before its last chunk");
    }
    file.commit();
    io.out << writer.itemCount() << " items packed into " << out << '\n';
    return static_cast<int>(ToolExit::Success);
}

} // namespace zelt::tools::detail
