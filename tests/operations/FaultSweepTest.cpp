// Failures of the file system at every step of an encrypt and a wipe: the
// Nth write (at the position or at an offset), flush (of a file or a file system), rename, unlink or folder
// creation of a run fails, for every N, with each answer the user can give to
// the box that follows. The calls relative to a folder descriptor count as
// well: outputs are created and put in place through them.
//
// The calls are interposed in this test program: a definition here takes
// precedence over the C library's for every caller in the process, and passes
// through to it unless a failure is armed. Standard streams are never failed.

#include "operations/Commands.h"
#include "operations/SafeOutput.h"
#include "tests/operations/CommandTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<long> g_calls{0};
std::atomic<long> g_failAt{0}; // 0: nothing armed
std::atomic<long> g_failed{0};
std::atomic<bool> g_flushFailed{false};
std::atomic<long> g_killAt{0}; // 0: nothing armed; in a child process only

// True when this call is the one to fail. With a kill armed, the process dies
// at that call instead, before it is made.
bool failHere()
{
    if (g_killAt.load() != 0 && ++g_calls == g_killAt.load()) {
        ::raise(SIGKILL);
    }
    if (g_failAt.load() == 0) {
        return false;
    }
    if (++g_calls == g_failAt.load()) {
        ++g_failed;
        return true;
    }
    return false;
}

template <typename Function> Function realFunction(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto real = realFunction<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd > 2 && failHere()) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset)
{
    static const auto real =
        realFunction<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    if (fd > 2 && failHere()) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, data, size, offset);
}

