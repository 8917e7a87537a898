/*
 * Checks a counter that can be changed by hand, through shared holders, or waited on from another
 * thread until it reaches zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <ombi/util/reference_counter.h>

using ombi::util::reference_counter;

TEST(ReferenceCounter, DecrementAtZeroThrowsAndStaysAtZero) {
    reference_counter counter;
    // A plain try block, since the message is compared as well as the type.
    try {
        counter.decrement();
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Attempt to decrement past zero.");
    }
    EXPECT_EQ(counter.count(), 0u);
    // The failed decrement must leave a usable counter: 0 to 1, back to 0, then the next decrement
    // throws again.
    counter.increment();
    counter.decrement();
    EXPECT_THROW(counter.decrement(), std::out_of_range);
}

TEST(ReferenceCounter, HoldersRaiseTheCountUntilTheLastReferenceGoes) {
    reference_counter counter;
    auto holder = counter.make_holder();
    // Copying a holder adds no count: three handles exist, but only two make_holder calls, hence
    // 2. The first unit goes only when both `holder` and `copy` are reset.
    auto copy = holder;
    auto second = counter.make_holder();
    EXPECT_EQ(counter.count(), 2u);
    holder.reset();
    EXPECT_EQ(counter.count(), 2u);
    copy.reset();
    EXPECT_EQ(counter.count(), 1u);
    second.reset();
    EXPECT_EQ(counter.count(), 0u);
}

TEST(ReferenceCounter, WaiterWakesWhenTheLastHolderGoes) {
    reference_counter counter;
    auto holder = counter.make_holder();
    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        counter.wait_until_zero();
        woke = true;
    });
    // Gives the waiter time to reach the wait. A slow thread cannot make the next check fail,
    // because `woke` stays false while the holder lives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(woke.load());
    holder.reset();
    waiter.join();
    EXPECT_TRUE(woke.load());
    counter.wait_until_zero(); // at zero it does not block
}
