#pragma once

#include <memory>

class QFont;

namespace ombi::frontend {

// Registers the three weights of the brand typeface from ":/fonts/" and makes the brand family,
// unhinted, the application font. The caller keeps the font until the application ends.
// A font file that does not register is logged; the texts then use the system's font.
std::unique_ptr<QFont> install_brand_font();

} // namespace ombi::frontend