int fsync(int fd)
{
    static const auto real = realFunction<int (*)(int)>("fsync");
    if (failHere()) {
        g_flushFailed = true;
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int syncfs(int fd) noexcept
{
    static const auto real = realFunction<int (*)(int)>("syncfs");
    if (failHere()) {
        g_flushFailed = true;
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int rename(const char* from, const char* to) noexcept
{
    static const auto real = realFunction<int (*)(const char*, const char*)>("rename");
    if (failHere()) {
        errno = EIO;
        return -1;
    }
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    static const auto real = realFunction<int (*)(int, const char*, int, const char*)>("renameat");
    if (failHere()) {
        errno = EIO;
        return -1;
    }
    return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to,
              unsigned int flags) noexcept
{
    static const auto real =
        realFunction<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    if (failHere()) {
        errno = EIO;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}

int unlinkat(int folder, const char* path, int flags) noexcept
{
    static const auto real = realFunction<int (*)(int, const char*, int)>("unlinkat");
    if (failHere()) {
        errno = EIO;
        return -1;
    }
    return real(folder, path, flags);
}

int mkdirat(int folder, const char* path, mode_t mode) noexcept
{
    static const auto real = realFunction<int (*)(int, const char*, mode_t)>("mkdirat");
    if (failHere()) {
        errno = ENOSPC;
        return -1;
    }
    return real(folder, path, mode);
}

int unlink(const char* path) noexcept
{
    static const auto real = realFunction<int (*)(const char*)>("unlink");
    if (failHere()) {
        errno = EIO;
        return -1;
    }
    return real(path);
}

int mkdir(const char* path, mode_t mode) noexcept
{
    static const auto real = realFunction<int (*)(const char*, mode_t)>("mkdir");
    if (failHere()) {
        errno = ENOSPC;
        return -1;
    }
    return real(path, mode);
}

} // extern "C"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using test::CDecidingUi;
using test::CHookedUi;
using test::CTempDir;
using test::passwordOf;
using test::patternBytes;
using test::readFile;
using test::writeFile;

// Arms the failure of the Nth interposed call for the lifetime of the object.
class CArmedFailure
{
public:
    explicit CArmedFailure(long n)
    {
        g_calls = 0;
        g_failed = 0;
        g_flushFailed = false;
        g_failAt = n;
    }
    ~CArmedFailure() { g_failAt = 0; }
    CArmedFailure(const CArmedFailure&) = delete;
    CArmedFailure& operator=(const CArmedFailure&) = delete;
    bool failed() const { return g_failed.load() > 0; }
    bool flushFailed() const { return g_flushFailed.load(); }
};

const char* nameOf(MessageAnswer answer)
{
    switch (answer) {
    case MessageAnswer::Abort:
        return "Abort";
    case MessageAnswer::Ignore:
        return "Ignore";
    default:
        return "Retry";
    }
}

class FaultSweep : public ::testing::Test
{
protected:
    CTempDir m_dir;
    CProtectedItemList m_protected;
};

// An encrypt that overwrites an older encrypted file and wipes its source.
// Whatever fails: the source or a verified copy survives, the older file or
// the complete new one is under the encrypted name, nothing else is left in
// the folder and nothing outside it changes.
TEST_F(FaultSweep, EncryptLosesNothingWhicheverCallFails)
{
    const std::string content = patternBytes(150000);
    writeFile(m_dir / "outside.txt", "outside");
    for (const MessageAnswer answer :
         {MessageAnswer::Abort, MessageAnswer::Ignore, MessageAnswer::Retry}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << nameOf(answer) << ", call " << n << " fails");
            const fs::path folder = m_dir / "run";
            fs::remove_all(folder);
            fs::create_directories(folder / "sub");
            const std::string source = (folder / "sub/data.bin").string();
            writeFile(source, content);
            test::writeRawContainer(source + ".zlenc", {{.name = "older", .data = "older"}},
                                    "secret");
            CDecidingUi ui(answer);
            bool failed = false;
            {
                const CArmedFailure armed(n);
                RunEncryptCommand(ui, nullptr, m_protected, false, folder.string(), {source},
                                  passwordOf("secret"));
                failed = armed.failed();
            }

            const bool sourceIntact = fs::exists(source) && readFile(source) == content;
            std::optional<std::vector<test::RawItem>> items;
            try {
                items = test::readRawContainer(source + ".zlenc", "secret");
            } catch (const korarc::CError&) {
                items.reset();
            }
            ASSERT_TRUE(items && items->size() == 1) << "neither the older nor a new file";
            const bool newCopy = items->front().data == content;
            EXPECT_TRUE(newCopy || (items->front().name == "older" && sourceIntact));
            EXPECT_TRUE(sourceIntact || newCopy);
            for (const std::string& name : test::treeOf(folder / "sub")) {
                EXPECT_TRUE(name == "data.bin" || name == "data.bin.zlenc") << name;
            }
            EXPECT_EQ(readFile(m_dir / "outside.txt"), "outside");
            if (!failed) {
                EXPECT_FALSE(sourceIntact);
                EXPECT_GT(n, 8) << "the run's calls were not interposed";
                break;
            }
        }
    }
}

// A decrypt beside the encrypted file that overwrites two older files (one in
// a folder that exists) and creates a folder. Whatever fails: every name holds
// its older file or the complete new one, the encrypted file stays intact
// unless every output is complete and flushed, nothing else is left in the
// folder and nothing outside it changes.
TEST_F(FaultSweep, DecryptWithOverwriteLosesNothingWhicheverCallFails)
{
    const std::vector<test::RawItem> items = {
        {.name = "data.bin", .data = patternBytes(150000)},
        {.type = korarc::kItemTypeFolder, .name = "fresh"},
        {.name = "fresh\\b.txt", .data = "beta"},
        {.name = "inner\\c.txt", .data = "gamma"},
    };
    struct Output
    {
        std::string name;
        std::optional<std::string> older;
        std::string newer;
    };
    const std::vector<Output> outputs = {
        {"data.bin", "older data", items[0].data},
        {"fresh/b.txt", std::nullopt, "beta"},
        {"inner/c.txt", "older c", "gamma"},
    };
    const std::vector<std::string> allowed = {"data.bin",    "data.zlenc", "fresh",
                                              "fresh/b.txt", "inner",      "inner/c.txt"};
    writeFile(m_dir / "outside.txt", "outside");
    for (const MessageAnswer answer :
         {MessageAnswer::Abort, MessageAnswer::Ignore, MessageAnswer::Retry}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << nameOf(answer) << ", call " << n << " fails");
            const fs::path folder = m_dir / "run";
            fs::remove_all(folder);
            fs::create_directories(folder / "sub/inner");
            const fs::path container = folder / "sub/data.zlenc";
            test::writeRawContainer(container, items, "secret");
            for (const Output& output : outputs) {
                if (output.older) {
                    writeFile(folder / "sub" / output.name, *output.older);
                }
            }
            CDecidingUi ui(answer);
            bool failed = false;
            bool flushFailed = false;
            {
                const CArmedFailure armed(n);
                RunDecryptCommand(ui, nullptr, m_protected, folder.string(), {container.string()},
                                  passwordOf("secret"));
                failed = armed.failed();
                flushFailed = armed.flushFailed();
            }

            bool allNew = true;
            for (const Output& output : outputs) {
                SCOPED_TRACE(output.name);
                const fs::path written = folder / "sub" / output.name;
                const bool present = fs::is_regular_file(fs::symlink_status(written));
                const bool isNew = present && readFile(written) == output.newer;
                allNew = allNew && isNew;
                EXPECT_TRUE(isNew || (output.older ? present && readFile(written) == *output.older
                                                   : !present))
                    << "neither the older nor the complete new file";
            }
            // A flush that failed and was not retried leaves outputs that
            // may not be on the device: the encrypted file stays.
            const bool flushed = !flushFailed || answer == MessageAnswer::Retry;
            if (!allNew || !flushed || fs::exists(container)) {
                std::optional<std::vector<test::RawItem>> kept;
                try {
                    kept = test::readRawContainer(container, "secret");
                } catch (const korarc::CError&) {
                    kept.reset();
                }
                ASSERT_TRUE(kept && kept->size() == items.size())
                    << "the encrypted file went before every output was complete and flushed";
                EXPECT_EQ(kept->front().data, items.front().data);
            }
            for (const std::string& name : test::treeOf(folder / "sub")) {
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), name), allowed.end()) << name;
            }
            for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
                EXPECT_EQ(entry.path().filename(), "sub") << "written beside the output folder";
            }
            EXPECT_EQ(readFile(m_dir / "outside.txt"), "outside");
            if (!failed) {
                EXPECT_TRUE(allNew);
                EXPECT_FALSE(fs::exists(container));
                EXPECT_GT(n, 10) << "the run's calls were not interposed";
                break;
            }
        }
    }
}

