// Serial queues on the shared pool: one request at a time per endpoint, many endpoints at
// once, and what PENDING, DETACHED and unregistration do to a queue.
#include <algorithm>
#include <future>
#include <thread>

#include "log_support.h"
#include "message_queue_impl.h"
#include "ombi/testing/shared_promise.h"
#include "request_impl.h"
#include "router_impl.h"
#include "support/router_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;
namespace kit = ombi::platform::kit;

// Checks how queues serialise, hold back and cancel requests, first through endpoints of a running
// router and then by pushing straight into a message_queue_impl. Endpoint handlers can pass an
// open request to the test through a shared_promise, so the test picks the moment of completion
// and looks at the queue in between. The direct tests take the service flag so that pushes pile
// up, hand it back with request_service, and wait for idle before releasing the queue. What must
// happen is awaited; what must not is given a short fixed time.
class queues : public router_fixture {};

TEST_F(queues, many_endpoints_run_in_parallel_but_each_sees_one_request_at_a_time) {
    constexpr int endpoints = 12;
    constexpr int per_endpoint = 40;
    // Only warnings: the load would otherwise fill the recorder with queue chatter.
    log_.reset();
    // The old capture was reset first because plain assignment would build the new one while the
    // old still existed, and destroy the old one last.
    log_ = std::make_unique<log_capture>(kit::LOG_LEVEL_WARNING);

    // inside counts the handlers running now, most_inside keeps the highest value that count has
    // reached, and handled counts finished ones.
    struct counters {
        std::atomic<int> inside{0};
        std::atomic<int> most_inside{0};
        std::atomic<int> handled{0};
    };
    // Sized once and never grown: atomics can be neither copied nor moved, so the vector could not
    // relocate its elements.
    std::vector<counters> per(endpoints);
    std::atomic<int> inside_all{0};
    std::atomic<int> most_inside_all{0};
    // Raises max to value without a lock. A failed exchange reloads seen, so the loop ends once
    // another thread has stored something as large. With seen 3 and value 5, if another thread
    // stores 6 first, the exchange fails, seen becomes 6 and 6 stays.
    auto raise_max = [](std::atomic<int>& max, int value) {
        int seen = max.load();
        while (value > seen && !max.compare_exchange_weak(seen, value)) {
        }
    };

    for (int i = 0; i < endpoints; ++i)
        add("load" + std::to_string(i), [&, i](test_endpoint& e) {
            e.register_set("/load/" + std::to_string(i), [&, i](const request_ptr& r) {
                // The increment yields the new count, so a second handler inside the same endpoint
                // would record 2.
                raise_max(per[i].most_inside, ++per[i].inside);
                raise_max(most_inside_all, ++inside_all);
                // The pause keeps handlers inside long enough for those of different endpoints to
                // overlap.
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                --inside_all;
                --per[i].inside;
                // Counted before complete(), because the test reads the total as soon as the
                // futures are ready.
                ++per[i].handled;
                return r->complete();
            });
        });
    start();

    std::vector<std::thread> senders;
    // One list for each sender thread, and each thread appends only to its own, so no lock is
    // needed.
    std::vector<future_result_ptr> futures[endpoints];
    for (int i = 0; i < endpoints; ++i)
        senders.emplace_back([&, i] {
            for (int n = 0; n < per_endpoint; ++n)
                futures[i].push_back(set("/load/" + std::to_string(i)));
        });
    for (auto& t : senders)
        t.join();
    for (auto& list : futures)
        for (auto& f : list)
            ASSERT_TRUE(f->wait_for(10000));

    for (int i = 0; i < endpoints; ++i) {
        EXPECT_EQ(per[i].most_inside.load(), 1) << "endpoint " << i;
        EXPECT_EQ(per[i].handled.load(), per_endpoint);
    }
    // How many endpoints overlap depends on the pool and the machine, so the test asks only that
    // at least two did.
    EXPECT_GT(most_inside_all.load(), 1);
}

