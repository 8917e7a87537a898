// Requests and future results: one completion wins, what a refused one leaves behind,
// unpacking, forwarding, and waiting with a time limit.
#include <future>
#include <limits>
#include <thread>

#include <google/protobuf/any.pb.h>

#include "deadline.h"
#include "future_result_impl.h"
#include "ombi/testing/shared_promise.h"
#include "request_impl.h"
#include "router_impl.h"
#include "router_watchdog.h"
#include "support/router_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;
namespace kit = ombi::platform::kit;

// Checks how a request takes its one completion and what its future, callback, log and payload
// look like afterwards. Some tests build requests directly with request_impl::make; others send
// messages through endpoints and read the reply from a future. The fixture's captured log is
// shared within a test, so the tests compare counts or clear it between steps. Where time matters,
// a manual clock is advanced once the waiting thread sleeps on it, or the watchdog's alarm is
// called by hand.
ombi::protocol::Routes routes_with_path(const std::string& path) {
    ombi::protocol::Routes routes;
    routes.add_route()->set_path(path);
    return routes;
}

class requests : public router_fixture {};

// A fresh request goes through `first`, the log is cleared, then `second` runs; the expected
// values are those after both. In the last two rows `first` does nothing and `second` carries the
// code INVALID, which is refused and leaves the request open.
TEST_F(requests, the_first_completion_stands) {
    struct row {
        const char* name;
        std::function<void(request&)> first;
        std::function<void(request&)> second;
        std::int32_t code;
        std::string payload_path; // path inside the Routes reply payload; empty: none
        std::uint32_t log_level;  // 0: nothing is logged about the second call
        const char* log_text;
    };
    const row rows[] = {
        {"completed twice", [](request& r) { r.complete(); }, [](request& r) { r.complete(); },
         Result::SUCCESS, "", kit::LOG_LEVEL_WARNING,
         "has completed already (code 0x00000001). Do NOT call complete_* on it again!"},
        {"second payload is refused with the completion",
         [](request& r) { r.complete(routes_with_path("/first")); },
         [](request& r) { r.complete(routes_with_path("/second")); }, Result::SUCCESS, "/first",
         kit::LOG_LEVEL_WARNING, "has completed already"},
        {"reply envelope after completion",
         [](request& r) { r.complete(routes_with_path("/first")); },
         [](request& r) {
             // Code and payload both differ from the first completion, so a reply taken over in
             // part would show in result_code() or in the unpacked path.
             Message reply;
             reply.mutable_result()->set_code(Result::NOT_FOUND);
             reply.mutable_payload()->PackFrom(routes_with_path("/second"));
             r.complete_with(reply);
         },
         Result::SUCCESS, "/first", kit::LOG_LEVEL_WARNING, "has completed already"},
        {"cancelled, then completed by a late handler",
         [](request& r) { r.complete_with_error(Result::CANCELLED, "endpoint was unregistered."); },
         [](request& r) { r.complete(); }, Result::CANCELLED, "", 0, nullptr},
        {"code INVALID keeps the request open", [](request&) {},
         [](request& r) { r.complete_with_error(Result::INVALID, "x"); }, Result::INVALID, "",
         kit::LOG_LEVEL_ERROR, "Cannot complete with code INVALID!"},
        {"reply without result is no completion", [](request&) {},
         [](request& r) { r.complete_with(Message()); }, Result::INVALID, "", kit::LOG_LEVEL_ERROR,
         "Cannot complete with code INVALID!"},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        std::atomic<int> callbacks{0};
        request_impl_ptr r =
            request_impl::make("/p", nullptr, [&callbacks](const request_ptr&) { ++callbacks; });
        auto future = future_result_impl::make();
        r->set_future(future);
        c.first(*r);
        // The first call may log too: completing with CANCELLED is a failed completion, and its
        // line would break the row that expects an empty log.
        log_->clear();
        c.second(*r);

        EXPECT_EQ(r->result_code(), c.code);
        if (c.log_level)
            EXPECT_TRUE(log_->contains(c.log_level, c.log_text));
        else
            EXPECT_TRUE(log_->lines().empty());
        if (!c.payload_path.empty()) {
            ombi::protocol::Routes reply;
            r->unpack_payload(reply);
            EXPECT_EQ(reply.route(0).path(), c.payload_path);
        }
        // INVALID is the code of a request that is still open, so those two rows expect an
        // unfilled future and 0 callbacks, the other four a ready future and exactly 1 callback.
        const bool notified = c.code != Result::INVALID;
        EXPECT_EQ(future->is_ready(), notified);
        EXPECT_TRUE(eventually([&] { return callbacks == (notified ? 1 : 0); }));
    }
}

