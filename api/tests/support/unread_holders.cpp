#include "unread_holders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <ombi/protocol/message.pb.h>
#include <ombi/testing/child_process.h>
#include <ombi/testing/eventually.h>
#include <ombi/testing/local_socket.h>
#include <ombi/util/frame.h>

#include "ws_raw_client.h"

namespace ombi::api::testing {

namespace {

constexpr const char* HOLDERS_SERVER = "OMBI_TEST_HOLDERS_SERVER"; // "pipe" or "websocket"
constexpr const char* HOLDERS_ADDRESS = "OMBI_TEST_HOLDERS_ADDRESS";
constexpr const char* HOLDERS_COUNT = "OMBI_TEST_HOLDERS_COUNT";
constexpr const char* HOLDERS_WHAT = "OMBI_TEST_HOLDERS_WHAT"; // "broadcast" or "reply"
constexpr const char* HOLDERS_FILL = "OMBI_TEST_HOLDERS_FILL"; // "1": a filler reply first
constexpr const char* HOLDERS_FOLDER = "OMBI_TEST_HOLDERS_FOLDER";

std::string protobuf_of(ombi::protocol::Message::Verb verb, const std::string& path,
                        const std::string& msg_id) {
    ombi::protocol::Message m;
    m.set_verb(verb);
    m.set_path(path);
    m.set_msg_id(msg_id);
    return m.SerializeAsString();
}

// One connection of the child, on either server. Reads only what it is told to.
class holder_connection {
public:
    virtual ~holder_connection() = default;
    virtual int fd() const = 0;
    virtual bool send(const std::string& envelope) = 0;
    // Reads and drops the next message (the greeting, a small reply).
    virtual bool skip_message() = 0;
};

class pipe_holder : public holder_connection {
public:
    explicit pipe_holder(const std::string& socket) {
        const ombi::testing::local_socket_address address(socket);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0 || ::connect(fd_, address.get(), address.size()) != 0)
            throw std::runtime_error("cannot connect to the pipe");
    }
    ~pipe_holder() override { ::close(fd_); }
    int fd() const override { return fd_; }
    bool send(const std::string& envelope) override {
        ombi::util::Message frame;
        frame.protocol = "protobuf";
        frame.payload = envelope;
        const auto bytes = ombi::util::encode_frame(frame);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Byte by byte once a frame is near: nothing after the message is taken from the socket.
    bool skip_message() override {
        std::size_t frames = 0;
        for (int waits = 0; waits < 600 && frames == 0; ++waits) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            std::uint8_t byte = 0;
            if (::recv(fd_, &byte, 1, 0) != 1)
                return false;
            reader_.feed(&byte, 1, [&](const ombi::util::Message&) { ++frames; });
        }
        return frames == 1;
    }

private:
    int fd_ = -1;
    ombi::util::frame_reader reader_;
};

class websocket_holder : public holder_connection {
public:
    explicit websocket_holder(std::uint16_t port) : client_(port) {
        // A fixed receive buffer: the kernel would otherwise take megabytes for a peer that
        // never reads before anything waits in the server.
        const int size = 64 * 1024;
        ::setsockopt(client_.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Generous: the server may look the peer's process up first, on a loaded machine.
        if (!client_.write(ws_raw_client::handshake_request(port, "", "protobuf")) ||
            client_.response_head(std::chrono::seconds(60)).find(" 101 ") == std::string::npos)
            throw std::runtime_error("the websocket handshake failed");
    }
    int fd() const override { return client_.fd(); }
    // Masked with a key of zeros (as valid as any): megabytes are not masked byte by byte.
    bool send(const std::string& envelope) override {
        if (envelope.size() <= 0xFFFF)
            return client_.send_frame(2, envelope);
        std::string frame = "\x82";
        frame += static_cast<char>(0x80 | 127);
        for (int i = 7; i >= 0; --i)
            frame += static_cast<char>((std::uint64_t(envelope.size()) >> (8 * i)) & 0xFF);
        frame.append(4, '\0');
        frame += envelope;
        return client_.write(frame);
    }
    bool skip_message() override {
        const auto frame = client_.next_frame(std::chrono::seconds(60));
        return frame && frame->opcode == 2;
    }

private:
    ws_raw_client client_;
};

void mark(const std::filesystem::path& folder, const char* name) {
    std::ofstream(folder / name) << "\n";
}

// Whether the head of a message came, or the server closed the connection.
bool holds_or_ended(int fd) {
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting >= 16 * 1024)
        return true;
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

} // namespace

test_endpoint::registrar unread_holders::large_replies() {
    return [](test_endpoint& e) {
        e.register_get(LARGE_PATH, [](const ombi::router::request_ptr& r) {
            ombi::protocol::Message reply;
            reply.mutable_result()->set_code(ombi::protocol::Result::SUCCESS);
            reply.mutable_result()->set_what(std::string(HELD_BYTES, 'h'));
            return r->complete_with(reply);
        });
    };
}

unread_holders::unread_holders(server kind, const std::string& address, std::size_t count,
                               holding what, bool fill_first, const std::filesystem::path& folder)
    : folder_(folder) {
    std::filesystem::create_directories(folder_);
    pid_ = ombi::testing::start_self(
        "UnreadHoldersChild.EachConnectionHoldsOneMessageUnread",
        {{HOLDERS_SERVER, kind == server::pipe ? "pipe" : "websocket"},
         {HOLDERS_ADDRESS, address},
         {HOLDERS_COUNT, std::to_string(count)},
         {HOLDERS_WHAT, what == holding::broadcast ? "broadcast" : "reply"},
         {HOLDERS_FILL, fill_first ? "1" : "0"},
         {HOLDERS_FOLDER, folder_.string()}});
}

unread_holders::~unread_holders() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

bool unread_holders::wait_for(const char* name, std::chrono::milliseconds limit) {
    return ombi::testing::eventually(
               [&] {
                   int status = 0;
                   if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                       ADD_FAILURE() << "the child of the holders ended before it said " << name;
                       pid_ = -1;
                   }
                   return pid_ <= 0 || std::filesystem::exists(folder_ / name);
               },
               limit) &&
           pid_ > 0;
}

