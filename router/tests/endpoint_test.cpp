// The endpoint base: its lifecycle states, its route table and subscription fan-out.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <ombi/router/route_registrar.h>

#include "ombi/testing/shared_promise.h"
#include "request_impl.h"
#include "router_impl.h"
#include "support/router_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;
namespace kit = ombi::platform::kit;

// Runs endpoints through the router and checks what their handlers, their states and the senders
// see. Request handlers run on the router's workers, so the tests pass results out through
// promises, atomics or a mutex, and wait with get or eventually before they check. The usual order
// is to add endpoints with their routes, call start and then send requests; some tests start or
// create further endpoints themselves. Handlers capture the test's locals by reference, so a test
// has to wait for the work it set off.
class endpoints : public router_fixture {};

// All steps act on one endpoint in order, so the state a row ends in is where the next one begins.
// An event fired from the wrong state returns false, leaves the state as it was and calls no hook.
TEST_F(endpoints, lifecycle_events_are_taken_only_from_their_states) {
    struct step {
        bool (endpoint_base::*fire)();
        const char* event;
        bool taken;
        const char* state_after;
    };
    const step steps[] = {
        {&endpoint_base::fire_stop, "stop", false, "init"},
        {&endpoint_base::fire_started, "started", false, "init"},
        {&endpoint_base::fire_start, "start", true, "starting"},
        {&endpoint_base::fire_stop, "stop", false, "starting"},
        {&endpoint_base::fire_start, "start", false, "starting"},
        {&endpoint_base::fire_started, "started", true, "started"},
        {&endpoint_base::fire_stopped, "stopped", false, "started"},
        {&endpoint_base::fire_stop, "stop", true, "stopping"},
        {&endpoint_base::fire_stopped, "stopped", true, "stopped"},
        {&endpoint_base::fire_start, "start", true, "starting"},
    };
    test_endpoint e("machine");
    EXPECT_EQ(e.state_name(), "init");
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.event) + " -> " + s.state_after);
        EXPECT_EQ((e.*s.fire)(), s.taken);
        EXPECT_EQ(e.state_name(), s.state_after);
    }
    // The hooks count taken events only: start is fired three times and taken twice, stop is fired
    // three times and taken once. The second start is taken from stopped, so an endpoint can be
    // started again.
    EXPECT_EQ(e.will_start.load(), 2);
    EXPECT_EQ(e.did_start.load(), 1);
    EXPECT_EQ(e.will_stop.load(), 1);
    EXPECT_EQ(e.did_stop.load(), 1);
}

// Endpoint a sends to /b from its will-start hook, when b has not yet run its own start. The
// request must wait until b is starting and still be handled ahead of b's start request.
TEST_F(endpoints, a_request_for_an_endpoint_that_has_not_started_waits_and_runs_before_its_start) {
    std::atomic<bool> b_start_ran{false};
    ombi::testing::shared_promise<std::string> b_state_when_handled;
    ombi::testing::shared_promise<bool> handled_before_start;
    // Assigned only when add returns, so the handler captures it by reference and reads it when a
    // request arrives.
    test_endpoint* b = nullptr;
    struct sends_while_starting : test_endpoint {
        using test_endpoint::test_endpoint;
        void on_will_start() override { set_with_callback("/b", nullptr, nullptr); }
    };
    register_endpoint(std::make_unique<sends_while_starting>("a"));
    b = add("b", [&](test_endpoint& ep) {
        ep.register_set("/b", [&](const request_ptr& r) {
            handled_before_start.set_value(!b_start_ran);
            b_state_when_handled.set_value(b->state_name());
            return r->complete();
        });
    });
    b->on_start = [&](const request_ptr& r) {
        b_start_ran = true;
        return r->complete();
    };
    start();
    EXPECT_TRUE(handled_before_start.get_future().get());
    EXPECT_EQ(b_state_when_handled.get_future().get(), "starting");
}

