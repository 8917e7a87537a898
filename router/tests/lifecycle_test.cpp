// Start-up and shut-down: held-back messages, the order of delivery, the shut-down
// deadline, endpoints added late, and what a sender meets after shut-down.
#include <future>
#include <thread>

#include "callback_queue.h"
#include "ombi/testing/shared_promise.h"
#include "router_impl.h"
#include "support/router_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;
namespace kit = ombi::platform::kit;

// Takes a whole router through start, stop and destroy, and checks what its senders are answered
// and which state its endpoints reach. Tests add test_endpoint objects whose on_start and on_stop
// hooks decide when a transition completes, then send GET messages and read the results from
// futures or callbacks. Outcomes produced on other threads are mostly polled for with eventually.
// Deadline tests put a manual clock into the options before the base SetUp runs, and advance it
// once something waits on it. The captured log shows steps that leave no other trace.
class lifecycle : public router_fixture {};

TEST_F(lifecycle,
       messages_sent_before_start_up_are_held_and_delivered_after_every_endpoint_started) {
    std::vector<std::string> order;
    std::mutex order_mutex;
    // Handlers and the starter thread call this from different threads, so each append to order
    // takes the mutex.
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(order_mutex);
        order.push_back(what);
    };
    test_endpoint* e = add("target", [&](test_endpoint& ep) {
        ep.register_get("/held", [&](const request_ptr& r) {
            note("handled " + r->path());
            return r->complete();
        });
    });
    test_endpoint* slow = add("slow starter");
    slow->on_start = [&](const request_ptr& r) {
        // The start request stays open after the hook has returned: detach() lets the hook go, and
        // the thread completes the request 100 ms later. The thread has its own copy of r because
        // the hook's parameter is gone by then.
        std::thread([r, &note] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Noted before complete(), because completing the start is what allows the held
            // messages out. The other way round, a "handled" entry could get in first.
            note("slow started");
            r->complete();
        }).detach();
        return r->detach();
    };

    auto held = get("/held");
    ombi::testing::shared_promise<std::int32_t> by_callback;
    get_with_callback("/held",
                      [&](const request_ptr& r) { by_callback.set_value(r->result_code()); });
    {
        // Nobody waits on this one any more; it is still delivered.
        auto dropped = get("/held");
    }
    // Nothing may be answered before start(). The log count of three covers the three ways of
    // sending: a kept future, a callback and a future already dropped.
    EXPECT_FALSE(held->is_ready());
    EXPECT_EQ(log_->count(kit::LOG_LEVEL_DEBUG,
                          "Message to >/held< is being held back until we're done with startup"),
              3u);

    start();
    ASSERT_TRUE(held->wait_for(reply_limit_ms));
    EXPECT_TRUE(held->get()->succeeded());
    EXPECT_EQ(by_callback.get_future().get(), Result::SUCCESS);
    // Four entries are one "slow started" plus three "handled /held". The dropped future leaves no
    // reply to wait for, so the list itself is polled.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(order_mutex);
        return order.size() == 4;
    }));
    // If delivery did not wait for the slow endpoint, a "handled" entry would lead the list, since
    // the slow start takes 100 ms.
    EXPECT_EQ(order.front(), "slow started");
    EXPECT_EQ(e->state_name(), "started");
    EXPECT_EQ(slow->state_name(), "started");
    EXPECT_EQ(log_->count(kit::LOG_LEVEL_DEBUG, "Sending delayed message to >/held<"), 3u);
}

class lifecycle_on_manual_clock : public router_fixture {
protected:
    void SetUp() override {
        // The options hold a plain pointer to the fixture's clock, and it has to be set before the
        // base SetUp makes use of them.
        options_.clock = &clock_;
        router_fixture::SetUp();
    }
    ombi::platform::manual_clock clock_;
};

