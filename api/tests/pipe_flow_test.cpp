// A client that sends faster than it reads: the server holds its requests in flight to a
// bound and stops reading from it, instead of piling replies up without limit.
#include <ombi/api/named_pipe_server.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

#include <google/protobuf/any.pb.h>

#include <ombi/testing/eventually.h>
#include <ombi/util/frame.h>

#include "pipe_connection.h"
#include "support/api_fixture.h"

namespace ombi::api::testing {
namespace {

using ombi::router::request;
using ombi::router::request_ptr;
using ombi::testing::eventually;

std::string frames(std::size_t count, const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        ombi::util::Message frame;
        frame.protocol = "protobuf";
        envelope(Message::GET, path, std::to_string(i)).SerializeToString(&frame.payload);
        const auto bytes = ombi::util::encode_frame(frame);
        out.append(bytes.begin(), bytes.end());
    }
    return out;
}

std::string encoded_frame(const Message& m) {
    ombi::util::Message frame;
    frame.protocol = "protobuf";
    m.SerializeToString(&frame.payload);
    const auto bytes = ombi::util::encode_frame(frame);
    return std::string(bytes.begin(), bytes.end());
}

// Writes everything with blocking sends on its own thread: the server may stop reading.
class blocking_writer {
public:
    blocking_writer(int fd, std::string bytes)
        : thread_([fd, bytes = std::move(bytes), this] {
              std::size_t done = 0;
              while (done < bytes.size()) {
                  const ssize_t n =
                      ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                      pollfd p{fd, POLLOUT, 0};
                      ::poll(&p, 1, 100); // the socket is non-blocking; wait for room
                      continue;
                  }
                  if (n <= 0)
                      break;
                  done += static_cast<std::size_t>(n);
              }
              written_ = done;
          }) {}
    ~blocking_writer() { thread_.join(); }
    std::size_t written() const { return written_; }

private:
    std::atomic<std::size_t> written_{0};
    std::thread thread_;
};

// Reads frames from a raw socket.
std::size_t read_frames(int fd, std::size_t wanted, std::chrono::seconds limit) {
    ombi::util::frame_reader reader;
    std::size_t got = 0;
    eventually(
        [&] {
            std::uint8_t buffer[65536];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                reader.feed(buffer, static_cast<std::size_t>(n),
                            [&](const ombi::util::Message&) { ++got; });
            return got >= wanted || n == 0;
        },
        limit);
    return got;
}

class PipeFlow : public api_fixture {
protected:
    void SetUp() override {
        api_fixture::SetUp();
        add_standard_endpoint();
        add_endpoint("large", [this](test_endpoint& e) {
            e.register_get("/test/large", [this](const request_ptr& r) {
                ++large_served_;
                // Served only once the reply before it has been offered to its connection:
                // the completions are taken in order, so one sent behind them comes after.
                std::promise<void> taken;
                ombi::router::get_with_callback(
                    "/test/echo", [&taken](const request_ptr&) { taken.set_value(); });
                taken.get_future().wait();
                ombi::protocol::Result large;
                large.set_what(std::string(LARGE_REPLY, 'l'));
                return r->complete(large);
            });
        });
        add_endpoint("held", [this](test_endpoint& e) {
            e.register_get("/test/held", [this](const request_ptr& r) {
                std::lock_guard<std::mutex> lock(mutex_);
                held_.push_back(r);
                most_held_ = std::max(most_held_, held_.size());
                return r->detach();
            });
        });
        start_router();
        start_server();
    }
    void TearDown() override {
        release_all();
        api_fixture::TearDown();
    }
    std::size_t release_all() {
        std::vector<request_ptr> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            held.swap(held_);
        }
        for (auto& r : held)
            r->complete();
        return held.size();
    }
    std::size_t held() {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_.size();
    }

    // Seven of them wait unread behind the first one being written, and the eighth finds no
    // room (MAX_UNSENT), whatever the socket itself holds, with room for the results after it.
    static constexpr std::size_t LARGE_REPLY = 600000;

    std::mutex mutex_;
    std::vector<request_ptr> held_;
    std::size_t most_held_ = 0;
    std::atomic<std::size_t> large_served_{0};
};

TEST_F(PipeFlow, AtMostTheLimitOfRequestsIsInFlight) {
    auto stream = ombi::platform::local_stream::connect(pipe_name_);
    const std::size_t total = 1000;
    blocking_writer writer(stream->native_handle(), frames(total, "/test/held"));
    ASSERT_TRUE(eventually([&] { return held() == pipe_connection::MAX_IN_FLIGHT; }));
    std::size_t released = 0;
    while (released < total) {
        ASSERT_TRUE(eventually([&] { return held() > 0; })) << released;
        released += release_all();
        std::lock_guard<std::mutex> lock(mutex_);
        ASSERT_LE(most_held_, pipe_connection::MAX_IN_FLIGHT);
    }
    // The greeting and one reply per request.
    EXPECT_EQ(read_frames(stream->native_handle(), total + 1, std::chrono::seconds(30)), total + 1);
}

