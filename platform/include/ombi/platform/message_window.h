#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ombi/platform/clock.h"

// A window that other processes of the same user can find by name and send messages to, in
// place of a top-level window's title and its message queue. The window is a named
// SOCK_SEQPACKET socket (0600) in runtime_dir(); a sender connects, and each message is one
// record of 24 bytes in host order:
//
//   u32 id   u32 reserved (0)   u64 wparam   u64 lparam
//
// The receiver checks that each connecting peer runs as its own user, and gives every
// message the peer's process id. It owns no thread: its owner either watches descriptor() in
// its own poll loop (a socket notifier, an epoll set) and calls read() when it is readable,
// or adds its own descriptors to the window's set and blocks in wait(), one system call for
// all of them, which hands a sending peer's records over without a second look at the set.

namespace ombi::platform {

// The message codes the windows answer, with their values on the system they come from.
inline constexpr std::uint32_t WM_CLOSE = 0x0010; // hide the window
inline constexpr std::uint32_t WM_QUIT = 0x0012;  // end the program
inline constexpr std::uint32_t WM_USER = 0x0400;  // bring the window to the front
// A program's own messages, such as the updater's results (WM_APP plus its action).
inline constexpr std::uint32_t WM_APP = 0x8000;
inline constexpr std::uint32_t WM_APP_LAST = 0xBFFF;

inline constexpr std::size_t window_record_size = 24;

struct window_message {
    std::uint32_t id = 0;
    std::uint64_t wparam = 0;
    std::uint64_t lparam = 0;
    pid_t sender_pid = 0; // the connecting process, as the system saw it at connect time
};

// The 24 bytes of a message (sender_pid is not sent).
std::vector<std::uint8_t> encode_window_record(std::uint32_t id, std::uint64_t wparam,
                                               std::uint64_t lparam);

// Reads one record as received (`size` is the whole record's length, also when it was cut
// short on receipt). Refuses a record that is not 24 bytes, whose reserved field is not 0 or
// whose id is neither one of the three codes above nor in WM_APP..WM_APP_LAST; `why` then
// says what was wrong. Which of a program's own messages a window acts on is its owner's
// choice.
std::optional<window_message> parse_window_record(const std::uint8_t* data, std::size_t size,
                                                  std::string* why = nullptr);

// The receiving side: the named window of this process.
class message_window {
public:
    // Creates the socket `name` in runtime_dir(). A socket of that name that nobody serves
    // any more (its program was killed) is replaced; one that a live process serves, or a
    // path that is not this user's socket, is left alone and the window is not made. Null
    // on failure, with `error` (when given) saying why; the failure is logged.
    //
    // No peer can hold the window shut or flood the log: a peer that has sent no well-formed
    // record for 3 seconds of `time` is dropped; with 64 peers connected the one idle longest
    // makes room for a newcomer; only the first refused record of each peer is logged (its
    // others are summed up when it goes), and such lines are held to 16 per 3 seconds. Short
    // of descriptors, the window accepts again after the servers' back-off (accept_backoff).
    // The descriptor also becomes readable when any of these is due, so an owner that reads
    // on readiness needs no timer of its own.
    static std::unique_ptr<message_window>
    create(const std::string& name, std::string* error = nullptr, clock& time = real_clock());
    ~message_window();
    message_window(const message_window&) = delete;
    message_window& operator=(const message_window&) = delete;

    // One descriptor for the owner's poll loop: readable when a peer connects or sends.
    int descriptor() const;
    // Takes what is waiting (new peers, records, peers that left) without blocking and
    // returns the messages that were well formed, in order of arrival per peer: at most 64
    // records of each peer a call (the descriptor stays readable for the rest). Refused peers
    // and records are logged as create() says; what is due on the clock is done here too.
    std::vector<window_message> read();

    // One of the owner's descriptors, watched for input beside the window's socket and peers;
    // wait() gives `key` back while `fd` is readable. The owner keeps `fd` open until it has
    // unwatched it. False, logged, when the system refuses it or `fd` is watched already.
    [[nodiscard]] bool watch_descriptor(int fd, std::uint64_t key);
    void unwatch_descriptor(int fd);

    // Blocks for at most `timeout_ms` (-1: no limit) until a peer connects or sends or one of
    // the owner's descriptors is readable, then appends the well-formed messages waiting to
    // `messages` (as read() takes them) and the keys of the owner's readable descriptors to
    // `ready`. When any of those is readable, everything waiting on the window is read first
    // (also the connections that wait in the backlog for the accept pace), so the records a
    // peer sent before its end is signalled on such a descriptor come along.
    // False, logged, when the wait itself failed.
    [[nodiscard]] bool wait(int timeout_ms, std::vector<window_message>& messages,
                            std::vector<std::uint64_t>& ready);

    const std::string& name() const;
    std::size_t peer_count() const;

    class impl;

private:
    explicit message_window(std::unique_ptr<impl> state);
    std::unique_ptr<impl> impl_;
};

// The sending side.

// The process id of the program serving the window `name`, when the window accepts a
// connection; nothing otherwise.
std::optional<pid_t> find_message_window(const std::string& name);
// True when the window `name` accepts a connection.
bool message_window_present(const std::string& name);

struct post_result {
    bool delivered = false;
    pid_t receiver_pid = 0; // the serving process, when one was reached
};

// Sends one message to the window `name`. When the window's socket is full, waits at most
// one second of `time` for room and then drops the message with an ERROR line.
post_result post_window_message(const std::string& name, std::uint32_t id, std::uint64_t wparam = 0,
                                std::uint64_t lparam = 0, clock& time = real_clock());

} // namespace ombi::platform
