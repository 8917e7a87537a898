#pragma once

#include <chrono>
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
//   backoff.accepted();
//
// Not thread-safe: each server calls it from the one thread that accepts.

namespace ombi::platform {

class accept_backoff {
public:
    static constexpr std::chrono::milliseconds first_delay{50};
    static constexpr std::chrono::milliseconds longest_delay{1000};

    // Lines go to `channel` (the server's log channel); delays are measured on `time`, which
    // must outlive this.
    explicit accept_backoff(std::string channel, clock& time = real_clock());

    // An accept that failed for want of a resource that comes back once others let go of it
    // (EMFILE, ENFILE, ENOBUFS, ENOMEM).
    static bool may_succeed_later(int error_number);

    // An attempt failed so (`reason` says how, such as "accept failed: Too many open files"):
    // returns the delay before the next attempt, which is also taken as retry_at(). The first
    // failure of an episode is logged as an error, the later ones at debug level.
    std::chrono::milliseconds failed(const std::string& reason);

    // A connection was accepted: ends an episode (logged once) and starts the delays over.
    void accepted();

    // Between a failed() and the next accepted().
    bool short_of_resources() const { return short_; }
    // When the next attempt is due (after failed(); the past otherwise).
    clock::time_point retry_at() const { return retry_at_; }
    // Whether retry_at() has come on the clock.
    bool due() const;

private:
    void log(std::uint32_t level, const std::string& text) const;

    const std::string channel_;
    clock& clock_;
    bool short_ = false;
    std::chrono::milliseconds next_ = first_delay;
    clock::time_point retry_at_{};
};

} // namespace ombi::platform