TEST_F(PipeFlow, RepliesThatWaitUnreadPauseReadingUntilTheClientReads) {
    log_.reset(); // a line per step of 100,000 requests would be the test's whole cost
    auto stream = ombi::platform::local_stream::connect(pipe_name_);
    const std::size_t total = 100000;
    blocking_writer writer(stream->native_handle(), frames(total, "/test/echo"));
    // Nobody reads until the server has answered a good part; it must not close on the
    // backlog of replies, only stop reading.
    ASSERT_TRUE(eventually([&] { return echoed_ > 10000; }));
    EXPECT_EQ(read_frames(stream->native_handle(), total + 1, std::chrono::seconds(60)), total + 1);
    EXPECT_EQ(named_pipe_server::instance()->connection_count(), 1u);
}

// A client that sends and does not read: once a reply finds no room, its requests still
// waiting in the router are answered with their result alone without being served, and nothing
// more is read from it; once it reads, it is served again. (They were all served, each reply
// then refused for want of room.)
TEST_F(PipeFlow, RequestsOfAClientWhoseRepliesFindNoRoomAreNotServedUntilItReads) {
    log_.reset(); // a line per request would be the test's whole cost
    auto stream = ombi::platform::local_stream::connect(pipe_name_);
    const std::size_t total = 300; // more than may be in flight
    blocking_writer writer(stream->native_handle(), frames(total, "/test/large"));
    // The replies fill what may wait, then the rest of those in flight come back unserved.
    ASSERT_TRUE(eventually([&] { return large_served_ >= 8; }));
    std::map<std::string, std::size_t> answers;
    std::size_t got = 0;
    ombi::util::frame_reader reader;
    EXPECT_TRUE(eventually(
        [&] {
            std::uint8_t buffer[65536];
            const ssize_t n = ::recv(stream->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                reader.feed(buffer, static_cast<std::size_t>(n), [&](const ombi::util::Message& f) {
                    ++got;
                    Message reply;
                    if (!reply.ParseFromString(f.payload) || reply.path() == "/")
                        return; // the greeting
                    const std::string what = reply.result().what();
                    answers[reply.result().code() == ombi::protocol::Result::SUCCESS ? "served"
                            : what.rfind("not served", 0) == 0                       ? "not served"
                                                               : "not sent"]++;
                });
            return got == total + 1 || n == 0;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(got, total + 1) << "every request is answered, and the connection stays";
    EXPECT_GE(answers["not served"], 100u) << ::testing::PrintToString(answers);
    // What was served is what was answered whole, but the one that found no room first (and
    // each that did again while this side read).
    EXPECT_EQ(large_served_.load(), answers["served"] + answers["not sent"])
        << ::testing::PrintToString(answers);
    EXPECT_EQ(named_pipe_server::instance()->connection_count(), 1u);
}

TEST_F(PipeFlow, ASubscriberThatNeverReadsIsClosedAtTheUnsentLimit) {
    auto reader = connect();
    auto stream = ombi::platform::local_stream::connect(pipe_name_);
    ombi::util::Message subscribe;
    subscribe.protocol = "protobuf";
    envelope(Message::SUBSCRIBE, "/test/big").SerializeToString(&subscribe.payload);
    ASSERT_TRUE(reader->send("protobuf", envelope(Message::SUBSCRIBE, "/test/big")));
    const auto bytes = ombi::util::encode_frame(subscribe);
    ASSERT_EQ(::send(stream->native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(
        eventually([&] { return named_pipe_server::instance()->subscription_path_count() == 1; }));
    ASSERT_TRUE(reader->send("json", envelope(Message::GET, "/test/echo", "sync")));
    ASSERT_EQ(reader->next_envelope().msg_id(), "sync");

    ombi::protocol::Result big;
    big.set_what(std::string(64 * 1024, 'b'));
    const std::size_t broadcasts = 200; // 12.8 MB in all, far over the limit
    for (std::size_t i = 0; i < broadcasts; ++i)
        ombi::router::broadcast("/test/big", &big);
    // The reader reads and keeps up; the silent one goes.
    std::size_t read = 0;
    EXPECT_TRUE(eventually(
        [&] {
            while (reader->next(std::chrono::milliseconds(0)))
                ++read;
            return read == broadcasts;
        },
        std::chrono::seconds(30)));
    EXPECT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 1; }));
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.find("more than 4194304 bytes wait unread") != std::string::npos)
                return true;
        return false;
    }));
}