// The result is looked at apart from the type: a payload that would fit is still refused when the
// reply carries a failure code, while a message without a result, an open request, may be
// unpacked.
TEST_F(requests, unpacking_depends_on_the_result_and_the_payload_type) {
    struct row {
        const char* name;
        std::function<void(Message&)> envelope;
        bool as_routes; // unpack into Routes (else Result)
        const char* error;
    };
    const row rows[] = {
        {"open request with its payload",
         [](Message& m) { m.mutable_payload()->PackFrom(routes_with_path("/a")); }, true, nullptr},
        {"no payload at all", [](Message&) {}, true, "Wrong payload format!"},
        {"payload of another type",
         [](Message& m) { m.mutable_payload()->PackFrom(routes_with_path("/a")); }, false,
         "Wrong payload format!"},
        {"failed reply with a payload",
         [](Message& m) {
             m.mutable_payload()->PackFrom(routes_with_path("/a"));
             m.mutable_result()->set_code(Result::NO_SUCH_PATH);
         },
         true, "Request status is not OK!"},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.name);
        Message m;
        c.envelope(m);
        request_impl_ptr r = request_impl::make(m, nullptr);
        ombi::protocol::Routes routes;
        ombi::protocol::Result result;
        // The cast gives both branches the common base type; Routes and Result are unrelated
        // classes, and the conditional operator would not compile without it.
        google::protobuf::Message& into =
            c.as_routes ? static_cast<google::protobuf::Message&>(routes) : result;
        EXPECT_EQ(r->try_unpack_payload(into), c.error == nullptr);
        if (c.error) {
            try {
                r->unpack_payload(into);
                ADD_FAILURE() << "no exception";
            } catch (const request_unpack_exception& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
}

TEST_F(requests, a_request_prints_its_id_verb_and_path) {
    request_impl_ptr a = request_impl::make("start:device provider", nullptr, nullptr);
    request_impl_ptr b = request_impl::make("/x", nullptr, nullptr);
    EXPECT_EQ(a->to_string(), "[" + std::to_string(a->id()) + " - SET start:device provider]");
    EXPECT_EQ(b->id(), a->id() + 1);
    Message odd;
    // A number without a verb name prints as an empty name, which leaves two blanks between the
    // dash and the path.
    odd.set_verb(static_cast<Message::Verb>(42));
    odd.set_path("/odd");
    EXPECT_EQ(request_impl::make(odd, nullptr)->to_string().substr(0, 1), "[");
    EXPECT_NE(request_impl::make(odd, nullptr)->to_string().find(" -  /odd]"), std::string::npos);
}

// The request to "/a" is handed on to "/b" and stays open until that one is answered; the reply
// then takes over code and text, but its path remains "/a".
TEST_F(requests, forwarding_answers_with_the_other_routes_result_and_keeps_its_own_path) {
    ombi::testing::shared_promise<std::pair<Message::Verb, std::string>> forwarded_seen;
    add("front", [](test_endpoint& ep) {
        ep.register_get("/a", [](const request_ptr& r) { return r->forward_and_detach("/b"); });
    });
    add("back", [&](test_endpoint& ep) {
        ep.register_get("/b", [&](const request_ptr& r) {
            ombi::protocol::Routes carried;
            r->unpack_payload(carried);
            forwarded_seen.set_value({r->message().verb(), carried.route(0).path()});
            return r->complete_with_error(Result::NOT_FOUND, "T");
        });
    });
    start();
    Message m = envelope(Message::GET, "/a");
    m.mutable_payload()->PackFrom(routes_with_path("/p"));
    auto future = the_router().impl().post_message(m);
    const auto seen = forwarded_seen.get_future().get();
    EXPECT_EQ(seen.first, Message::GET);
    EXPECT_EQ(seen.second, "/p");

    request_ptr reply = future->get();
    EXPECT_EQ(reply->result_code(), Result::NOT_FOUND);
    EXPECT_EQ(reply->result_what(), "T");
    EXPECT_EQ(reply->path(), "/a");
    // Two requests fail, the forwarded one and the one that waited for it, and each logs its own
    // warning. fffffff4 is the 32-bit two's complement form of -12, the code of NOT_FOUND.
    EXPECT_EQ(log_->count(kit::LOG_LEVEL_WARNING, "failed with fffffff4: T"), 2u);
}

class requests_on_manual_clock : public router_fixture {
protected:
    void SetUp() override {
        options_.clock = &clock_;
        router_fixture::SetUp();
    }
    ombi::platform::manual_clock clock_;
};

TEST_F(requests_on_manual_clock, wait_for_gives_up_at_its_limit_and_get_still_receives_the_reply) {
    ombi::testing::shared_promise<request_ptr> parked;
    add("late", [&](test_endpoint& ep) {
        ep.register_get("/late", [&](const request_ptr& r) {
            parked.set_value(r);
            // detach() lets the handler return without a reply; the request stays open and
            // `parked` keeps it for the test to complete later.
            return r->detach();
        });
    });
    start();
    auto future = get("/late");
    EXPECT_FALSE(future->is_ready());
    std::atomic<bool> waited{false};
    ombi::testing::shared_promise<bool> in_time;
    std::thread waiter([&] {
        in_time.set_value(future->wait_for(60));
        waited = true;
    });
    // The limit counts from the clock's time at the call. If the clock moved 59 ms before the
    // waiter slept, its end would lie at 119 ms and the later step to 60 would not wake it.
    EXPECT_TRUE(clock_.wait_for_waiters(1));
    clock_.advance(std::chrono::milliseconds(59));
    EXPECT_FALSE(waited);
    clock_.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(in_time.get_future().get());
    waiter.join();

    request_ptr r = parked.get_future().get();
    std::thread([r] { r->complete(); }).detach();
    request_ptr reply = future->get();
    // The future hands out the very request that was completed, and does so again on a second
    // get(); a result is not used up by reading it.
    EXPECT_EQ(reply, r);
    EXPECT_EQ(future->get(), reply);
}

// A caller that means "as long as it takes" passes a huge limit; it must still wait.
TEST_F(requests_on_manual_clock, wait_for_with_a_limit_beyond_the_clock_waits_for_the_reply) {
    // Turned into a finer unit, the largest value overflows already at a factor of 1000; the
    // second one just fits there, but can still overflow when the current time is added.
    for (const std::int64_t limit : {std::numeric_limits<std::int64_t>::max(),
                                     std::numeric_limits<std::int64_t>::max() / 1000}) {
        SCOPED_TRACE(limit);
        auto future = future_result_impl::make(clock_);
        ombi::testing::shared_promise<bool> in_time;
        std::thread waiter([&] { in_time.set_value(future->wait_for(limit)); });
        // A deadline that had wrapped into the past would end the wait at once, and no waiter
        // would show up here.
        EXPECT_TRUE(clock_.wait_for_waiters(1));
        request_impl_ptr r = request_impl::make("/p", nullptr, nullptr);
        r->set_future(future);
        r->complete();
        EXPECT_TRUE(in_time.get_future().get());
        waiter.join();
    }
}

TEST(deadlines, are_held_at_the_end_of_the_clock_instead_of_wrapping) {
    using time_point = ombi::platform::clock::time_point;
    ombi::platform::manual_clock clock;
    const time_point now = clock.now();
    const std::int64_t widest_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       ombi::platform::clock::duration::max())
                                       .count();
    struct row {
        std::int64_t milliseconds;
        time_point expected;
    };
    // Negative and zero limits end now. widest_ms - 1 still fits into a duration, but added to
    // `now` it is expected to pass the end of the clock, so it is held at time_point::max() like
    // the larger ones.
    const row rows[] = {
        {-5, now},
        {0, now},
        {60, now + std::chrono::milliseconds(60)},
        {widest_ms - 1, time_point::max()},
        {widest_ms, time_point::max()},
        {std::numeric_limits<std::int64_t>::max(), time_point::max()},
    };
    for (const auto& c : rows) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(deadline_in(clock, c.milliseconds), c.expected);
    }
}

