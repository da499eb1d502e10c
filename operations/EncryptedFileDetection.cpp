#include "operations/EncryptedFileDetection.h"

#include "container/EncryptedFile.h"
#include "container/EncryptedFileReader.h"
#include "operations/FileDialogs.h"
#include "operations/detail/StartedTask.h"

#include <algorithm>
#include <array>
#include <future>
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

// Fewer files than this are probed on the caller's thread alone.
constexpr std::size_t kProbedTogether = 64;

void probeRange(const std::vector<std::string>& paths, const std::vector<bool>& wanted,
                std::size_t from, std::size_t to,
                std::vector<std::optional<EncryptedFileKind>>& kinds) noexcept
{
    for (std::size_t index = from; index < to; ++index) {
        if (wanted[index]) {
            if (const auto signature = korarc::signatureOfFile(paths[index], 0)) {
                kinds[index] = kindOf(*signature);
            }
        }
    }
}

} // namespace

std::vector<std::optional<EncryptedFileKind>>
ProbeEncryptedFiles(const std::vector<std::string>& paths, const std::vector<bool>& wanted)
{
    std::vector<std::optional<EncryptedFileKind>> kinds(paths.size());
    const std::size_t count = std::min(paths.size(), wanted.size());
    // Each probe is a few system calls, most of them spent waiting on the
    // kernel: two threads take a thousand files in about half the time.
    const std::size_t half = count >= kProbedTogether ? count / 2 : count;
    std::future<void> other;
    if (half < count) {
        other = detail::startOrDefer([&] { probeRange(paths, wanted, half, count, kinds); });
    }
    probeRange(paths, wanted, 0, half, kinds);
    if (other.valid()) {
        other.get();
    }
    return kinds;
}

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
