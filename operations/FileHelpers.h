#pragma once

#include "platform/Files.h"
#include "ui/StatusDialog.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zelt {

// The file helpers every operation works through. Two kinds: the quiet ones
// here, the dialog helpers in operations/FileDialogs.h, and the paths they
// take in operations/Paths.h.
//
// - Quiet helpers try once and report success through their result; their
//   callers decide whether to tell the user anything.
// - Dialog helpers show the system's error box on failure and let the user
//   decide: Abort / Retry / Ignore boxes give a StepResult (Abort -> Aborted,
//   Ignore -> Skipped, Retry tries again and shows the box again on the next
//   failure, without limit); Retry / Cancel boxes give a bool (Cancel ->
//   false). They never give up on their own and never throw (std::bad_alloc
//   aside).
//
// Every box has the error icon and is owned by the context's owner window; its
// text names the full path the helper was given. Paths use "/" on disk; only
// SplitPath, StripTrailingSeparator and RelativePath also take "\" as a
// separator, for names that come from containers and the command line.
//
// Linux has no delete-at-next-restart: where the system would schedule a
// deletion for the next start, the quiet helpers report failure instead.
//
// Helpers are called from the thread that runs the command; the context's
// port may be shared with other threads (the port serialises its calls).

// Block sizes of the copy and the wipe; memory does not grow with file size.
// The wipe's blocks are large: a large file is zeroed in few system calls.
inline constexpr std::size_t kCopyBlockSize = 65536;
inline constexpr std::size_t kWipeBlockSize = 1048576;
// Bytes written between two startWriteback calls of a long write.
inline constexpr std::int64_t kWritebackStep = 8388608;

// ---------------------------------------------------------------------------
// Quiet helpers

// True when `path` names an existing entry that is not a folder (symbolic
// links followed), as opening it as a file would find it.
bool FileExists(const std::string& path);

// True when `path` names an existing folder (symbolic links followed).
bool IsFolder(const std::string& path);

// Size of an open file, or of the file at `path`; -1 on error.
std::int64_t FileSize(const CFile& file);
std::int64_t FileSizeOf(const std::string& path);

// Current position of an open file; -1 on error.
std::int64_t FilePosition(const CFile& file);

// Starts writing `length` bytes of `file` from `offset` to the device and
// returns without waiting (sync_file_range). A long write calls it behind
// itself so that the device works while the program computes and the flush
// at the end finds little left to do. Durability still comes only from that
// flush: this is a hint, and its failures are ignored.
void startWriteback(const CFile& file, std::int64_t offset, std::int64_t length) noexcept;

// startWriteback for a file written by a thread that must not wait for the
// device (sync_file_range waits when the device's queue is full): the writer
// reports how far the file is written, and a thread of its own hands every
// further kWritebackStep bytes to the device. No thread starts before the
// first step is reached, so a short file costs nothing. The file must stay
// open until the object is destroyed or stopped; both end the thread without
// waiting for the device.
class CBackgroundWriteback
{
public:
    CBackgroundWriteback(const CFile& file, std::int64_t start);
    ~CBackgroundWriteback();
    CBackgroundWriteback(const CBackgroundWriteback&) = delete;
    CBackgroundWriteback& operator=(const CBackgroundWriteback&) = delete;

    // The file holds the bytes before `end`.
    void written(std::int64_t end);
    // Ends the thread; call it before the file is closed while the object
    // lives on.
    void stop();

private:
    void run();

    const CFile& m_file;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::int64_t m_handedOn; // the thread's side: written to the device from here
    std::int64_t m_end;
    bool m_stop = false;
    std::thread m_thread;
};

// Closes files on threads of its own. The last close of a file whose name is
// gone frees its blocks, which on a journalling file system takes longer than
// everything else a small file costs, most of it waiting for the device (a
// file system mounted to discard freed blocks waits for each discard); the
// run goes on meanwhile, and a few threads overlap those waits. At most
// `mostWaiting` files wait, so that descriptors do not pile up. The
// destructor returns once every file handed over is closed.
class CBackgroundCloser
{
public:
    static constexpr std::size_t kThreads = 4;

