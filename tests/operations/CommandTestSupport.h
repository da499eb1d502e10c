#pragma once

// Fixtures of the encrypt, decrypt and wipe tests: a scripted port whose
// status dialogs run a hook on every text they show (to change the world at a
// chosen moment) and can be told to report Cancel; containers written and read
// with the container library directly, so that tests can build containers the
// operations would never write (names that leave the output folder, damaged
// data) and look inside the ones they do write.

#include "testing/ArchiveTestSource.h"

#include "container/AESCipher.h"
#include "container/ArchiveItemList.h"
#include "container/ArchiveReader.h"
#include "container/ArchivingStream.h"
#include "container/AttributeList.h"
#include "container/DecryptingStream.h"
#include "container/EncryptedFile.h"
#include "container/EncryptingStream.h"
#include "container/MersenneTwister.h"
#include "container/PBKDF2KeyDeriver.h"
#include "container/SHA1Hash.h"
#include "container/Win32MultiPartFileStream.h"
#include "container/XorCompressor.h"
#include "container/ZLibCompressor.h"
#include "operations/Password.h"
#include "tests/operations/OperationsTestSupport.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelt::test {

inline CPassword passwordOf(std::string_view text)
{
    CPassword password;
    password.assignUtf8(text);
    return password;
}

// The scripted port, with status dialogs that call `onStatusText` for every
// text they show and answer isCancelled from `cancel`.
class CHookedUi : public CScriptedUi
{
public:
    std::function<void(std::string_view text)> onStatusText;
    // Called at every isCancelled question with its number (1 = first).
    std::function<void(std::size_t question)> onCancelQuestion;
    std::atomic<bool> cancel{false};

    std::unique_ptr<CStatusDialog> createStatusDialog(OwnerWindow /*owner*/) override
    {
        return std::make_unique<CStatusDialog>(std::make_unique<CView>(*this));
    }

private:
    class CView : public CStatusView
    {
    public:
        explicit CView(CHookedUi& ui) : m_ui(ui) {}
        void show() override {}
        void setText(std::string_view text) override
        {
            if (!text.empty()) {
                m_ui.recordStatusText(text);
                if (m_ui.onStatusText) {
                    m_ui.onStatusText(text);
                }
            }
        }
        void setBars(int /*action*/, int /*overall*/) override {}
        void processPendingEvents() override {}
        bool cancelRequested() override
        {
            ++m_questions;
            if (m_ui.onCancelQuestion) {
                m_ui.onCancelQuestion(m_questions);
            }
            return m_ui.cancel;
        }

    private:
        CHookedUi& m_ui;
        std::size_t m_questions = 0;
    };
};

// One item of a container written or read by the tests.
struct RawItem
{
    std::int32_t type = korarc::kItemTypeFile;
    std::string name; // the stored name, exactly as stored
    std::string data{};
    std::optional<korarc::PosixAttributes> posix{};
    std::optional<std::uint32_t> attributeBits{};
    std::int64_t lastWriteTime = 0;
    std::int64_t lastAccessTime = 0;
};

// Writes an encrypted file holding `items` with the settings the encrypt
// operation uses (one key record for `password`).
inline void writeRawContainer(const std::filesystem::path& path, const std::vector<RawItem>& items,
                              std::string_view password, bool compressed = false)
{
    std::vector<std::unique_ptr<CMemoryArchiveItem>> archiveItems;
    korarc::CArchiveItemList list;
    for (const RawItem& item : items) {
        archiveItems.push_back(
            std::make_unique<CMemoryArchiveItem>(item.type, item.name, asBytes(item.data)));
        CMemoryArchiveItem& archiveItem = *archiveItems.back();
        archiveItem.setTimes(item.lastWriteTime, item.lastWriteTime, item.lastAccessTime);
        if (item.attributeBits) {
            korarc::addStandardAttributes(archiveItem.mutableAttributes(),
                                          {*item.attributeBits, std::nullopt});
        }
        if (item.posix) {
            korarc::addPosixAttributes(archiveItem.mutableAttributes(), *item.posix);
        }
        list.add(archiveItem);
    }
    std::unique_ptr<korarc::CCompressor> group;
    std::unique_ptr<korarc::CCompressor> index;
    if (compressed) {
        group = std::make_unique<korarc::CZLibCompressor>();
        index = std::make_unique<korarc::CZLibCompressor>();
    } else {
        group = std::make_unique<korarc::CXorCompressor>();
        index = std::make_unique<korarc::CXorCompressor>();
    }
    korarc::CArchivingStream archive(false, list, *group, *index);
    korarc::CAESCipher cipher(2);
    korarc::CAESCipher recordCipher(2);
    korarc::CSHA1Hash hash;
    korarc::CMersenneTwister random(7);
    korarc::CPBKDF2KeyDeriver deriver(16, 2048);
    korarc::CEncryptingStream stream(archive, cipher, hash, random);
    const std::string passwordText(password);
    stream.addKeyRecord(recordCipher, deriver, passwordText.c_str());
    stream.beginPart(-1);
    std::string bytes(korarc::kFileSignature.begin(), korarc::kFileSignature.end());
    std::vector<char> block(65536);
    while (!stream.isEndOfPart()) {
        const std::int32_t got = stream.read(block.data(), static_cast<std::int32_t>(block.size()));
        bytes.append(block.data(), static_cast<std::size_t>(got));
    }
    writeFile(path, bytes);
}

