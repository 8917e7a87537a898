#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ombi/platform/clock.h"

// A lock that every process of the same user meets under the same name, in place of a named
// kernel mutex. It is an exclusive flock on a 0600 file in the user's runtime folder, so the
// system drops it when its holder dies, however that happens.
//
// Two objects of one process with the same name exclude each other too (each has its own
// open file). One object is meant for one thread at a time.
//
// A lock is checked once taken: when its file is no longer the one at its name (the lock folder
// was removed and made again while the program ran, or the file removed), the file now at the
// name is opened and locked instead, so that the processes that open the name later meet it. A
// process that held the lock while its file was removed keeps it until it lets go; until then,
// one that opens the name afresh is not excluded by it (nothing at the name is left to say so).

namespace ombi::platform {

class named_mutex {
public:
    // Opens (creating when needed) the lock file for `name`. Failure leaves the object
    // invalid: every lock call then fails at once and error() says why. A lock call that fails
    // for another reason than another holder says why there too.
    explicit named_mutex(std::string_view name, clock& time = real_clock());
    ~named_mutex();
    named_mutex(const named_mutex&) = delete;
    named_mutex& operator=(const named_mutex&) = delete;

    bool valid() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    bool owns() const { return owned_; }
    // The open lock file, for log lines; -1 when invalid.
    int native_handle() const { return fd_; }

    bool try_lock();
    // Waits until the lock is had or the clock reaches `deadline`; false on time-out.
    bool lock_until(clock::time_point deadline);
    bool lock_for(clock::duration timeout);
    // Waits without limit; false only for an invalid object.
    bool lock();
    // False when the lock was not held by this object.
    bool unlock();

    // The lock file that stands for a name; any text is a valid name.
    static std::filesystem::path file_for(std::string_view name);

private:
    clock& clock_;
    std::filesystem::path file_;
    int fd_ = -1;
    bool owned_ = false;
    std::string error_;
};

} // namespace ombi::platform
