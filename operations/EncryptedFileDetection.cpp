#include "operations/EncryptedFileDetection.h"

#include "container/EncryptedFile.h"
#include "operations/FileDialogs.h"

#include <array>

namespace zelt {

EncryptedFileKind DetectEncryptedFile(const OperationContext& context, const std::string& path,
                                      std::uint64_t offset)
{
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
    switch (korarc::classifySignature(std::span(bytes.data(), count))) {
    case korarc::SignatureKind::Current:
        return EncryptedFileKind::Current;
    case korarc::SignatureKind::Legacy:
        return EncryptedFileKind::Legacy;
    case korarc::SignatureKind::Plain:
        break;
    }
    return EncryptedFileKind::Plain;
}

} // namespace zelt
