#pragma once

#include <mutex>
#include <shared_mutex>

#include "ombi/platform/kit/spin_rw_lock.h"

namespace ombi::util {

// Base that gives an object its own reader/writer spin lock. The lock operations are const
// so that readers of a const object can lock it; they meet the standard
// SharedLockable requirements:
//
//     std::shared_lock<const rw_lockable> read(*this);   // or read_guard
//     std::unique_lock<const rw_lockable> write(*this);  // or write_guard
//
// The lock is not recursive and not meant to be held across blocking calls.
class rw_lockable {
public:
    void lock() const { lock_.lock(); }
    bool try_lock() const { return lock_.try_lock(); }
    void unlock() const { lock_.unlock(); }
    void lock_shared() const { lock_.lock_shared(); }
    bool try_lock_shared() const { return lock_.try_lock_shared(); }
    void unlock_shared() const { lock_.unlock_shared(); }

    using read_guard = std::shared_lock<const rw_lockable>;
    using write_guard = std::unique_lock<const rw_lockable>;

    read_guard read_lock() const { return read_guard(*this); }
    write_guard write_lock() const { return write_guard(*this); }

protected:
    rw_lockable() = default;
    ~rw_lockable() = default;
    // A copy gets a fresh, unlocked lock of its own.
    rw_lockable(const rw_lockable&) {}
    rw_lockable& operator=(const rw_lockable&) { return *this; }

private:
    mutable ::ombi::platform::kit::spin_rw_lock lock_;
};

} // namespace ombi::util
