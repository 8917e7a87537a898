/*
 * Checks how a producer passes events to its subscribers through the executor each one subscribed
 * with. produce() queues a separate job per subscriber, so delivery depends on when that executor
 * runs the job and on whether the subscriber still exists by then. Most cases use an executor that
 * holds its jobs until run_all(), which lets a test change subscriptions between producing and
 * delivering. The others use immediate executors and real job queues to check timing, order and a
 * stopped queue.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "devio/event/producer.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/future.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/runtime/job_queue.h"
#include "devio/runtime/weak_executor.h"
#include "runtime_test_executors.h"
#include "runtime_test_log.h"

namespace {

class IINumber {
public:
    virtual void onNumber(int n) = 0;
    virtual ~IINumber() = default;
};

class counting_producer : public devio::Producer<IINumber> {
public:
    int subscribed = 0;
    int unsubscribed = 0;
    // Starts at -1, a count no producer can have, so a hook that never ran is told apart from one
    // that saw an empty map.
    int count_seen_in_hook = -1;

protected:
    void on_subscribe(devio::Subscriber<IINumber>*) override {
        ++subscribed;
        count_seen_in_hook = subscriber_count();
    }
    void on_unsubscribe(devio::Subscriber<IINumber>*) override { ++unsubscribed; }
};

class number_recorder : public devio::Subscriber<IINumber> {
public:
    std::vector<int> seen;
    bool throw_devio = false;

    void onNumber(int n) override {
        // Recorded before the throw, so `seen` proves the delivery even when the handler fails.
        seen.push_back(n);
        if (throw_devio)
            throw devio::DevioExceptionNoResponse("handler failed");
    }
};

// Captures n by value because the call may run long after produce() has returned.
devio::Producer<IINumber>::call_type number(int n) {
    return [n](IINumber* s) { s->onNumber(n); };
}

// `queue` wraps `held`, so the tests post through the one and inspect or release the jobs through
// the other. `held` must stay declared first, as `queue` is initialised from it.
struct held_fixture : ::testing::Test {
    std::shared_ptr<devio::testing::held_impl> held = std::make_shared<devio::testing::held_impl>();
    devio::executor queue{held};
    std::shared_ptr<counting_producer> producer = std::make_shared<counting_producer>();
};

TEST_F(held_fixture, WithoutSubscribersNothingIsPosted) {
    producer->produce(number(1), "Test::Number::onNumber");
    EXPECT_EQ(held->size(), 0u);
}

TEST_F(held_fixture, SubscribingTwiceKeepsOneSubscriptionAndTheFirstExecutor) {
    auto other_held = std::make_shared<devio::testing::held_impl>();
    number_recorder r;
    r.subscribe(producer, queue);
    r.subscribe(producer, devio::executor(other_held));
    // The producer's own entry point follows the same rule as Subscriber::subscribe: a known
    // subscriber is left as it is, with the executor it first gave.
    producer->manual_subscribe(&r, devio::executor(other_held));
    EXPECT_EQ(producer->subscriber_count(), 1);
    EXPECT_EQ(producer->subscribed, 1);
    // The hook runs after the subscriber is in the map.
    EXPECT_EQ(producer->count_seen_in_hook, 1);

    producer->produce(number(7), "Test::Number::onNumber");
    EXPECT_EQ(held->size(), 1u);
    EXPECT_EQ(other_held->size(), 0u);
    held->run_all();
    EXPECT_EQ(r.seen, std::vector<int>({7}));
}

TEST_F(held_fixture, UnsubscribingAnAbsentSubscriberCallsNoHook) {
    number_recorder r;
    // Both routes are tried for a subscriber that was never added.
    producer->manual_unsubscribe(&r);
    r.unsubscribe(producer);
    EXPECT_EQ(producer->unsubscribed, 0);

    r.subscribe(producer, queue);
    r.unsubscribe(producer);
    // The second call finds nothing to remove, so the hook count stays at 1.
    r.unsubscribe(producer);
    EXPECT_EQ(producer->unsubscribed, 1);
    EXPECT_EQ(producer->subscriber_count(), 0);
}

TEST_F(held_fixture, EverySubscriberGetsItsOwnJobWithTheDescription) {
    number_recorder a, b, c;
    a.subscribe(producer, queue);
    b.subscribe(producer, queue);
    c.subscribe(producer, queue);
    producer->produce(number(3), "Test::Number::onNumber");
    EXPECT_EQ(held->size(), 3u);
    // Removed after the snapshot: the queued event still reaches it.
    b.unsubscribe(producer);
    EXPECT_EQ(producer->subscriber_count(), 2);
    held->run_all();
    EXPECT_EQ(a.seen, std::vector<int>({3}));
    EXPECT_EQ(b.seen, std::vector<int>({3}));
    EXPECT_EQ(c.seen, std::vector<int>({3}));
}

TEST_F(held_fixture, AThrowingHandlerStillGetsTheNextEvent) {
    devio::testing::log_capture log;
    number_recorder r;
    r.throw_devio = true;
    r.subscribe(producer, queue);
    producer->produce(number(1), "Test::Number::onNumber");
    producer->produce(number(2), "Test::Number::onNumber");
    // An exception escaping from the first job would end run_all() before the second event was
    // delivered.
    EXPECT_NO_THROW(held->run_all());
    EXPECT_EQ(r.seen, std::vector<int>({1, 2}));
    // Kept inside the job, but not silently: each failure is told with the event's label.
    int told = 0;
    for (const devio::testing::log_line& line : log.lines()) {
        if (line.level == 1 && line.function == "devio::Producer::produce" &&
            line.text.rfind("handler of Test::Number::onNumber threw: ", 0) == 0)
            ++told;
    }
    EXPECT_EQ(told, 2);
}

TEST(ProducerDelivery, ASubscriberGoneBeforeItsQueuedJobRunsIsNotCalled) {
    auto held = std::make_shared<devio::testing::held_impl>();
    auto producer = std::make_shared<counting_producer>();
    bool called = false;
    class flagging : public devio::Subscriber<IINumber> {
    public:
        explicit flagging(bool& f) : flag(f) {}
        void onNumber(int) override { flag = true; }
        // Refers to a variable of the test, which can still be read once the subscriber is
        // destroyed.
        bool& flag;
    };
    auto f = std::make_shared<flagging>(called);
    // The weak executor does not keep f alive, so the reset below really destroys it while its job
    // is still queued.
    f->subscribe(producer, devio::weak_executor(devio::executor(held), f));
    producer->produce(number(5), "Test::Number::onNumber");
    f.reset();
    // Destroying the subscriber removed its subscription, but the job posted earlier stays in the
    // queue and has to notice by itself that its target is gone.
    EXPECT_EQ(producer->subscriber_count(), 0);
    ASSERT_EQ(held->size(), 1u);
    devio::testing::log_capture log;
    EXPECT_NO_THROW(held->run_all());
    EXPECT_FALSE(called);
    EXPECT_EQ(log.count_containing("handler of Test::Number::onNumber not run: "), 1);
}

TEST(ProducerDelivery, ASubscriberOutlivingItsProducerDoesNotCallIt) {
    number_recorder r;
    {
        // The only owning pointer in the test, so the producer dies at the end of this block while
        // r still has its subscription.
        auto producer = std::make_shared<counting_producer>();
        r.subscribe(producer, devio::immediate_executor());
        producer->produce(number(9), "Test::Number::onNumber");
    }
    // Leaving scope of r must not touch the dead producer (the sanitizer build sees it).
    EXPECT_EQ(r.seen, std::vector<int>({9}));
}

TEST(ProducerDelivery, AnImmediateSubscriberRunsInsideProduce) {
    auto producer = std::make_shared<counting_producer>();
    number_recorder r;
    r.subscribe(producer, devio::immediate_executor());
    producer->produce(number(4), "Test::Number::onNumber");
    // No wait is needed: the handler has run by the time produce() returns.
    EXPECT_EQ(r.seen, std::vector<int>({4}));
}

TEST(ProducerDelivery, ASingleThreadQueueKeepsTheOrderOfProduce) {
    auto producer = std::make_shared<counting_producer>();
    devio::job_queue queue("event order", devio::job_queue::blocking, 1);
    std::vector<int> seen;
    // The handler runs on the queue's worker thread, so its writes to the vector are locked.
    std::mutex mutex;
    class appending : public devio::Subscriber<IINumber> {
    public:
        appending(std::vector<int>& s, std::mutex& m) : seen(s), mutex(m) {}
        void onNumber(int n) override {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(n);
        }
        std::vector<int>& seen;
        std::mutex& mutex;
    } a(seen, mutex);
    a.subscribe(producer, queue);
    std::vector<int> expected;
    for (int i = 0; i < 200; ++i) {
        producer->produce(number(i), "Test::Number::onNumber");
        expected.push_back(i);
    }
    // One serial worker: once this job has run, every earlier one has too.
    queue.async([] {}, "fence").get();
    EXPECT_EQ(seen, expected);
}

TEST(ProducerDelivery, AStoppedQueueFailsTheJobWithoutReachingTheProducer) {
    auto producer = std::make_shared<counting_producer>();
    devio::job_queue queue("stopped events", devio::job_queue::blocking, 1);
    // Stopped before anything is produced, so the job can never run; the producer's caller must
    // not notice.
    queue.stop();
    number_recorder r;
    r.subscribe(producer, queue);
    EXPECT_NO_THROW(producer->produce(number(1), "Test::Number::onNumber"));
    EXPECT_TRUE(r.seen.empty());
}

} // namespace
