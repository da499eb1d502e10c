#pragma once

// The wizard's small window, for a caller without a terminal on a desktop:
// one question box, the file chooser for the image, and message boxes. Built
// only where Qt 6 Widgets is found (LOCKMERE_BURN_WINDOW).

#include <memory>
#include <optional>
#include <string>

namespace kbrn {

class CBurnWindow
{
public:
    // Starts the toolkit on the display of the environment.
    CBurnWindow();
    ~CBurnWindow();
    CBurnWindow(const CBurnWindow&) = delete;
    CBurnWindow& operator=(const CBurnWindow&) = delete;

    bool confirm(const std::string& question, const std::string& caption);
    // A file to save the image as, starting at `suggested`; nothing on Cancel.
    std::optional<std::string> askImageFile(const std::string& caption,
                                            const std::string& suggested);
    void show(const std::string& message, const std::string& caption, bool failure);

private:
    struct Toolkit;
    std::unique_ptr<Toolkit> m_toolkit;
};

} // namespace kbrn