// Reads every item of the encrypted file at `path` (signature at `offset`),
// or nothing when `password` fits no key record. Raises what the library
// raises.
inline std::optional<std::vector<RawItem>> readRawContainer(const std::filesystem::path& path,
                                                            std::string_view password,
                                                            std::int64_t offset = 0,
                                                            std::int64_t length = -1)
{
    korarc::CWin32MultiPartFileStream file;
    file.setFile(path.string(), true, offset + 8, length < 0 ? -1 : length - 8);
    korarc::CDecryptingStream stream(file);
    stream.readHeader();
    korarc::CAESCipher cipher(2);
    korarc::CSHA1Hash hash;
    stream.setCipher(cipher);
    stream.setHash(hash);
    const std::string passwordText(password);
    bool unlocked = false;
    for (std::int32_t record = 0; record < stream.keyRecordCount() && !unlocked; ++record) {
        korarc::CAESCipher recordCipher(2);
        korarc::CPBKDF2KeyDeriver deriver(stream.recordSaltSize(record),
                                          stream.recordIterations(record));
        unlocked = stream.tryPassword(passwordText.c_str(), record, recordCipher, deriver);
    }
    if (!unlocked) {
        return std::nullopt;
    }
    stream.beginPart(-1);
    korarc::CArchiveReader reader(false, stream);
    std::vector<RawItem> items;
    std::vector<char> block(65536);
    while (reader.nextItem()) {
        const korarc::CArchiveItemInfo& info = reader.currentItem();
        RawItem item{info.type(), info.name()};
        item.posix = korarc::findPosixAttributes(info.attributes());
        if (const auto standard = korarc::findStandardAttributes(info.attributes())) {
            item.attributeBits = standard->bits;
        }
        item.lastWriteTime = info.lastWriteTime();
        item.lastAccessTime = info.lastAccessTime();
        while (!reader.isEndOfPart()) {
            const std::int32_t got =
                reader.read(block.data(), static_cast<std::int32_t>(block.size()));
            if (got <= 0) {
                break;
            }
            item.data.append(block.data(), static_cast<std::size_t>(got));
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Names of the entries of `folder` and everything below it, relative to it,
// sorted. Symbolic links are listed as themselves, not followed.
inline std::vector<std::string> treeOf(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        names.push_back(it->path().lexically_relative(folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `command` with a hooked port in a child process that is killed with
// SIGKILL at its n-th Cancel question (`question`), or after `delay`, or not
// at all. True when the child ran to its end.
inline bool runAndKill(const std::function<void(CHookedUi&)>& command,
                       std::optional<std::size_t> question,
                       std::optional<std::chrono::microseconds> delay)
{
    const pid_t child = ::fork();
    if (child == 0) {
        CHookedUi ui;
        if (question) {
            ui.onCancelQuestion = [&](std::size_t asked) {
                if (asked == *question) {
                    ::raise(SIGKILL);
                }
            };
        }
        command(ui);
        ::_exit(0);
    }
    if (delay) {
        std::this_thread::sleep_for(*delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status);
}

// A user who answers every failure box with `failure` (Retry / Cancel boxes:
// Retry when that is the answer, else Cancel), Yes to overwriting and OK to
// reports.
class CDecidingUi : public CHookedUi
{
public:
    explicit CDecidingUi(MessageAnswer failure) : m_failure(failure) {}

    MessageAnswer messageBox(OwnerWindow owner, std::string_view textKey, std::string_view text,
                             std::string_view caption, MessageButtons buttons,
                             MessageIcon icon) override
    {
        switch (buttons) {
        case MessageButtons::YesNo:
        case MessageButtons::YesNoCancel:
            answer(MessageAnswer::Yes);
            break;
        case MessageButtons::AbortRetryIgnore:
            answer(m_failure);
            break;
        case MessageButtons::RetryCancel:
            answer(m_failure == MessageAnswer::Retry ? MessageAnswer::Retry
                                                     : MessageAnswer::Cancel);
            break;
        case MessageButtons::Ok:
        case MessageButtons::OkCancel:
            answer(MessageAnswer::Ok);
            break;
        }
        return CHookedUi::messageBox(owner, textKey, text, caption, buttons, icon);
    }

private:
    MessageAnswer m_failure;
};

} // namespace zelt::test
