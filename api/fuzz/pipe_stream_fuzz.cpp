// One client's byte stream through the pipe server, with a router that serves one echo route
// and nothing else. Whatever the bytes, the server must not crash, must answer only in whole
// frames, and must let the connection go once the client has finished writing (what it had
// not sent by then may be cut: the peer is gone), and nothing it held may count once it went.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/socket.h>

#include <ombi/fuzzing/scratch_dir.h>
#include <ombi/platform/kit/async_io.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/testing/eventually.h>
#include <ombi/util/frame.h>

#include "named_pipe_server_impl.h"

namespace {

using ombi::platform::local_stream;
using ombi::router::request;
using ombi::router::request_ptr;

class echo_endpoint : public ombi::router::endpoint_base {
public:
    echo_endpoint() : endpoint_base("fuzz echo") {}
    void on_register() override {
        register_get("/echo",
                     [](const request_ptr& r) -> request::status { return r->complete(); });
    }
};

struct harness {
    harness() {
        ombi::fuzzing::scratch_root();
        ombi::router::router_options options;
        options.watchdog_period = std::chrono::milliseconds(0);
        ombi::router::router::create("OmbiQuen", options);
        ombi::router::register_endpoint(std::make_unique<echo_endpoint>());
        ombi::router::router::instance()->start();
        ombi::api::named_pipe_server_options server_options;
        server_options.queue = &queue;
        server = std::make_shared<ombi::api::named_pipe_server::impl>("fuzz_pipe", false,
                                                                      server_options);
    }
    ombi::platform::async_io_queue queue;
    std::shared_ptr<ombi::api::named_pipe_server::impl> server;
};

harness* the_live_harness = nullptr;

// At exit the server and the router stop before the statics they use are destroyed: the
// router's threads would otherwise still run while the process takes its loggers down.
void stop_the_harness() {
    harness* h = the_live_harness;
    if (!h)
        return;
    h->server->stop();
    ombi::router::router::instance()->stop();
    ombi::router::router::destroy();
}

harness& the_harness() {
    static harness* h = [] {
        auto* made = new harness; // lives for the process: the router's threads use it
        the_live_harness = made;
        std::atexit(stop_the_harness);
        return made;
    }();
    return *h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    harness& h = the_harness();
    auto ends = local_stream::pair();
    auto ours = std::move(ends.first);
    auto theirs = std::move(ends.second);
    h.server->handle_connection(theirs);
    theirs.reset();
    OMBI_FUZZ_CHECK(ours->write(data, size), "the input could not be written");
    ::shutdown(ours->native_handle(), SHUT_WR);

    // Read the answers until the server lets the connection go.
    ombi::util::frame_reader reader;
    bool ended = false;
    const bool gone = ombi::testing::eventually([&] {
        std::uint8_t buffer[4096];
        while (!ended) {
            const ssize_t n = ::recv(ours->native_handle(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ended = true;
                break;
            }
            if (n < 0)
                return false;
            try {
                reader.feed(buffer, static_cast<std::size_t>(n), nullptr);
            } catch (const ombi::util::frame_error& e) {
                OMBI_FUZZ_CHECK(false, std::string("the server wrote a bad frame: ") + e.what());
            }
        }
        return h.server->connection_count() == 0;
    });
    OMBI_FUZZ_CHECK(gone, "the connection was not let go after the client finished");
    OMBI_FUZZ_CHECK(h.server->subscription_path_count() == 0,
                    "subscriptions outlived their connection");
    OMBI_FUZZ_CHECK(h.server->unfinished_bytes() == 0,
                    "what a connection held of an unfinished frame outlived it");
    return 0;
}