// Registering /a twice keeps the first handler in use: one request raises a to 1 and leaves b at
// 0. /none is registered for an empty list of verbs, which amounts to no route at all.
TEST_F(endpoints, only_the_first_handler_answers_and_a_new_one_serves_after_unregistering) {
    std::atomic<int> a{0}, b{0};
    test_endpoint* e = add("table", [&](test_endpoint& ep) {
        ep.register_get("/a", [&](const request_ptr& r) {
            ++a;
            return r->complete();
        });
        ep.register_get("/a", [&](const request_ptr& r) {
            ++b;
            return r->complete();
        });
        ep.register_route(std::vector<std::int32_t>{}, "/none",
                          [](const request_ptr& r) { return r->complete(); });
    });
    start();
    get("/a")->get();
    EXPECT_EQ(a.load(), 1);
    EXPECT_EQ(b.load(), 0);
    EXPECT_EQ(the_router().impl().find_payload_prototype(Message::GET, "/none"), nullptr);
    EXPECT_EQ(get("/none")->get()->result_code(), Result::NO_SUCH_PATH);

    // Taken before the handlers are swapped. The same count afterwards shows that unregistering
    // gave back its registration on the queue, so routes that come and go do not pile up there.
    const auto tokens_before = e->get_message_queue()->registration_tokens().tokens_size();
    e->unregister_route(Message::GET, "/a");
    e->register_get("/a", [&](const request_ptr& r) {
        ++b;
        return r->complete();
    });
    get("/a")->get();
    EXPECT_EQ(b.load(), 1);
    EXPECT_EQ(e->get_message_queue()->registration_tokens().tokens_size(), tokens_before);
}

// Each handler waits until both have arrived, so the test can finish only if they run in parallel.
// The broadcast's own request succeeds even though the second handler detaches its copy and does
// not complete it.
TEST_F(endpoints,
       every_subscriber_gets_its_own_copy_at_the_same_time_and_the_broadcast_completes_first) {
    ombi::testing::shared_promise<void> both_inside;
    std::atomic<int> inside{0};
    ombi::testing::shared_promise<request_ptr> seen_by_a, seen_by_b;
    // The increment is atomic, so just one of the two handlers sees 2 and opens the gate,
    // whichever comes last.
    auto meet = [&]() {
        if (++inside == 2)
            both_inside.set_value();
    };
    auto gate = both_inside.get_future().share();
    ombi::testing::shared_promise<request_ptr> broadcast_request;
    add("listener", [&](test_endpoint& ep) {
        ep.register_subscription("/e", [&](const request_ptr& r) {
            meet();
            gate.wait(); // only returns when the other handler runs at the same time
            seen_by_a.set_value(r);
            return r->complete();
        });
        ep.register_subscription("/e", [&](const request_ptr& r) {
            meet();
            gate.wait();
            seen_by_b.set_value(r);
            return r->detach(); // left open: completed with SUCCESS for it
        });
    });
    start();
    Message m = envelope(Message::BROADCAST, "/e");
    m.mutable_payload()->PackFrom(ombi::protocol::Routes());
    the_router().send_message(m, [&](const request_ptr& r) { broadcast_request.set_value(r); });

    request_ptr a = seen_by_a.get_future().get();
    request_ptr b = seen_by_b.get_future().get();
    EXPECT_NE(a, b);
    for (const request_ptr& r : {a, b}) {
        EXPECT_EQ(r->message().verb(), Message::BROADCAST);
        EXPECT_EQ(r->path(), "/e");
        EXPECT_TRUE(r->response_payload().Is<ombi::protocol::Routes>());
    }
    EXPECT_TRUE(broadcast_request.get_future().get()->succeeded());
    // The handler returned without completing this request, and its completion may come later than
    // the broadcast's, so the result is polled for.
    EXPECT_TRUE(eventually([&] { return b->succeeded(); }));
}

