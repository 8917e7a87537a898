#pragma once

// How a simulated device's delivery thread waits for an answer to fall due.
//
// A real device answers when its latency is up. A sleeping thread wakes some tens of
// microseconds late on a desktop and often more than a hundred on a virtual machine, which
// would add to every answer what the latency setting does not say. So on the real clock the
// thread sleeps until shortly before the answer is due and waits out the last stretch awake;
// on a test's manual clock it simply waits, as time moves only when the test says so.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/prctl.h>

#include "ombi/platform/clock.h"

namespace ombi::sim::timing {

// The stretch before an answer is due that the delivery thread spends awake.
constexpr std::chrono::microseconds k_awake_stretch{250};

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 16; ++i)
        __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// For the delivery thread, once at its start: the kernel's default timer slack (50 us)
// would otherwise add to every wake-up.
inline void tune_delivery_thread() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

// Waits, with `lock` held on entry and on return, until `due` has come or `changed` holds.
// The caller looks at its queue again either way.
template <class Changed>
void wait_for_due(platform::clock& clock, std::unique_lock<std::mutex>& lock,
                  std::condition_variable& cv, platform::clock::time_point due, Changed changed) {
    if (&clock != &platform::real_clock()) {
        clock.wait_until(lock, cv, due, changed);
        return;
    }
    const platform::clock::time_point wake = due - k_awake_stretch;
    if (clock.now() < wake) {
        clock.wait_until(lock, cv, wake, changed);
        return;
    }
    // At most the awake stretch is left. New work arriving meanwhile is never due earlier
    // than this, so the lock can go while the thread waits. It waits with the processor's pause
    // hint rather than by yielding: on a virtual machine every yield is a system call that
    // slows the other threads of the process down, the host's threads under test among them.
    lock.unlock();
    while (clock.now() < due)
        spin_pause();
    lock.lock();
}

} // namespace ombi::sim::timing
