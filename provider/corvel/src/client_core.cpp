#include "client_core.h"

#include "client_config.h"
#include "event_store.h"
#include "flag_rules.h"

#include <ombi/corvel/log.h>
#include <ombi/platform/clock.h>
#include <ombi/platform/wall_clock.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace ombi::corvel {

namespace {

std::mutex& core_environment_mutex() {
    static std::mutex m;
    return m;
}
client_environment& core_environment() {
    static client_environment e;
    return e;
}

std::vector<std::string> core_split_key(const std::string& key) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto slash = key.find('/', start);
        pieces.push_back(
            key.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos)
            return pieces;
        start = slash + 1;
    }
}

} // namespace

void set_client_environment(const client_environment& environment) {
    std::lock_guard<std::mutex> lock(core_environment_mutex());
    core_environment() = environment;
}

client_environment current_client_environment() {
    std::lock_guard<std::mutex> lock(core_environment_mutex());
    return core_environment();
}

corvel_client_impl::corvel_client_impl(const client_environment& environment)
    : environment_(environment) {
    log_info("Creating analytics client.\n");
    create_flag_stores();
    client_config::config_doc();
    global_events::corvel_global_events_dispatcher::instance();
}

corvel_client_impl::~corvel_client_impl() {
    log_info("Destroying analytics client.\n");
    stop();
    global_events::corvel_global_events_dispatcher::destroy();
    client_config::destroy_config_doc();
    destroy_flag_stores();
}

void corvel_client_impl::start() {
    platform::clock& clock = environment_.clock ? *environment_.clock : platform::real_clock();
    platform::wall_clock& wall =
        environment_.wall ? *environment_.wall : platform::real_wall_clock();
    corvel_requests::options opts;
    opts.timeout = environment_.timeout;
    opts.clock = &clock;
    opts.wall = &wall;
    opts.adapters = environment_.adapters;
    auto requests = std::make_shared<corvel_requests>(opts);
    auto agg = std::make_shared<aggregator::analytic_event_aggregator>(clock, wall);
    log_info("Starting analytics client.\n");
    stopping_ = false;

    std::lock_guard<std::mutex> agg_lock(aggregator_lock_);
    std::lock_guard<std::mutex> req_lock(requests_lock_);
    std::atomic_store(&requests_, requests);
    std::atomic_store(&aggregator_, agg);

    auto& options = option_flags();
    std::string text;
    if (options.get_text(option_flag::ingester_url, text))
        requests->set_url(text);
    if (options.get_text(option_flag::user_agent, text))
        requests->set_user_agent(text);

    // The root is the embedder's (followed where a link); the store below it is walked to
    // without following a link and held, unless its owner holds it already.
    std::filesystem::path folder;
    if (options.get_text(option_flag::storage_root_folder, text)) {
        folder = text;
    } else {
        std::error_code ec;
        folder = std::filesystem::current_path(ec) / "analytics";
        options.set_path(option_flag::storage_root_folder, folder);
        log_warning("option_flag::storage_root_folder was not defined. Using storage folder "
                    "\"%s\".\n",
                    folder.string().c_str());
    }
    const std::filesystem::path root = folder;
    std::filesystem::path below;
    if (options.get_text(option_flag::storage_subfolder, text) && !text.empty()) {
        below = text;
        folder /= text;
    }
    if (!aggregator::store_folder_held(folder)) {
        if (const int err = aggregator::hold_store_folder(root, below, true))
            log_error("Cannot create the storage folder at \"%s\". Error: %s\n",
                      folder.string().c_str(), std::strerror(err));
    }
    batch_folder_ = batch_folder_path(folder);
    agg->set_storage_folder(folder);

    if (options.get_text(option_flag::default_client_config, text)) {
        try {
            client_config::config_doc().set_document(nlohmann::json::parse(text));
        } catch (const nlohmann::json::exception& e) {
            log_error("Failed to load default client config doc. Json exception (0x%x): %s\n",
                      static_cast<unsigned>(e.id), e.what());
        }
    }

    std::atomic_store(&background_queue_,
                      std::make_shared<util::dp_queue>("corvel_background_tasks"));
    agg->set_batch_events_ready_callback([this](std::shared_ptr<aggregator::pending_data> pending) {
        on_batch_events_ready(pending);
    });
    agg->start();
    // Without an ingest address the queues refuse their first check by throwing; the client
    // still stores events, and must not throw out of its owner's start.
    try {
        requests->start();
    } catch (const std::exception& e) {
        log_error("Cannot start the uploads. Exception: %s\n", e.what());
    }
}

