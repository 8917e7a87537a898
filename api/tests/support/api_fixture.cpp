/*
 * Gives the API tests a client that speaks to the pipe server in frames, and a fixture that sets
 * up router and server around each test. Callbacks of the client store incoming frames under a
 * mutex and signal a condition variable, and the test takes the frames out one at a time. SetUp
 * only creates the router; a test then adds endpoints, starts the router, starts the server and
 * connects, in that order. TearDown takes the server down before the router. Free helpers build
 * envelopes, show frames as text and end the program when a step hangs.
 */
#include "api_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <google/protobuf/any.pb.h>

#include <ombi/protocol/integrations.pb.h>
#include <ombi/router/message_protocol.h>
#include <ombi/testing/eventually.h>
#include <ombi/util/frame.h>

namespace ombi::api::testing {

using ombi::platform::async_io_queue;
using ombi::platform::local_stream;
using ombi::router::request;
using ombi::router::request_ptr;

api_client::api_client(const std::string& pipe_name) : queue_(std::make_unique<async_io_queue>()) {
    auto stream = local_stream::connect(pipe_name);
    client_ = std::make_shared<ombi::util::client>(
        stream,
        [this](ombi::util::client&, const ombi::util::Message& frame) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Frames are appended and never erased; taken_ marks how many the test has read.
            // received() thus counts read and unread frames alike.
            frames_.push_back(frame);
            arrived_.notify_all();
        },
        [this](ombi::util::client&) {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            arrived_.notify_all();
        },
        [this](ombi::util::client&, const std::exception&) {
            // An error counts as closed too, so a waiting next() wakes at once instead of using up
            // its time limit.
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
            arrived_.notify_all();
        },
        queue_.get());
}

api_client::~api_client() {
    close();
}

void api_client::close() {
    // client_ also serves as the flag for being open, so the destructor does nothing after an
    // explicit close. The client was given the queue as a raw pointer, which is why the queue is
    // stopped but stays allocated until client_ has been released.
    if (!client_)
        return;
    auto stream = client_->stream();
    if (stream)
        stream->close();
    queue_->stop();
    client_.reset();
}

bool api_client::send(const std::string& protocol, const Message& envelope) {
    ombi::util::Message frame;
    frame.protocol = protocol;
    // The protocol name picks the serializer and also travels in the frame, so the receiver can
    // choose the matching parser.
    frame.payload = ombi::router::message_protocol::create(protocol)->serialize(envelope);
    return client_->send(frame);
}

bool api_client::send_raw(const std::string& bytes) {
    // Skips serializing and framing, so a test can write many frames at once or bytes that form no
    // frame.
    auto stream = client_->stream();
    return stream && stream->write(bytes.data(), bytes.size());
}

std::optional<ombi::util::Message> api_client::next(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto& real = ombi::platform::real_clock();
    // Returns at once if an unread frame is already there. The frames are looked at again before
    // giving up, so those that came in before the close are still handed out. An empty result
    // means that the limit passed or the connection closed with nothing left to read.
    real.wait_for(lock, arrived_, limit, [&] { return frames_.size() > taken_ || closed_; });
    if (frames_.size() > taken_)
        return frames_[taken_++];
    return std::nullopt;
}

Message api_client::next_envelope(std::string* protocol) {
    Message m;
    auto frame = next();
    // A fatal assertion cannot be used in a function that returns a value. A missing frame is
    // therefore recorded as a failure, and the caller goes on with an empty envelope.
    EXPECT_TRUE(frame.has_value()) << "no frame arrived";
    if (!frame)
        return m;
    if (protocol)
        *protocol = frame->protocol;
    // A client reads replies without the router's route table: protobuf as it stands.
    const bool parsed =
        frame->protocol == "protobuf"
            ? m.ParseFromString(frame->payload)
            : ombi::router::message_protocol::create(frame->protocol)->parse(frame->payload, m);
    EXPECT_TRUE(parsed) << "frame does not decode: " << hex(frame->payload);
    return m;
}

std::size_t api_client::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

bool api_client::closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

void api_fixture::SetUp() {
    root_ = std::make_unique<ombi::testing::test_root>();
    log_ = std::make_unique<ombi::testing::log_capture>();
    server_queue_ = std::make_unique<async_io_queue>();
    ombi::router::router_options options;
    options.watchdog_period = std::chrono::milliseconds(0);
    options.shutdown_deadline = std::chrono::milliseconds(2000);
    options.add_endpoint_deadline = std::chrono::milliseconds(5000);
    ombi::router::router::create("OmbiQuen", options);
}

void api_fixture::TearDown() {
    if (HasFailure() && log_) {
        // The last lines tell what the server did before the failure.
        const auto lines = log_->lines();
        // Comparing before subtracting keeps the unsigned value from wrapping when there are few
        // lines: 100 lines start at 60, while 25 start at 0.
        const std::size_t from = lines.size() > 40 ? lines.size() - 40 : 0;
        for (std::size_t i = from; i < lines.size(); ++i)
            std::fprintf(stderr, "log [%s %u] %s", lines[i].channel.c_str(), lines[i].level,
                         lines[i].message.c_str());
    }
    // The server goes first, as it uses both the router and, by default, server_queue_ through a
    // raw pointer. The router is stopped only if the test started it. The log capture stays until
    // both are gone.
    named_pipe_server::destroy();
    if (router_started_)
        ombi::router::router::instance()->stop();
    ombi::router::router::destroy();
    server_queue_.reset();
    log_.reset();
    root_.reset();
}

