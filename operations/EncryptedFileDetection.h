#pragma once

#include "container/EncryptedFileReader.h"
#include "operations/FileDialogs.h"
#include "operations/FileHelpers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelt {

// What the eight bytes at an offset of a file say. The values are the ones
// the selection checks, the decrypt operation and the verifiers compare with.
enum class EncryptedFileKind
{
    Skipped = -2, // the file could not be opened and the user chose Ignore
    Aborted = -1, // the user chose Abort in the open box, or the seek failed
    Plain = 0,    // fewer than 8 bytes could be read, or any other bytes
    Legacy = 1,   // the signature of the older format (the legacy decrypter's)
    Current = 2,  // "ZELTFENC"
};

// Opens `path` with OpenFileChecked (read, others may read and write), moves
// to `offset` (0 for a stand-alone encrypted file; the start of the appended
// data for an embedded one) and classifies the 8 bytes found there. A read
// error counts as a short read (Plain); a failed seek gives Aborted without a
// box. The file is closed before the call returns.
EncryptedFileKind DetectEncryptedFile(const OperationContext& context, const std::string& path,
                                      std::uint64_t offset = 0);

// The same for `file`, opened from `path` with korarc::openForReading, so that
// what is classified is what the caller goes on to read: the bytes are read
// through its descriptor. When it is not open, as above (with the open box).
EncryptedFileKind DetectEncryptedFile(const OperationContext& context, korarc::OpenedFile& file,
                                      const std::string& path, std::uint64_t offset = 0);

// What DetectEncryptedFile(context, path) would say of each of `paths` (at
// offset 0) without a box: nothing for a file that does not open at once as
// a regular file, which is left to DetectEncryptedFile and its box. A long
// list is probed on two threads; `wanted[i]` false skips `paths[i]`.
std::vector<std::optional<EncryptedFileKind>>
ProbeEncryptedFiles(const std::vector<std::string>& paths, const std::vector<bool>& wanted);

} // namespace zelt
