#pragma once

#include <atomic>
#include <cstdint>

namespace ombi::platform::kit {

// A reader/writer lock that spins (then yields) instead of sleeping in the kernel.
// Meant for short critical sections such as table look-ups. Many readers may hold it
// at once; a writer holds it alone. A waiting writer keeps new readers out, so a steady
// stream of readers cannot starve it. Not recursive: a thread that holds it must not
// take it again in either mode.
//
// Satisfies the standard SharedLockable/Lockable requirements, so std::unique_lock and
// std::shared_lock work with it.
class spin_rw_lock {
public:
    spin_rw_lock() = default;
    spin_rw_lock(const spin_rw_lock&) = delete;
    spin_rw_lock& operator=(const spin_rw_lock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    static constexpr std::uint32_t WRITER = 0x80000000u;
    static constexpr std::uint32_t WRITER_WAITING = 0x40000000u;
    static constexpr std::uint32_t READERS = 0x3FFFFFFFu;

    std::atomic<std::uint32_t> state_{0};
};

} // namespace ombi::platform::kit