TEST_F(lifecycle_on_manual_clock,
       shut_down_gives_a_slow_endpoint_its_deadline_warns_and_still_waits_for_its_queue) {
    test_endpoint* quick = add("quick");
    test_endpoint* slow = add("slow stopper");
    ombi::testing::shared_promise<void> let_stop;
    std::shared_future<void> stop_allowed = let_stop.get_future().share();
    std::atomic<bool> stop_finished{false};
    // The stop handler blocks its thread on the gate, so "slow stopper" cannot finish however far
    // the clock is moved. stop_finished turns true only after the gate has opened.
    slow->on_stop = [&](const request_ptr& r) {
        stop_allowed.wait();
        stop_finished = true;
        return r->complete();
    };
    start();
    std::atomic<bool> stopped{false};
    // stop() blocks until shut-down is over, so it gets a thread of its own while the test thread
    // moves the clock and opens the gate.
    std::thread stopper([&] {
        stop();
        stopped = true;
    });
    const std::string late = "WARNING: slow stopper did not transition to STOPPED in due time!\n";
    // The deadline wait must be registered before the clock moves. Time advanced earlier would not
    // count towards it, and the steps below would miss the deadline.
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    // The quick one reports back in real time; only the slow one may miss the deadline.
    ASSERT_TRUE(eventually([&] { return quick->state_name() == "stopped"; }));
    callback_queue::drain(); // its report runs on the callback queue
    // The two advances straddle the limit: at the deadline minus 1 ms there must be no warning,
    // and the further 1 ms reaches the deadline exactly, where the warning is due.
    clock_.advance(options_.shutdown_deadline - std::chrono::milliseconds(1));
    ASSERT_TRUE(clock_.wait_for_waiters(1));
    EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_WARNING, late));
    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return log_->contains(kit::LOG_LEVEL_WARNING, late); }));
    EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_WARNING, "WARNING: quick did not"));
    // Past its deadline, shut-down still waits for the running stop request.
    EXPECT_FALSE(stopped);
    // The gate opens before the join. In the opposite order the stopper would wait for the
    // handler, the handler for the gate, and the test would hang.
    let_stop.set_value();
    stopper.join();
    // Read after stop() has returned, this shows that shut-down did not abandon the handler when
    // the deadline passed.
    EXPECT_TRUE(stop_finished);
}

// An endpoint whose request completed before the deadline made it, also when the thread that
// ran its handler has not come back from it yet (not run again since, as on a loaded machine):
// neither a late start nor shut-down counts it late.
TEST_F(lifecycle_on_manual_clock,
       an_endpoint_that_completed_in_time_is_not_late_while_its_handler_returns) {
    ombi::testing::shared_promise<void> release_start;
    ombi::testing::shared_promise<void> release_stop;
    // Builds a hook that completes its request at once but keeps the handler's thread until the
    // gate opens. This separates "the request is complete" from "the handler has returned", the
    // gap this test is about.
    auto completes_then_waits = [](std::shared_future<void> release) {
        return [release](const request_ptr& r) {
            const request::status status = r->complete();
            release.wait();
            return status;
        };
    };
    start();
    auto owned = std::make_unique<test_endpoint>("lagging");
    // The raw pointer is taken now because the first row moves the owner into the router, while
    // the state is still read in both rows.
    test_endpoint* lagging = owned.get();
    lagging->on_start = completes_then_waits(release_start.get_future().share());
    lagging->on_stop = completes_then_waits(release_stop.get_future().share());
    struct row {
        const char* name;
        std::function<void()> transition; // returns once the endpoint is no longer waited for
        std::chrono::milliseconds deadline;
        const char* state;
        const char* wait_over; // logged once the wait has ended
        ombi::testing::shared_promise<void>* release;
    };
    // The order of the rows matters: the first adds and starts the endpoint which the second then
    // shuts down. The first can run just once, since it moves the endpoint out of owned.
    const row rows[] = {
        {"added after start-up", [&] { the_router().add_endpoint(std::move(owned)); },
         options_.add_endpoint_deadline, "started", "endpoint 'lagging' ", &release_start},
        {"shut down", [&] { stop(); }, options_.shutdown_deadline, "stopped",
         "all endpoints have now stopped", &release_stop},
    };
    // Checks inside this loop are EXPECT, not ASSERT. An ASSERT would leave the function with
    // waiter still joinable, and destroying a joinable std::thread ends the program.
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        std::thread waiter(c.transition);
        EXPECT_TRUE(eventually([&] { return lagging->state_name() == c.state; }));
        callback_queue::drain(); // the completion has run to its end
        // The endpoint already reports its new state, yet the transition still waits on the clock
        // because the handler has not returned.
        EXPECT_TRUE(clock_.wait_for_waiters(1));
        clock_.advance(c.deadline);
        // In the first row the text is only the common beginning of the "started" and "failed to
        // start" lines, so the wait ends with either outcome. The checks after the loop tell which
        // one it was.
        EXPECT_TRUE(eventually([&] { return log_->contains(kit::LOG_LEVEL_INFO, c.wait_over); }));
        // The handler is let go only after the wait has ended by its deadline; releasing it sooner
        // would let the transition finish the ordinary way and prove nothing.
        c.release->set_value();
        waiter.join();
    }
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_INFO, "endpoint 'lagging' started\n"));
    EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_INFO, "endpoint 'lagging' failed to start"));
    EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_WARNING, "lagging did not transition"));
}

