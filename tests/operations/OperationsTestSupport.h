#pragma once

// Small fixtures of the operations tests: files as byte strings, a scripted
// port that can change the world while a box is open, a small tmpfs, the
// immutable flag and settings redirected into a temporary folder.

#include "tests/support/FileContents.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/fs.h>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace zelt::test {

inline std::span<const std::uint8_t> asBytes(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bytes that differ from their neighbours and repeat only every 251, so that
// a block written twice or in the wrong place shows.
inline std::string patternBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) % 251 + 1);
    }
    return bytes;
}

// The scripted port, running an action each time a message box is shown and
// before it is answered: the action gets the number of the box (1 = first).
// Tests use it to remove the cause of a failure before the user says Retry.
class CActingUi : public CScriptedUi
{
public:
    void onMessageBox(std::function<void(std::size_t box)> action) { m_action = std::move(action); }

    MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon icon) override
    {
        ++m_boxes;
        if (m_action) {
            m_action(m_boxes);
        }
        return CScriptedUi::messageBox(owner, textKey, text, caption, buttons, icon);
    }

private:
    std::function<void(std::size_t)> m_action;
    std::size_t m_boxes = 0;
};

// A tmpfs mounted on a folder of its own for the length of a test. Mounting
// needs root (and a kernel that lets this process mount); without it,
// mounted() is false and the test skips.
class CTmpfsMount
{
public:
    // `flags` as mount(2) takes them (MS_RDONLY for a read-only one).
    CTmpfsMount(const std::filesystem::path& mountPoint, const std::string& options,
                unsigned long flags = 0)
        : m_path(mountPoint)
    {
        std::filesystem::create_directories(m_path);
        m_mounted = ::mount("tmpfs", m_path.c_str(), "tmpfs", flags, options.c_str()) == 0;
    }
    ~CTmpfsMount()
    {
        if (m_mounted) {
            ::umount2(m_path.c_str(), MNT_DETACH);
        }
    }
    CTmpfsMount(const CTmpfsMount&) = delete;
    CTmpfsMount& operator=(const CTmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    bool m_mounted = false;
};

// Sets or clears the immutable flag (FS_IOC_SETFLAGS): an immutable file can
// be neither written nor deleted, even by root. False where the file system
// or the process's capabilities do not allow it.
inline bool setImmutable(const std::filesystem::path& path, bool immutable)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

// Makes a file immutable for the length of a test and mutable again at its
// end, so that the temporary folder can be removed.
class CImmutableFile
{
public:
    explicit CImmutableFile(std::filesystem::path path) : m_path(std::move(path))
    {
        m_set = setImmutable(m_path, true);
    }
    ~CImmutableFile()
    {
        if (m_set) {
            setImmutable(m_path, false);
        }
    }
    CImmutableFile(const CImmutableFile&) = delete;
    CImmutableFile& operator=(const CImmutableFile&) = delete;

    bool isSet() const { return m_set; }

private:
    std::filesystem::path m_path;
    bool m_set = false;
};

// Points both settings files into a temporary folder for one test and
// restores the environment afterwards.
class CRedirectedSettings
{
public:
    CRedirectedSettings()
    {
        remember("LOCKMERE_USER_CONFIG");
        remember("LOCKMERE_SYSTEM_CONFIG");
        ::setenv("LOCKMERE_USER_CONFIG", userFile().c_str(), 1);
        ::setenv("LOCKMERE_SYSTEM_CONFIG", (m_folder / "system.conf").c_str(), 1);
    }
    ~CRedirectedSettings()
    {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    CRedirectedSettings(const CRedirectedSettings&) = delete;
    CRedirectedSettings& operator=(const CRedirectedSettings&) = delete;

    std::filesystem::path userFile() const { return m_folder / "user.conf"; }
    const std::filesystem::path& folder() const { return m_folder.path(); }

private:
    void remember(const std::string& name)
    {
        const char* value = std::getenv(name.c_str());
        m_saved.emplace_back(name,
                             value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }

    CTempDir m_folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace zelt::test
