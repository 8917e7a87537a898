#pragma once

#include <chrono>
#include <cstddef>

#include <ombi/util/frame.h>

// What the two servers of the local API (the pipe and the websocket) let their clients hold.

namespace ombi::api {

// Connections served at once by one server (the pipe's instance limit).
inline constexpr std::size_t MAX_CONNECTIONS = 255;
// Connections one connecting process may hold at once, on either server: a program that
// opens many does not keep the others out (and at the limit of all, one of whoever holds the
// most gives way to a newcomer).
inline constexpr std::size_t MAX_CONNECTIONS_PER_PROCESS = 32;
// The largest message a client may send: the pipe's frame payload limit, also the websocket's.
inline constexpr std::size_t MAX_MESSAGE_BYTES = ombi::util::MAX_FRAME_FIELD_LENGTH;
// What the connections of one server may hold together of messages not yet whole: two of the
// largest on their way at once. Past it, the connection whose message has not grown for longest
// is closed (one sending at full speed goes only when no other is left, however much it holds).
inline constexpr std::size_t MAX_UNFINISHED_BYTES = 2 * MAX_MESSAGE_BYTES;
// What may wait unread for one connection behind the message being written to it: a message
// that would make more wait is not queued (a reply then becomes an error result, a broadcast
// ends the connection). One message of any size up to the frame limit is queued when nothing
// waits at all, so that a client that reads gets every reply it asked for.
inline constexpr std::size_t MAX_UNREAD_BYTES_PER_CONNECTION = 4u << 20;
// What the connections of one server may hold together of messages waiting unread: two of the
// largest. Past it, the connection whose peer has read nothing of them for longest is closed (one
// whose peer reads goes only when no other is left, however much it holds).
inline constexpr std::size_t MAX_UNREAD_BYTES = 2 * MAX_MESSAGE_BYTES;
// Lines on refused connections, which peers can cause without end: at most this many a period,
// the rest counted and summed up in the next one written.
inline constexpr int REFUSAL_LINES_PER_PERIOD = 16;
inline constexpr std::chrono::seconds REFUSAL_LINE_PERIOD{3};

} // namespace ombi::api