TEST_F(lifecycle, after_shut_down_every_message_is_cancelled_and_no_sender_waits) {
    add("e", [](test_endpoint& ep) {
        ep.register_get("/e", [](const request_ptr& r) { return r->complete(); });
    });
    start();
    stop();
    EXPECT_EQ(the_router().impl().state_name(), "down");
    auto f = get("/e");
    // Checked without any waiting: once the router is down, the cancelled result must be there
    // when the send call returns.
    ASSERT_TRUE(f->is_ready());
    EXPECT_EQ(f->get()->result_code(), Result::CANCELLED);
    EXPECT_EQ(f->get()->result_what(), "system is shutting down.");
    ombi::testing::shared_promise<std::string> cb;
    get_with_callback("/e", [&](const request_ptr& r) { cb.set_value(r->result_what()); });
    EXPECT_EQ(cb.get_future().get(), "system is shutting down.");
}

// The message is held back and start-up never comes, so stop() has to answer it itself or the
// sender would wait for ever.
TEST_F(lifecycle, a_router_stopped_without_start_up_answers_its_held_senders) {
    auto f = get("/never");
    stop();
    ASSERT_TRUE(f->wait_for(reply_limit_ms));
    EXPECT_EQ(f->get()->result_code(), Result::CANCELLED);
}

TEST_F(lifecycle, start_up_again_after_shut_down_makes_a_new_router_endpoint) {
    start();
    // The test adds no endpoint, so /routes is answered by the router's own. The second success,
    // after the restart, shows that this route was registered anew.
    EXPECT_TRUE(get("/routes")->get()->succeeded());
    stop();
    start();
    EXPECT_EQ(the_router().impl().state_name(), "active");
    auto again = get("/routes");
    ASSERT_TRUE(again->wait_for(reply_limit_ms));
    EXPECT_TRUE(again->get()->succeeded());
}

TEST_F(lifecycle, endpoint_start_results_do_not_hold_start_up) {
    struct row {
        const char* name;
        std::function<request::status(const request_ptr&)> start;
    };
    // Even a start request answered with FAULTED leaves its endpoint "started", and both rows must
    // see will_start and did_start exactly once.
    const row rows[] = {
        {"completes with an error",
         [](const request_ptr& r) { return r->complete_with_error(Result::FAULTED, "no"); }},
        {"detaches and completes from another thread",
         [](const request_ptr& r) {
             std::thread([r] {
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 r->complete();
             }).detach();
             return r->detach();
         }},
    };
    std::vector<test_endpoint*> endpoints;
    for (const auto& c : rows) {
        test_endpoint* e = add(c.name);
        e->on_start = c.start;
        endpoints.push_back(e);
    }
    // The states are read right after this call without polling, so start() itself must have
    // waited out the 50 ms of the detached row.
    start();
    for (test_endpoint* e : endpoints) {
        SCOPED_TRACE(e->name());
        EXPECT_EQ(e->state_name(), "started");
        EXPECT_EQ(e->will_start.load(), 1);
        EXPECT_EQ(e->did_start.load(), 1);
        EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_INFO, "started " + e->name() + "\n"));
    }
}

TEST_F(lifecycle, an_endpoint_added_after_start_up_is_started_and_served) {
    start();
    auto late = std::make_unique<test_endpoint>("late", [](test_endpoint& ep) {
        ep.register_get("/late", [](const request_ptr& r) { return r->complete(); });
    });
    test_endpoint* raw = late.get();
    // This call blocks until the endpoint has started, which is why the state and the log are
    // checked straight after it.
    the_router().add_endpoint(std::move(late));
    EXPECT_EQ(raw->state_name(), "started");
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_INFO, "endpoint 'late' started\n"));
    EXPECT_TRUE(get("/late")->get()->succeeded());

    auto never = std::make_unique<test_endpoint>("never");
    ombi::testing::shared_promise<request_ptr> parked;
    // The hook parks its request and defers, so the start stays open and add_endpoint can return
    // only by giving up at its deadline.
    never->on_start = [&parked](const request_ptr& r) {
        parked.set_value(r);
        return r->defer();
    };
    the_router().add_endpoint(std::move(never));
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_INFO, "endpoint 'never' failed to start\n"));
    // Completing the parked request closes it before tear-down; a deferred request left open would
    // keep the endpoint's queue busy.
    parked.get_future().get()->complete();
}

