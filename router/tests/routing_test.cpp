// Replies of the routing core: the codes and texts every sender can see, and the matching
// rules that decide which registration gets a message.
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>

#include <ombi/crash_reporting/crash_reporting.h>

#include "callback_queue.h"
#include "ombi/testing/shared_promise.h"
#include "router_impl.h"
#include "support/router_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;
namespace kit = ombi::platform::kit;

// Sends messages through a running router and checks which registration answers, with what code
// and text, and on which thread the sender's callback runs. A message goes in by post_message(),
// which yields a future, or by send_message(), which takes a callback; several tests send the same
// envelope both ways and expect the same answer. Handlers may run on other threads, so counters
// are atomic and many results are waited for with a limit. The last tests hand callbacks to
// sender_loop, a small job loop that can be told to refuse or to throw.
struct reply_case {
    const char* name;
    Message::Verb verb;
    const char* path;
    std::function<void(Message&)> adjust; // extra fields of the envelope
    std::int32_t code;
    const char* what;
    bool callback_called; // send_message never answers a message it refuses as invalid
};

// One endpoint whose handlers each end in another way: success, a declared failure, a std
// exception, an unpacking error and a thrown int. It is added before start(), after the base
// fixture has been set up.
class reply_table : public router_fixture {
protected:
    void SetUp() override {
        router_fixture::SetUp();
        add("alpha", [](test_endpoint& e) {
            e.register_get("/ok", [](const request_ptr& r) { return r->complete(); });
            // The return type is written out because a body that only throws would be deduced as
            // returning void, which does not fit a handler.
            e.register_get("/throws", [](const request_ptr&) -> request::status {
                throw std::runtime_error("device gone");
            });
            // No try block here: the exception from a payload of the wrong type leaves the handler
            // and is turned into INVALID_ARG by the router, not into FAULTED.
            e.register_get("/unpack", [](const request_ptr& r) {
                ombi::protocol::Routes routes;
                r->unpack_payload(routes);
                return r->complete();
            });
            e.register_get("/throws_int", [](const request_ptr&) -> request::status { throw 7; });
            e.register_get("/fails", [](const request_ptr& r) {
                return r->complete_with_error(Result::NOT_FOUND, "no such device");
            });
        });
        start();
    }
};

// Each case goes out twice, for a future and for a callback. Messages refused as invalid fill the
// future with INVALID_ARG but get no callback; a path nobody serves and a verb without a handler
// do get one.
TEST_F(reply_table, codes_and_texts_reach_future_and_callback_alike) {
    // The result field decides two rows: a text alone leaves the code at 0, which counts as not
    // set, and the text is gone from the reply; a code that is already set, even SUCCESS, gets the
    // message refused.
    const std::vector<reply_case> cases = {
        {"handled", Message::GET, "/ok", nullptr, Result::SUCCESS, "", true},
        {"result with code 0 is accepted", Message::GET, "/ok",
         [](Message& m) { m.mutable_result()->set_what("left over"); }, Result::SUCCESS, "", true},
        {"handler failure", Message::GET, "/fails", nullptr, Result::NOT_FOUND, "no such device",
         true},
        {"subscribe is refused", Message::SUBSCRIBE, "/ok", nullptr, Result::INVALID_ARG,
         "message invalid!", false},
        {"unsubscribe is refused", Message::UNSUBSCRIBE, "/ok", nullptr, Result::INVALID_ARG,
         "message invalid!", false},
        {"result already set", Message::GET, "/ok",
         [](Message& m) { m.mutable_result()->set_code(Result::SUCCESS); }, Result::INVALID_ARG,
         "message invalid!", false},
        {"nobody serves the path", Message::GET, "/x", nullptr, Result::NO_SUCH_PATH,
         "message path '/x' not found.", true},
        {"no handler for the verb", Message::REMOVE, "/routes", nullptr, Result::INVALID_ARG,
         "no handler for 'REMOVE /routes'.", true},
        {"handler throws", Message::GET, "/throws", nullptr, Result::FAULTED,
         "std::runtime_error, device gone", true},
        {"payload of another type", Message::GET, "/unpack",
         [](Message& m) { m.mutable_payload()->PackFrom(Result()); }, Result::INVALID_ARG,
         "Wrong payload format!", true},
        {"handler throws no exception class", Message::GET, "/throws_int", nullptr, Result::FAULTED,
         "Handler raised an unknown exception.", true},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message m = envelope(c.verb, c.path);
        m.set_msg_id("m-7");
        m.set_origin("api-client");
        if (c.adjust)
            c.adjust(m);

        auto future = the_router().impl().post_message(m);
        ASSERT_TRUE(future->wait_for(5000));
        const request_ptr reply = future->get();
        EXPECT_EQ(reply->result_code(), c.code);
        EXPECT_EQ(reply->result_what(), c.what);
        // A local API client matches replies to its messages by these.
        EXPECT_EQ(reply->message().msg_id(), "m-7");
        EXPECT_EQ(reply->message().verb(), c.verb);
        EXPECT_EQ(reply->message().path(), c.path);
        EXPECT_EQ(reply->message().origin(), "api-client");

        ombi::testing::shared_promise<request_ptr> called;
        the_router().send_message(m, [&called](const request_ptr& r) { called.set_value(r); });
        auto answer = called.get_future();
        if (!c.callback_called) {
            // That nothing happens can only be shown by waiting a while; 50 ms are spent in each
            // of the three refused rows.
            EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
            continue;
        }
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const request_ptr via_callback = answer.get();
        EXPECT_EQ(via_callback->result_code(), c.code);
        EXPECT_EQ(via_callback->result_what(), c.what);
        EXPECT_EQ(via_callback->message().msg_id(), "m-7");
    }
}

