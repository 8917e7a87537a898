/*
 * Checks subscriptions at two levels. The first group of tests drives a subscriptions object
 * directly: client ids are added and removed per path, broadcasts go out through the router, and
 * the tests look at which callbacks ran and how many paths remain. The second group runs the pipe
 * server and does the same with framed messages from connected clients. Since delivery may lag
 * behind the test, a test either polls with eventually or sends a request whose reply proves that
 * its earlier frames were handled.
 */
#include <ombi/api/subscriptions.h>

#include <gtest/gtest.h>

#include <google/protobuf/any.pb.h>

#include <ombi/protocol/api.pb.h>
#include <ombi/router/future_result.h>
#include <ombi/testing/eventually.h>

#include "support/api_fixture.h"

namespace ombi::api::testing {
namespace {

using ombi::router::request;
using ombi::router::request_ptr;
using ombi::testing::eventually;

class Subscriptions : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        add_standard_endpoint();
        // subs_ is still null at this point. The handler reads it through this only when a request
        // arrives, and by then SetUp has filled it.
        add_endpoint("late broadcast", [this](test_endpoint& e) {
            // Hands the request straight to the subscriptions, as a broadcast that arrives
            // once its path has no subscriber left.
            e.register_set("/test/late",
                           [this](const request_ptr& r) { return subs_->on_router_event(r); });
        });
        start_router();
        subs_ = std::make_unique<subscriptions>();
    }
    void TearDown() override {
        // Released while the router still exists, because the base TearDown stops and destroys the
        // router.
        subs_.reset();
        api_fixture::TearDown();
    }

    // Broadcasts on the path and waits until the router has handed it to every subscriber.
    void broadcast(const std::string& path) {
        ombi::protocol::api::websocket_server payload;
        payload.set_start(true);
        ombi::router::broadcast(path, &payload);
    }

    std::unique_ptr<subscriptions> subs_;
};

// Keeps one "id path" entry per callback, in the order of the calls. The callbacks hold a pointer
// to this object, so it must outlive any broadcast that can still reach them. The mutex lets them
// run on another thread than the test.
struct recorder {
    std::mutex mutex;
    std::vector<std::string> calls;
    subscriptions::callback for_client(const std::string& id) {
        return [this, id](const request_ptr& r) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.push_back(id + " " + r->path());
        };
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

TEST_F(Subscriptions, TwoClientsShareOneRegistrationAndAreCalledInIdOrder) {
    recorder seen;
    // client-b is added first on purpose: the expected order, client-a before client-b, can then
    // not come from the order of adding.
    ASSERT_TRUE(subs_->add("/news", "client-b", seen.for_client("client-b")));
    ASSERT_TRUE(subs_->add("/news", "client-a", seen.for_client("client-a")));
    EXPECT_EQ(subs_->path_count(), 1u);
    broadcast("/news");
    ASSERT_TRUE(eventually([&] { return seen.snapshot().size() == 2; }));
    EXPECT_EQ(seen.snapshot(), (std::vector<std::string>{"client-a /news", "client-b /news"}));

    subs_->remove("/news", "client-a");
    broadcast("/news");
    // The recorder is not cleared between broadcasts, so the total is the two calls from before
    // plus one for client-b.
    ASSERT_TRUE(eventually([&] { return seen.snapshot().size() == 3; }));
    EXPECT_EQ(seen.snapshot().back(), "client-b /news");

    subs_->remove("/news", "client-b");
    EXPECT_EQ(subs_->path_count(), 0u);
}

TEST_F(Subscriptions, CountsPerClientAndPath) {
    recorder seen;
    // After its steps, each row gives the expected count for client "c" on "/p" and the number of
    // paths over all clients. In the first row two adds less one remove leave a count of 1, so the
    // path stays.
    const struct {
        const char* name;
        std::function<void()> steps;
        int count_after;
        std::size_t paths_after;
    } rows[] = {
        {"twice, then once back: still subscribed",
         [&] {
             subs_->add("/p", "c", seen.for_client("c"));
             subs_->add("/p", "c", seen.for_client("c"));
             subs_->remove("/p", "c");
         },
         1, 1},
        {"twice, then remove_all: gone at once",
         [&] {
             subs_->add("/p", "c", seen.for_client("c"));
             subs_->add("/p", "c", seen.for_client("c"));
             subs_->remove_all("c");
         },
         0, 0},
        {"never subscribed: removing changes nothing",
         [&] {
             // "other" keeps "/p" registered. The path count of 1 therefore shows that removing
             // "c", which holds nothing, leaves another client's subscription alone.
             subs_->add("/p", "other", seen.for_client("other"));
             subs_->remove("/p", "c");
             subs_->remove("/never", "c");
             subs_->remove_all("c");
         },
         0, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.steps();
        EXPECT_EQ(subs_->count("/p", "c"), row.count_after);
        EXPECT_EQ(subs_->path_count(), row.paths_after);
        // The rows share one subs_, so both ids are cleared to let the next row start with no
        // paths.
        subs_->remove_all("c");
        subs_->remove_all("other");
    }
}

TEST_F(Subscriptions, ABroadcastWithoutSubscribersLeftIsAnsweredWithAnError) {
    // No client was added for this path, so the handler finds nobody to call. get() waits for the
    // answer, which has to be an error rather than silence.
    auto result = ombi::router::set("/test/late")->get();
    EXPECT_EQ(result->result_code(), -1);
    EXPECT_EQ(result->result_what(), "Client unsubscribed before response arrived.");
}

TEST_F(Subscriptions, KeepsAtMostTheLimitOfPathsPerClient) {
    recorder seen;
    // Takes up the limit exactly, with paths 0 to MAX_PATHS_PER_CLIENT - 1. Each of these must be
    // accepted, and only the next new path is refused.
    for (std::size_t i = 0; i < subscriptions::MAX_PATHS_PER_CLIENT; ++i)
        ASSERT_TRUE(subs_->add("/p/" + std::to_string(i), "greedy", seen.for_client("greedy")));
    EXPECT_FALSE(subs_->add("/p/one-more", "greedy", seen.for_client("greedy")));
    // A path it holds still counts up, and another client is not affected.
    EXPECT_TRUE(subs_->add("/p/0", "greedy", seen.for_client("greedy")));
    EXPECT_TRUE(subs_->add("/p/one-more", "modest", seen.for_client("modest")));
    // This drops "/p/0" too, although it was added twice. Only the path of "modest" is left, and
    // "greedy" has room for new paths again.
    subs_->remove_all("greedy");
    EXPECT_EQ(subs_->path_count(), 1u);
    EXPECT_TRUE(subs_->add("/p/again", "greedy", seen.for_client("greedy")));
}

// ---- through the pipe -----------------------------------------------------------------------

class PipeSubscriptions : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        add_standard_endpoint();
        start_router();
        start_server();
    }
    void broadcast(const std::string& path) {
        ombi::protocol::api::websocket_server payload;
        payload.set_start(true);
        ombi::router::broadcast(path, &payload);
    }
    // Sends a request and waits for its reply: everything sent before it has been handled.
    void sync(api_client& client) {
        // The next unread frame must be the echo reply. A broadcast that reached this client
        // earlier and was not read would come out first and fail the msg_id check.
        ASSERT_TRUE(client.send("json", envelope(Message::GET, "/test/echo", "sync")));
        EXPECT_EQ(client.next_envelope().msg_id(), "sync");
    }
};