void corvel_client_impl::stop() {
    log_info("Stopping analytics client.\n");
    stopping_ = true; // before the wait for the background queue below
    std::lock_guard<std::mutex> agg_lock(aggregator_lock_);
    // The background queue goes before the requests lock is taken: one of its jobs may be
    // waiting for that lock while the queue ends.
    std::atomic_store(&background_queue_, std::shared_ptr<util::dp_queue>());
    std::atomic_store(&aggregator_, std::shared_ptr<aggregator::analytic_event_aggregator>());
    std::shared_ptr<corvel_requests> requests;
    {
        std::lock_guard<std::mutex> req_lock(requests_lock_);
        requests = std::atomic_exchange(&requests_, std::shared_ptr<corvel_requests>());
    }
    // Stopped here, not when the last holder lets go: an urgent send under way holds them, and
    // would hold them for as long as the service does not answer.
    if (requests)
        requests->stop();
    status_flags().clear_change_handlers();
}

void corvel_client_impl::add_event(const analytic_event& event) {
    bool consent = false;
    option_flags().get_boolean(option_flag::consent, consent);
    if (!consent && !client_config::config_doc().is_unconsented_event(event)) {
        global_events::raise(std::make_shared<global_events::analytic_event_added>(
            std::string(), aggregator::random_uuid(), to_event_object(event).dump(), false, false,
            "rejected unconsented event"));
        return;
    }
    if (!event.synchronous) {
        std::lock_guard<std::mutex> lock(aggregator_lock_);
        if (auto agg = std::atomic_load(&aggregator_))
            agg->add_event(aggregator::analytic_event_data(event, consent));
        else
            log_error("Cannot add analytics event. Event aggregator is already destroyed.\n");
        return;
    }
    aggregator::analytic_event_data data(event, consent);
    data.set_properties(aggregator::build_batch_properties(consent));
    send_event(data);
}

void corvel_client_impl::send_event(const aggregator::analytic_event_data& event) {
    std::shared_ptr<corvel_requests> requests;
    {
        std::lock_guard<std::mutex> lock(requests_lock_);
        requests = std::atomic_load(&requests_);
    }
    // Sent outside the lock: the urgent job may take the whole time-out, and batches must not
    // wait for it. The reference keeps the queues alive until the job has ended.
    if (!requests) {
        log_error("Cannot send analytics event. corvel_requests is already destroyed.\n");
        return;
    }
    try {
        requests->send_urgent_request(event.properties(), event.event());
    } catch (const std::exception& e) {
        log_error("Cannot send analytics event. Exception: %s\n", e.what());
    }
}

void corvel_client_impl::set_global_events_callback(global_events::global_event_callback callback) {
    global_events::corvel_global_events_dispatcher::instance().set_callback(std::move(callback));
}

void corvel_client_impl::clear_global_events_callback() {
    global_events::corvel_global_events_dispatcher::instance().clear_callback();
}

void corvel_client_impl::on_batch_events_ready(
    const std::shared_ptr<aggregator::pending_data>& pending) {
    auto queue = std::atomic_load(&background_queue_);
    if (!queue) {
        log_error("Cannot process batch events when Corvel Background thread is gone.\n");
        return;
    }
    queue->post([this, pending] { process_batch_events(pending); });
}

void corvel_client_impl::process_batch_events(
    const std::shared_ptr<aggregator::pending_data>& pending) {
    try {
        const auto data = generate_request_data(batch_folder_, pending, &stopping_);
        log_debug("Generated request data for batch event.\n");
        send_batch_requests(data);
    } catch (const request_read_stopped&) {
        log_info("The analytics client stops: the batch is read again at the next start.\n");
    } catch (const std::exception& e) {
        log_error("Failed to generate a request. Exception: %s.\n", e.what());
    }
}

void corvel_client_impl::send_batch_requests(const request_data& data) {
    struct batch {
        nlohmann::json properties;
        std::vector<analytic_event> records;
        bool readable = false;
    };
    std::map<std::string, batch> readable;
    std::map<std::string, std::vector<std::string>> unreadable;
    for (const auto& [job_id, groups] : data)
        for (const auto& [group_id, items] : groups) {
            const std::string key = job_id + "/" + group_id;
            for (const auto& item : items) {
                if (item.unreadable) {
                    unreadable[key].push_back(item.event_id);
                    continue;
                }
                auto& b = readable[key];
                b.records.push_back(item.event);
                b.properties = item.properties;
                b.readable = true;
            }
        }
    for (auto& [key, b] : readable) {
        std::vector<std::string> discarded;
        if (auto it = unreadable.find(key); it != unreadable.end()) {
            discarded = std::move(it->second);
            unreadable.erase(it);
        }
        add_batch_request(key, b.properties, b.records, discarded);
    }
    for (const auto& [key, ids] : unreadable)
        add_batch_request(key, nullptr, {}, ids);
}

void corvel_client_impl::add_batch_request(const std::string& key, const nlohmann::json& properties,
                                           const std::vector<analytic_event>& records,
                                           const std::vector<std::string>& discarded) {
    std::weak_ptr<aggregator::analytic_event_aggregator> weak = std::atomic_load(&aggregator_);
    std::lock_guard<std::mutex> lock(requests_lock_);
    auto requests = std::atomic_load(&requests_);
    if (!requests) {
        log_error("Cannot add analytics event. corvel_requests is already destroyed.\n");
        return;
    }
    try {
        requests->add_request(properties, records,
                              [weak, discarded, key](generic_result<error_code, nlohmann::json> r) {
                                  handle_batch_result(r, weak, discarded, key);
                              });
    } catch (const std::exception& e) {
        // A stored batch document that cannot carry events stays pending; it is logged, not
        // thrown through the queue.
        log_error("Cannot add analytics event. Exception: %s\n", e.what());
    }
}