TEST_F(reply_table, refused_messages_are_logged_with_their_reason) {
    // The future is dropped: a refusal is complete when the call returns, so the log can be read
    // at once. ffffffff is -1, the code of INVALID_ARG, in 32-bit hex.
    the_router().impl().post_message(envelope(Message::SUBSCRIBE, "/ok"));
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_ERROR,
                               "It is NOT valid to send a message with verb 'SUBSCRIBE'!"));
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_ERROR,
                               "Trying to send invalid message! - not sending it.\n"));
    // Every failed completion is logged once by the request, with the code in hex.
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_WARNING, "failed with ffffffff: message invalid!"));
}

// Three handlers fail but two events are expected: a payload of the wrong type is answered without
// a report, while the runtime_error and the thrown int are reported.
TEST_F(reply_table, handler_exceptions_go_to_crash_reporting_only_when_unexpected) {
    struct sink : ombi::crash_reporting::sink {
        std::vector<std::string> types;
        std::mutex m;
        void breadcrumb(std::int32_t, const std::string&, const std::string&) override {}
        void simple_event(std::int32_t, const std::string&, const std::string&) override {}
        void exception_event(std::int32_t level, const std::string& module, const std::string& type,
                             const std::string& message) override {
            // Events may arrive on the threads that run handlers, so the list is filled under a
            // mutex. The test reads it once the replies are in, which needs a report to be made
            // before its request is answered.
            std::lock_guard<std::mutex> lock(m);
            EXPECT_EQ(level, 2);
            EXPECT_EQ(module, "router message handler");
            types.push_back(type + "|" + message);
        }
    };
    auto reporter = std::make_shared<sink>();
    ombi::crash_reporting::install_sink(reporter);
    get("/throws")->get();
    Message wrong = envelope(Message::GET, "/unpack");
    wrong.mutable_payload()->PackFrom(Result());
    the_router().impl().post_message(wrong)->get();
    get("/throws_int")->get();
    // Taken out before the assertions, because a failing ASSERT leaves the test at once and would
    // keep the sink installed for later tests.
    ombi::crash_reporting::install_sink(nullptr);

    ASSERT_EQ(reporter->types.size(), 2u);
    EXPECT_THAT(reporter->types[0],
                ::testing::StartsWith("std::runtime_error|message handler for ["));
    EXPECT_THAT(reporter->types[0],
                ::testing::EndsWith("GET /throws] raised an exception: device gone"));
    EXPECT_THAT(reporter->types[1], ::testing::StartsWith("unknown|message handler for ["));
}

