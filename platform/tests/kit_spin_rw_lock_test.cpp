/*
 * Checks a reader/writer lock's exclusion rules with real threads: which attempts succeed against
 * each kind of holder, that a waiting writer goes ahead of new readers, and that data guarded by
 * the lock is not seen half-written. In the first two tests the main thread holds the lock while
 * another thread tries to get in; the last one lets writers and readers compete freely.
 */
#include "ombi/platform/kit/spin_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using ombi::platform::kit::spin_rw_lock;

TEST(KitSpinRwLock, TryLockTable) {
    enum held { NONE, READER, WRITER };
    struct row {
        held state;
        bool try_shared;
        bool try_exclusive;
    };
    for (const row& r :
         {row{NONE, true, true}, row{READER, true, false}, row{WRITER, false, false}}) {
        SCOPED_TRACE(r.state);
        spin_rw_lock lock;
        if (r.state == READER)
            lock.lock_shared();
        if (r.state == WRITER)
            lock.lock();
        bool shared = false;
        bool exclusive = false;
        // A second thread makes both attempts against the main thread's hold. It gives its shared
        // hold back before trying exclusively, so in the READER row the refusal comes from the
        // main thread's hold alone.
        std::thread other([&] {
            shared = lock.try_lock_shared();
            if (shared)
                lock.unlock_shared();
            exclusive = lock.try_lock();
            if (exclusive)
                lock.unlock();
        });
        other.join();
        EXPECT_EQ(shared, r.try_shared);
        EXPECT_EQ(exclusive, r.try_exclusive);
        if (r.state == READER)
            lock.unlock_shared();
        if (r.state == WRITER)
            lock.unlock();
        EXPECT_TRUE(lock.try_lock()) << "released completely";
        lock.unlock();
    }
}

TEST(KitSpinRwLock, WaitingWriterHoldsBackNewReaders) {
    spin_rw_lock lock;
    lock.lock_shared();
    std::atomic<bool> writer_in{false};
    std::thread writer([&] {
        lock.lock();
        writer_in = true;
        lock.unlock();
    });
    // Once the writer waits, a new reader is kept out even though only readers hold it.
    bool kept_out = false;
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // Until the writer has begun to wait, the attempt succeeds and is undone at once; the first
    // refusal ends the loop. The deadline ends it if readers are still let in after 5 s.
    while (!kept_out && std::chrono::steady_clock::now() < deadline) {
        if (lock.try_lock_shared())
            lock.unlock_shared();
        else
            kept_out = true;
    }
    EXPECT_TRUE(kept_out);
    EXPECT_FALSE(writer_in.load());
    // The writer waits for this hold, so joining first would hang.
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(writer_in.load());
}

TEST(KitSpinRwLock, WritersExcludeEveryoneUnderContention) {
    spin_rw_lock lock;
    long a = 0;
    long b = 0; // a writer keeps a == b; a reader never sees them differ
    std::atomic<int> torn{0};
    constexpr int writers = 4;
    constexpr int rounds = 20000;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                std::unique_lock<spin_rw_lock> g(lock);
                ++a;
                ++b;
            }
        });
    for (int r = 0; r < 3; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < rounds; ++i) {
                std::shared_lock<spin_rw_lock> g(lock);
                if (a != b)
                    ++torn;
            }
        });
    for (auto& t : threads)
        t.join();
    // 4 writers of 20000 rounds make 80000; an increment lost to two writers inside at once would
    // leave less.
    EXPECT_EQ(a, long{writers} * rounds);
    EXPECT_EQ(b, a);
    EXPECT_EQ(torn.load(), 0);
}
