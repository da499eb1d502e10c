#include "operations/detail/OperationSupport.h"

#include "container/FileDescriptor.h"
#include "platform/LocalText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelt::detail {

namespace {

// One fsync of the entry at `path`, opened without following a final link:
// a link was not written by the operation.
bool syncEntry(const std::string& path, bool folder)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (folder ? O_DIRECTORY : 0);
    korarc::CFileDescriptor fd;
    do {
        fd.reset(::open(path.c_str(), flags));
    } while (!fd.isOpen() && errno == EINTR);
    return fd.isOpen() && ::fsync(fd.get()) == 0;
}

} // namespace

std::string diskFolderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string diskNameOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string containingFolderOf(const std::string& path)
{
    const std::string folder = diskFolderOf(path);
    return folder.empty() ? std::string(".") : folder;
}

std::string joinDiskPath(const std::string& folder, const std::string& name)
{
    if (folder.empty()) {
        return name;
    }
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

std::string exactRelativePath(const std::string& path, const std::string& base)
{
    if (base == "/") {
        return path.size() > 1 && path.front() == '/' && path[1] != '/' ? path.substr(1)
                                                                        : std::string();
    }
    if (base.empty() || path.size() <= base.size() + 1 || !path.starts_with(base) ||
        path[base.size()] != '/') {
        return {};
    }
    return path.substr(base.size() + 1);
}

bool isSymbolicLink(const std::string& path)
{
    struct stat info
    {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool syncToDevice(const std::vector<std::string>& files, const std::vector<std::string>& folders)
{
    bool synced = true;
    for (const std::string& file : files) {
        synced = syncEntry(file, false) && synced;
    }
    for (const std::string& folder : folders) {
        synced = syncEntry(folder, true) && synced;
    }
    return synced;
}

MessageAnswer showBox(const OperationContext& context, std::string_view textKey,
                      std::string_view textDefault, std::string_view captionKey,
                      std::string_view captionDefault,
                      std::initializer_list<Placeholder> placeholders, MessageButtons buttons,
                      MessageIcon icon)
{
    std::string text = LocalText(textKey, textDefault);
    for (const auto& [placeholder, value] : placeholders) {
        text = ReplaceAll(std::move(text), placeholder, value);
    }
    return context.ui.messageBox(context.owner, textKey, text,
                                 LocalText(captionKey, captionDefault), buttons, icon);
}

std::string localTextWith(std::string_view key, std::string_view englishDefault,
                          std::string_view placeholder, std::string_view value)
{
    return ReplaceAll(LocalText(key, englishDefault), placeholder, value);
}

} // namespace zelt::detail
