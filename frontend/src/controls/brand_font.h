#pragma once

#include <memory>
#include <thread>

class QFont;

namespace ombi::frontend {

// Loads the system's font configuration (its files and font caches, read at the first use of
// any font: a good part of the window's first text) on a thread of its own, so that it runs
// while the main thread starts the backend. wait() returns once it is loaded; the destructor
// waits too. Without the font configuration library nothing is loaded ahead, and the first
// text loads it as before.
class font_configuration_preload {
public:
    font_configuration_preload();
    ~font_configuration_preload();
    font_configuration_preload(const font_configuration_preload&) = delete;
    font_configuration_preload& operator=(const font_configuration_preload&) = delete;

    void wait();

private:
    std::thread thread_;
};

// Registers the three weights of the brand typeface from ":/fonts/" and makes the brand family,
// unhinted, the application font. The caller keeps the font until the application ends.
// A font file that does not register is logged; the texts then use the system's font.
std::unique_ptr<QFont> install_brand_font();

} // namespace ombi::frontend
