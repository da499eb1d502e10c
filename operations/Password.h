#pragma once

#include "platform/Unicode.h"
#include "ui/OwnerWindow.h"
#include "ui/SecretString.h"
#include "ui/Ui.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zelt {

// The password holder: the password as UTF-16 (what lengths and the strength
// rating count) and as UTF-8 (what the container library receives), each
// NUL-terminated and owned by the holder.
//
// Both buffers are overwritten with zeros before they are released: when the
// holder is cleared, reassigned, assigned to, moved from or destroyed. Each
// buffer is allocated once at its final size, so no growth leaves a copy
// behind. `Allocator` is the allocator template of the buffers; the holder
// zeroes them itself and does not rely on it. Copies are separate secrets.
//
// Set from UTF-8, the bytes are kept exactly as given and the UTF-16 form is
// their conversion: replacing ill-formed bytes in the form that keys are made
// from would make different passwords open the same files. Set from UTF-16,
// the UTF-8 form is the conversion.
//
// Not thread-safe; a command running on another thread takes its own copy.
template <template <class> class Allocator> class CBasicPassword
{
public:
    using WideBuffer = std::vector<char16_t, Allocator<char16_t>>;
    using Utf8Buffer = std::vector<char, Allocator<char>>;

    CBasicPassword() = default;
    explicit CBasicPassword(const CSecretString& text) { assignUtf8(text.view()); }
    CBasicPassword(const CBasicPassword& other) = default;
    CBasicPassword(CBasicPassword&& other) noexcept = default;
    CBasicPassword& operator=(const CBasicPassword& other)
    {
        if (this != &other) {
            CBasicPassword copy(other);
            swap(copy); // `copy` zeroes the old contents as it goes
        }
        return *this;
    }
    CBasicPassword& operator=(CBasicPassword&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_wide = std::move(other.m_wide);
            m_utf8 = std::move(other.m_utf8);
        }
        return *this;
    }
    ~CBasicPassword() { clear(); }

    // Replaces the password; the old buffers are zeroed and released.
    void assignWide(std::u16string_view text)
    {
        WideBuffer wide = terminated<WideBuffer>(text);
        Utf8Buffer utf8 = sized<Utf8Buffer>(utf8LengthOf(text));
        // The conversions write straight into the holder's own buffers, so
        // that every copy of a password lives in storage that is cleansed.
        convertUtf16ToUtf8(text, std::span(utf8.data(), utf8.size() - 1));
        adopt(wide, utf8);
    }
    void assignUtf8(std::string_view text)
    {
        Utf8Buffer utf8 = terminated<Utf8Buffer>(text);
        WideBuffer wide = sized<WideBuffer>(utf16LengthOf(text));
        convertUtf8ToUtf16(text, std::span(wide.data(), wide.size() - 1));
        adopt(wide, utf8);
    }

    // Zeroes and releases both buffers; the holder is then empty.
    void clear() noexcept
    {
        release(m_wide);
        release(m_utf8);
    }

    bool empty() const noexcept { return m_utf8.size() <= 1; }

    // The forms without their terminators; valid until the holder changes.
    std::u16string_view wide() const noexcept
    {
        return m_wide.empty() ? std::u16string_view()
                              : std::u16string_view(m_wide.data(), m_wide.size() - 1);
    }
    std::string_view utf8() const noexcept
    {
        return m_utf8.empty() ? std::string_view()
                              : std::string_view(m_utf8.data(), m_utf8.size() - 1);
    }
    // NUL-terminated forms, for interfaces that take C strings.
    const char16_t* wideCString() const noexcept { return m_wide.empty() ? u"" : m_wide.data(); }
    const char* utf8CString() const noexcept { return m_utf8.empty() ? "" : m_utf8.data(); }

    // The UTF-8 form as the user-interface port's holder.
    CSecretString toSecretString() const { return CSecretString(utf8()); }

    void swap(CBasicPassword& other) noexcept
    {
        m_wide.swap(other.m_wide);
        m_utf8.swap(other.m_utf8);
    }

private:
    template <class Buffer> static Buffer sized(std::size_t length)
    {
        return Buffer(length + 1); // zero-initialised, the terminator included
    }

    template <class Buffer, class Text> static Buffer terminated(Text text)
    {
        Buffer buffer = sized<Buffer>(text.size());
        std::copy(text.begin(), text.end(), buffer.begin());
        return buffer;
    }

    template <class Buffer> static void release(Buffer& buffer) noexcept
    {
        cleanseMemory(buffer.data(), buffer.capacity() * sizeof(typename Buffer::value_type));
        Buffer().swap(buffer);
    }

    // Takes over both new buffers; the old ones leave through release().
    void adopt(WideBuffer& wide, Utf8Buffer& utf8) noexcept
    {
        m_wide.swap(wide);
        m_utf8.swap(utf8);
        release(wide);
        release(utf8);
    }

    WideBuffer m_wide;
    Utf8Buffer m_utf8;
};

// The current password and every copy operations take of it.
using CPassword = CBasicPassword<CCleansingAllocator>;

// The verifier hash stored as "prevPasswordHash": SHA-1 of 32 bytes that
// PBKDF2 with HMAC-SHA-1 derives from the UTF-8 form with a salt of 16 zero
// bytes and 2048 iterations. It tells the new-password dialog whether a
// password is the one used last time; it is never used as a key.
constexpr std::size_t HashSize() noexcept
{
    return 20;
}
using PasswordHash = std::array<std::uint8_t, HashSize()>;

// The verifier hash of `password` (an empty password hashes like any other
// text). Nothing when OpenSSL cannot compute it (a provider without SHA-1).
std::optional<PasswordHash> PasswordVerifierHash(const CPassword& password);

// Compares two hashes in time independent of their contents.
bool HashesEqual(std::span<const std::uint8_t, HashSize()> first,
                 std::span<const std::uint8_t, HashSize()> second) noexcept;

// The password state the application object keeps: the current password and
// whether one has been entered in this process. Changed only by EnterPassword
// on the thread that shows the dialog; a command started on a worker thread
// copies the password before the thread starts, so no lock is taken.
class CPasswordState
{
public:
    CPasswordState() = default;
    CPasswordState(const CPasswordState&) = delete;
    CPasswordState& operator=(const CPasswordState&) = delete;

    // True from the first accepted password to the end of the process.
    bool passwordEntered() const noexcept { return m_entered; }
    // The current password; empty until one was entered.
    const CPassword& password() const noexcept { return m_password; }

    // Makes `password` the current one and marks it entered.
    void accept(CPassword password)
    {
        m_password = std::move(password);
        m_entered = true;
    }

private:
    CPassword m_password;
    bool m_entered = false;
};

// Asks for the current password with the new-password dialog (owned by
// `owner`) and returns whether one was accepted. In start-up mode, the
// per-user "prevPasswordHash" (exactly HashSize() bytes, anything else counts
// as absent) lets the dialog take a password it recognises without a
// confirmation; otherwise, and for the command that changes the password, the
// dialog shows both fields. Cancel leaves the state as it was. OK makes the
// entry current and stores its verifier hash as "prevPasswordHash"; a failure
// to store it is ignored.
bool EnterPassword(CPasswordState& state, CUi& ui, OwnerWindow owner, bool startUpMode);

// True at once when a password was entered before; otherwise EnterPassword in
// start-up mode.
bool EnsurePassword(CPasswordState& state, CUi& ui, OwnerWindow owner);

} // namespace zelt