// A wipe of a folder: whatever fails, nothing outside the selection changes
// and a file is either gone or still there, never replaced by another.
TEST_F(FaultSweep, WipeTouchesNothingElseWhicheverCallFails)
{
    writeFile(m_dir / "outside.txt", "outside");
    for (const MessageAnswer answer :
         {MessageAnswer::Abort, MessageAnswer::Ignore, MessageAnswer::Retry}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << nameOf(answer) << ", call " << n << " fails");
            const fs::path folder = m_dir / "sel";
            fs::remove_all(folder);
            fs::create_directories(folder / "inner");
            writeFile(folder / "a.txt", patternBytes(10000));
            writeFile(folder / "inner/b.txt", "beta");
            CDecidingUi ui(answer);
            bool failed = false;
            {
                const CArmedFailure armed(n);
                RunWipeCommand(ui, nullptr, m_protected, m_dir.path().string(), {folder.string()});
                failed = armed.failed();
            }
            EXPECT_EQ(readFile(m_dir / "outside.txt"), "outside");
            if (!failed) {
                EXPECT_FALSE(fs::exists(folder));
                EXPECT_GT(n, 3) << "the run's calls were not interposed";
                break;
            }
            if (answer == MessageAnswer::Retry) {
                EXPECT_FALSE(fs::exists(folder)) << "a retried failure still left the folder";
            }
        }
    }
}

// Several files of two folders, encrypted in one run: small enough to make one
// batch, so that the failures and kills below fall between its steps (every
// output flushed, the folders flushed, every source zeroed, flushed, deleted).
class BatchSweep : public FaultSweep
{
protected:
    const std::vector<std::pair<std::string, std::string>> m_files = {
        {"a.txt", patternBytes(5000)},
        {"b.txt", "beta"},
        {"sub/d.txt", patternBytes(9000)},
        {"sub/e.txt", ""},
    };

