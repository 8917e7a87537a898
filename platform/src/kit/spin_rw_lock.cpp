#include "ombi/platform/kit/spin_rw_lock.h"

#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace ombi::platform::kit {
namespace {

// Spins briefly with a CPU pause, then yields the processor so that a holder that was
// preempted can finish.
class backoff {
public:
    void pause() {
        if (count_ < 64) {
#if defined(__x86_64__) || defined(__i386__)
            _mm_pause();
#endif
            ++count_;
        } else {
            std::this_thread::yield();
        }
    }

private:
    unsigned count_ = 0;
};

} // namespace

bool spin_rw_lock::try_lock() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    // A free lock, possibly with the waiting mark of this or another writer.
    while ((s & ~WRITER_WAITING) == 0) {
        if (state_.compare_exchange_weak(s, WRITER, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    }
    return false;
}

void spin_rw_lock::lock() {
    backoff b;
    for (;;) {
        if (try_lock())
            return;
        std::uint32_t s = state_.load(std::memory_order_relaxed);
        // Keep new readers out while this writer waits. Taking the lock clears the mark;
        // other waiting writers set it again on their next round.
        if ((s & WRITER_WAITING) == 0)
            state_.fetch_or(WRITER_WAITING, std::memory_order_relaxed);
        b.pause();
    }
}

void spin_rw_lock::unlock() {
    state_.fetch_and(~WRITER, std::memory_order_release);
}

bool spin_rw_lock::try_lock_shared() {
    std::uint32_t s = state_.load(std::memory_order_relaxed);
    while ((s & (WRITER | WRITER_WAITING)) == 0 && (s & READERS) != READERS) {
        if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed))
            return true;
    }
    return false;
}

void spin_rw_lock::lock_shared() {
    backoff b;
    while (!try_lock_shared())
        b.pause();
}

void spin_rw_lock::unlock_shared() {
    state_.fetch_sub(1, std::memory_order_release);
}

} // namespace ombi::platform::kit