// A client that reads gets each reply whole, however large up to the frame limit; one larger
// than a frame may be is answered with its result alone, and the client stays.
TEST_F(PipeFlow, AReaderGetsItsReplyUpToTheFrameLimit) {
    auto asker = connect();
    const struct {
        const char* name;
        std::size_t size; // of the echoed id
        ombi::protocol::Result::Code code;
    } rows[] = {
        {"4.5 MB", 4500000, ombi::protocol::Result::SUCCESS},
        {"8 MB", 8000000, ombi::protocol::Result::SUCCESS},
        {"just under the frame limit", MAX_MESSAGE_BYTES - 1024, ombi::protocol::Result::SUCCESS},
        // The request fits a frame, its reply (with the origin and result) does not.
        {"over the frame limit", MAX_MESSAGE_BYTES - 20, ombi::protocol::Result::FAULTED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(asker->send("protobuf",
                                envelope(Message::GET, "/test/echo", std::string(row.size, 'm'))));
        // Generous: a sanitizer build takes seconds over a reply this size.
        const auto frame = asker->next(std::chrono::seconds(60));
        ASSERT_TRUE(frame) << "no reply; closed: " << asker->closed();
        Message reply;
        ASSERT_TRUE(reply.ParseFromString(frame->payload));
        EXPECT_EQ(reply.result().code(), row.code) << reply.result().what();
        if (row.code == ombi::protocol::Result::SUCCESS)
            EXPECT_EQ(reply.msg_id().size(), row.size);
        else // its head
            EXPECT_EQ(reply.msg_id().rfind(std::string(1024, 'm'), 0), 0u);
    }
    ASSERT_TRUE(asker->send("json", envelope(Message::GET, "/test/echo", "after")));
    EXPECT_EQ(asker->next_envelope().msg_id(), "after");
    for (const auto& line : log_->lines())
        EXPECT_EQ(line.message.find("wait unread"), std::string::npos) << line.message;
}

// Large replies asked for at once: each comes whole or, while one before it is still being
// read, as its result alone; the client keeps its connection.
TEST_F(PipeFlow, LargeRepliesAskedForAtOnceComeWholeOrAsTheirResult) {
    auto asker = connect();
    std::string requests;
    for (int i = 0; i < 3; ++i)
        requests += encoded_frame(
            envelope(Message::GET, "/test/echo", std::to_string(i) + std::string(8000000, 'm')));
    ASSERT_TRUE(asker->send_raw(requests));
    std::size_t whole = 0;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto frame = asker->next(std::chrono::seconds(60));
        ASSERT_TRUE(frame) << "no reply; closed: " << asker->closed();
        Message reply;
        ASSERT_TRUE(reply.ParseFromString(frame->payload));
        if (reply.result().code() == ombi::protocol::Result::NOT_READY) {
            EXPECT_LT(reply.msg_id().size(), 2048u) << "only the id's head";
            continue;
        }
        EXPECT_EQ(reply.result().code(), ombi::protocol::Result::SUCCESS);
        EXPECT_EQ(reply.msg_id().size(), 8000001u);
        ++whole;
    }
    EXPECT_GE(whole, 1u);
    ASSERT_TRUE(asker->send("json", envelope(Message::GET, "/test/echo", "after")));
    EXPECT_EQ(asker->next_envelope().msg_id(), "after");
}

} // namespace
} // namespace ombi::api::testing

