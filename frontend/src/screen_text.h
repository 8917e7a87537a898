#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <QString>

// Texts the screens make from what devices and receivers report. Names and passkeys come from
// the devices themselves, so nothing here trusts their length or their bytes.
namespace ombi::frontend {

// The name a card shows: the whole `name` when it has fewer than `whole_below` bytes,
// otherwise its first `keep` bytes, shortened further to the start of a UTF-8 character so
// that no character is split, followed by "...". `cut` tells whether it was shortened.
std::string card_display_name(const std::string& name, bool* cut = nullptr, std::size_t keep = 23,
                              std::size_t whole_below = 27);

// `text` (UTF-8) as rich text that shows it literally: markup in a device name stays text.
QString rich_text_literal(const std::string& text);

// `text` with a place to break the line (an invisible zero-width space) between the
// characters of every run longer than `run` without white space: a label wraps a name of one
// long word inside its width instead of clipping it.
QString breakable_text(const QString& text, int run = 16);

// A tool tip that shows `text` (UTF-8) literally, whatever it holds: Qt takes a tool tip that
// looks like markup for rich text.
QString tool_tip_literal(const std::string& text);

// The texts of the passkey screen's digit cells for the passkey bytes a receiver displayed:
// one cell per byte, each the character of that code. Receivers send six; a passkey of
// another length shows what came, up to `most` cells (the screen's width); an empty one
// gives six empty cells.
std::vector<QString> passkey_cell_texts(const std::vector<std::uint8_t>& passkey,
                                        std::size_t most = 10);

} // namespace ombi::frontend