TEST_F(queues, pending_holds_the_queue_until_completion_and_detached_lets_it_go_on) {
    struct row {
        const char* name;
        bool detach;
        bool second_runs_before_completion;
    };
    for (const row& c : {row{"pending", false, false}, row{"detached", true, true}}) {
        SCOPED_TRACE(c.name);
        ombi::testing::shared_promise<request_ptr> held;
        std::atomic<bool> second_ran{false};
        auto endpoint =
            std::make_shared<test_endpoint>(std::string("q-") + c.name, [&](test_endpoint& e) {
                e.register_set("/first", [&](const request_ptr& r) {
                    held.set_value(r);
                    // The one difference between the rows: defer() keeps the queue on this request
                    // until it completes, detach() lets the queue take the next one.
                    return c.detach ? r->detach() : r->defer();
                });
                e.register_set("/second", [&](const request_ptr& r) {
                    second_ran = true;
                    return r->complete();
                });
            });
        endpoint->register_routes();
        // The router is started in the first round only; the second row registers its endpoint
        // with a router already running.
        if (!started_)
            start();

        auto first = set("/first");
        // Returns once /first is inside its handler, so /second is certain to be sent while a
        // request is open.
        request_ptr open = held.get_future().get();
        auto second = set("/second");
        // A second request that must run is waited for in full; one that must not run is
        // given a moment to show up wrongly.
        if (c.second_runs_before_completion)
            EXPECT_TRUE(eventually([&] { return second_ran.load(); }));
        else
            EXPECT_FALSE(
                eventually([&] { return second_ran.load(); }, std::chrono::milliseconds(200)));
        // An open request keeps the queue from being idle either way.
        auto idle = std::async(std::launch::async, [&] { endpoint->wait_until_idle(); });
        EXPECT_EQ(idle.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
        // In the pending row this is what frees the queue for /second; in both rows it also lets
        // wait_until_idle return.
        open->complete();
        EXPECT_TRUE(second->wait_for(reply_limit_ms));
        EXPECT_TRUE(first->get()->succeeded());
        idle.get();
        // The handlers refer to held, second_ran and c by reference, so the routes are removed
        // before these go out of scope.
        endpoint->unregister_routes();
    }
}

TEST_F(queues, unregistering_cancels_queued_and_running_requests_of_that_route_only) {
    ombi::testing::shared_promise<request_ptr> running;
    std::atomic<int> others{0};
    test_endpoint* e = add("busy", [&](test_endpoint& ep) {
        ep.register_set("/slow", [&](const request_ptr& r) {
            running.set_value(r);
            return r->defer();
        });
        ep.register_set("/other", [&](const request_ptr& r) {
            ++others;
            return r->complete();
        });
    });
    start();
    auto current = set("/slow");
    // Once /slow is known to be running, the three requests sent next have to queue behind it.
    request_ptr in_handler = running.get_future().get();
    auto queued1 = set("/slow");
    auto other = set("/other");
    // /other lies between two /slow requests, so the cancellation must pick by route and cannot
    // simply cut off the end of the queue.
    auto queued2 = set("/slow");

    e->unregister_route(Message::SET, "/slow");
    for (auto* f : {&current, &queued1, &queued2}) {
        ASSERT_TRUE((*f)->wait_for(reply_limit_ms));
        EXPECT_EQ((*f)->get()->result_code(), Result::CANCELLED);
        EXPECT_EQ((*f)->get()->result_what(), "endpoint was unregistered.");
    }
    // /slow has still not completed at this point, so this success shows that cancelling the
    // current request lets the queue move on.
    EXPECT_TRUE(other->get()->succeeded());
    EXPECT_EQ(others.load(), 1);

    // The handler finishing late is expected after a cancellation: no warning, no change.
    log_->clear();
    in_handler->complete();
    EXPECT_EQ(in_handler->result_code(), Result::CANCELLED);
    EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_WARNING, "has completed already"));
}