namespace ombi::api::testing {
namespace {

// The connection alone, over a socket pair, so that what waits unsent is exact.
TEST(PipeConnectionFlow, RepliesWaitingUnreadPauseReadingUntilDrained) {
    ombi::platform::async_io_queue queue;
    auto ends = ombi::platform::local_stream::pair();
    auto ours = ends.first;
    auto theirs = ends.second;
    auto connection = std::make_shared<pipe_connection>(theirs, queue);
    connection->set_callbacks(nullptr, nullptr, nullptr);
    connection->attach();

    connection->request_started();
    // Replies that nobody reads yet: more than the pause threshold beyond what the socket
    // itself holds.
    const std::size_t size = 2 * pipe_connection::PAUSE_UNSENT;
    ASSERT_TRUE(connection->send_bytes(std::vector<std::uint8_t>(size, 7)));
    connection->request_finished();
    EXPECT_TRUE(theirs->is_reading_paused());

    // Reading all of it lets the server read again.
    std::size_t got = 0;
    ASSERT_TRUE(eventually([&] {
        std::uint8_t buffer[65536];
        ssize_t n;
        while ((n = ::recv(ours->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            got += static_cast<std::size_t>(n);
        return got == size && !theirs->is_reading_paused();
    }));
    connection->close();
}

// A connection whose reply found no room hands on nothing more of what it read, and reads
// nothing more, until its peer has read what waited; its requests in the router are refused
// meanwhile. (Every frame already read was handed on, each reply refused.)
TEST(PipeConnectionFlow, AFullConnectionTakesNoRequestUntilItsPeerReads) {
    ombi::platform::async_io_queue queue;
    auto ends = ombi::platform::local_stream::pair();
    auto ours = ends.first;
    auto theirs = ends.second;
    auto connection = std::make_shared<pipe_connection>(theirs, queue);
    // Each request is answered at once with a reply of which seven fit behind the first.
    constexpr std::size_t reply = 600000;
    std::atomic<std::size_t> delivered{0};
    connection->set_callbacks(
        [&](pipe_connection& c, const ombi::util::Message&) {
            ++delivered;
            (void)c.offer(std::vector<std::uint8_t>(reply, 3));
        },
        nullptr, nullptr);
    connection->attach();
    const std::size_t total = 40; // one read of the server's
    ASSERT_EQ(::send(ours->native_handle(), frames(total, "/test/echo").data(),
                     frames(total, "/test/echo").size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frames(total, "/test/echo").size()));
    ASSERT_TRUE(eventually([&] { return connection->is_full() && theirs->is_reading_paused(); }));
    EXPECT_TRUE(connection->requests()->refusing());
    // The first reply is being written, seven wait behind it, the eighth found no room.
    EXPECT_GE(delivered.load(), 8u);
    EXPECT_LE(delivered.load(), 9u) << "(nine when the socket took all of the first)";

    // As the peer reads, the rest is handed on.
    std::size_t got = 0;
    EXPECT_TRUE(eventually(
        [&] {
            std::uint8_t buffer[65536];
            ssize_t n;
            while ((n = ::recv(ours->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                got += static_cast<std::size_t>(n);
            return delivered == total && !connection->is_full();
        },
        std::chrono::seconds(60)));
    EXPECT_FALSE(connection->requests()->refusing());
    connection->close();
    EXPECT_TRUE(connection->requests()->withdrawn());
}

// What may wait unread is counted behind the message being written: one message of any size
// goes when nothing waits, and past the limit a reply finds no room and a broadcast ends the
// connection.
TEST(PipeConnectionFlow, WhatWaitsBehindTheMessageBeingWrittenIsBounded) {
    constexpr std::size_t limit = pipe_connection::MAX_UNSENT;
    using offered = pipe_connection::offered;
    const struct {
        const char* name;
        std::vector<std::size_t> writes;
        std::vector<offered> results;
    } rows[] = {
        {"a first message over the limit, then what fits behind it",
         {2 * limit, 1, limit - 1, 1},
         {offered::sent, offered::sent, offered::sent, offered::no_room}},
        {"halves of the limit behind one being written",
         {limit / 2, limit / 2, limit / 2, 1},
         {offered::sent, offered::sent, offered::sent, offered::no_room}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ombi::platform::async_io_queue queue;
        auto ends = ombi::platform::local_stream::pair();
        auto ours = ends.first;
        auto theirs = ends.second;
        auto connection = std::make_shared<pipe_connection>(theirs, queue);
        std::atomic<bool> closed{false};
        std::atomic<std::size_t> reported{0};
        connection->set_callbacks(
            nullptr, [&](pipe_connection&) { closed = true; },
            [&](pipe_connection&, const std::exception&) { closed = true; });
        connection->set_unread_callback(
            [&](pipe_connection&, std::size_t bytes) { reported = bytes; });
        connection->attach();
        for (std::size_t i = 0; i < row.writes.size(); ++i)
            EXPECT_EQ(connection->offer(std::vector<std::uint8_t>(row.writes[i], 1)),
                      row.results[i])
                << i;
        EXPECT_EQ(reported.load(), theirs->pending_write());
        EXPECT_GT(connection->unread_by_peer(), theirs->pending_write());
        EXPECT_FALSE(closed.load()); // a reply without room leaves the connection
        // As a broadcast, the same write ends it.
        EXPECT_FALSE(connection->send_bytes(std::vector<std::uint8_t>(1, 1)));
        EXPECT_TRUE(eventually([&] { return closed.load(); }));
        connection->close();
    }
}

} // namespace
} // namespace ombi::api::testing
