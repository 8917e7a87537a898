// A device's name and a receiver's passkey bytes through the texts the screens make of them.
// Whatever the bytes: a card's name is the whole name or at most 23 bytes and "...", never
// splits a character of a name that is UTF-8, and the passkey fills at most ten cells.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <QString>

#include "screen_text.h"

namespace {

bool screen_text_fuzz_is_utf8(const std::string& text) {
    return QString::fromStdString(text).toStdString() == text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    bool cut = false;
    const std::string shown = ombi::frontend::card_display_name(name, &cut);
    if (!cut && shown != name)
        std::abort();
    if (cut && (shown.size() > 26 || shown.compare(shown.size() - 3, 3, "...") != 0 ||
                name.compare(0, shown.size() - 3, shown, 0, shown.size() - 3) != 0))
        std::abort();
    if (screen_text_fuzz_is_utf8(name) && !screen_text_fuzz_is_utf8(shown))
        std::abort();
    (void)ombi::frontend::rich_text_literal(name);
    (void)ombi::frontend::tool_tip_literal(name);

    const std::vector<std::uint8_t> passkey(data, data + size);
    const auto cells = ombi::frontend::passkey_cell_texts(passkey);
    if (cells.empty() || cells.size() > 10)
        std::abort();
    return 0;
}