bool unread_holders::wait_ready(std::chrono::milliseconds limit) {
    return wait_for("ready", limit);
}

void unread_holders::ask() {
    mark(folder_, "ask");
}

bool unread_holders::wait_holding(std::chrono::milliseconds limit) {
    return wait_for("holding", limit);
}

// The child's part: connects, gets ready, says so, asks when told, and keeps its connections
// (never reading what came) until it is ended.
TEST(UnreadHoldersChild, EachConnectionHoldsOneMessageUnread) {
    if (!ombi::testing::is_child())
        GTEST_SKIP() << "run by the tests of unread holders";
    const std::string kind = std::getenv(HOLDERS_SERVER);
    const std::string address = std::getenv(HOLDERS_ADDRESS);
    const std::size_t count = std::stoul(std::getenv(HOLDERS_COUNT));
    const bool broadcast = std::string(std::getenv(HOLDERS_WHAT)) == "broadcast";
    const bool fill = std::string(std::getenv(HOLDERS_FILL)) == "1";
    const std::filesystem::path folder = std::getenv(HOLDERS_FOLDER);
    using ombi::protocol::Message;
    std::vector<std::unique_ptr<holder_connection>> holders;
    // Whether holders [from, to) all hold, within a generous limit.
    const auto all_hold = [&](std::size_t from, std::size_t to) {
        return ombi::testing::eventually(
            [&] {
                for (std::size_t i = from; i < to; ++i)
                    if (!holds_or_ended(holders[i]->fd()))
                        return false;
                return true;
            },
            std::chrono::seconds(120));
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (kind == "pipe")
            holders.push_back(std::make_unique<pipe_holder>(address));
        else
            holders.push_back(std::make_unique<websocket_holder>(
                static_cast<std::uint16_t>(std::stoul(address))));
        ASSERT_TRUE(holders.back()->skip_message()) << "no greeting on " << i;
        if (broadcast) {
            auto& h = *holders.back();
            ASSERT_TRUE(h.send(protobuf_of(Message::SUBSCRIBE, unread_holders::HOLD_PATH, "")));
            // Answered once the subscription is in.
            ASSERT_TRUE(h.send(protobuf_of(Message::GET, "/test/echo", "subscribed")));
            ASSERT_TRUE(h.skip_message()) << "no answer on " << i;
        }
    }
    // One connection at a time: what waits for them meanwhile stays far under the limit.
    for (std::size_t i = 0; fill && i < count; ++i) {
        ASSERT_TRUE(holders[i]->send(protobuf_of(Message::GET, unread_holders::LARGE_PATH, "")));
        ASSERT_TRUE(all_hold(i, i + 1));
    }
    mark(folder, "ready");
    if (!broadcast) {
        ASSERT_TRUE(ombi::testing::eventually(
            [&] { return std::filesystem::exists(folder / "ask"); }, std::chrono::seconds(120)));
        for (const auto& h : holders)
            ASSERT_TRUE(h->send(protobuf_of(Message::GET, unread_holders::LARGE_PATH, "")));
    }
    ASSERT_TRUE(all_hold(0, count));
    mark(folder, "holding");
    // Until the test ends this process (a bound, should it not).
    for (int i = 0; i < 600; ++i)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace ombi::api::testing