class matching : public router_fixture {};

// The error text tells which endpoint answered. Registration order decides, and once the first is
// unregistered the next one on the same path takes over without a restart.
TEST_F(matching, get_reaches_the_first_registration_until_it_is_removed) {
    test_endpoint* first = add("first", [](test_endpoint& e) {
        e.register_get("/a", [](const request_ptr& r) {
            return r->complete_with_error(Result::NOT_FOUND, "first");
        });
    });
    add("second", [](test_endpoint& e) {
        e.register_get("/a", [](const request_ptr& r) {
            return r->complete_with_error(Result::NOT_FOUND, "second");
        });
    });
    start();
    EXPECT_EQ(get("/a")->get()->result_what(), "first");
    first->unregister_route(Message::GET, "/a");
    EXPECT_EQ(get("/a")->get()->result_what(), "second");
}

// GET and SET stop at the first registration of their path: a second endpoint on the same
// path never sees the request, and the sender gets one reply, by future or by callback.
TEST_F(matching, get_and_set_run_only_the_first_handler_on_their_path) {
    std::atomic<int> first_calls{0}, second_calls{0};
    const auto both = [](std::atomic<int>& calls, const char* name) {
        return [&calls, name](test_endpoint& e) {
            const auto answer = [&calls, name](const request_ptr& r) {
                ++calls;
                return r->complete_with_error(Result::NOT_FOUND, name);
            };
            e.register_get("/shared", answer);
            e.register_set("/shared", answer);
            // Served after anything that reached this endpoint's queue before it.
            e.register_get(std::string("/after/") + name,
                           [](const request_ptr& r) { return r->complete(); });
        };
    };
    add("first", both(first_calls, "first"));
    add("second", both(second_calls, "second"));
    start();

    std::atomic<int> callbacks{0};
    int sent = 0;
    for (const Message::Verb verb : {Message::GET, Message::SET}) {
        SCOPED_TRACE(verb);
        auto future = the_router().impl().post_message(envelope(verb, "/shared"));
        ASSERT_TRUE(future->wait_for(reply_limit_ms));
        EXPECT_EQ(future->get()->result_what(), "first");
        the_router().send_message(envelope(verb, "/shared"), [&callbacks](const request_ptr& r) {
            EXPECT_EQ(r->result_what(), "first");
            ++callbacks;
        });
        // One message for a future and one with a callback per verb, so GET and SET make 4 calls
        // of the first handler and 2 callbacks in the end.
        sent += 2;
    }
    ASSERT_TRUE(eventually([&] { return callbacks == 2; }));
    // Both endpoints' queues have served everything sent before these.
    for (const char* name : {"first", "second"}) {
        auto after =
            the_router().impl().post_message(envelope(Message::GET, std::string("/after/") + name));
        ASSERT_TRUE(after->wait_for(reply_limit_ms));
        EXPECT_TRUE(after->get()->succeeded());
    }
    ASSERT_TRUE(eventually([&] { return first_calls == sent; }));
    EXPECT_EQ(second_calls.load(), 0) << "the second endpoint on the path ran";
    EXPECT_EQ(callbacks.load(), 2) << "one reply per request";
    EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_WARNING, "future_result twice"));
}

