/*
 * Lets the router start and stop the pipe server, and lets clients read or switch the websocket
 * server through one route. Starting and stopping the pipe server are posted to the background;
 * the request is detached and completed from there. A SET on the route creates or destroys the
 * websocket server, with the ports, the restriction and the options given when this endpoint was
 * made. The websocket server's own endpoint is added to the router once and serves later instances
 * too.
 */
#include <ombi/api/named_pipe_server_endpoint.h>

#include <ombi/api/named_pipe_server.h>
#include <ombi/api/websocket_server.h>
#include <ombi/protocol/api.pb.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/router/router.h>
#include <ombi/util/background.h>
#include <ombi/util/logging.h>

namespace ombi::api {

using ombi::router::request;
using ombi::router::request_ptr;

namespace {

class named_pipe_server_endpoint_impl : public ombi::router::endpoint_base {
public:
    named_pipe_server_endpoint_impl(std::uint16_t first_port, std::uint16_t last_port,
                                    bool restrict_paths, named_pipe_server_endpoint_options options)
        : endpoint_base("named_pipe_server_endpoint"), first_port_(first_port),
          last_port_(last_port), restrict_(restrict_paths), options_(std::move(options)) {
        // A clock set for the websocket server itself wins; otherwise it shares the one of this
        // endpoint.
        if (!options_.websocket.clock)
            options_.websocket.clock = options_.clock;
    }

    void on_register() override {
        register_route(
            {ombi::protocol::Message::GET, ombi::protocol::Message::SET}, "/api/websocket_server",
            [this](const request_ptr& r) { return on_websocket_server(r); },
            std::make_shared<ombi::protocol::api::websocket_server>());
    }

    request::status start(const request_ptr& r) override {
        ombi::util::post_background([r] {
            if (auto* server = named_pipe_server::instance())
                server->start();
            // Completed even when there is no server, or the detached request would never end.
            r->complete();
        });
        return r->detach();
    }

    request::status stop(const request_ptr& r) override {
        // stop() joins the accept thread and closes the clients, which may wait for an event being
        // delivered; done on this endpoint's queue, that would hold up its other requests.
        ombi::util::post_background([r] {
            if (auto* server = named_pipe_server::instance())
                server->stop();
            r->complete();
        });
        return r->detach();
    }

private:
    request::status on_websocket_server(const request_ptr& r) {
        if (r->is_get()) {
            ombi::protocol::api::websocket_server state;
            // Tells whether a server object exists, not whether it has begun to listen.
            state.set_start(websocket_server::instance() != nullptr);
            return r->complete(state);
        }
        ombi::protocol::api::websocket_server asked;
        r->unpack_payload(asked);
        auto* router = ombi::router::router::instance();
        if (!asked.start()) {
            // A stop with no server to stop is completed in the same way as one that destroys it.
            if (websocket_server::instance() && router) {
                // Comes before destroy(), so that no new connection is taken while the server is
                // being torn down.
                websocket_server::instance()->stop_accepting_new_connections();
                websocket_server::destroy();
            }
            return r->complete();
        }
        // Asking for a start while a server exists changes nothing: the running one keeps its
        // ports and options.
        if (!websocket_server::instance() && router) {
            websocket_server::create(first_port_, last_port_, restrict_, options_.websocket);
            if (!websocket_endpoint_added_) {
                // Registered once: later servers are started through the same endpoint's
                // start job.
                websocket_endpoint_added_ = true;
                router->add_endpoint(make_websocket_server_endpoint(options_.websocket_start_wait));
            } else {
                // A stop may destroy this server before the job runs, or while it waits.
                const auto wait = options_.websocket_start_wait;
                // The job captures the wait by value and not this, so it does not depend on the
                // endpoint still being there when it runs.
                ombi::util::post_background([wait] { websocket_server::start_instance(wait); });
            }
        }
        // The reply does not wait for the posted start.
        return r->complete();
    }

    const std::uint16_t first_port_;
    const std::uint16_t last_port_;
    const bool restrict_;
    named_pipe_server_endpoint_options options_;
    bool websocket_endpoint_added_ = false; // touched on this endpoint's queue only
};

} // namespace

std::unique_ptr<ombi::router::endpoint_base>
make_named_pipe_server_endpoint(std::uint16_t first_port, std::uint16_t last_port,
                                bool restrict_paths, named_pipe_server_endpoint_options options) {
    return std::make_unique<named_pipe_server_endpoint_impl>(first_port, last_port, restrict_paths,
                                                             std::move(options));
}

} // namespace ombi::api
