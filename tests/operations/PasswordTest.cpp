/*
 * Tests the password from its storage in memory to its prompt at start-up. The first tests cover
 * the holder, which keeps UTF-8 and UTF-16 forms of one text, and use a recording allocator to see
 * what its buffers contain when they are freed. The next ones pin the verifier hash to fixed
 * values. The fixture at the end joins both: a scripted UI supplies answers in the order they were
 * queued, the entry goes into a password state, and its hash goes into redirected settings, where
 * a later start compares against it.
 */
#include "operations/Password.h"

#include "platform/Settings.h"
#include "tests/operations/OperationsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zelt {
namespace {

using test::CRedirectedSettings;
using test::CScriptedUi;
using test::ShownKind;

// ---------------------------------------------------------------------------
// The holder

TEST(Password, KeepsBothFormsOfTheSameText)
{
    struct Case
    {
        const char* name;
        std::u16string wide;
        std::string utf8;
    };
    // The two forms differ in length outside ASCII: U+00E4 is one UTF-16 unit but two UTF-8 bytes,
    // and U+1F511 is a surrogate pair but four bytes, so the last text has 5 units and 7 bytes.
    const Case cases[] = {
        {"empty", u"", ""},
        {"ASCII", u"secret one", "secret one"},
        {"Latin letters", u"p\u00e4ssw\u00f6rd", "p\xc3\xa4ssw\xc3\xb6rd"},
        {"beyond the BMP", u"key\U0001F511", "key\xf0\x9f\x94\x91"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPassword fromUtf8(CSecretString{c.utf8});
        EXPECT_EQ(fromUtf8.utf8(), c.utf8);
        EXPECT_EQ(fromUtf8.wide(), c.wide);

        CPassword fromWide;
        fromWide.assignWide(c.wide);
        EXPECT_EQ(fromWide.utf8(), c.utf8);
        EXPECT_EQ(fromWide.wide(), c.wide);
        // Building a string from the bare pointer stops at the first zero, so these two checks
        // also depend on the terminator being in the right place.
        EXPECT_EQ(std::string(fromWide.utf8CString()), c.utf8);
        EXPECT_EQ(std::u16string(fromWide.wideCString()), c.wide);
        EXPECT_EQ(fromWide.toSecretString().view(), c.utf8);
        EXPECT_EQ(fromWide.empty(), c.utf8.empty());
    }
}

TEST(Password, KeepsBytesThatAreNotUtf8AsTheyAreForTheKey)
{
    // Two passwords that differ only in bytes that are not UTF-8 must stay
    // different passwords; only the UTF-16 form shows U+FFFD.
    const CPassword first(CSecretString("\xe9t\xe9"));
    const CPassword second(CSecretString("\xe8t\xe8"));
    // 0xE9 announces a three-byte sequence, but "t" or the end follows, so it becomes one U+FFFD.
    // 0xE8 is such a lead byte as well, so a hash taken from the UTF-16 form could not tell the
    // two passwords apart.
    EXPECT_EQ(first.utf8(), "\xe9t\xe9");
    EXPECT_EQ(first.wide(), u"\ufffdt\ufffd");
    EXPECT_NE(first.utf8(), second.utf8());
    EXPECT_NE(PasswordVerifierHash(first), PasswordVerifierHash(second));

    // In the other direction the replacement does reach the key bytes: a lone surrogate has no
    // UTF-8 encoding, so it is stored as U+FFFD, the bytes EF BF BD.
    CPassword unpaired;
    unpaired.assignWide(std::u16string(1, u'\xd800') + u"x");
    EXPECT_EQ(unpaired.utf8(), "\xef\xbf\xbdx");
}

TEST(Password, CopiesAreIndependentSecrets)
{
    CPassword original(CSecretString("first secret"));
    CPassword copy(original);
    CPassword assigned;
    assigned = original;
    // Changed only after both copies were made, so a copy that shared its buffer with the original
    // would show "changed" here.
    original.assignUtf8("changed");
    EXPECT_EQ(copy.utf8(), "first secret");
    EXPECT_EQ(assigned.wide(), u"first secret");
    original.clear();
    EXPECT_TRUE(original.empty());
    // EXPECT_STREQ tells a null pointer from an empty string, so a cleared holder must still
    // return a valid, terminated pointer.
    EXPECT_STREQ(original.utf8CString(), "");
    EXPECT_EQ(copy.utf8(), "first secret");

    CPassword moved(std::move(copy));
    EXPECT_EQ(moved.utf8(), "first secret");
    // NOLINTNEXTLINE(bugprone-use-after-move): a moved-from holder is empty
    EXPECT_TRUE(copy.empty());
}

// Records every block the holder releases and whether it still held anything
// but zeros. It does not zero blocks itself, so only the holder's own
// cleansing can make them zero.
struct ReleaseLog
{
    // Counted apart from the blocks with data, so that a test can tell "all were zero" from
    // "nothing was released".
    std::size_t released = 0;
    std::size_t releasedWithData = 0;
};

// One log for the allocators of all element types: the allocator has no state of its own, and the
// copies that containers make of it could not share a member. Tests have to reset it before they
// measure.
ReleaseLog& releaseLog()
{
    static ReleaseLog log;
    return log;
}

// A stateless allocator whose instances all compare equal. Together with the propagation trait
// this lets a container take over another's block on move assignment instead of allocating and
// copying, so the moved block is later released by its new owner.
template <class T> class CRecordingAllocator
{
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    CRecordingAllocator() noexcept = default;
    // Containers may rebind an allocator to another element type, which needs this conversion;
    // there is no state to carry over.
    template <class U> CRecordingAllocator(const CRecordingAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) { return std::allocator<T>{}.allocate(count); }
    void deallocate(T* block, std::size_t count) noexcept
    {
        // The check has to come before the block is handed back, as its bytes may not be read
        // afterwards. It spans the whole allocation, count * sizeof(T) bytes, so remains of a
        // longer earlier text behind the current end are found too.
        const auto* bytes = reinterpret_cast<const unsigned char*>(block);
        const bool zero = std::all_of(bytes, bytes + count * sizeof(T),
                                      [](unsigned char byte) { return byte == 0; });
        ++releaseLog().released;
        releaseLog().releasedWithData += zero ? 0 : 1;
        std::allocator<T>{}.deallocate(block, count);
    }

    template <class U> bool operator==(const CRecordingAllocator<U>& /*other*/) const noexcept
    {
        return true;
    }
};

using CRecordedPassword = CBasicPassword<CRecordingAllocator>;

TEST(Password, ZeroesEveryBufferBeforeItIsReleased)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*run)();
    };
    const Case cases[] = {
        {"destroyed", [] { CRecordedPassword password(CSecretString("destroyed secret")); }},
        {"reassigned from UTF-8",
         [] {
             // The first text is longer than the second, so a holder that reused the block and
             // overwrote only five characters would leave the tail of the old secret in it.
             CRecordedPassword password(CSecretString("a long first secret"));
             password.assignUtf8("short");
         }},
        {"reassigned from UTF-16",
         [] {
             CRecordedPassword password(CSecretString("first"));
             password.assignWide(u"second, longer");
         }},
        {"reassigned with its own text",
         [] {
             CRecordedPassword password(CSecretString("itself"));
             // Here the source is the holder's own text, the case in which old and new storage can
             // overlap. Only the released blocks are examined, not the resulting text.
             password.assignUtf8(password.utf8());
         }},
        {"cleared",
         [] {
             CRecordedPassword password(CSecretString("cleared secret"));
             password.clear();
         }},
        {"copied and copy-assigned",
         [] {
             const CRecordedPassword first(CSecretString("copied secret"));
             CRecordedPassword second(first);
             CRecordedPassword third(CSecretString("overwritten"));
             third = second;
         }},
        {"moved and move-assigned",
         [] {
             CRecordedPassword first(CSecretString("moved secret"));
             CRecordedPassword second(std::move(first));
             CRecordedPassword third(CSecretString("overwritten"));
             third = std::move(second);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the count afresh, so that blocks from an earlier case are not charged to this
        // one.
        releaseLog() = {};
        // The holders are local to the lambda, so they have been destroyed, and their blocks
        // logged, by the time the counts are read.
        c.run();
        // Without this, a holder that never used the recording allocator would pass the next check
        // trivially.
        EXPECT_GT(releaseLog().released, 0U);
        EXPECT_EQ(releaseLog().releasedWithData, 0U);
    }
}

// ---------------------------------------------------------------------------
// The verifier hash

PasswordHash hashFromHex(std::string_view hex)
{
    // Reads two digits per byte, so "a09c..." gives 0xA0, 0x9C and so on. The text must have two
    // digits for each byte of the hash: a shorter one makes substr or stoul throw, and surplus
    // digits are ignored.
    PasswordHash hash{};
    for (std::size_t i = 0; i < hash.size(); ++i) {
        hash[i] =
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(2 * i, 2)), nullptr, 16));
    }
    return hash;
}