// A dispatch that finds a registration unregistered after picking it (it is still in the route
// table) answers the sender CANCELLED instead of leaving it waiting for good.
TEST_F(matching, a_request_to_a_registration_being_unregistered_is_cancelled) {
    add("e");
    start();
    router_impl& impl = the_router().impl();
    auto queue = std::static_pointer_cast<message_queue_impl>(impl.create_message_queue("leaving"));
    std::atomic<int> handled{0};
    const auto handler = [&handled](const request_ptr& r) {
        ++handled;
        return r->complete();
    };
    for (const Message::Verb verb : {Message::GET, Message::SET, Message::REMOVE}) {
        SCOPED_TRACE(verb);
        const std::string path = "/leaving/" + std::to_string(verb);
        const std::uint32_t token = impl.add_route(queue, verb, path, handler, nullptr);
        ASSERT_NE(token, 0u);
        // Marks the registration as gone but leaves it in the table, so the dispatch below still
        // picks it; unregister_token() at the end of the round takes it out for real.
        impl.unregister_in_place_for_testing(token);

        auto future = impl.post_message(envelope(verb, path));
        ASSERT_TRUE(future->wait_for(reply_limit_ms)) << "the future was never answered";
        EXPECT_EQ(future->get()->result_code(), Result::CANCELLED);
        EXPECT_EQ(future->get()->result_what(), "endpoint was unregistered.");

        ombi::testing::shared_promise<request_ptr> replied;
        impl.send_message(envelope(verb, path),
                          [&replied](const request_ptr& r) { replied.set_value(r); });
        auto reply = replied.get_future();
        ASSERT_EQ(reply.wait_for(std::chrono::milliseconds(reply_limit_ms)),
                  std::future_status::ready)
            << "the callback was never called";
        EXPECT_EQ(reply.get()->result_code(), Result::CANCELLED);
        impl.unregister_token(token);
    }
    EXPECT_EQ(handled.load(), 0);
}

TEST_F(matching, broadcast_reaches_every_subscriber_and_a_future_takes_only_the_first) {
    std::atomic<int> received{0};
    for (const char* name : {"s1", "s2", "s3"})
        add(name, [&received](test_endpoint& e) {
            e.register_subscription("/devices/arrival", [&received](const request_ptr& r) {
                ++received;
                return r->complete();
            });
        });
    start();
    // Three subscribers answer the one message, but the future has room for one result: the first
    // fills it, the other 3 - 1 = 2 are turned away with a warning each. The counts are polled
    // because the future is ready before the other subscribers need have finished.
    auto future =
        the_router().impl().post_message(envelope(Message::BROADCAST, "/devices/arrival"));
    EXPECT_TRUE(future->get()->succeeded());
    ASSERT_TRUE(eventually([&] { return received == 3; }));
    ASSERT_TRUE(eventually([&] {
        return log_->count(kit::LOG_LEVEL_WARNING,
                           "trying to set result to a future_result twice") == 2;
    }));
}

TEST_F(matching, empty_origin_gets_the_router_name_and_a_given_one_stays) {
    ombi::testing::shared_promise<std::string> origin;
    add("e", [&origin](test_endpoint& e) {
        e.register_set("/o", [&origin](const request_ptr& r) {
            origin.set_value(r->message().origin());
            return r->complete();
        });
    });
    start();
    EXPECT_EQ(set("/o")->get()->message().origin(), "OmbiQuen");
    Message m = envelope(Message::SET, "/o");
    m.set_origin("pipe client");
    EXPECT_EQ(the_router().impl().post_message(m)->get()->message().origin(), "pipe client");
    // The handler runs for both messages, and this reads the value from the first, the one sent
    // without an origin: the name is filled in before the handler sees the message, not just in
    // the reply.
    EXPECT_EQ(origin.get_future().get(), "OmbiQuen");
}