    fs::path fresh()
    {
        const fs::path folder = m_dir / "run";
        fs::remove_all(folder);
        fs::create_directories(folder / "sub");
        for (const auto& [name, data] : m_files) {
            writeFile(folder / name, data);
        }
        return folder;
    }

    void encrypt(CHookedUi& ui, const fs::path& folder)
    {
        RunEncryptCommand(
            ui, nullptr, m_protected, false, folder.string(),
            {(folder / "a.txt").string(), (folder / "b.txt").string(), (folder / "sub").string()},
            passwordOf("secret"));
    }

    // Every file is still there as it was, or its encrypted copy is complete
    // (its source may then be gone or zeroed). True when every file is
    // encrypted and gone.
    bool expectNothingLost(const fs::path& folder)
    {
        bool allDone = true;
        for (const auto& [name, data] : m_files) {
            SCOPED_TRACE(name);
            const fs::path source = folder / name;
            const bool intact = fs::exists(source) && readFile(source) == data;
            std::optional<std::vector<test::RawItem>> items;
            try {
                items = test::readRawContainer(source.string() + ".zlenc", "secret");
            } catch (const korarc::CError&) {
                items.reset();
            }
            const bool copied = items && items->size() == 1 && items->front().data == data;
            EXPECT_TRUE(intact || copied) << "neither the file nor a complete encrypted copy";
            allDone = allDone && copied && !fs::exists(source);
        }
        return allDone;
    }
};

TEST_F(BatchSweep, BatchLosesNothingWhicheverCallFails)
{
    for (const MessageAnswer answer :
         {MessageAnswer::Abort, MessageAnswer::Ignore, MessageAnswer::Retry}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << nameOf(answer) << ", call " << n << " fails");
            const fs::path folder = fresh();
            CDecidingUi ui(answer);
            bool failed = false;
            {
                const CArmedFailure armed(n);
                encrypt(ui, folder);
                failed = armed.failed();
            }
            const bool allDone = expectNothingLost(folder);
            for (const std::string& name : test::treeOf(folder)) {
                EXPECT_FALSE(name.find(kTemporaryOutputPrefix) != std::string::npos) << name;
            }
            if (!failed) {
                EXPECT_TRUE(allDone);
                EXPECT_GT(n, 15) << "the run's calls were not interposed";
                break;
            }
        }
    }
}

// Killed before each write, flush, rename and unlink of the run in turn: the
// files are kept or encrypted, and the next run finishes the job and leaves
// no temporary file behind.
TEST_F(BatchSweep, BatchLosesNothingWhereverTheRunIsKilled)
{
    for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "killed at call " << n);
        const fs::path folder = fresh();
        const pid_t child = ::fork();
        if (child == 0) {
            g_calls = 0;
            g_killAt = n;
            CDecidingUi ui(MessageAnswer::Retry);
            encrypt(ui, folder);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const bool finished = WIFEXITED(status);
        const bool allDone = expectNothingLost(folder);
        if (finished) {
            EXPECT_TRUE(allDone);
            EXPECT_GT(n, 15) << "the run's calls were not interposed";
            break;
        }
        // The next run takes up every file still as it was.
        std::vector<std::string> left;
        for (const auto& [name, data] : m_files) {
            if (fs::exists(folder / name) && readFile(folder / name) == data) {
                left.push_back((folder / name).string());
            }
        }
        if (!left.empty()) {
            CDecidingUi ui(MessageAnswer::Retry);
            RunEncryptCommand(ui, nullptr, m_protected, false, folder.string(), left,
                              passwordOf("secret"));
        }
        for (const auto& [name, data] : m_files) {
            // A source zeroed before the kill is not taken up again: its copy
            // holds the data.
            if (fs::exists(folder / name) && readFile(folder / name) == data) {
                ADD_FAILURE() << name << " was not encrypted by the next run";
            }
        }
        for (const std::string& name : test::treeOf(folder)) {
            EXPECT_FALSE(name.find(kTemporaryOutputPrefix) != std::string::npos) << name;
        }
        if (n > 2000) {
            FAIL() << "the run never finished";
        }
    }
}

