#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ombi::protocol {
class Message;
} // namespace ombi::protocol

namespace ombi::router {
class message_protocol;
} // namespace ombi::router

// Texts the API servers build from what clients send: a reply must stay encodable and a log
// line must stay short, whatever bytes came in.

namespace ombi::api {

// The bytes as UTF-8, each invalid sequence (stray continuation byte, truncated or overlong
// sequence, surrogate, value above U+10FFFF) replaced by U+FFFD. Valid text comes back as is.
std::string valid_utf8(const std::string& bytes);

// At most `limit` characters (code points) of valid UTF-8 text, never cutting one in two.
std::string cut_characters(const std::string& text, std::size_t limit);

// Longest part of a client's bytes that a refusal echoes back, in characters.
inline constexpr std::size_t MAX_ECHOED_CHARACTERS = 1024;

// What a refusal says of the bytes it refuses: the bytes as valid_utf8, and when they come to
// more than MAX_ECHOED_CHARACTERS characters, their first MAX_ECHOED_CHARACTERS followed by
// "... (cut: <n> bytes in all)". Only the head of the bytes is read, whatever their length.
std::string echo_of(const std::string& bytes);

// Longest JSON form of an injected envelope in a log line, in characters.
inline constexpr std::size_t MAX_LOGGED_ENVELOPE_CHARACTERS = 1024;

// The envelope as the router's masked JSON, cut to MAX_LOGGED_ENVELOPE_CHARACTERS.
std::string envelope_for_log(const ombi::protocol::Message& envelope);

// The codec of a protocol name ("protobuf": binary, any other: JSON), made once per process:
// the codecs keep no state between calls.
std::shared_ptr<ombi::router::message_protocol> codec_for(const std::string& protocol);

// The codec's name of a verb ("GET" ... "OPTIONS"), "invalid" for any other number.
const char* verb_name(int verb);

} // namespace ombi::api
