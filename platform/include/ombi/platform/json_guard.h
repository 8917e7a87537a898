#pragma once

#include <cstddef>
#include <string_view>

// Checks for JSON text and values that come from outside (a file on disk, a caller's value)
// before they reach the JSON library: its writer recurses once per level of nesting, and its
// indented output grows with the square of the depth, so a small file of deep brackets can
// overflow the stack or fill the disk; and its strict writer throws on text that is not UTF-8.

namespace ombi::platform {

// Deeper than any file or value the program writes itself.
inline constexpr std::size_t max_json_depth = 32;

// Far above any real store or configuration file; more is refused as damaged.
inline constexpr std::size_t max_store_file_size = 4u * 1024u * 1024u;

// True when no array or object in `text` is nested deeper than `limit` levels (a top-level
// object is one level). Brackets inside strings do not count. One pass; the text need not be
// valid JSON (the parser judges that afterwards).
bool json_depth_within(std::string_view text, std::size_t limit = max_json_depth);

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no surrogates, nothing
// above U+10FFFF.
bool is_valid_utf8(std::string_view text);

} // namespace ombi::platform
