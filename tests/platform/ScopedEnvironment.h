/*
 * Lets a test change variables of the process-wide environment and undo that at scope end. Both
 * set and clear call remember before they touch a variable, and the destructor writes back what
 * m_saved holds. Objects that change the same variable must end in reverse order of creation, or
 * an older value is overwritten.
 */
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace zelt::test {

// Sets or clears environment variables for one test and restores their
// previous values on destruction.
class CScopedEnvironment
{
public:
    CScopedEnvironment() = default;
    // Sets one variable for the object's lifetime.
    CScopedEnvironment(const std::string& name, const std::string& value) { set(name, value); }
    ~CScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved) {
            // An empty optional means the variable did not exist before, which differs from
            // existing with an empty value.
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    // A copy would restore the same variables a second time.
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

    void set(const std::string& name, const std::string& value)
    {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }

    void clear(const std::string& name)
    {
        remember(name);
        unsetenv(name.c_str());
    }

private:
    void remember(const std::string& name)
    {
        // Only the first change saves a value; after a second set of PATH, the stored one is still
        // the original.
        if (m_saved.count(name) == 0) {
            const char* value = std::getenv(name.c_str());
            // Copied into a string because a later setenv may invalidate the pointer from getenv.
            m_saved[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
    }

    std::map<std::string, std::optional<std::string>> m_saved;
};

} // namespace zelt::test
