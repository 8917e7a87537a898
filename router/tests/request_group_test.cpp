// The requests of an outside sender (request_group): what becomes of those not served yet when
// the sender refuses their answers, withdraws, or the router stops.
#include <algorithm>
#include <future>
#include <mutex>
#include <thread>

#include <ombi/router/request_group.h>

#include "ombi/testing/shared_promise.h"
#include "router_impl.h"
#include "support/router_fixture.h"

namespace ombi::router::testing {
namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;
namespace kit = ombi::platform::kit;

// What the test sees of the one endpoint "/held": its first request is held current until the
// test lets it go, so that the group's requests wait queued behind it.
struct held_route {
    std::promise<void> open;
    std::shared_future<void> gate{open.get_future().share()};
    std::once_flag let_go_once;
    std::atomic<int> served{0};
    std::mutex mutex;
    std::vector<std::int32_t> codes;
    std::vector<std::string> whats;
    // Held by each request's callback: back to one once every request sent is answered or
    // dropped (the callback queue may run callbacks side by side, in no set order).
    std::shared_ptr<int> sentinel = std::make_shared<int>(0);

    bool all_done() const { return sentinel.use_count() == 1; }
    void let_go() {
        std::call_once(let_go_once, [this] { open.set_value(); });
    }
    std::size_t answered() {
        std::lock_guard<std::mutex> lock(mutex);
        return codes.size();
    }
};

class request_groups : public router_fixture {
protected:
    void SetUp() override {
        // Room for a loaded machine: a stop that waited behind the queued requests shows in
        // what was served, not in a time.
        options_.shutdown_deadline = std::chrono::milliseconds(20000);
        router_fixture::SetUp();
        begin();
    }
    void TearDown() override {
        held_->let_go();
        router_fixture::TearDown();
    }
    // A router of its own for the next row.
    void again() {
        TearDown();
        router_fixture::SetUp();
        begin();
    }
    void begin() {
        // Warnings only: each request queued behind others lists the queue at INFO.
        log_.reset();
        log_ = std::make_unique<log_capture>(kit::LOG_LEVEL_WARNING);
        held_ = std::make_unique<held_route>();
        held_route* held = held_.get();
        add("held", [held](test_endpoint& e) {
            e.register_get("/held", [held](const request_ptr& r) {
                if (++held->served == 1)
                    held->gate.wait();
                return r->complete();
            });
        });
        start();
    }
    // Sends GET /held of `group`, keeping the answer's code and text.
    void send(const request_group_ptr& group) {
        held_route* held = held_.get();
        the_router().send_message(
            envelope(Message::GET, "/held"),
            [held, keep = held->sentinel](const request_ptr& r) {
                std::lock_guard<std::mutex> lock(held->mutex);
                held->codes.push_back(r->result_code());
                held->whats.push_back(r->result_what());
            },
            group);
    }
    // The first request is being served and `queued` more wait behind it.
    void hold_first(const request_group_ptr& group, int queued) {
        send(group);
        ASSERT_TRUE(eventually([&] { return held_->served == 1; }));
        for (int i = 0; i < queued; ++i)
            send(group);
    }

    std::unique_ptr<held_route> held_;
};

TEST_F(request_groups, what_a_sender_no_longer_wants_is_not_served) {
    constexpr int queued = 500;
    enum class act { withdraw, refuse, stop };
    const struct {
        const char* name;
        act what;
        std::size_t answers; // of the queued ones
        std::int32_t code;
    } rows[] = {
        {"a withdrawn group's queued requests are dropped unanswered", act::withdraw, 0, 0},
        {"a refusing group's are answered NOT_READY without their handler", act::refuse, queued,
         Result::NOT_READY},
        {"the router's stop drops every group's queued requests", act::stop, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (&row != rows)
            again();
        auto group = std::make_shared<request_group>("wait for it");
        hold_first(group, queued);
        std::thread stopping;
        switch (row.what) {
        case act::withdraw: group->withdraw(); break;
        case act::refuse: group->refuse_unserved(true); break;
        case act::stop:
            stopping = std::thread([this] { stop(); });
            ASSERT_TRUE(eventually([&] { return the_router().impl().drops_outside_requests(); }));
            break;
        }
        held_->let_go();
        if (stopping.joinable())
            stopping.join();
        // Every request of the group is answered or dropped; the program's own behind them is
        // served (or, after the stop, CANCELLED).
        ASSERT_TRUE(eventually([&] { return held_->all_done(); }, std::chrono::seconds(30)));
        ombi::testing::shared_promise<std::int32_t> last;
        get_with_callback("/held", [&](const request_ptr& r) { last.set_value(r->result_code()); });
        EXPECT_EQ(last.get_future().get(),
                  row.what == act::stop ? Result::CANCELLED : Result::SUCCESS);
        EXPECT_EQ(held_->served.load(), row.what == act::stop ? 1 : 2)
            << "only the first and the program's own were served";
        EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_WARNING, "did not transition"));
        std::lock_guard<std::mutex> lock(held_->mutex);
        ASSERT_EQ(held_->codes.size(), 1 + row.answers);
        std::size_t succeeded = 0;
        for (std::size_t i = 0; i < held_->codes.size(); ++i) {
            if (held_->codes[i] == Result::SUCCESS) {
                ++succeeded;
                continue;
            }
            EXPECT_EQ(held_->codes[i], row.code);
            EXPECT_EQ(held_->whats[i], "wait for it");
        }
        EXPECT_EQ(succeeded, 1u) << "the first";
        // A peer's flood writes no line for each request it is refused.
        EXPECT_FALSE(log_->contains(kit::LOG_LEVEL_WARNING, "wait for it"));
    }
}

// Refusing is for as long as the sender says, and only its own requests are refused; one that
// is withdrawn, or sent once the router stops, is dropped as it is sent.
TEST_F(request_groups, refusing_ends_when_the_sender_says_and_touches_no_other_sender) {
    auto refused = std::make_shared<request_group>("wait for it");
    auto other = std::make_shared<request_group>();
    hold_first(refused, 3);
    send(other);
    refused->refuse_unserved(true);
    held_->let_go();
    ASSERT_TRUE(eventually([&] { return held_->answered() == 5; }));
    EXPECT_EQ(held_->served.load(), 2) << "the first and the other sender's";
    refused->refuse_unserved(false);
    send(refused);
    ASSERT_TRUE(eventually([&] { return held_->answered() == 6; }));
    EXPECT_EQ(held_->served.load(), 3);

    auto withdrawn = std::make_shared<request_group>();
    withdrawn->withdraw();
    send(withdrawn);
    stop();
    send(other);
    ASSERT_TRUE(eventually([&] { return held_->all_done(); }, std::chrono::seconds(30)));
    EXPECT_EQ(held_->served.load(), 3);
    std::lock_guard<std::mutex> lock(held_->mutex);
    std::vector<std::int32_t> codes = held_->codes;
    std::sort(codes.begin(), codes.end());
    // Two served of the refused group and one of the other; three refused.
    EXPECT_EQ(codes,
              (std::vector<std::int32_t>{Result::NOT_READY, Result::NOT_READY, Result::NOT_READY,
                                         Result::SUCCESS, Result::SUCCESS, Result::SUCCESS}));
}

} // namespace
} // namespace ombi::router::testing
