#pragma once

#include <memory>
#include <thread>

class QFont;
class QString;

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
// Each weight's family falls back to the embedded family for Japanese, Korean and Chinese
// once install_cjk_fallback_font has registered it.
std::unique_ptr<QFont> install_brand_font();

// Registers the embedded fallback family for Japanese, Korean and Chinese the first time it is
// called; later calls do nothing. Its glyph tables are the larger part of the fonts' first use,
// and a window in another language needs it only for texts that come later (device names):
// the window registers it after its first paint, or before it when its language needs it.
void install_cjk_fallback_font();
bool cjk_fallback_font_installed();

// Whether texts in `language` ("ja", "zh-TW", "ko_KR") are drawn from the fallback family.
bool language_needs_cjk_fallback(const QString& language);

} // namespace ombi::frontend
