// "/updates/check_now" as an API client on the pipe sends it, in either encoding: the device
// ids reach the update manager's run of the updater (the fake one of the test).
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ombi/api/named_pipe_server.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/protocol/updates.pb.h>
#include <ombi/router/message_protocol.h>
#include <ombi/router/router.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/test_root.h>
#include <ombi/updates/updates_endpoint.h>
#include <ombi/util/client.h>

#include "support/fake_updater.h"

namespace {

using ombi::protocol::Message;
namespace pu = ombi::protocol::updates;

// Sends framed requests over a local stream to the pipe server, which passes them to the router
// and so to the updates endpoint, and checks both the reply frame and the fake updater's recorded
// command line. Client and server meet under this one name and have an I/O queue each. Received
// frames are collected by a callback and searched by the test thread under one mutex. The server
// has to be up before the client connects, and has to go before the router and the queue it was
// given.
constexpr const char* pipe_test_name = "updates_pipe_test";

// One client on the socket, every frame it receives kept in order.
class pipe_client {
public:
    // Frames may arrive before the constructor returns, so the mutex, the condition and the vector
    // the callback uses are declared ahead of client_ and already built by then.
    pipe_client() : queue_(std::make_unique<ombi::platform::async_io_queue>()) {
        client_ = std::make_shared<ombi::util::client>(
            ombi::platform::local_stream::connect(pipe_test_name),
            [this](ombi::util::client&, const ombi::util::Message& frame) {
                std::lock_guard<std::mutex> lock(mutex_);
                frames_.push_back(frame);
                arrived_.notify_all();
            },
            [](ombi::util::client&) {}, [](ombi::util::client&, const std::exception&) {},
            queue_.get());
    }
    // The stream is closed first and the queue stopped next, then the client is released while the
    // queue object, which it was given as a raw pointer, still exists.
    ~pipe_client() {
        if (auto stream = client_->stream())
            stream->close();
        queue_->stop();
        client_.reset();
    }