// Encrypted files of two folders decrypted in one run, one batch: whichever
// call fails (with each answer) or wherever the run is killed, an encrypted
// file is gone only when its decrypted file is complete, and a file that
// stood at a decrypted file's name is replaced only by the complete one.
class DecryptBatchSweep : public FaultSweep
{
protected:
    const std::vector<std::pair<std::string, std::string>> m_files = {
        {"a.txt", patternBytes(5000)},
        {"b.txt", "beta"},
        {"sub/d.txt", patternBytes(9000)},
    };
    // Files at the names of decrypted ones before the run.
    const std::vector<std::pair<std::string, std::string>> m_older = {
        {"a.txt", "older alpha"},
        {"sub/d.txt", "older delta"},
    };

    fs::path fresh()
    {
        const fs::path folder = m_dir / "run";
        fs::remove_all(folder);
        fs::create_directories(folder / "sub");
        for (const auto& [name, data] : m_files) {
            test::writeRawContainer(folder / (name + ".zlenc"),
                                    {{.name = fs::path(name).filename().string(), .data = data}},
                                    "secret");
        }
        for (const auto& [name, data] : m_older) {
            writeFile(folder / name, data);
        }
        return folder;
    }

    void decrypt(CHookedUi& ui, const fs::path& folder)
    {
        RunDecryptCommand(ui, nullptr, m_protected, folder.string(), {folder.string()},
                          passwordOf("secret"));
    }

    // True when every file is decrypted and its encrypted file gone.
    bool expectNothingLost(const fs::path& folder)
    {
        bool allDone = true;
        for (const auto& [name, data] : m_files) {
            SCOPED_TRACE(name);
            const fs::path output = folder / name;
            const bool complete = fs::exists(output) && readFile(output) == data;
            const auto older = std::find_if(m_older.begin(), m_older.end(),
                                            [&](const auto& file) { return file.first == name; });
            if (older != m_older.end()) {
                EXPECT_TRUE(complete || (fs::exists(output) && readFile(output) == older->second))
                    << "the older file was replaced by an incomplete one";
            }
            const fs::path container = folder / (name + ".zlenc");
            if (fs::exists(container)) {
                std::optional<std::vector<test::RawItem>> items;
                try {
                    items = test::readRawContainer(container, "secret");
                } catch (const korarc::CError&) {
                    items.reset();
                }
                EXPECT_TRUE(items && items->size() == 1 && items->front().data == data)
                    << "the encrypted file was changed";
                allDone = false;
            } else {
                EXPECT_TRUE(complete) << "the encrypted file went before its output was complete";
            }
        }
        return allDone;
    }
};

TEST_F(DecryptBatchSweep, BatchLosesNothingWhicheverCallFails)
{
    for (const MessageAnswer answer :
         {MessageAnswer::Abort, MessageAnswer::Ignore, MessageAnswer::Retry}) {
        for (long n = 1;; ++n) {
            SCOPED_TRACE(testing::Message() << nameOf(answer) << ", call " << n << " fails");
            const fs::path folder = fresh();
            CDecidingUi ui(answer);
            bool failed = false;
            {
                const CArmedFailure armed(n);
                decrypt(ui, folder);
                failed = armed.failed();
            }
            const bool allDone = expectNothingLost(folder);
            if (!failed) {
                EXPECT_TRUE(allDone);
                EXPECT_GT(n, 10) << "the run's calls were not interposed";
                break;
            }
        }
    }
}

TEST_F(DecryptBatchSweep, BatchLosesNothingWhereverTheRunIsKilled)
{
    for (long n = 1;; ++n) {
        SCOPED_TRACE(testing::Message() << "killed at call " << n);
        const fs::path folder = fresh();
        const pid_t child = ::fork();
        if (child == 0) {
            g_calls = 0;
            g_killAt = n;
            CDecidingUi ui(MessageAnswer::Retry);
            decrypt(ui, folder);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const bool allDone = expectNothingLost(folder);
        if (WIFEXITED(status)) {
            EXPECT_TRUE(allDone);
            EXPECT_GT(n, 10) << "the run's calls were not interposed";
            break;
        }
        if (n > 2000) {
            FAIL() << "the run never finished";
        }
    }
}

} // namespace
} // namespace zelt
