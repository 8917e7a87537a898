#include <ombi/api/subscriptions.h>

#include <ombi/protocol/message.pb.h>
#include <ombi/router/router.h>
#include <ombi/util/client_text.h>
#include <ombi/util/logging.h>

namespace ombi::api {

namespace logging = ombi::util::logging;
using ombi::router::request;
using ombi::router::request_ptr;

// Shared with the router's handlers, which may still be called while the object goes.
struct subscriptions::state {
    // Recursive: a callback that sends runs under it, and a send may fail into a close of the
    // same client on this thread.
    mutable std::recursive_mutex lock;
    ombi::router::message_queue_ptr queue;
    std::map<std::string, path_record> paths;
    std::map<std::string, std::size_t> paths_of_client;
    bool released = false;

    ombi::router::request::status deliver(const ombi::router::request_ptr& r);

    void forget_path_of(const std::string& client_id) {
        auto it = paths_of_client.find(client_id);
        if (it != paths_of_client.end() && --it->second == 0)
            paths_of_client.erase(it);
    }
};

subscriptions::subscriptions() : state_(std::make_shared<state>()) {
    state_->queue = ombi::router::create_message_queue("api_subscriptions");
}

subscriptions::~subscriptions() {
    ombi::router::message_queue_ptr queue;
    {
        std::lock_guard<std::recursive_mutex> lock(state_->lock);
        state_->released = true;
        state_->paths.clear();
        state_->paths_of_client.clear();
        queue = std::move(state_->queue);
    }
    if (queue)
        ombi::router::release_message_queue(queue);
}

bool subscriptions::add(const std::string& path, const std::string& client_id,
                        callback on_broadcast) {
    std::lock_guard<std::recursive_mutex> lock(state_->lock);
    if (state_->released || !state_->queue)
        return false;
    auto record = state_->paths.find(path);
    if (record != state_->paths.end()) {
        auto client = record->second.clients.find(client_id);
        if (client != record->second.clients.end()) {
            ++client->second.count;
            return true;
        }
    }
    const auto held = state_->paths_of_client.find(client_id);
    if (held != state_->paths_of_client.end() && held->second >= MAX_PATHS_PER_CLIENT) {
        OMBI_LOG_WARNING("api", "subscriptions::add refused %s for %s: %zu paths already held.\n",
                         ombi::util::echo_of(path).c_str(), client_id.c_str(), held->second);
        return false;
    }
    if (record == state_->paths.end()) {
        std::weak_ptr<state> weak = state_;
        // The handler finds its object through the shared state: the router may call it
        // while the object is being destroyed.
        auto handler = [weak](const request_ptr& r) -> request::status {
            auto alive = weak.lock();
            if (!alive)
                return r->complete_with_error(-1, "Client unsubscribed before response arrived.");
            return alive->deliver(r);
        };
        const std::uint32_t token = state_->queue->register_handler(
            ombi::protocol::Message::BROADCAST, path, handler, nullptr);
        if (token == 0) {
            OMBI_LOG_WARNING("api",
                             "subscriptions::add: the router refused a subscription to %s.\n",
                             ombi::util::echo_of(path).c_str());
            return false;
        }
        record = state_->paths.emplace(path, path_record{token, {}}).first;
    }
    record->second.clients.emplace(client_id, client_entry{std::move(on_broadcast), 1});
    ++state_->paths_of_client[client_id];
    return true;
}

void subscriptions::remove(const std::string& path, const std::string& client_id) {
    std::lock_guard<std::recursive_mutex> lock(state_->lock);
    auto record = state_->paths.find(path);
    if (record == state_->paths.end())
        return;
    auto client = record->second.clients.find(client_id);
    if (client == record->second.clients.end())
        return;
    if (--client->second.count <= 0) {
        record->second.clients.erase(client);
        state_->forget_path_of(client_id);
    }
    if (record->second.clients.empty()) {
        if (state_->queue)
            state_->queue->unregister_handler(record->second.token);
        state_->paths.erase(record);
    }
}

void subscriptions::remove_all(const std::string& client_id) {
    std::lock_guard<std::recursive_mutex> lock(state_->lock);
    for (auto record = state_->paths.begin(); record != state_->paths.end();) {
        record->second.clients.erase(client_id);
        if (record->second.clients.empty()) {
            if (state_->queue)
                state_->queue->unregister_handler(record->second.token);
            record = state_->paths.erase(record);
        } else {
            ++record;
        }
    }
    state_->paths_of_client.erase(client_id);
}

request::status subscriptions::on_router_event(const request_ptr& r) {
    return state_->deliver(r);
}

request::status subscriptions::state::deliver(const request_ptr& r) {
    const bool info = logging::would_log(logging::LEVEL_INFO);
    const std::string text = info ? r->to_string() : std::string();
    const std::string path = r->path();
    // A client may have subscribed to, and broadcast on, a path of any length.
    const std::string shown_path = info ? ombi::util::echo_of(path) : std::string();
    if (info)
        OMBI_LOG_INFO("api", "subscriptions::on_router_event enter %s %s.\n", text.c_str(),
                      shown_path.c_str());
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto record = paths.find(path);
    if (record == paths.end()) {
        if (info)
            OMBI_LOG_INFO("api", "subscriptions::on_router_event error %s %s.\n", text.c_str(),
                          shown_path.c_str());
        return r->complete_with_error(-1, "Client unsubscribed before response arrived.");
    }
    // A callback may close its client, which removes it from this record: walk a copy.
    const std::map<std::string, client_entry> clients = record->second.clients;
    for (const auto& [client_id, entry] : clients) {
        if (info)
            OMBI_LOG_INFO("api", "subscriptions::on_router_event connection %s handling %s %s.\n",
                          client_id.c_str(), text.c_str(), shown_path.c_str());
        if (entry.on_broadcast) {
            try {
                entry.on_broadcast(r);
            } catch (const std::exception& e) {
                OMBI_LOG_ERROR("api", "subscriptions::on_router_event connection %s: %s\n",
                               client_id.c_str(), e.what());
            }
        }
        if (info)
            OMBI_LOG_INFO("api", "subscriptions::on_router_event connection %s handled %s %s.\n",
                          client_id.c_str(), text.c_str(), shown_path.c_str());
    }
    if (info)
        OMBI_LOG_INFO("api", "subscriptions::on_router_event completing %s %s.\n", text.c_str(),
                      shown_path.c_str());
    return r->complete();
}

std::size_t subscriptions::path_count() const {
    std::lock_guard<std::recursive_mutex> lock(state_->lock);
    return state_->paths.size();
}

int subscriptions::count(const std::string& path, const std::string& client_id) const {
    std::lock_guard<std::recursive_mutex> lock(state_->lock);
    auto record = state_->paths.find(path);
    if (record == state_->paths.end())
        return 0;
    auto client = record->second.clients.find(client_id);
    return client == record->second.clients.end() ? 0 : client->second.count;
}

} // namespace ombi::api
