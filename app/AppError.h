#pragma once

#include <exception>
#include <string>

namespace zelt {

// The application's fatal error: thrown where the graphical application
// cannot go on (a main window that cannot be built, for example), with its
// message already localized. The start-up catches it and shows the message
// in the fatal-error box.
class CError : public std::exception
{
public:
    explicit CError(std::string message) : m_message(std::move(message)) {}

    const std::string& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace zelt