TEST_F(matching, add_route_refusals_and_declared_payload_types) {
    router_impl& impl = the_router().impl();
    auto queue = std::static_pointer_cast<message_queue_impl>(impl.create_message_queue("q"));
    auto handler = [](const request_ptr& r) { return r->complete(); };
    auto proto = std::make_shared<ombi::protocol::Routes>();

    struct row {
        const char* name;
        std::int32_t verb;
        const char* path;
        bool with_handler;
        bool registers;
    };
    // The rows build on each other and share one queue: "/e" is taken as SUBSCRIBE by the first,
    // so BROADCAST on it is refused in the second, while GET in the last is another verb and gets
    // through.
    const row rows[] = {
        {"first registration", Message::SUBSCRIBE, "/e", true, true},
        {"broadcast counts as the same verb", Message::BROADCAST, "/e", true, false},
        {"invalid verb", Message::INVALID, "/f", true, false},
        {"empty path", Message::GET, "", true, false},
        {"declaration without handler", Message::BROADCAST, "/declared", false, false},
        {"other verb on the same path", Message::GET, "/e", true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::uint32_t token = impl.add_route(
            queue, r.verb, r.path, r.with_handler ? handler_function(handler) : nullptr, proto);
        // A token of 0 does not always mean that nothing was kept: the declaration without a
        // handler returns 0 as well, yet its payload type is found by the lookup below.
        EXPECT_EQ(token != 0, r.registers);
    }
    auto declared = impl.find_payload_prototype(Message::BROADCAST, "/declared");
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(declared->GetDescriptor()->full_name(), "ombi.protocol.Routes");
    // A subscription is stored as BROADCAST; the lookup does not map SUBSCRIBE.
    EXPECT_NE(impl.find_payload_prototype(Message::BROADCAST, "/e"), nullptr);
    EXPECT_EQ(impl.find_payload_prototype(Message::SUBSCRIBE, "/e"), nullptr);
    EXPECT_THROW(impl.unregister_token(0), std::invalid_argument);
    // Only the typed pointer is dropped; `q` still holds the queue, so it is alive when the router
    // is told to release it.
    message_queue_ptr q = queue;
    queue.reset();
    impl.release_message_queue(q);
}

// A sender's own loop, as a server's I/O thread is: it runs what is posted to it, in order, on
// its one thread, and takes jobs only while `accepting`.
class sender_loop {
public:
    sender_loop() : thread_([this] { run(); }) {}
    // Jobs already queued are still run: run() leaves only when the queue is empty, and join()
    // waits for that. The flag is set under the mutex so that the loop cannot miss the wake-up
    // between testing and sleeping.
    ~sender_loop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // The returned function holds `this`, so the loop has to outlive each use of it. It gives true
    // for a job that was taken and false for a refused one, which the caller must then run some
    // other way; when `throwing` is set it throws before the job is queued.
    completion_poster poster() {
        return [this](const std::function<void()>& job) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (throwing)
                throw std::runtime_error("the loop broke");
            if (!accepting)
                return false;
            jobs_.push_back(job);
            changed_.notify_all();
            return true;
        };
    }
    std::thread::id id() const { return thread_.get_id(); }

    bool accepting = true; // under the loop's mutex once jobs flow; set before
    bool throwing = false;

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Waking with an empty queue means that stopping_ is set, since the wait ends on
            // nothing else.
            if (jobs_.empty())
                return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            // The job runs without the mutex; otherwise a job that posts to this loop would lock
            // it a second time on the same thread, and other senders would be blocked as long as
            // it runs.
            lock.unlock();
            try {
                job();
            } catch (...) {
                ++escaped; // a real loop (an I/O loop's run()) would end here
            }
            lock.lock();
        }
    }

public:
    std::atomic<int> escaped{0};

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_; // last: it runs on the members above
};

class posted_completions : public router_fixture {};

// What a callback throws stays with the request: the sender's loop goes on, and the failure is
// logged with the request it belongs to.
TEST_F(posted_completions, a_callback_that_throws_does_not_reach_the_senders_loop) {
    add("e", [](test_endpoint& e) {
        e.register_set("/echo", [](const request_ptr& r) { return r->complete(); });
    });
    start();
    sender_loop loop;
    std::atomic<int> ran{0};
    // The int is no std::exception, so a handler for that class alone would let it through. The
    // last callback throws nothing and shows that the loop still serves jobs.
    const std::function<void()> throws[] = {
        [] { throw std::runtime_error("no connection"); },
        [] { throw 42; },
        [] {},
    };
    for (const auto& what : throws)
        the_router().send_message(
            envelope(Message::SET, "/echo"),
            posted_completion(loop.poster(), [&ran, what](const request_ptr&) {
                // Counted before the throw, so ran == 3 does not yet mean that the failures are
                // logged; the log is polled separately for its two lines.
                ++ran;
                what();
            }));
    ASSERT_TRUE(eventually([&] { return ran == 3; }));
    EXPECT_TRUE(eventually([&] {
        return log_->count(kit::LOG_LEVEL_ERROR, "The completion callback of Request") == 2;
    }));
    EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_ERROR, "SET /echo]) failed: no connection"));
    EXPECT_EQ(loop.escaped.load(), 0);
}