    explicit CBackgroundCloser(std::size_t mostWaiting) : m_mostWaiting(mostWaiting) {}
    ~CBackgroundCloser();
    CBackgroundCloser(const CBackgroundCloser&) = delete;
    CBackgroundCloser& operator=(const CBackgroundCloser&) = delete;

    // Takes `file` over and closes it soon; waits while `mostWaiting` files
    // wait already.
    void close(CFile file);

private:
    void run();

    const std::size_t m_mostWaiting;
    std::mutex m_mutex;
    std::condition_variable m_work;  // a file waits, or the end
    std::condition_variable m_space; // a file was taken
    std::deque<CFile> m_files;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// Deletes a file. Its read-only state is cleared first (the owner's write
// permission added) so that a read-only file can be deleted; a symbolic
// link is removed itself and its target left alone. True when the file is
// gone, also when it did not exist.
bool DeleteFileQuiet(const std::string& path);

// Removes an empty folder; true when it is gone, also when it did not exist.
bool RemoveFolderQuiet(const std::string& path);

// Overwrites a file once with zero bytes and deletes it: read-only state
// cleared; the whole file overwritten from offset 0 in kWipeBlockSize blocks,
// reporting bytes written / size to `status` (may be null) after each block;
// the data flushed to the device (fsync); then DeleteFileQuiet. The file
// is neither renamed nor truncated first. A zero-length file is deleted
// without writing. A symbolic link is only removed: its target is not the
// file that was meant. False on any failure; a file that fails after part of
// it was overwritten stays in place, partly overwritten.
//
// A file with more than one name (hard links) is refused and left untouched:
// its data is still the data of its other names.
//
// Overwriting in place does not reach former copies of the data on every
// storage; see wipeLimitationsOf (WipeLimitations.h).
bool WipeFileQuiet(const std::string& path, CStatusDialog* status);

// WipeFileQuiet for a file the caller holds open and locked (`held`) since it
// read it: the wipe takes no lock of its own, and refuses when `path` no
// longer names the held file.
bool wipeHeldFileQuiet(const std::string& path, const CFile& held, CStatusDialog* status);

// The wipe of a held file in the steps a batch of wipes takes: the zeros of
// every file first, then one flush of each, then the names. zeroHeldFileQuiet
// overwrites the file as wipeHeldFileQuiet does (and refuses where it would)
// but leaves the zeros unflushed: the caller flushes `held` (fsync) before
// deleteNameOfQuiet removes the name, which it does only while `path` still
// names the held file (`device`, `inode`: what `held` is open on, as the
// caller learnt when it took hold of it). False on any failure. With
// `heldWritable` (`held` was opened for reading and writing) the zeros go
// through `held` itself.
bool zeroHeldFileQuiet(const std::string& path, const CFile& held, CStatusDialog* status,
                       bool heldWritable = false);
bool deleteNameOfQuiet(const std::string& path, dev_t device, ino_t inode);

// True when `path` is a regular file (links not followed) with more than one
// name.
bool hasOtherNames(const std::string& path);

// True when no file can be created in `folder`; otherwise the probe file (a
// temporary output, see SafeOutput.h) is deleted again and the result is false.
bool IsFolderWriteProtected(const std::string& folder);

// Creates a new folder "qeltemp_<hex>" in `parent` (mode 0700), trying up to
// 1000 names from one draw of the process-wide generator; any failure moves to
// the next name. The new folder's path, or empty after 1000 failures.
std::string MakeTempFolder(const std::string& parent);

// Creates a new empty file "qel_<hex>" in `folder` (mode 0600) and closes it;
// a name that exists moves to the next of up to 1000 names, any other failure
// ends the search. The new file's path, or empty.
std::string MakeTempFile(const std::string& folder);

} // namespace zelt