    bool send(const std::string& protocol, const std::string& payload) {
        ombi::util::Message frame;
        frame.protocol = protocol;
        frame.payload = payload;
        return client_->send(frame);
    }
    // The reply with `msg_id`, decoded as a client without the route table reads it.
    std::optional<Message> reply(const std::string& msg_id) {
        std::unique_lock<std::mutex> lock(mutex_);
        std::optional<Message> found;
        // The test runs under the lock and goes through all frames again on each wake-up, so a
        // reply that came before the wait is found at once and replies to other requests are
        // passed over. After 30 seconds without a match the result stays empty.
        arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& frame : frames_) {
                Message m;
                // The frame names its own encoding, and whatever is not "protobuf" is read as
                // JSON. A frame that fails to parse is skipped, since its msg_id could be half
                // read.
                const bool parsed =
                    frame.protocol == "protobuf"
                        ? m.ParseFromString(frame.payload)
                        : ombi::router::message_protocol::create("json")->parse(frame.payload, m);
                if (parsed && m.msg_id() == msg_id) {
                    found = m;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ombi::util::Message> frames_;
    std::unique_ptr<ombi::platform::async_io_queue> queue_;
    std::shared_ptr<ombi::util::client> client_;
};

struct UpdatesPipe : ::testing::Test {
    ombi::testing::test_root root;
    std::unique_ptr<updates_testing::fake_updater> fake =
        std::make_unique<updates_testing::fake_updater>(root);
    // Held by pointer so that TearDown can destroy it after the server, which borrows it.
    std::unique_ptr<ombi::platform::async_io_queue> server_queue =
        std::make_unique<ombi::platform::async_io_queue>();

    // The endpoint is registered and the router running before the server starts, so the first
    // request a client can send already finds its route.
    void SetUp() override {
        fake->script({});
        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        ombi::router::register_endpoint(ombi::updates::make_endpoint());
        ombi::router::router::instance()->start();
        ombi::api::named_pipe_server_options server;
        server.queue = server_queue.get();
        ombi::api::named_pipe_server::create(pipe_test_name, false, std::move(server))->start();
    }
    // Takes things down in the reverse of their building: the server that feeds the router, the
    // router, the queue the server used, and last the fake whose program the endpoint starts.
    void TearDown() override {
        ombi::api::named_pipe_server::destroy();
        ombi::router::router::instance()->stop();
        ombi::router::router::destroy();
        server_queue.reset();
        fake.reset();
    }

    static std::vector<std::string> query_of(const std::vector<std::string>& run) {
        std::vector<std::string> out;
        // Looks at each argument with its successor, so the bound leaves out a last flag without a
        // value; {"/queryString", "qrd1=7"} gives {"qrd1=7"}.
        for (std::size_t i = 0; i + 1 < run.size(); ++i)
            if (run[i] == "/queryString")
                out.push_back(run[i + 1]);
        return out;
    }
};

std::string protobuf_check_now(const std::string& msg_id, const std::vector<std::string>& ids) {
    Message m;
    m.set_verb(Message::SET);
    m.set_path("/updates/check_now");
    m.set_msg_id(msg_id);
    pu::UpdateRequest request;
    for (const auto& id : ids)
        request.add_device_ids(id);
    // PackFrom stores the type's name beside the bytes, so this payload says what it is, which the
    // first JSON row leaves out.
    m.mutable_payload()->PackFrom(request);
    return m.SerializeAsString();
}

} // namespace

// The JSON client names the payload's fields only; the binary one packs an UpdateRequest. Both
// are answered in their own encoding, and an id that is no number is refused as it is in the
// window's own call.
TEST_F(UpdatesPipe, CheckNowTakesTheDeviceIdsInJsonAndInProtobuf) {
    // One connection serves all rows, which is why every row has a message id of its own to find
    // its reply by.
    pipe_client client;
    // The JSON rows send the payload without and with "@type", and both have to give the same kind
    // of run. Ids are base 16 with or without "0x", so "c0ffee" passes as it stands; "zz" has no
    // digit and "100000000" needs 33 bits, so those rows are refused in either encoding.
    const struct {
        const char* name;
        const char* protocol;
        std::string payload;
        const char* msg_id;
        bool accepted;
        std::vector<std::string> query; // of the run started, when accepted
    } rows[] = {
        {"json",
         "json",
         R"({"msgId":"j1","verb":"SET","path":"/updates/check_now",)"
         R"("payload":{"deviceIds":["0x1A","b"]}})",
         "j1",
         true,
         {"qrd1=1a", "qrd2=b"}},
        {"json with the type named",
         "json",
         R"({"msgId":"j2","verb":"SET","path":"/updates/check_now","payload":)"
         R"({"@type":"type.googleapis.com/ombi.protocol.updates.UpdateRequest",)"
         R"("deviceIds":["c0ffee"]}})",
         "j2",
         true,
         {"qrd1=c0ffee"}},
        {"json, a bad id",
         "json",
         R"({"msgId":"j3","verb":"SET","path":"/updates/check_now",)"
         R"("payload":{"deviceIds":["zz"]}})",
         "j3",
         false,
         {}},
        {"protobuf",
         "protobuf",
         protobuf_check_now("p1", {"7", "ffffffff"}),
         "p1",
         true,
         {"qrd1=7", "qrd2=ffffffff"}},
        {"protobuf, a bad id",
         "protobuf",
         protobuf_check_now("p2", {"100000000"}),
         "p2",
         false,
         {}},
    };
    std::size_t runs = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client.send(row.protocol, row.payload));
        const auto reply = client.reply(row.msg_id);
        ASSERT_TRUE(reply) << "no reply";
        EXPECT_EQ(reply->path(), "/updates/check_now");
        if (!row.accepted) {
            EXPECT_EQ(reply->result().code(), ombi::protocol::Result::FAULTED)
                << reply->result().what();
            continue;
        }
        EXPECT_EQ(reply->result().code(), ombi::protocol::Result::SUCCESS)
            << reply->result().what();
        ++runs;
        // The reply may come before the updater has recorded its start, so back() is read only
        // once the count shows this row's run.
        ASSERT_TRUE(ombi::testing::eventually([&] { return fake->runs().size() >= runs; }));
        EXPECT_EQ(query_of(fake->runs().back()), row.query);
    }
    // Three of the five rows are accepted; a run started by a refused request would make the total
    // larger.
    EXPECT_EQ(fake->runs().size(), 3u) << "nothing queued by a refused request";
}