// A callback given with a poster runs on the poster's loop, never on the thread that completed
// the request, whatever way its reply came: from a handler, refused at once, after being held
// back until start-up, or copied for each subscriber. A poster that cannot take the job
// leaves it to the router's callback queue, and the callback still runs once.
TEST_F(posted_completions, run_on_the_senders_loop_or_else_on_the_callback_queue) {
    add("e", [](test_endpoint& e) {
        e.register_set("/echo", [](const request_ptr& r) { return r->complete(); });
        e.register_subscription("/news", [](const request_ptr& r) { return r->complete(); });
    });
    // A second subscriber on "/news": the broadcast has two registrations to answer it, and the
    // callback runs twice, on the loop both times.
    add("f", [](test_endpoint& e) {
        e.register_subscription("/news", [](const request_ptr& r) { return r->complete(); });
    });
    struct row {
        const char* name;
        Message::Verb verb;
        const char* path;
        bool before_start; // sent while the router is not started yet: held back
        bool accepting;
        bool throwing;
        std::int32_t code;
        int replies; // one per registration that takes the message
    };
    const row rows[] = {
        // First: the router starts after it.
        {"held back until start-up", Message::SET, "/echo", true, true, false, Result::SUCCESS, 1},
        {"a handler's reply", Message::SET, "/echo", false, true, false, Result::SUCCESS, 1},
        {"refused at once", Message::SET, "/nowhere", false, true, false, Result::NO_SUCH_PATH, 1},
        {"one per subscriber", Message::BROADCAST, "/news", false, true, false, Result::SUCCESS, 2},
        {"the loop takes nothing", Message::SET, "/echo", false, false, false, Result::SUCCESS, 1},
        {"the poster throws", Message::SET, "/echo", false, true, true, Result::SUCCESS, 1},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        // Guards the order of the rows: the first must find the router not yet started, the later
        // ones running, since nothing in this test stops it again.
        ASSERT_EQ(started_, !c.before_start);
        sender_loop loop;
        // Plain assignments will do, as the loop's thread does not read these flags and the poster
        // has not been handed out yet.
        loop.accepting = c.accepting;
        loop.throwing = c.throwing;
        std::mutex mutex;
        std::vector<std::thread::id> ran_on;
        std::vector<std::int32_t> codes;
        const std::thread::id sender = std::this_thread::get_id();
        the_router().send_message(envelope(c.verb, c.path),
                                  posted_completion(loop.poster(), [&](const request_ptr& r) {
                                      std::lock_guard<std::mutex> lock(mutex);
                                      ran_on.push_back(std::this_thread::get_id());
                                      codes.push_back(r->result_code());
                                  }));
        if (!started_) {
            EXPECT_TRUE(log_->contains(kit::LOG_LEVEL_DEBUG, "is being held back"));
            start();
        }
        ASSERT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return ran_on.size() >= static_cast<std::size_t>(c.replies);
        }));
        // The wait above ends at the expected number and would miss a callback that also went to
        // the callback queue. Draining that queue first lets an extra run show up, and the exact
        // count then fails.
        callback_queue::drain();
        // Locked after the drain, not before: the callbacks take the same mutex, and draining
        // while holding it could wait for them for good.
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_EQ(ran_on.size(), static_cast<std::size_t>(c.replies)) << "each callback once";
        for (std::size_t i = 0; i < ran_on.size(); ++i) {
            EXPECT_NE(ran_on[i], sender) << "run on the completing thread";
            // With a loop that refuses or throws, the callback queue has to run the callback, so
            // neither the sender's thread nor the loop's may appear.
            if (c.accepting && !c.throwing)
                EXPECT_EQ(ran_on[i], loop.id()) << "not run on the sender's loop";
            else
                EXPECT_NE(ran_on[i], loop.id());
            EXPECT_EQ(codes[i], c.code);
        }
        // Refusing by returning false is an ordinary answer and does not log this error; the line
        // is expected in the throwing row alone.
        EXPECT_EQ(
            log_->contains(kit::LOG_LEVEL_ERROR, "A completion poster failed (the loop broke)"),
            c.throwing);
        log_->clear();
    }
}

} // namespace
} // namespace ombi::router::testing
