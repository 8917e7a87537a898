#include "ws_client.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

namespace ombi::api::testing {

namespace {

using client_type = websocketpp::client<websocketpp::config::asio_client>;

enum class phase { connecting, open, refused, ended };

} // namespace

struct ws_client::state {
    client_type endpoint;
    client_type::connection_ptr connection;
    std::thread runner;

    mutable std::mutex mutex;
    std::condition_variable changed;
    phase now = phase::connecting;
    std::string subprotocol;
    int refused_status = 0;
    int close_code = -1;
    std::deque<message> inbox;

    template <class Predicate>
    bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
              Predicate ready) {
        return changed.wait_for(lock, limit, ready);
    }
};

ws_client::ws_client(std::uint16_t port, const std::vector<std::string>& protocols,
                     const std::string& origin)
    : state_(std::make_unique<state>()) {
    state& s = *state_;
    s.endpoint.clear_access_channels(websocketpp::log::alevel::all);
    s.endpoint.clear_error_channels(websocketpp::log::elevel::all);
    s.endpoint.init_asio();
    s.endpoint.set_open_handler([&s](websocketpp::connection_hdl h) {
        auto con = s.endpoint.get_con_from_hdl(h);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.subprotocol = con->get_response_header("Sec-WebSocket-Protocol");
            s.now = phase::open;
        }
        s.changed.notify_all();
    });
    s.endpoint.set_fail_handler([&s](websocketpp::connection_hdl h) {
        auto con = s.endpoint.get_con_from_hdl(h);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.refused_status = static_cast<int>(con->get_response_code());
            s.now = phase::refused;
        }
        s.changed.notify_all();
    });
    s.endpoint.set_close_handler([&s](websocketpp::connection_hdl h) {
        auto con = s.endpoint.get_con_from_hdl(h);
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.close_code = static_cast<int>(con->get_remote_close_code());
            s.now = phase::ended;
        }
        s.changed.notify_all();
    });
    s.endpoint.set_message_handler([&s](websocketpp::connection_hdl, client_type::message_ptr m) {
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.inbox.push_back(message{static_cast<int>(m->get_opcode()), m->get_payload()});
        }
        s.changed.notify_all();
    });

    websocketpp::lib::error_code ec;
    s.connection = s.endpoint.get_connection("ws://127.0.0.1:" + std::to_string(port) + "/", ec);
    if (ec)
        throw std::runtime_error("no websocket connection: " + ec.message());
    for (const std::string& p : protocols)
        s.connection->add_subprotocol(p, ec);
    if (!origin.empty())
        s.connection->replace_header("Origin", origin);
    s.endpoint.connect(s.connection);
    s.runner = std::thread([&s] { s.endpoint.run(); });
}

ws_client::~ws_client() {
    state& s = *state_;
    bool open;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        open = s.now == phase::open;
    }
    if (open) {
        websocketpp::lib::error_code ec;
        s.connection->close(websocketpp::close::status::normal, "", ec);
    }
    {
        std::unique_lock<std::mutex> lock(s.mutex);
        s.wait(lock, std::chrono::seconds(5), [&] { return s.now != phase::open; });
    }
    // Ends the transport's loop also where a close is still under way.
    s.endpoint.stop();
    s.runner.join();
}

bool ws_client::wait_open(std::chrono::milliseconds limit) {
    state& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.wait(lock, limit, [&] { return s.now != phase::connecting; });
    return s.now == phase::open;
}

std::string ws_client::subprotocol() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->subprotocol;
}

int ws_client::refused_status() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->refused_status;
}

bool ws_client::send(int opcode, const std::string& payload) {
    return !state_->connection->send(payload,
                                     static_cast<websocketpp::frame::opcode::value>(opcode));
}

std::optional<ws_client::message> ws_client::next_message(std::chrono::milliseconds limit) {
    state& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.wait(lock, limit, [&] { return !s.inbox.empty() || s.now == phase::ended; }) ||
        s.inbox.empty())
        return std::nullopt;
    message m = std::move(s.inbox.front());
    s.inbox.pop_front();
    return m;
}

std::optional<int> ws_client::wait_closed(std::chrono::milliseconds limit) {
    state& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.wait(lock, limit, [&] { return s.now == phase::ended || s.now == phase::refused; }))
        return std::nullopt;
    return s.close_code;
}

} // namespace ombi::api::testing