// Subscribers read one envelope between them; one that writes into its own must not
// change what the others see, nor the sender's.
TEST_F(endpoints, a_subscriber_that_changes_its_envelope_changes_only_its_own) {
    constexpr int subscribers = 4;
    // Guards both lists: the handlers and the sender's callback may run on different workers at
    // the same time.
    std::mutex m;
    std::vector<std::string> paths_seen;
    auto note = [&](const request_ptr& r) {
        std::lock_guard<std::mutex> lock(m);
        paths_seen.push_back(r->path());
    };
    for (int e = 0; e < 2; ++e)
        add("listener " + std::to_string(e), [&](test_endpoint& ep) {
            ep.register_subscription("/e", [&](const request_ptr& r) {
                // The envelope is changed before it is noted, so this handler records /scribbled,
                // while the other handler of the same endpoint must still record /e.
                r->message().set_path("/scribbled");
                r->message().clear_payload();
                note(r);
                return r->complete();
            });
            ep.register_subscription("/e", [&](const request_ptr& r) {
                EXPECT_TRUE(r->response_payload().Is<ombi::protocol::Routes>());
                note(r);
                return r->complete();
            });
        });
    start();
    Message sent = envelope(Message::BROADCAST, "/e");
    sent.mutable_payload()->PackFrom(ombi::protocol::Routes());
    // The sender's callback runs once per endpoint reached, with that endpoint's request.
    std::vector<request_ptr> answered;
    the_router().send_message(sent, [&](const request_ptr& r) {
        std::lock_guard<std::mutex> lock(m);
        answered.push_back(r);
    });
    // Waits for four notes and two replies; stopping at either one alone could read the other list
    // too early.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(m);
        return paths_seen.size() == subscribers && answered.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(m);
    // One scribbling handler on each of the two endpoints gives two changed paths, and the two
    // readers still see /e.
    EXPECT_EQ(std::count(paths_seen.begin(), paths_seen.end(), "/scribbled"), 2);
    EXPECT_EQ(std::count(paths_seen.begin(), paths_seen.end(), "/e"), 2);
    for (const request_ptr& reply : answered) {
        EXPECT_EQ(reply->path(), "/e");
        EXPECT_TRUE(reply->response_payload().Is<ombi::protocol::Routes>());
    }
}

// More endpoints with several subscribers than the pool has workers, all dispatching at
// once: a worker that waits for its other subscribers must not wait for a worker that is
// itself waiting.
TEST_F(endpoints, a_broadcast_to_more_multi_handler_endpoints_than_workers_completes) {
    constexpr int endpoint_count = 40;
    constexpr int handlers_each = 3;
    std::atomic<int> ran{0};
    for (int e = 0; e < endpoint_count; ++e)
        add("wide " + std::to_string(e), [&](test_endpoint& ep) {
            for (int h = 0; h < handlers_each; ++h)
                ep.register_subscription("/wide", [&](const request_ptr& r) {
                    ++ran;
                    return r->complete();
                });
        });
    start();
    // A round is 40 * 3 = 120 handler runs, so ran must stand at 120 after the first and at 2400
    // after the twentieth. Each round is waited for before the next one is sent, so a stall is
    // reported with the round it happened in.
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        broadcast("/wide", nullptr);
        ASSERT_TRUE(eventually([&] { return ran == round * endpoint_count * handlers_each; }))
            << ran;
    }
}

TEST_F(endpoints, a_throwing_subscriber_fails_only_its_own_request) {
    ombi::testing::shared_promise<request_ptr> thrower_request, other_request;
    add("listener", [&](test_endpoint& ep) {
        // The return type is written out because the body only throws: it would otherwise be
        // deduced as void, which does not fit a handler that returns a status.
        ep.register_subscription("/e", [&](const request_ptr& r) -> request::status {
            thrower_request.set_value(r);
            throw std::runtime_error("x");
        });
        ep.register_subscription("/e", [&](const request_ptr& r) {
            other_request.set_value(r);
            return r->complete();
        });
    });
    start();
    broadcast("/e", nullptr);
    request_ptr failed = thrower_request.get_future().get();
    request_ptr other = other_request.get_future().get();
    EXPECT_TRUE(eventually([&] { return other->succeeded(); }));
    // The promise was set before the throw and the failure is recorded after it, so completion is
    // polled for. The assertion stops the test before it reads a result that is not there yet.
    ASSERT_TRUE(eventually([&] { return failed->is_completed(); }));
    EXPECT_EQ(failed->result_code(), Result::FAULTED);
    EXPECT_EQ(failed->result_what(), "std::runtime_error, x");
}

TEST_F(endpoints,
       a_declared_broadcast_reaches_only_subscribers_including_the_sender_when_subscribed) {
    std::atomic<int> sender_got{0}, other_got{0};
    add("sender", [&](test_endpoint& ep) {
        // Declares the path and its payload type only. The sender gets the broadcast because of
        // its own subscription below, like any other endpoint.
        ep.register_broadcast("/news", std::make_shared<ombi::protocol::Routes>());
        ep.register_subscription("/news", [&](const request_ptr& r) {
            ++sender_got;
            return r->complete();
        });
    });
    add("other", [&](test_endpoint& ep) {
        ep.register_subscription("/news", [&](const request_ptr& r) {
            ++other_got;
            return r->complete();
        });
    });
    start();
    broadcast("/news", nullptr);
    EXPECT_TRUE(eventually([&] { return sender_got == 1 && other_got == 1; }));
}

