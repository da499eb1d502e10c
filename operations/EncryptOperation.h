#pragma once

#include "operations/FileHelpers.h"
#include "operations/ItemCounts.h"
#include "operations/OperationContext.h"
#include "operations/Password.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zelt {

// The encrypt operation: one encrypted file (".zlenc") per item, written,
// read back in full and compared byte for byte with its source, and only then,
// when asked to, the source wiped. The container is made by
// korarc::CEncryptedFileWriter, which fixes the algorithms (see
// docs/format.md, "Writing and reading a whole file"); only the compression
// (zlib or the "xor" store method) is chosen here.
//
// Every function here talks to the user through the context's port only,
// never throws (std::bad_alloc aside) and needs a status dialog in the
// context (not null); it reports progress inside the action its caller has
// opened. Every output is written under a temporary name beside its final
// name (see CSafeOutput) and put under that name only when complete: an
// output this operation was writing when it failed or was cancelled is
// deleted, and whatever its final name held stays as it was.

// How EncryptItems places and names its outputs, and what it does with the
// sources.
struct EncryptSettings
{
    bool compressed = false; // zlib; otherwise the "xor" store method
    // When an item lies below this folder, its path relative to the folder is
    // recreated under the output folder and (unless flatNames) stored as the
    // item's name. Empty: none.
    std::string baseFolder{};
    // Where outputs go; empty: beside each source.
    std::string outputFolder{};
    // Wipe each source once its encrypted copy is verified (and flushed to
    // the device). Without it, a copy whose verification failed is kept, but
    // not reported in the products.
    bool wipeSources = false;
    // Store only the item's own name even when it lies below the base folder.
    bool flatNames = false;
};

// What EncryptItems produced: for every item written and verified, the output
// path and its name relative to the output folder (its relative path and
// ".zlenc"), in item order; and the items done and skipped. With the wipe, an
// item counts as done once its source is wiped.
struct EncryptProducts
{
    std::vector<std::string> paths{};
    std::vector<std::string> names{};
    ItemCounts counts{};
};

// The per-item driver. For each path (full paths of files or folders) in
// order, each an equal share of the progress: WriteEncryptedFile (without its
// rename), then VerifyEncryptedFile of the temporary output. Verified outputs
// are then finished in batches (up to 256 files or 32 MiB, and whatever is
// pending when the run ends or stops): every output of the batch is flushed
// and renamed over its name with the source's permission bits, their folders
// are flushed once each, and only then (with wipeSources) are the batch's
// sources zeroed, flushed and deleted. An unverified output never replaces
// anything. The source is held locked from its reading to its wipe; temporary
// outputs a killed run left in an output folder are removed first. All
// outputs of a run share one record salt and one key derivation.
//
// Refused with a box before anything is written, the run going on: a source
// another run holds ("in use"), with wipeSources a file with other names
// (hard links), and a name too long to take ".zlenc".
//
// True when it ran to the end of the list, or stopped because the user
// pressed Cancel between items; false when a step was aborted or the user
// cancelled inside an item. `products` may be null.
bool EncryptItems(const OperationContext& context, const std::vector<std::string>& paths,
                  const CPassword& password, const EncryptSettings& settings,
                  EncryptProducts* products = nullptr);

// Writes one encrypted file at `outputPath` holding one archive item per entry
// of `names` (relative paths below `baseFolder`, "/"-separated, in that
// order). The output's folder is created when missing. Stand-alone form: an
// existing output raises the overwrite question, and stays until the new file
// is complete. Embedded form: the signature, the container and the closing
// count are appended to a copy of the host file at `outputPath`, which then
// replaces the host (keeping its permission bits).
//
// `totalSize`, when not null, receives the sum of the items' sizes.
//
// Done when the file is complete. Skipped when the user answered No or Ignore
// before anything was written, or when a name cannot be stored (a component
// holding "\", or a name a reader would take as a drive or a path outside its
// folder, such as "c:notes.txt"; the user is told). Aborted on Cancel and on
// every failure after the output was opened: the temporary output is then
// deleted, and the file at `outputPath` (the host too) is left as it was.
StepResult WriteEncryptedFile(const OperationContext& context, bool compressed,
                              const std::string& outputPath, const std::string& baseFolder,
                              const std::vector<std::string>& names, const CPassword& password,
                              std::int64_t* totalSize, bool embedded);

// Reads the container of the encrypted file at `path` back (its signature at
// `offset`, `length` bytes from there or -1 for the rest of the file) and
// compares every file item byte for byte with its source below `baseFolder`;
// a source longer or shorter than the item fails. `totalSize` weights the
// progress of each item. Neither file is changed.
//
// Done when every file item compared equal (or the user pressed Cancel
// between items). Skipped when it failed, after the box "Verification
// failed" (also when Cancel interrupted a comparison), or when the user
// answered Ignore to an open error; Aborted on Abort.
StepResult VerifyEncryptedFile(const OperationContext& context, const std::string& path,
                               const std::string& baseFolder, const CPassword& password,
                               std::int64_t totalSize, std::int64_t offset = 0,
                               std::int64_t length = -1);

} // namespace zelt
