#include "operations/EncryptedFileDetection.h"

#include "container/EncryptedFile.h"
#include "container/EncryptedFileReader.h"
#include "operations/FileDialogs.h"

#include <array>
#include <limits>

namespace zelt {

namespace {

EncryptedFileKind kindOf(korarc::SignatureKind signature)
{
    switch (signature) {
    case korarc::SignatureKind::Current:
        return EncryptedFileKind::Current;
    case korarc::SignatureKind::Legacy:
        return EncryptedFileKind::Legacy;
    case korarc::SignatureKind::Plain:
        break;
    }
    return EncryptedFileKind::Plain;
}

} // namespace

EncryptedFileKind DetectEncryptedFile(const OperationContext& context, const std::string& path,
                                      std::uint64_t offset)
{
    // A selection of a thousand files is probed file by file: a regular file
    // that opens at once is read with the fewest calls. Anything else takes
    // the way with the open box.
    if (offset <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        if (const auto signature =
                korarc::signatureOfFile(path, static_cast<std::int64_t>(offset))) {
            return kindOf(*signature);
        }
    }
    CFile file;
    switch (OpenFileChecked(context, file, path, FileAccess::Read, kShareRead | kShareWrite,
                            FileCreation::OpenExisting)) {
    case StepResult::Aborted:
        return EncryptedFileKind::Aborted;
    case StepResult::Skipped:
        return EncryptedFileKind::Skipped;
    case StepResult::Done:
        break;
    }
    std::error_code error;
    if (offset > 0 && !file.seek(offset, error)) {
        return EncryptedFileKind::Aborted;
    }
    std::array<std::uint8_t, korarc::kSignatureSize> bytes{};
    // CFile::read reports an error as 0 bytes, which classifies as plain.
    const std::size_t count = file.read(bytes, error);
    return kindOf(korarc::classifySignature(std::span(bytes.data(), count)));
}

EncryptedFileKind DetectEncryptedFile(const OperationContext& context, korarc::OpenedFile& file,
                                      const std::string& path, std::uint64_t offset)
{
    if (!file.isOpen() ||
        offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return DetectEncryptedFile(context, path, offset);
    }
    return kindOf(korarc::signatureAt(file, static_cast<std::int64_t>(offset)));
}

} // namespace zelt
