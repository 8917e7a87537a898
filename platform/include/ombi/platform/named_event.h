#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "ombi/platform/clock.h"

// An event that every process of the same user meets under the same name, in place of a
// named manual-reset kernel event. It is a 0600 file in the user's runtime folder: the event
// is signalled while the file holds "1". Each open object keeps a shared flock on the file;
// one that opens it while no other object holds it resets it, so the event lives as long as
// one of its handles does. Being the user's own file, no other user can signal it.
//
// A file that lost its name while held (removed, or its folder removed and made again while
// the program runs) is met by nobody who opens the event afresh: each call (and a wait, woken by
// the removal) then joins the file now at the name, taking along whether the event was
// signalled.

namespace ombi::platform {

class named_event {
public:
    // Opens (creating when needed) the event `name`, a plain file name. Failure leaves the
    // object invalid and error() says why; so does another process holding the file's lock
    // exclusively for longer than file_lock_limit of `time`.
    explicit named_event(std::string_view name, clock& time = real_clock());
    ~named_event();
    named_event(const named_event&) = delete;
    named_event& operator=(const named_event&) = delete;

    bool valid() const { return opened_; }
    const std::string& error() const { return error_; }

    // Manual reset: a signalled event stays so until reset. False for an invalid object or a
    // failed write.
    [[nodiscard]] bool set();
    [[nodiscard]] bool reset();
    bool is_set() const;

    // Blocks until the event is signalled (true at once when it is) or until
    // stop_waiting() is called from another thread (false). False for an invalid object.
    bool wait();
    void stop_waiting();

    // The file that stands for a name.
    static std::filesystem::path file_for(std::string_view name);

private:
    // The event file, joined again when it is no longer the one at its name; -1 when it cannot
    // be (error() then says why).
    int current_fd_locked() const;

    clock* time_;
    mutable std::mutex mutex_; // guards fd_ (a wait and a set of other threads share it)
    mutable int fd_ = -1;
    int wake_fd_ = -1; // eventfd that ends a wait
    bool opened_ = false;
    std::filesystem::path file_;
    mutable std::string error_;
};

} // namespace ombi::platform
