#include "ui/SecretString.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <string_view>
#include <utility>

// This test program replaces the global allocation functions so that a probe
// can look into every block just before it is freed. Unarmed, they are plain
// malloc and free.
namespace {

std::atomic<const std::string_view*> g_probeNeedle{nullptr};
std::atomic<int> g_probeHits{0};

void inspectBeforeFree(void* block)
{
    const std::string_view* needle = g_probeNeedle.load();
    if (block == nullptr || needle == nullptr) {
        return;
    }
    const std::string_view contents(static_cast<const char*>(block), malloc_usable_size(block));
    if (contents.find(*needle) != std::string_view::npos) {
        ++g_probeHits;
    }
}

// Counts freed blocks that still hold `needle` while it exists.
class CFreedMemoryProbe
{
public:
    explicit CFreedMemoryProbe(const std::string_view& needle) { g_probeNeedle.store(&needle); }
    ~CFreedMemoryProbe() { g_probeNeedle.store(nullptr); }
    CFreedMemoryProbe(const CFreedMemoryProbe&) = delete;
    CFreedMemoryProbe& operator=(const CFreedMemoryProbe&) = delete;

    int hits() const { return g_probeHits.exchange(0); }
};

// Keeps the compiler from removing an allocation the test relies on.
void escape(const void* pointer)
{
    asm volatile("" : : "g"(pointer) : "memory");
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept
{
    inspectBeforeFree(block);
    std::free(block);
}

void operator delete(void* block, std::size_t /*size*/) noexcept
{
    inspectBeforeFree(block);
    std::free(block);
}

namespace {

using zelt::CSecretString;

// Longer than any small-string buffer, so that a std::string would put it on the heap.
constexpr std::string_view kSecret = "pw-Zq7!probe#4471-secret";
// What a block of an early, smaller capacity of a growing buffer holds.
constexpr std::string_view kSecretStart = kSecret.substr(0, 6);

TEST(SecretString, ProbeSeesAPlainStringLeftInFreedMemory)
{
    const CFreedMemoryProbe probe(kSecretStart);
    {
        const std::string plain(kSecret);
        escape(plain.data());
    }
    EXPECT_GT(probe.hits(), 0) << "the probe itself does not work; the other tests prove nothing";
}

TEST(SecretString, LeavesNoCopyInFreedMemory)
{
    const CFreedMemoryProbe probe(kSecretStart);
    {
        CSecretString typed;
        for (const char byte : kSecret) {
            typed.append(byte); // grows through several buffers
        }
        CSecretString copy = typed;
        CSecretString moved = std::move(copy);
        moved.assign("short");
        CSecretString assigned(kSecret);
        assigned = CSecretString("replacement that is longer than the secret itself");
        typed.clear();
        escape(&typed);
    }
    EXPECT_EQ(probe.hits(), 0);
}

TEST(SecretString, MovingHandsTheBufferOverAndEmptiesTheSource)
{
    CSecretString source(kSecret);
    const char* buffer = source.view().data();
    CSecretString target = std::move(source);
    EXPECT_EQ(target.view(), kSecret);
    EXPECT_EQ(target.view().data(), buffer);
    EXPECT_TRUE(source.empty()); // NOLINT(bugprone-use-after-move): what is checked
}

TEST(SecretString, ClearZeroesTheBytesItKeeps)
{
    CSecretString secret(kSecret);
    const char* buffer = secret.view().data();
    secret.clear();
    EXPECT_TRUE(secret.empty());
    // The buffer is still allocated (clear keeps the capacity), so it may be read.
    EXPECT_EQ(std::string_view(buffer, kSecret.size()), std::string(kSecret.size(), '\0'));
}

TEST(SecretString, ComparesBytesExactly)
{
    struct Case
    {
        std::string_view left;
        std::string_view right;
        bool equal;
    };
    using namespace std::string_view_literals;
    const Case cases[] = {
        {"Secret", "Secret", true},       {"Secret", "secret", false},
        {"Secret", "Secret ", false},     {"", "", true},
        {"a\0b"sv, "a\0c"sv, false},      {"a\0b"sv, "a\0b"sv, true},
        {"\xC3\xA9", "e\xCC\x81", false}, // precomposed and decomposed e-acute
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.left) + " vs " + std::string(c.right));
        EXPECT_EQ(CSecretString(c.left) == CSecretString(c.right), c.equal);
    }
}

} // namespace