void corvel_client_impl::handle_batch_result(
    const generic_result<error_code, nlohmann::json>& result,
    const std::weak_ptr<aggregator::analytic_event_aggregator>& agg,
    const std::vector<std::string>& discarded, const std::string& key) {
    switch (result.code) {
    case error_code::success:
    case error_code::bad_events:
    case error_code::server_error: {
        const auto pieces = core_split_key(key);
        if (pieces.size() < 2) {
            log_error("This key does not contain job id and/or group id: %s.\n", key.c_str());
            return;
        }
        if (auto a = agg.lock())
            a->remove_pending_events(pieces[0], pieces[1]);
        std::string errors;
        if (result.code == error_code::bad_events)
            errors = result.value.dump();
        global_events::raise(std::make_shared<global_events::batch_events_submitted>(
            pieces[0], pieces[1], discarded, std::move(errors)));
        return;
    }
    default:
        log_debug("Analytic event not pushed; reason unknown. Key is %s.\n", key.c_str());
        return;
    }
}

// The facade.

namespace {

std::mutex& facade_mutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<corvel_client>& facade_slot() {
    static std::unique_ptr<corvel_client> c;
    return c;
}

} // namespace

corvel_client::corvel_client() {
    log_debug("Creating new SDK impl instance.\n");
    try {
        core_ = std::make_unique<corvel_client_impl>(current_client_environment());
    } catch (const std::exception& e) {
        log_error("Cannot create the analytics core: %s\n", e.what());
    }
}

corvel_client::~corvel_client() {
    log_debug("Destroying SDK impl instance.\n");
    core_.reset();
}

corvel_client& corvel_client::instance() {
    std::lock_guard<std::mutex> lock(facade_mutex());
    auto& slot = facade_slot();
    if (!slot)
        slot = std::make_unique<corvel_client>();
    return *slot;
}

void corvel_client::destroy() {
    std::unique_ptr<corvel_client> gone;
    {
        std::lock_guard<std::mutex> lock(facade_mutex());
        gone = std::move(facade_slot());
    }
}

void corvel_client::add_event(analytic_event event) {
    if (core_)
        core_->add_event(event);
}
void corvel_client::start() {
    if (core_)
        core_->start();
}
void corvel_client::stop() {
    if (core_)
        core_->stop();
}
void corvel_client::set_global_events_callback(global_events::global_event_callback callback) {
    if (core_)
        core_->set_global_events_callback(std::move(callback));
}
void corvel_client::clear_global_events_callback() {
    if (core_)
        core_->clear_global_events_callback();
}
void corvel_client::apply_settings(const protocol::corvel::Settings& settings) {
    if (core_)
        ::ombi::corvel::apply_settings(settings);
}

bool corvel_client::get_option_flag(option_flag id, bool& out) const {
    return core_ && option_flags().get_boolean(id, out);
}
bool corvel_client::get_option_flag(option_flag id, std::int32_t& out) const {
    return core_ && option_flags().get_number(id, out);
}
bool corvel_client::get_option_flag(option_flag id, std::string& out) const {
    return core_ && option_flags().get_text(id, out);
}
bool corvel_client::get_status_flag(status_flag id, std::uint32_t& out) const {
    return core_ && status_flags().get_number(id, out);
}
bool corvel_client::get_telemetry_flag(telemetry_flag id, std::string& out) const {
    return core_ && telemetry_flags().get_text(id, out);
}
bool corvel_client::get_telemetry_flag(telemetry_flag id, std::uint64_t& out) const {
    return core_ && telemetry_flags().get_number(id, out);
}

void corvel_client::set_option_flag(option_flag id, std::string&& value) {
    if (core_)
        ::ombi::corvel::set_option_flag(id, std::move(value));
}
void corvel_client::set_option_flag(option_flag id, const std::string& value) {
    if (core_)
        ::ombi::corvel::set_option_flag(id, value);
}
void corvel_client::set_option_flag(option_flag id, std::uint16_t value) {
    if (core_)
        ::ombi::corvel::set_option_flag(id, value);
}
void corvel_client::set_option_flag(option_flag id, std::uint32_t value) {
    if (core_)
        ::ombi::corvel::set_option_flag(id, value);
}
void corvel_client::set_option_flag(option_flag id, bool value) {
    if (core_)
        ::ombi::corvel::set_option_flag(id, value);
}
void corvel_client::set_status_flag(status_flag id, std::int32_t value) {
    if (core_)
        ::ombi::corvel::set_status_flag(id, value);
}
void corvel_client::set_status_flag(status_flag id, std::uint32_t value) {
    if (core_)
        ::ombi::corvel::set_status_flag(id, value);
}

} // namespace ombi::corvel
