// A client that sends faster than it reads: the server holds its requests in flight to a
// bound and stops reading from it, instead of piling replies up without limit.
#include <ombi/api/named_pipe_server.h>

#include <gtest/gtest.h>

#include <cerrno>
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

    std::mutex mutex_;
    std::vector<request_ptr> held_;
    std::size_t most_held_ = 0;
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

// A reply larger than what may wait unsent ends its connection even as the first thing the
// server writes after the greeting, and nobody else's.
TEST_F(PipeFlow, AReplyOverTheUnsentLimitClosesOnlyItsClient) {
    auto reader = connect();
    auto asker = connect();
    // Echoed whole: a reply above the limit.
    ASSERT_TRUE(asker->send("protobuf", envelope(Message::GET, "/test/echo",
                                                 std::string(pipe_connection::MAX_UNSENT, 'm'))));
    // The limit is generous: a sanitizer build takes seconds over a reply this size.
    EXPECT_TRUE(eventually([&] { return asker->closed(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(eventually([&] { return named_pipe_server::instance()->connection_count() == 1; }));
    EXPECT_TRUE(eventually([&] {
        for (const auto& line : log_->lines())
            if (line.message.find("more than 4194304 bytes wait unread") != std::string::npos)
                return true;
        return false;
    }));
    ASSERT_TRUE(reader->send("json", envelope(Message::GET, "/test/echo", "after")));
    EXPECT_EQ(reader->next_envelope().msg_id(), "after");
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

TEST(PipeConnectionFlow, AWriteOverTheUnsentLimitEndsTheConnection) {
    constexpr std::size_t limit = pipe_connection::MAX_UNSENT;
    const struct {
        const char* name;
        std::vector<std::size_t> writes;
        std::vector<bool> taken;
    } rows[] = {
        // The first reply too: nothing waits yet, and it alone would make more wait.
        {"a first write over the limit", {2 * limit}, {false}},
        {"a first write of the limit, then one more", {limit, limit / 2}, {true, false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ombi::platform::async_io_queue queue;
        auto ends = ombi::platform::local_stream::pair();
        auto ours = ends.first;
        auto theirs = ends.second;
        auto connection = std::make_shared<pipe_connection>(theirs, queue);
        std::atomic<bool> closed{false};
        connection->set_callbacks(
            nullptr, [&](pipe_connection&) { closed = true; },
            [&](pipe_connection&, const std::exception&) { closed = true; });
        connection->attach();
        for (std::size_t i = 0; i < row.writes.size(); ++i) {
            EXPECT_EQ(connection->send_bytes(std::vector<std::uint8_t>(row.writes[i], 1)),
                      row.taken[i])
                << i;
            // What the server holds for a peer that never reads stays within the limit.
            EXPECT_LE(theirs->pending_write(), limit) << i;
        }
        EXPECT_TRUE(eventually([&] { return closed.load(); }));
        connection->close();
    }
}

} // namespace
} // namespace ombi::api::testing