TEST_F(lifecycle, start_endpoint_starts_only_from_init_or_stopped) {
    start();
    // The router is not given this endpoint, so the test registers its routes, starts it and
    // unregisters the routes by itself.
    auto outside = std::make_shared<test_endpoint>("outside", [](test_endpoint& ep) {
        ep.register_get("/outside", [](const request_ptr& r) { return r->complete(); });
    });
    outside->register_routes();
    start_endpoint(outside);
    EXPECT_EQ(outside->state_name(), "started");
    // A second start finds the endpoint in "started" and must do nothing, so will_start stays at
    // 1.
    start_endpoint(outside);
    EXPECT_EQ(outside->will_start.load(), 1);
    EXPECT_TRUE(get("/outside")->get()->succeeded());
    outside->unregister_routes();
}

// The owner's reference may be the last one the moment start_endpoint returns; the
// endpoint must then go wherever its last reference goes, without waiting for itself.
TEST_F(lifecycle, an_endpoint_dropped_right_after_its_start_goes_away_cleanly) {
    start();
    // Many rounds, because the case depends on timing: another thread may or may not still hold a
    // reference when start_endpoint returns.
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto e = std::make_shared<test_endpoint>("short-lived", [](test_endpoint& ep) {
            ep.register_get("/short", [](const request_ptr& r) { return r->complete(); });
        });
        e->register_routes();
        start_endpoint(e);
        ASSERT_EQ(e->state_name(), "started");
        std::weak_ptr<test_endpoint> weak = e;
        e.reset();
        // Expiry is polled for, since the last reference may be let go on another thread a little
        // after e.reset().
        ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    }
    // No round unregistered its route by hand, so this answer shows that the routes went away with
    // their endpoints.
    EXPECT_EQ(get("/short")->get()->result_code(), Result::NO_SUCH_PATH);
}

// A router torn down without a shut-down (a program leaving early, a test failing
// half-way) still answers what it queued, and the queues that outlive it or that only
// its routes kept alive let go of their registrations safely.
TEST_F(lifecycle,
       a_router_destroyed_without_shut_down_answers_queued_senders_and_frees_its_queues) {
    for (const bool keep_queue : {true, false}) {
        SCOPED_TRACE(keep_queue ? "queue kept past the router" : "queue held by the router only");
        // The fixture's router is replaced in each round, so that this round's destroy() acts on a
        // fresh one that was never stopped.
        router::destroy();
        router::create("OmbiQuen", options_);
        the_router().start();

        message_queue_ptr queue = create_message_queue("outside");
        ASSERT_NE(queue->register_handler(
                      Message::GET, "/parked", [](const request_ptr& r) { return r->complete(); },
                      nullptr),
                  0u);
        queue->take_service_flag(); // the request stays queued
        auto reply = get("/parked");
        EXPECT_FALSE(reply->wait_for(20));
        if (!keep_queue)
            queue.reset();

        router::destroy();
        ASSERT_TRUE(reply->wait_for(reply_limit_ms));
        EXPECT_EQ(reply->get()->result_code(), Result::CANCELLED);
        // With keep_queue this drops the test's reference after the router is gone; in the other
        // round the pointer is already null and nothing happens.
        queue.reset();
    }
}

// Callbacks are answered on the router's callback queue, which goes with the last router.
TEST_F(lifecycle, a_router_destroyed_without_shut_down_calls_back_every_waiting_sender) {
    struct row {
        const char* name;
        bool start_up;
    };
    const row rows[] = {{"held back before start-up", false},
                        {"queued where service is off", true}};
    constexpr int senders = 50;
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        router::destroy();
        router::create("OmbiQuen", options_);
        message_queue_ptr queue = create_message_queue("outside");
        ASSERT_NE(queue->register_handler(
                      Message::GET, "/parked", [](const request_ptr& r) { return r->complete(); },
                      nullptr),
                  0u);
        // Service is switched off before start-up and before any send. Otherwise the handler could
        // answer SUCCESS, and such answers are not counted below.
        queue->take_service_flag();
        if (c.start_up)
            the_router().start();
        // Callbacks may still write to this counter after destroy() has returned, so the round
        // polls until it reaches 50 instead of reading it once.
        std::atomic<int> cancelled{0};
        for (int i = 0; i < senders; ++i)
            get_with_callback("/parked", [&cancelled](const request_ptr& r) {
                // Callbacks that take a moment, so that some still wait when the router
                // lets go of its callback queue.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (r->result_code() == Result::CANCELLED)
                    ++cancelled;
            });
        router::destroy();
        EXPECT_TRUE(eventually([&] { return cancelled == senders; })) << cancelled;
        queue.reset();
    }
}

} // namespace
} // namespace ombi::router::testing
