#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <ombi/util/client_text.h> // a client's text in a line: ombi::util::echo_of
#include <ombi/util/logging.h>

namespace google::protobuf {
class Message;
} // namespace google::protobuf

namespace ombi::router::log_support {

inline constexpr const char* CHANNEL = "router";

inline bool enabled(std::uint32_t level) {
    return ombi::util::logging::would_log(level);
}

// Most requests of one queue that a line of its activity lists, of each kind (pending, queued):
// a queue that clients filled with thousands would otherwise write them all again for each
// request pushed behind them.
inline constexpr std::size_t MAX_LISTED_REQUESTS = 8;

// Most of a JSON text that one log line shows. A hostile client can send megabytes, and an
// indented dump grows with the square of the nesting; the start is what tells what it was.
inline constexpr std::size_t MAX_LOGGED_JSON_LENGTH = 2048;
// A message larger than this (encoded) is printed from a copy with its texts cut to
// MAX_LOGGED_JSON_LENGTH.
inline constexpr std::size_t LARGE_LOGGED_MESSAGE_BYTES = 16 * MAX_LOGGED_JSON_LENGTH;

// The JSON form of a message for a log line (defaults printed, indented), with the values
// of passkey fields masked, cut to MAX_LOGGED_JSON_LENGTH. Empty when it cannot be printed.
std::string masked_json(const google::protobuf::Message& message);
// The same masking for JSON text that is already there; text that is no JSON is left out,
// and so is text nested too deeply to walk safely.
std::string masked_json_text(const std::string& json);

// The text itself when it is at most `limit` bytes long; otherwise its start, cut at a
// character boundary, and a marker with the full length.
std::string cut_for_log(std::string text, std::size_t limit = MAX_LOGGED_JSON_LENGTH);

// The dynamic type of an exception, demangled ("std::runtime_error").
std::string exception_class_name(const std::exception& e);

// The verb's schema name; empty for a number the schema does not declare.
std::string verb_name(std::int32_t verb);

} // namespace ombi::router::log_support

// Lines whose arguments cost something to build are only built when they will be written.
#define ROUTER_LOG(level, ...)                                                                     \
    do {                                                                                           \
        if (::ombi::router::log_support::enabled(level))                                           \
            OMBI_LOG(::ombi::router::log_support::CHANNEL, (level), __VA_ARGS__);                  \
    } while (0)
#define ROUTER_ERROR(...) ROUTER_LOG(::ombi::util::logging::LEVEL_ERROR, __VA_ARGS__)
#define ROUTER_WARNING(...) ROUTER_LOG(::ombi::util::logging::LEVEL_WARNING, __VA_ARGS__)
#define ROUTER_INFO(...) ROUTER_LOG(::ombi::util::logging::LEVEL_INFO, __VA_ARGS__)
#define ROUTER_DEBUG(...) ROUTER_LOG(::ombi::util::logging::LEVEL_DEBUG, __VA_ARGS__)
#define ROUTER_DEV(...) ROUTER_LOG(::ombi::util::logging::LEVEL_DEVELOPMENT, __VA_ARGS__)