TEST_F(requests, a_refused_message_fills_its_future_before_the_call_returns) {
    start();
    auto future = get("/nobody");
    ASSERT_TRUE(future->is_ready());
    const Message& reply = future->get()->message();
    EXPECT_EQ(reply.result().code(), Result::NO_SUCH_PATH);
    EXPECT_EQ(reply.verb(), Message::GET);
    EXPECT_FALSE(reply.has_payload());
}

class watchdog : public router_fixture {};

// alarm() is called by hand, so each call stands for the end of one period. With a period of 20
// ms, a request handed over 1 ms before an alarm is reported after 21 ms, one handed over 1 ms
// after an alarm after 39 ms.
TEST_F(watchdog, an_open_request_is_reported_once_between_one_and_two_periods) {
    router_watchdog& w = the_router().impl().watchdog();
    request_impl_ptr open = request_impl::make("/never", nullptr, nullptr);
    request_impl_ptr done = request_impl::make("/soon", nullptr, nullptr);
    open->detach();
    done->defer();
    EXPECT_EQ(w.tracked_count(), 2u);
    done->complete();
    EXPECT_EQ(w.tracked_count(), 1u);

    const std::string report =
        "Request " + open->to_string() + " has not completed in a looooong time!\n";
    w.alarm();
    EXPECT_EQ(log_->count(kit::LOG_LEVEL_ERROR, report), 0u);
    w.alarm();
    EXPECT_EQ(log_->count(kit::LOG_LEVEL_ERROR, report), 1u);
    w.alarm();
    w.alarm();
    EXPECT_EQ(log_->count(kit::LOG_LEVEL_ERROR, report), 1u);
    EXPECT_EQ(log_->count(kit::LOG_LEVEL_ERROR, "has not completed in a looooong time"), 1u);
    // Completing a request the watchdog forgot, or never had, is harmless.
    open->complete();
    request_impl_ptr never_deferred = request_impl::make("/plain", nullptr, nullptr);
    never_deferred->complete();
    EXPECT_EQ(w.tracked_count(), 0u);
}

