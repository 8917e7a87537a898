#pragma once

#include <string>
#include <string_view>

// The text forms that the protobuf library's JSON mapping gives strings and bytes.

namespace ombi::router::json {

// Appends the text with the escapes of the library's JSON printer (control characters, quote,
// backslash, '<', '>', DEL and the invisible format characters as \uXXXX or the short
// escapes). False when the text is not valid UTF-8; `out` then holds part of it.
bool append_escaped(std::string_view text, std::string& out);

// Standard base64 with padding.
void append_base64(std::string_view bytes, std::string& out);

// Reads standard base64 with its padding, exactly as append_base64 writes it. False for
// anything else (other alphabets, missing padding, stray characters or bits), which the
// caller leaves to the library to judge.
bool read_base64(std::string_view text, std::string& out);

} // namespace ombi::router::json