TEST_F(endpoints, a_hook_may_register_routes_and_destroying_an_endpoint_drops_them) {
    struct hooking : test_endpoint {
        using test_endpoint::test_endpoint;
        // The route is added while the endpoint starts, not before, and must still be found once
        // the start is done.
        void on_will_start() override {
            register_get("/from_hook", [](const request_ptr& r) { return r->complete(); });
        }
    };
    auto own = std::make_shared<hooking>("hooking");
    start_endpoint(own);
    start();
    EXPECT_TRUE(get("/from_hook")->get()->succeeded());
    own.reset();
    EXPECT_EQ(get("/from_hook")->get()->result_code(), Result::NO_SUCH_PATH);

    // On a shared queue the routes stay until the owner gives them up.
    message_queue_ptr shared = create_message_queue("shared");
    {
        struct on_shared : endpoint_base {
            using endpoint_base::endpoint_base;
        } e("on shared", shared);
        e.register_get("/shared", [](const request_ptr& r) { return r->complete(); });
        EXPECT_TRUE(get("/shared")->get()->succeeded());
        // Comes before the scope ends: the shared queue outlives e, and the route with its handler
        // would stay on it.
        e.unregister_routes();
    }
    EXPECT_EQ(get("/shared")->get()->result_code(), Result::NO_SUCH_PATH);
    release_message_queue(shared);
    EXPECT_EQ(shared, nullptr);
}

// The owner may drop an endpoint the moment its start has been waited for, while the worker
// that ran the start is still finishing it: the routes must be gone at once, not once that
// worker lets go. The start lingers after completing its request until the owner has
// looked (a fault) or for a second (the wait ends only after the start has returned).
TEST_F(endpoints, an_endpoint_dropped_right_after_its_start_takes_its_routes_along) {
    start();
    std::mutex mutex;
    std::condition_variable cv;
    bool looked = false;
    auto own = std::make_shared<test_endpoint>("lingering");
    own->register_get("/lingering", [](const request_ptr& r) { return r->complete(); });
    own->on_start = [&](const request_ptr& r) {
        // Completed before the wait: start_endpoint can then return in the owner's thread while
        // this worker is still inside the handler.
        const request::status status = r->complete();
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait_for(lock, std::chrono::seconds(1), [&] { return looked; });
        return status;
    };
    start_endpoint(own);
    EXPECT_EQ(own->state_name(), "started");
    own.reset();
    bool registered = false;
    ombi::protocol::Routes routes;
    // Read before looked is set, so the worker may still be in on_start at this point.
    the_router().impl().list_routes(routes);
    // Only an entry that still names an endpoint counts as registered.
    for (const auto& route : routes.route())
        registered = registered || (route.path() == "/lingering" && !route.endpoint().empty());
    {
        // Set under the mutex, so that the worker cannot miss it between testing the predicate and
        // going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        looked = true;
    }
    cv.notify_all();
    EXPECT_FALSE(registered);
    EXPECT_EQ(get("/lingering")->get()->result_code(), Result::NO_SUCH_PATH);
}

// The owner may let go of an endpoint while one of its handlers still runs on a worker;
// the handler must still find its endpoint, whether the endpoint has a queue of its own
// or shares one.
TEST_F(endpoints, destroying_an_endpoint_waits_for_a_dispatch_in_progress) {
    start();
    for (const bool shared_queue : {false, true}) {
        SCOPED_TRACE(shared_queue ? "shared queue" : "own queue");
        log_->clear();
        // With a null queue the endpoint uses one of its own.
        message_queue_ptr queue = shared_queue ? create_message_queue("shared") : nullptr;
        struct busy : endpoint_base {
            using endpoint_base::endpoint_base;
        };
        auto e = std::make_shared<busy>("busy", queue);
        ombi::testing::shared_promise<void> entered, release;
        std::shared_future<void> released = release.get_future().share();
        std::atomic<bool> endpoint_was_there{false};
        // A plain pointer, as a copy of the shared one would keep the endpoint alive and reset
        // would not destroy it.
        busy* raw = e.get();
        e->register_get("/busy", [&](const request_ptr& r) {
            entered.set_value();
            released.wait();
            // Read after the owner has begun to destroy the endpoint: the destructor must still be
            // waiting and the name still in place.
            endpoint_was_there = raw->name() == "busy";
            return r->complete();
        });
        auto reply = get("/busy");
        // The handler must be running before the owner lets go, or there would be no dispatch to
        // wait for.
        entered.get_future().wait();

        std::atomic<bool> destroyed{false};
        // On a thread of its own because reset blocks until the handler returns, and this thread
        // is the one that releases the handler.
        std::thread owner([&] {
            e.reset();
            destroyed = true;
        });
        // The log line shows that the destructor has reached its wait; only then does it mean
        // something that destroyed is still false.
        EXPECT_TRUE(eventually([&] {
            return log_->contains(kit::LOG_LEVEL_INFO,
                                  "destructor: endpoint busy waits for 1 dispatches in progress");
        }));
        EXPECT_FALSE(destroyed);
        release.set_value();
        owner.join();
        EXPECT_TRUE(endpoint_was_there);
        // Unregistering answered the sender already; the handler's late completion is moot.
        ASSERT_TRUE(reply->wait_for(5000));
        EXPECT_EQ(reply->get()->result_code(), Result::CANCELLED);
        EXPECT_EQ(get("/busy")->get()->result_code(), Result::NO_SUCH_PATH);
        if (queue)
            release_message_queue(queue);
    }
}