TEST_F(PipeSubscriptions, BroadcastsArriveInTheSubscribingFramesProtocol) {
    auto json_client = connect();
    auto binary_client = connect();
    ASSERT_TRUE(json_client->send("json", envelope(Message::SUBSCRIBE, "/news")));
    ASSERT_TRUE(binary_client->send("protobuf", envelope(Message::SUBSCRIBE, "/news")));
    // Without these two round trips the broadcast could go out before the server has handled the
    // subscriptions.
    sync(*json_client);
    sync(*binary_client);
    EXPECT_EQ(named_pipe_server::instance()->subscription_path_count(), 1u);
    broadcast("/news");
    for (auto* c : {json_client.get(), binary_client.get()}) {
        std::string protocol;
        Message m = c->next_envelope(&protocol);
        EXPECT_EQ(m.verb(), Message::BROADCAST);
        EXPECT_EQ(m.path(), "/news");
        EXPECT_EQ(protocol, c == json_client.get() ? "json" : "protobuf");
    }
}

TEST_F(PipeSubscriptions, UnsubscribeAndDisconnectEndDelivery) {
    auto stays = connect();
    auto leaves = connect();
    auto goes = connect();
    for (auto* c : {stays.get(), leaves.get(), goes.get()}) {
        ASSERT_TRUE(c->send("json", envelope(Message::SUBSCRIBE, "/news")));
        sync(*c);
    }
    ASSERT_TRUE(leaves->send("json", envelope(Message::UNSUBSCRIBE, "/news")));
    sync(*leaves);
    // Destroying the client closes its stream, but the server notices that in its own time. The
    // wait for the count to fall from 3 to 2 makes sure the broadcast comes after the disconnect.
    goes.reset();
    ASSERT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 2; }));
    broadcast("/news");
    EXPECT_EQ(stays->next_envelope().path(), "/news");
    sync(*leaves); // the marker's reply is the first frame: no broadcast came
    stays.reset();
    leaves.reset();
    EXPECT_TRUE(
        eventually([&] { return named_pipe_server::instance()->subscription_path_count() == 0; }));
}

TEST_F(PipeSubscriptions, SubscriptionsOverTheLimitAreRefusedAndAllGoAtDisconnect) {
    auto client = connect();
    // Must be larger than MAX_PATHS_PER_CLIENT, or the loop over refusals would not run and the
    // path count checked after it would not match.
    const std::size_t asked = 5000;
    std::string burst;
    for (std::size_t i = 0; i < asked; ++i) {
        ombi::util::Message frame;
        frame.protocol = "protobuf";
        frame.payload = [&] {
            std::string s;
            envelope(Message::SUBSCRIBE, "/flood/" + std::to_string(i)).SerializeToString(&s);
            return s;
        }();
        // The frames are joined into one string, so that a single write carries all of them and
        // the server has to split them itself.
        const auto bytes = ombi::util::encode_frame(frame);
        burst.append(bytes.begin(), bytes.end());
    }
    ASSERT_TRUE(client->send_raw(burst));
    // Accepted subscriptions send no reply, so the frames that come back are refusals alone, one
    // for each path beyond the limit. With a limit of 100, for example, there would be 4900. Once
    // the last has been read the whole burst is handled, and the path count can be checked without
    // polling.
    for (std::size_t i = subscriptions::MAX_PATHS_PER_CLIENT; i < asked; ++i) {
        Message refusal = client->next_envelope();
        ASSERT_EQ(refusal.path(), "INVALID_MESSAGE_RECEIVED") << i;
        ASSERT_EQ(refusal.result().code(), -1);
    }
    EXPECT_EQ(named_pipe_server::instance()->subscription_path_count(),
              subscriptions::MAX_PATHS_PER_CLIENT);
    client.reset();
    EXPECT_TRUE(
        eventually([&] { return named_pipe_server::instance()->subscription_path_count() == 0; }));
}

} // namespace
} // namespace ombi::api::testing
