#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ombi/platform/clock.h"

// How a server that accepts connections rides out a shortage of descriptors or kernel memory.
// Such an accept fails at once, and the listening socket stays readable while its connection
// waits: a server that simply tried again would spin and log at full speed until the process
// has descriptors again. Every server the program runs (the API's pipe and websocket, the
// message windows) takes its next attempt after this back-off instead: 50 ms, doubling up to
// one second, on the server's clock. One line says that an episode began, one that it ended
// ("Accepting connections again."); the retries between them are logged at debug level.
//
//   accept_backoff backoff("api", clock);
//   ... accept fails with errno e:
//   if (!accept_backoff::may_succeed_later(e)) give up;
//   const auto delay = backoff.failed(reason); // wait `delay` (or until backoff.retry_at())
//   ... accept succeeds:
//   backoff.accepted();      // or turned_away() for a peer closed at once, unserved
//
// It also paces the accepts, so that connections coming in without end (a client that
// connects, is served or refused, and connects again in a loop) cost a bounded share of a core
// however fast they come, while a client that opens a handful is never slowed. Each accepted
// connection takes a token from a bucket of accept_pace::burst tokens, refilled by its rate a
// second on the server's clock; with the bucket empty the next accept waits for the next token,
// and its connection waits in the kernel's backlog meanwhile. One line says that connections
// are being paced, one that they come at an ordinary pace again: at the server's first look
// at the pace once the bucket is full again, which for a server waiting in accept is the next
// connection after the quiet time.
//
//   ... before each accept:
//   const auto wait = backoff.pace(); // zero: accept now; else wait (until backoff.retry_at())
//
// Not thread-safe: each server calls it from the one thread that accepts.

namespace ombi::platform {

// How fast a server accepts connections that keep coming: `burst` at once, then `rate` a second.
// The costliest accept of the program (a websocket handshake with its peer's credentials, about
// 0.25 ms of CPU here; a pipe client's check of its program) is well under a millisecond: at
// 100 a second a loop of them costs a few per cent of a core, and stays under 30 % on a
// machine ten times slower. The burst is more than the message windows' 64 peers and more than
// any client of the API opens at once.
struct accept_pace {
    std::size_t burst = 100;
    std::size_t rate = 100; // a second, at least 1

    // The time one connection takes of the bucket.
    clock::duration interval() const;
};

class accept_backoff {
public:
    static constexpr std::chrono::milliseconds first_delay{50};
    static constexpr std::chrono::milliseconds longest_delay{1000};

    // Lines go to `channel` (the server's log channel) and name `server` (such as "the
    // websocket server"); delays are measured on `time`, which must outlive this.
    explicit accept_backoff(std::string channel, clock& time = real_clock(),
                            std::string server = "the server", accept_pace pace = {});

    // An accept that failed for want of a resource that comes back once others let go of it
    // (EMFILE, ENFILE, ENOBUFS, ENOMEM).
    static bool may_succeed_later(int error_number);

    // An attempt failed so (`reason` says how, such as "accept failed: Too many open files"):
    // returns the delay before the next attempt, which is also taken as retry_at(). The first
    // failure of an episode is logged as an error, the later ones at debug level.
    std::chrono::milliseconds failed(const std::string& reason);

    // A connection was accepted: ends an episode of shortage (logged once), starts the delays
    // over and takes a token of the pace.
    void accepted();
    // A connection was accepted only to be closed at once, as one of a peer the server does
    // not serve (another user's): it ends an episode of shortage as accepted() does, but takes
    // no token of the pace, so that peers who are not served cannot hold back those who are.
    void turned_away();

    // Before an accept: how long to wait before it for the pace, zero when it may be taken
    // now. A wait is also taken as retry_at(). The first connection of an episode that waited
    // is logged (by accepted()), and so is the end of the episode, at the first call that finds
    // the bucket full again.
    std::chrono::milliseconds pace();
    // From the first connection accepted after a wait of the pace to the pace() that found
    // the bucket full again.
    bool pacing() const { return pacing_; }

    // Between a failed() and the next accepted().
    bool short_of_resources() const { return short_; }
    // When the next attempt is due (after failed(); the past otherwise).
    clock::time_point retry_at() const { return retry_at_; }
    // Whether retry_at() has come on the clock.
    bool due() const;

private:
    void refill();
    void end_shortage();
    void log(std::uint32_t level, const std::string& text) const;

    const std::string channel_;
    const std::string server_;
    clock& clock_;
    bool short_ = false;
    std::chrono::milliseconds next_ = first_delay;
    clock::time_point retry_at_{};
    const accept_pace pace_;
    // The bucket, in time: each connection takes pace_.interval(), and it holds pace_.burst
    // of them.
    const clock::duration interval_;
    const clock::duration full_;
    clock::duration credit_;
    clock::time_point credited_at_;
    bool waited_ = false;    // the last pace() waited, for turn_
    clock::time_point turn_; // when the wait was over
    bool pacing_ = false;
    unsigned long long paced_ = 0; // connections that waited in this episode
};

} // namespace ombi::platform
