#pragma once

#include <string>
#include <string_view>

namespace ombi::util::string_helper {

// UTF-16 to UTF-8; empty text (and a debug line) when the text is not valid UTF-16.
std::string to_string(std::u16string_view text);

// UTF-8 to UTF-16; throws std::range_error on invalid UTF-8.
std::u16string to_u16string(std::string_view text);

} // namespace ombi::util::string_helper
