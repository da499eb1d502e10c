/*
 * Asks for the password and keeps a hash derived from it in the settings, so that a later start
 * can compare a new entry with the previous one. EnsurePassword returns at once when the state
 * already holds a password; otherwise it runs EnterPassword in start-up mode, which prepares that
 * comparison, asks through the port, stores the new hash and hands the password to the state.
 */
#include "operations/Password.h"

#include "platform/Settings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>

namespace zelt {
namespace {

constexpr int kVerifierIterations = 2048;
constexpr std::size_t kVerifierSaltSize = 16;
constexpr std::size_t kVerifierKeySize = 32;

} // namespace

std::optional<PasswordHash> PasswordVerifierHash(const CPassword& password)
{
    const std::string_view text = password.utf8();
    // OpenSSL takes the length as an int, so a longer text would not survive the cast below.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    // The salt is constant because hashes from different runs must match for equal passwords.
    static constexpr std::array<unsigned char, kVerifierSaltSize> kZeroSalt{};
    // Zeroes the derived bytes however the function is left.
    korarc::CSecretBytes key(kVerifierKeySize);
    if (PKCS5_PBKDF2_HMAC(password.utf8CString(), static_cast<int>(text.size()), kZeroSalt.data(),
                          static_cast<int>(kZeroSalt.size()), kVerifierIterations, EVP_sha1(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        return std::nullopt;
    }
    PasswordHash hash{};
    unsigned int hashLength = 0;
    if (EVP_Digest(key.data(), key.size(), hash.data(), &hashLength, EVP_sha1(), nullptr) != 1 ||
        hashLength != hash.size()) {
        return std::nullopt;
    }
    return hash;
}

bool HashesEqual(std::span<const std::uint8_t, HashSize()> first,
                 std::span<const std::uint8_t, HashSize()> second) noexcept
{
    // The time taken does not depend on where the hashes differ.
    return CRYPTO_memcmp(first.data(), second.data(), HashSize()) == 0;
}

bool EnterPassword(CPasswordState& state, CUi& ui, OwnerWindow owner, bool startUpMode)
{
    // Stays empty outside start-up mode or when no previous hash can be read.
    PreviousPasswordCheck matchesPrevious;
    if (startUpMode) {
        PasswordHash previous{};
        if (readSettingBinary(kSettingPrevPasswordHash, previous)) {
            matchesPrevious = [previous](const CSecretString& entered) {
                const auto hash = PasswordVerifierHash(CPassword(entered));
                return hash.has_value() && HashesEqual(*hash, previous);
            };
        }
    }
    std::optional<CSecretString> entered = ui.newPassword(owner, false, matchesPrevious);
    // Without an entry, both the state and the stored hash stay as they were.
    if (!entered) {
        return false;
    }
    CPassword password(*entered);
    entered->clear();
    if (const auto hash = PasswordVerifierHash(password)) {
        // Only a hint for the next start; the password is in use either way.
        writeSettingBinary(kSettingPrevPasswordHash, *hash);
    }
    state.accept(std::move(password));
    return true;
}

bool EnsurePassword(CPasswordState& state, CUi& ui, OwnerWindow owner)
{
    return state.passwordEntered() || EnterPassword(state, ui, owner, true);
}

} // namespace zelt
