#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <ombi/util/client_text.h>

namespace ombi::protocol {
class Message;
} // namespace ombi::protocol

namespace ombi::router {
class message_protocol;
} // namespace ombi::router

// Texts the API servers build from what clients send: a reply must stay encodable and a log
// line must stay short, whatever bytes came in.

namespace ombi::api {

// The texts of a client's bytes that a refusal echoes (valid UTF-8, cut with a note), shared
// with the router's and the other layers' log lines.
using ombi::util::cut_characters;
using ombi::util::echo_of;
using ombi::util::MAX_ECHOED_CHARACTERS;
using ombi::util::valid_utf8;

// Longest JSON form of an injected envelope in a log line, in characters.
inline constexpr std::size_t MAX_LOGGED_ENVELOPE_CHARACTERS = 1024;

// The envelope as the router's masked JSON, cut to MAX_LOGGED_ENVELOPE_CHARACTERS.
std::string envelope_for_log(const ombi::protocol::Message& envelope);

// The codec of a protocol name ("protobuf": binary, any other: JSON), made once per process:
// the codecs keep no state between calls.
std::shared_ptr<ombi::router::message_protocol> codec_for(const std::string& protocol);

// The answer to a reply that cannot go whole: the reply's result alone, with `code` and
// `what`, and what the client sent (the id, the path) echoed cut, as in every refusal. `code` is
// an `ombi::protocol::Result::Code`.
ombi::protocol::Message refusal_of(const ombi::protocol::Message& reply, int code,
                                   const std::string& what);

// The codec's name of a verb ("GET" ... "OPTIONS"), "invalid" for any other number.
const char* verb_name(int verb);

} // namespace ombi::api
