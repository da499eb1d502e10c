#include "operations/ProcessRandom.h"

#include "container/MersenneTwister.h"

#include <chrono>
#include <mutex>

namespace zelt {
namespace {

std::uint32_t clockSeed()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The seed is the millisecond clock truncated to 32 bits.
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

class CLockedTwister final : public korarc::CRandomSource
{
public:
    CLockedTwister() : m_twister(clockSeed()) {}

    std::uint32_t next()
    {
        const std::lock_guard lock(m_mutex);
        return m_twister.next();
    }

    void seed(std::uint32_t seed)
    {
        const std::lock_guard lock(m_mutex);
        m_twister.seed(seed);
    }

    void fill(void* buffer, std::size_t n) override
    {
        const std::lock_guard lock(m_mutex);
        m_twister.fill(buffer, n);
    }

private:
    std::mutex m_mutex;
    korarc::CMersenneTwister m_twister;
};

CLockedTwister& generator()
{
    // Never destroyed: worker threads that are never joined may still draw
    // while static objects are being torn down at exit.
    static auto* const instance = new CLockedTwister();
    return *instance;
}

} // namespace

std::uint32_t drawProcessRandom()
{
    return generator().next();
}

void seedProcessRandom(std::uint32_t seed)
{
    generator().seed(seed);
}

korarc::CRandomSource& processRandomSource()
{
    return generator();
}

} // namespace zelt
