#pragma once

#include "container/FileDescriptor.h"
#include "platform/Files.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <vector>

// Outputs written under a temporary name in the folder of their final name and
// renamed over that name only once complete, so that a file the user agreed
// to overwrite stays intact until the new one exists in full, and a failure or
// a kill never leaves a partial file under a final name.
//
// Every command writes its temporary files the same way (created exclusively,
// mode 0600, named with kTemporaryOutputPrefix, held with an exclusive
// advisory lock while open), so that the next run of any command in a folder
// recognises what a killed run of any other left there, and never takes what
// a running one is still writing.
//
// The core works on folder descriptors: names are single components (no "/")
// resolved against the folder held open, so that no symbolic link met on the
// way can redirect a write.

namespace zelt {

// The prefix every temporary output name starts with; 16 upper-case
// hexadecimal digits follow.
inline constexpr std::string_view kTemporaryOutputPrefix = ".zelt-partial-";

// Opens the folder `name` inside the folder open at `parent` without
// following a link, as an O_PATH descriptor (enough to create, rename and
// remove entries inside it, and needing no read permission). `error` is
// too_many_symbolic_link_levels when `name` is a symbolic link, whatever it
// points to.
korarc::CFileDescriptor openFolderAt(int parent, const std::string& name, std::error_code& error);

// As openFolderAt; a missing folder is created first with `mode` (the umask
// applies). `created` tells whether this call created it.
korarc::CFileDescriptor ensureFolderAt(int parent, const std::string& name, mode_t mode,
                                       bool& created, std::error_code& error);

// Creates a new file, open for reading and writing, under a fresh temporary
// name in the folder open at `folder` (exclusively, mode 0600, locked while
// open); `name` receives the name.
korarc::CFileDescriptor createTemporaryAt(int folder, std::string& name, std::error_code& error);

// Removes the temporary files that killed runs left in the folder open at
// `folder`: regular files named with kTemporaryOutputPrefix whose lock nobody
// holds. The number removed; failures are passed over.
std::size_t removeLeftoverOutputsAt(int folder) noexcept;

// As removeLeftoverOutputsAt for the folder at `folder` (links followed: the
// user chose it). Unreadable or missing folders remove nothing.
std::size_t cleanUpLeftoverOutputs(const std::string& folder) noexcept;

// The process's umask, read without changing it where the system allows: a
// temporary file is private, and one that is to look like any new file gets
// 0666 without it.
mode_t currentUmask() noexcept;

// Makes the next outputs' temporary files (createTemporaryAt) on a thread of
// its own while the current output is written: creating a file costs a
// search for a free inode, which after many deletions takes longer than
// writing a small file. A small stock is kept for one folder, named by a key
// of the caller's, so that the run seldom waits for the thread and the thread
// wakes once for several files. Files not taken are deleted when the key
// changes and, at the latest, when the object goes.
class CTemporaryAhead
{
public:
    static constexpr std::size_t kDefaultStock = 8;

    explicit CTemporaryAhead(std::size_t stock = kDefaultStock)
        : m_most(std::max<std::size_t>(stock, 1))
    {}
    ~CTemporaryAhead();
    CTemporaryAhead(const CTemporaryAhead&) = delete;
    CTemporaryAhead& operator=(const CTemporaryAhead&) = delete;

    // Keeps files made for the folder the descriptor `folder` is open on
    // (borrowed: a copy is taken when the key is new), or, without one (-1),
    // for the folder at the path `key`: `wanted` of them (the outputs known
    // to go there next), at most the stock. A new key drops the files made
    // for the one before; an empty key stops the making.
    void prepare(const std::string& key, std::size_t wanted, int folder = -1);

    // A file made for `key`: the folder's descriptor, the file's name and
    // descriptor (locked, as createTemporaryAt leaves it). Waits while one is
    // being made for it. Nothing when none can be made there or the files
    // made are for another key; those are then deleted.
    struct Made
    {
        std::string key;
        korarc::CFileDescriptor folder;
        std::string name;
        korarc::CFileDescriptor file;
    };
    std::optional<Made> take(const std::string& key);

private:
    void run();
    // Hands the stock to the thread for deletion; the caller holds m_mutex.
    void dropStockLocked();

    const std::size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_key;                // what the stock is for; empty: nothing
    korarc::CFileDescriptor m_folder; // given with the key, if it was
    std::uint64_t m_generation = 0;   // counts the keys
    std::size_t m_wanted = 0;         // files the caller expects to take
    bool m_failed = false;            // nothing more can be made for the key
    bool m_stop = false;
    std::deque<Made> m_stock;
    std::vector<Made> m_dropped; // to be deleted by the thread
    std::thread m_thread;
};

// One output under a temporary name. Destroying an output that was not put in
// place deletes its temporary file.
class CSafeOutput
{
public:
    CSafeOutput() = default;
    ~CSafeOutput();
    CSafeOutput(const CSafeOutput&) = delete;
    CSafeOutput& operator=(const CSafeOutput&) = delete;

    // Creates the temporary file beside `finalPath`. False with `error` set.
    bool create(const std::string& finalPath, std::error_code& error);

    // Creates the temporary file for `name` in the folder held open at
    // `folder`, whose path (for messages and verification) is `folderPath`.
    bool createAt(korarc::CFileDescriptor folder, const std::string& folderPath,
                  const std::string& name, std::error_code& error);

    // Takes over a temporary file made beforehand with createTemporaryAt in
    // `folder` under `temporaryName`, as the output for `name` there.
    void adopt(korarc::CFileDescriptor folder, const std::string& folderPath,
               const std::string& name, std::string temporaryName, korarc::CFileDescriptor file);

    CFile& file() { return m_file; }
    const std::string& temporaryPath() const { return m_temporaryPath; }
    const std::string& finalPath() const { return m_finalPath; }

    // Renames the temporary file over the final name in one step: whatever
    // stood there, a file or a symbolic link, is replaced as an entry, never
    // written through. Without `replace`, an existing final name fails
    // (std::errc::file_exists). The caller has flushed the file. False with
    // `error` set; the temporary file then stays until discarded and the
    // final name is as it was.
    bool putInPlace(std::error_code& error, bool replace = true);

    // Gives the file `mode`, flushes it, puts it in place and flushes the
    // folder. False with `error` set.
    bool commit(mode_t mode, std::error_code& error, bool replace = true);

    // Deletes the temporary file now (nothing when in place or never created).
    void discard();

private:
    korarc::CFileDescriptor m_folder;
    std::string m_finalName;
    std::string m_finalPath;
    std::string m_temporaryName;
    std::string m_temporaryPath;
    CFile m_file;
    bool m_placed = false;
};

} // namespace zelt