TEST_F(endpoints, a_synchronous_event_without_handlers_only_warns) {
    test_endpoint e("sync");
    Message event = envelope(Message::BROADCAST, "/x");
    e.notify_synchronous_event(event);
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_WARNING, "no subscribers for event /x\n"));
    std::string seen;
    e.add_synchronous_handler("/x", [&seen](const Message& m) { seen = m.path(); });
    e.notify_synchronous_event(event);
    // Checked right after the call with no wait: the handler runs inside notify_synchronous_event.
    EXPECT_EQ(seen, "/x");
}

// Plays out a removal that overtakes a request already routed. The handler passes out the function
// that the router dispatches through while the route still exists, the route is then removed, and
// the function is called by hand with a new request.
TEST_F(endpoints, a_request_reaching_a_route_that_is_gone_is_answered_unreachable) {
    ombi::testing::shared_promise<handler_function> dispatcher;
    test_endpoint* e = add("racy", [&](test_endpoint& ep) {
        ep.register_set("/gone", [&](const request_ptr& r) {
            dispatcher.set_value(r->handler());
            return r->complete();
        });
    });
    start();
    set("/gone")->get();
    handler_function routed = dispatcher.get_future().get();
    e->unregister_route(Message::SET, "/gone");
    // What a request routed just before the removal meets when its turn comes.
    ombi::testing::shared_promise<request_ptr> answered;
    auto late =
        request_impl::make("/gone", nullptr, [&](const request_ptr& r) { answered.set_value(r); });
    // Called on the test's own thread. It reports COMPLETED because the request has been answered,
    // with UNREACHABLE, although no handler was left to run.
    EXPECT_EQ(routed(late), request::COMPLETED);
    request_ptr r = answered.get_future().get();
    EXPECT_EQ(r->result_code(), Result::UNREACHABLE);
    EXPECT_EQ(r->result_what(), "");
}

// The registrar adds its routes through an endpoint that already has one of its own. Taking them
// away must remove both device routes and leave /devices served.
TEST_F(endpoints, a_registrar_takes_away_exactly_the_routes_it_added) {
    struct device_routes : route_registrar {
        using route_registrar::route_registrar;
        void register_routes() override {
            auto done = [](const request_ptr& r) { return r->complete(); };
            register_route(Message::GET, "/devices/1/info", done);
            register_route(Message::SET, "/devices/1/pair", done);
        }
    };
    auto owner = std::make_shared<test_endpoint>("provider", [](test_endpoint& ep) {
        ep.register_get("/devices", [](const request_ptr& r) { return r->complete(); });
    });
    owner->register_routes();
    start();
    device_routes device(owner);
    device.register_routes();
    EXPECT_TRUE(get("/devices/1/info")->get()->succeeded());
    device.unregister_routes();
    EXPECT_EQ(get("/devices/1/info")->get()->result_code(), Result::NO_SUCH_PATH);
    EXPECT_EQ(set("/devices/1/pair")->get()->result_code(), Result::NO_SUCH_PATH);
    EXPECT_TRUE(get("/devices")->get()->succeeded());
    owner->unregister_routes();
}

} // namespace
} // namespace ombi::router::testing