// Runs the step on a thread of its own and waits for it up to the limit. A hanging thread can be
// neither joined nor ended, so a timeout reports the failure and ends the whole program. The step
// must not throw, since an exception leaving a thread terminates the process.
void returns_within(const std::string& what, std::chrono::milliseconds limit,
                    std::function<void()> step) {
    struct shared_state {
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    };
    auto state = std::make_shared<shared_state>();
    std::thread runner([state, step = std::move(step)] {
        step();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->done_changed.notify_all();
    });
    bool done = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        // The predicate covers a step that finishes before the wait begins, as well as spurious
        // wakeups. Its last value tells success from timeout.
        done = state->done_changed.wait_for(lock, limit, [&] { return state->done; });
    }
    if (done) {
        runner.join();
        return;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ADD_FAILURE() << what << " has not returned after " << limit.count() << " ms"
                  << (test ? std::string(" in ") + test->test_suite_name() + "." + test->name()
                           : std::string())
                  << "; the test program ends here.";
    // _Exit flushes no streams and runs no destructors, so without these calls the failure text
    // could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

void api_fixture::add_endpoint(std::string name, test_endpoint::registrar routes) {
    ombi::router::register_endpoint(
        std::make_unique<test_endpoint>(std::move(name), std::move(routes)));
}

void api_fixture::add_standard_endpoint() {
    add_endpoint("api test endpoint", [this](test_endpoint& e) {
        auto echo = [this](const request_ptr& r) -> request::status {
            ++echoed_;
            // The reply starts as a copy of the request, so it keeps the msg_id by which a test
            // matches the answer to its question.
            Message reply = r->message();
            reply.mutable_result()->set_code(ombi::protocol::Result::SUCCESS);
            return r->complete_with(reply);
        };
        e.register_get("/test/echo", echo);
        e.register_set("/test/echo", echo);
        using ombi::protocol::integrations::InstanceInfo;
        auto proto = std::make_shared<InstanceInfo>();
        e.register_set(
            "/api/v1/integration/activate",
            [this](const request_ptr& r) -> request::status {
                InstanceInfo info;
                r->try_unpack_payload(info);
                // Activations and deactivations go into the same record, so a test can also check
                // their order.
                integrations_.add("activate " + info.instance_guid());
                return r->complete();
            },
            proto);
        e.register_set(
            "/api/v1/integration/deactivate",
            [this](const request_ptr& r) -> request::status {
                InstanceInfo info;
                r->try_unpack_payload(info);
                integrations_.add("deactivate " + info.instance_guid());
                return r->complete();
            },
            proto);
    });
}

void api_fixture::start_router() {
    ombi::router::router::instance()->start();
    router_started_ = true;
}

void api_fixture::start_server(bool check, named_pipe_server_options options) {
    // A queue chosen by the test wins over the fixture's own. This has to be settled before
    // options is moved into the server.
    if (!options.queue)
        options.queue = server_queue_.get();
    named_pipe_server::create(pipe_name_, check, std::move(options))->start();
}

std::unique_ptr<api_client> api_fixture::connect(bool take_greeting) {
    auto client = std::make_unique<api_client>(pipe_name_);
    // Takes the greeting off here so that the first frame a test reads is an answer to its own
    // message. Tests that look at the greeting pass false.
    if (take_greeting) {
        auto greeting = client->next();
        EXPECT_TRUE(greeting.has_value()) << "no greeting";
    }
    return client;
}

Message envelope(Message::Verb verb, const std::string& path, const std::string& msg_id) {
    Message m;
    m.set_verb(verb);
    m.set_path(path);
    m.set_msg_id(msg_id);
    return m;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a signed char of 0x80 or more would give a negative index. Each
    // byte yields two digits, high half first, so 0x2f gives 2 and 15, written "2f".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string frame_text(const ombi::util::Message& frame) {
    const auto encoded = ombi::util::encode_frame(frame);
    const std::string raw(encoded.begin(), encoded.end());
    // Cuts the encoded frame into its parts: four bytes, four bytes, the protocol name, four
    // bytes, the payload. The third group starts after the name, at 8 + 4 = 12 for "json" and 8 +
    // 8 = 16 for "protobuf". A protobuf payload is binary and is shown in hex, others as they are.
    std::string out = hex(raw.substr(0, 4)) + "\n";
    out += hex(raw.substr(4, 4)) + " \"" + frame.protocol + "\"\n";
    out += hex(raw.substr(8 + frame.protocol.size(), 4)) + "\n";
    out += (frame.protocol == "protobuf" ? hex(frame.payload) : frame.payload) + "\n";
    return out;
}

} // namespace ombi::api::testing
