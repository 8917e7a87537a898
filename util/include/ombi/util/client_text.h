#pragma once

#include <cstddef>
#include <string>

// What a refusal or a log line shows of the bytes a client sent: text that stays valid UTF-8
// and short, whatever bytes and however many came in. Every layer that answers or logs a
// client's path, payload or a parser's complaint about them uses these.

namespace ombi::util {

// The bytes as UTF-8, each invalid sequence (stray continuation byte, truncated or overlong
// sequence, surrogate, value above U+10FFFF) replaced by U+FFFD. Valid text comes back as is.
std::string valid_utf8(const std::string& bytes);

// At most `limit` characters (code points) of valid UTF-8 text, never cutting one in two.
std::string cut_characters(const std::string& text, std::size_t limit);

// Longest part of a client's bytes that a refusal echoes back or a log line shows, in
// characters.
inline constexpr std::size_t MAX_ECHOED_CHARACTERS = 1024;

// What a refusal or a log line says of a client's bytes: the bytes as valid_utf8, and when
// they come to more than MAX_ECHOED_CHARACTERS characters, their first MAX_ECHOED_CHARACTERS
// followed by "... (cut: <n> bytes in all)". Only the head of the bytes is read, whatever
// their length.
std::string echo_of(const std::string& bytes);

} // namespace ombi::util