TEST_F(queues, a_request_without_handler_is_answered_and_does_not_block_the_queue) {
    test_endpoint* e = add("plain", [](test_endpoint& ep) {
        ep.register_set("/after", [](const request_ptr& r) { return r->complete(); });
    });
    start();
    ombi::testing::shared_promise<request_ptr> answered;
    // Pushed directly to the endpoint, past the route lookup, which is how a request with a null
    // handler gets into the queue.
    e->push_request(request_impl::make(
        "no handler here", nullptr, [&answered](const request_ptr& r) { answered.set_value(r); }));
    request_ptr r = answered.get_future().get();
    EXPECT_EQ(r->result_code(), Result::INVALID_ARG);
    EXPECT_EQ(r->result_what(), "no handler for 'SET no handler here'.");
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_ERROR, "De-queued a request"));
    // A normal request on the same endpoint shows that the queue carried on after the one without
    // a handler.
    auto after = set("/after");
    ASSERT_TRUE(after->wait_for(reply_limit_ms));
    EXPECT_TRUE(after->get()->succeeded());
}

TEST_F(queues, pushes_report_whether_they_started_a_job_and_wait_while_service_is_off) {
    router_impl& impl = the_router().impl();
    auto queue = std::static_pointer_cast<message_queue_impl>(impl.create_message_queue("manual"));
    std::atomic<int> ran{0};
    auto handler = [&ran](const request_ptr& r) {
        ++ran;
        return r->complete();
    };
    EXPECT_TRUE(queue->take_service_flag());
    // The first push reports that it started a job, the second finds that job still pending and
    // reports false. Neither runs yet, since the test holds the service flag.
    EXPECT_TRUE(queue->push_request(request_impl::make("one", handler, nullptr)));
    EXPECT_FALSE(queue->push_request(request_impl::make("two", handler, nullptr)));
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_INFO, " starting new processing job for manual\n"));
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_INFO, " processing is active for manual:\n"));
    EXPECT_EQ(log_->count(kit::LOG_LEVEL_INFO, "  queued ["), 2u);

    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(queue->queued_requests().size(), 2u);
    queue->request_service();
    EXPECT_TRUE(eventually([&] { return ran == 2; }));
    // ran is raised before complete(), so it can reach 2 while the last request is still
    // finishing; this waits for the rest.
    queue->wait_until_idle();
    message_queue_ptr q = queue;
    // Leaves q, of the base pointer type, as the only reference the test itself hands to the
    // release.
    queue.reset();
    impl.release_message_queue(q);
}

// A queue that clients filled lists a few of its requests for each one pushed behind them, not
// all of them again. (100 pushes wrote 5,050 lines of queued requests.)
TEST_F(queues, the_activity_lines_of_a_long_queue_list_a_few_of_its_requests) {
    router_impl& impl = the_router().impl();
    auto queue = std::static_pointer_cast<message_queue_impl>(impl.create_message_queue("long"));
    std::atomic<int> ran{0};
    auto handler = [&ran](const request_ptr& r) {
        ++ran;
        return r->complete();
    };
    EXPECT_TRUE(queue->take_service_flag());
    constexpr int pushed = 100;
    for (int i = 0; i < pushed; ++i)
        queue->push_request(request_impl::make("r", handler, nullptr));
    EXPECT_LE(log_->count(kit::LOG_LEVEL_INFO, "  queued ["),
              pushed * log_support::MAX_LISTED_REQUESTS);
    // With all 100 requests queued, "92 more" means that 8 were listed by name.
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_INFO, "  ... and 92 more queued\n"));
    // Service has to be back before wait_until_idle: with the flag still taken the 100 requests
    // would stay queued and the wait would not end.
    queue->request_service();
    EXPECT_TRUE(eventually([&] { return ran == pushed; }));
    queue->wait_until_idle();
    message_queue_ptr q = queue;
    queue.reset();
    impl.release_message_queue(q);
}

} // namespace
} // namespace ombi::router::testing
