#include "ombi/platform/file_lock.h"

#include <pthread.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ombi::platform {

namespace {

// Ends a blocked flock with EINTR; the handler does nothing else.
extern "C" void file_lock_interrupt(int) {}

// The signal that interrupts a flock whose limit has passed: a real-time one that nothing else
// of the program uses, handled without SA_RESTART so that the flock returns.
int file_lock_signal() {
    static const int number = [] {
        const int chosen = SIGRTMIN + 3;
        struct sigaction action {};
        action.sa_handler = file_lock_interrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(chosen, &action, nullptr);
        return chosen;
    }();
    return number;
}

// How often the waiting thread is signalled once the limit has passed, until it is out of its
// flock (a signal that came just before it went in is lost).
constexpr auto file_lock_nudge = std::chrono::milliseconds(1);

} // namespace

// The wait itself is a blocking flock, so that the kernel wakes the waiter the moment the lock
// is free: a waiter that polled would lose the lock, again and again, to a process that takes
// it for its next write right after letting go, and a few processes writing at once would use up
// each other's limit. A watch thread waits on the caller's clock meanwhile and, once the limit
// has passed, interrupts the flock.
int lock_file_within(int fd, int operation, clock::duration limit, clock& time,
                     const std::function<bool()>& progressed) {
    for (;;) {
        if (::flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        break;
    }
    if (limit <= clock::duration::zero())
        return EWOULDBLOCK;
    clock::time_point deadline = time.deadline_after(limit);
    const clock::time_point last = time.deadline_after(limit * file_lock_progress_factor);
    const int interrupt = file_lock_signal();
    const pthread_t waiter = ::pthread_self();
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool expired = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (time.wait_until(lock, changed, deadline, [&] { return done; }))
                return;
            // Holders that come and go are waited for longer than one that stays.
            if (!progressed || deadline >= last || !progressed())
                break;
            deadline = std::min(last, clock::later(deadline, limit));
        }
        expired = true;
        while (!done) {
            ::pthread_kill(waiter, interrupt);
            changed.wait_for(lock, file_lock_nudge);
        }
    });
    int result = 0;
    for (;;) {
        if (::flock(fd, operation) == 0)
            break;
        const int error = errno;
        std::lock_guard<std::mutex> lock(mutex);
        if (error != EINTR) {
            result = error;
            break;
        }
        if (expired) {
            result = EWOULDBLOCK;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    changed.notify_all();
    watch.join();
    return result;
}

} // namespace ombi::platform