TEST(PasswordVerifierHash, IsSha1OfPbkdf2WithAZeroSalt)
{
    // Expected values from Python's hashlib:
    //   sha1(pbkdf2_hmac("sha1", P, bytes(16), 2048, 32)).hexdigest()
    // and for "password" also from the openssl command line (kdf PBKDF2, then sha1).
    struct Case
    {
        const char* password;
        const char* hash;
    };
    const Case cases[] = {
        {"", "c59cfa9b40e21c03b2621d389d007e9b636edc67"},
        {"password", "a0ac09c798008cebf1e881d64049b700a783c076"},
        {"p\xc3\xa4ssw\xc3\xb6rd", "038933e757784ad5509baa6019ff0c94afa6b5dc"},
        {"secret one", "15ed2fefb06c49284e76b75fe0a71e7a6ff604c5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        const auto hash = PasswordVerifierHash(CPassword(CSecretString(c.password)));
        // Hashing can fail and returns an optional, so this must be fatal: the next line
        // dereferences it.
        ASSERT_TRUE(hash.has_value());
        EXPECT_EQ(*hash, hashFromHex(c.hash));
    }
    EXPECT_EQ(HashSize(), 20U);
}

TEST(PasswordVerifierHash, IsTheSameForTwoHoldersOfTheSameText)
{
    CPassword fromWide;
    fromWide.assignWide(u"p\u00e4ssw\u00f6rd");
    const CPassword fromUtf8(CSecretString("p\xc3\xa4ssw\xc3\xb6rd"));
    EXPECT_EQ(PasswordVerifierHash(fromWide), PasswordVerifierHash(fromUtf8));
    // Had all the hashes failed, the check above would pass by comparing two empty optionals; this
    // one would not.
    EXPECT_NE(PasswordVerifierHash(fromWide),
              PasswordVerifierHash(CPassword(CSecretString("Passw\xc3\xb6rd"))));
}

TEST(PasswordVerifierHash, HashesEqualComparesEveryByte)
{
    const PasswordHash hash = hashFromHex("a0ac09c798008cebf1e881d64049b700a783c076");
    EXPECT_TRUE(HashesEqual(hash, hash));
    // First, middle and last of the 20 bytes, with a single bit flipped in each, so a comparison
    // that stops early or skips an end is noticed.
    for (std::size_t index : {std::size_t{0}, std::size_t{9}, std::size_t{19}}) {
        PasswordHash other = hash;
        other[index] ^= 0x01;
        EXPECT_FALSE(HashesEqual(hash, other)) << "byte " << index;
    }
}

// ---------------------------------------------------------------------------
// Entering the password

class EnterPasswordTest : public ::testing::Test
{
protected:
    // Plays the part of an earlier run. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void storeHashOf(std::string_view password)
    {
        const auto hash = PasswordVerifierHash(CPassword(CSecretString(password)));
        ASSERT_TRUE(hash.has_value());
        ASSERT_TRUE(writeSettingBinary(kSettingPrevPasswordHash, *hash));
    }

    // Gives an empty optional when the setting cannot be read as a hash, so that comparing it with
    // an expected hash fails instead of matching zeros.
    std::optional<PasswordHash> storedHash() const
    {
        PasswordHash hash{};
        return readSettingBinary(kSettingPrevPasswordHash, hash) ? std::optional(hash)
                                                                 : std::nullopt;
    }

    // Redirects the settings to a new temporary folder for each test, so a test begins with no
    // stored hash unless it writes one.
    CRedirectedSettings m_settings;
    CScriptedUi m_ui;
    CPasswordState m_state;
    // An arbitrary non-null value, recognisable when the scripted UI reports which owner it was
    // given.
    OwnerWindow m_owner = reinterpret_cast<OwnerWindow>(0x4711);
};

TEST_F(EnterPasswordTest, AsksForBothFieldsWhenNoHashIsStoredAndStoresTheNewOne)
{
    m_ui.answerPassword("secret one");
    EXPECT_TRUE(EnterPassword(m_state, m_ui, m_owner, true));

    const auto shown = m_ui.shown();
    ASSERT_EQ(shown.size(), 1U);
    // With no stored hash there is nothing to check a single entry against, so the box has to ask
    // for the password twice.
    EXPECT_EQ(shown[0].kind, ShownKind::NewPassword);
    EXPECT_EQ(shown[0].owner, m_owner);
    EXPECT_FALSE(shown[0].forEncryption);
    EXPECT_FALSE(shown[0].singleEntry);
    EXPECT_TRUE(m_state.passwordEntered());
    EXPECT_EQ(m_state.password().utf8(), "secret one");
    EXPECT_EQ(storedHash(), hashFromHex("15ed2fefb06c49284e76b75fe0a71e7a6ff604c5"));
}

TEST_F(EnterPasswordTest, AtStartUpChecksTheEntryAgainstTheStoredHash)
{
    struct Case
    {
        const char* typed;
        bool matches;
    };
    // The last entry differs from the stored password only in the case of one letter.
    const Case cases[] = {{"previous pw", true}, {"something else", false}, {"Previous pw", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Stored again in each round because an accepted entry replaces the hash: the third round
        // would otherwise be compared with "something else".
        storeHashOf("previous pw");
        CScriptedUi ui;
        CPasswordState state;
        ui.answerPassword(c.typed);
        // A mismatch is reported to the box but does not reject the entry: the call succeeds, and
        // the hash of what was typed becomes the stored one.
        EXPECT_TRUE(EnterPassword(state, ui, m_owner, true));
        const auto shown = ui.shown();
        ASSERT_EQ(shown.size(), 1U);
        EXPECT_TRUE(shown[0].singleEntry);
        EXPECT_EQ(shown[0].matchedPrevious, c.matches);
        EXPECT_EQ(storedHash(), PasswordVerifierHash(CPassword(CSecretString(c.typed))));
    }
}

TEST_F(EnterPasswordTest, IgnoresAStoredValueOfTheWrongLength)
{
    // Empty, one byte short and one byte long, that is 0, 19 and 21 bytes. Each is treated as if
    // no hash were stored, so both fields are shown.
    for (std::size_t length : {std::size_t{0}, HashSize() - 1, HashSize() + 1}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(
            writeSettingBinary(kSettingPrevPasswordHash, std::vector<std::uint8_t>(length, 7)));
        CScriptedUi ui;
        CPasswordState state;
        ui.answerPassword("a new one");
        EXPECT_TRUE(EnterPassword(state, ui, m_owner, true));
        EXPECT_FALSE(ui.shown().at(0).singleEntry);
    }
}

TEST_F(EnterPasswordTest, ChangingThePasswordNeverComparesWithTheStoredHash)
{
    storeHashOf("previous pw");
    m_ui.answerPassword("brand new");
    // The last argument is false for a change of password. Although a hash is stored, both fields
    // are asked for, and the new hash then replaces the old one.
    EXPECT_TRUE(EnterPassword(m_state, m_ui, m_owner, false));
    EXPECT_FALSE(m_ui.shown().at(0).singleEntry);
    EXPECT_EQ(storedHash(), PasswordVerifierHash(CPassword(CSecretString("brand new"))));
}

TEST_F(EnterPasswordTest, CancelKeepsThePasswordTheFlagAndTheStoredHash)
{
    m_ui.answerPassword("kept secret").answerCancel();
    ASSERT_TRUE(EnterPassword(m_state, m_ui, m_owner, true));
    // Taken after the first entry, so it already contains that password's hash; comparing the
    // whole file shows any change the cancelled box might cause.
    const std::string settingsBefore = test::readFile(m_settings.userFile());

    EXPECT_FALSE(EnterPassword(m_state, m_ui, m_owner, false));
    EXPECT_TRUE(m_state.passwordEntered());
    EXPECT_EQ(m_state.password().utf8(), "kept secret");
    EXPECT_EQ(test::readFile(m_settings.userFile()), settingsBefore);
}

TEST_F(EnterPasswordTest, TheNextStartRecognisesTheChangedPasswordOnly)
{
    m_ui.answerPassword("first pass").answerPassword("second pass");
    ASSERT_TRUE(EnterPassword(m_state, m_ui, m_owner, true));
    ASSERT_TRUE(EnterPassword(m_state, m_ui, m_owner, false));
    EXPECT_EQ(m_state.password().utf8(), "second pass");

    const std::pair<const char*, bool> nextStarts[] = {
        {"second pass", true}, {"first pass", false}, {"third pass", false}};
    for (const auto& [typed, recognised] : nextStarts) {
        SCOPED_TRACE(typed);
        // Put back before each start, since an accepted entry overwrites it; "third pass" would
        // otherwise be checked against "first pass".
        storeHashOf("second pass");
        CScriptedUi ui;
        // A new state has no password entered, as after a restart, so EnsurePassword has to ask.
        CPasswordState nextStart;
        ui.answerPassword(typed);
        ASSERT_TRUE(EnsurePassword(nextStart, ui, nullptr));
        EXPECT_EQ(ui.shown().at(0).matchedPrevious, recognised);
    }
}

TEST_F(EnterPasswordTest, EnsurePasswordAsksOnlyUntilAPasswordWasEntered)
{
    m_ui.answerCancel().answerPassword("at last");
    EXPECT_FALSE(EnsurePassword(m_state, m_ui, m_owner));
    EXPECT_FALSE(m_state.passwordEntered());
    EXPECT_TRUE(EnsurePassword(m_state, m_ui, m_owner));
    EXPECT_TRUE(EnsurePassword(m_state, m_ui, m_owner));
    // Three calls but two boxes: the cancelled one left nothing entered, so the second call asked
    // again, and the third found the password and returned at once.
    EXPECT_EQ(m_ui.shown().size(), 2U);
    EXPECT_EQ(m_state.password().utf8(), "at last");
}

TEST_F(EnterPasswordTest, LeavesNoTraceOfThePasswordInTheSettings)
{
    m_ui.answerPassword("find-me-if-you-can");
    ASSERT_TRUE(EnterPassword(m_state, m_ui, m_owner, true));
    const std::string settings = test::readFile(m_settings.userFile());
    // These guard the search below: an empty or wrong file would also lack the password. Finding
    // the setting's name shows that the hash was written to the file being read.
    EXPECT_FALSE(settings.empty());
    EXPECT_EQ(settings.find("find-me"), std::string::npos);
    EXPECT_NE(settings.find("prevPasswordHash"), std::string::npos);
}

} // namespace
} // namespace zelt