TEST(watchdog_timer, reports_on_its_own_period) {
    log_capture log;
    ombi::platform::manual_clock clock;
    router_watchdog w(std::chrono::milliseconds(20), clock);
    request_impl_ptr open = request_impl::make("/stuck", nullptr, nullptr);
    w.add(open);
    const std::string report = "SET /stuck] has not completed";
    for (std::uint64_t period = 1; period <= 3; ++period) {
        SCOPED_TRACE(period);
        // The watchdog's thread has to be asleep on the clock before time moves; otherwise its
        // next period could start from the later time.
        ASSERT_TRUE(clock.wait_for_waiters(1));
        clock.advance(std::chrono::milliseconds(19));
        ASSERT_TRUE(clock.wait_for_waiters(1));
        EXPECT_EQ(w.alarm_count(), period - 1);
        clock.advance(std::chrono::milliseconds(1));
        // The log is read as soon as the count is reached, so an alarm has to write its report
        // before it raises alarm_count().
        ASSERT_TRUE(eventually([&] { return w.alarm_count() == period; }));
        // Reported once, by the second alarm after it was handed over.
        EXPECT_EQ(log.count(kit::LOG_LEVEL_ERROR, report), period >= 2 ? 1u : 0u);
    }
    w.stop();
    EXPECT_EQ(w.tracked_count(), 0u);
}

} // namespace
} // namespace ombi::router::testing
