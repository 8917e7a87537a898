/*
 * Checks analytic events for size and consent, then moves them into the aggregator's store or
 * straight to the upload queues. The facade at the end forwards to one core, whose start() reads
 * the option flags, so they have to be set before it. From then on the aggregator reports due
 * events, a background queue splits them into parts, and each part becomes an upload request that
 * reads its events when it goes out. The service's answer comes back to handle_batch_result, which
 * removes settled events and announces the result. The aggregator and the upload queues sit in
 * shared pointers that stop() empties, so late work finds null and logs it.
 */
#include "client_core.h"

#include "client_config.h"
#include "event_store.h"
#include "flag_rules.h"
#include "store_limits.h"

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
// The reference may be used only with core_environment_mutex held; the two functions below copy in
// or out under it.
client_environment& core_environment() {
    static client_environment e;
    return e;
}

// Splits at every slash and keeps empty pieces: "j1/g1" gives two pieces, "a//b" gives three with
// an empty one in the middle, and a key without a slash comes back whole as one piece. The result
// therefore has at least one piece.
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

// Reaches only cores created later, since a core copies the environment when it is built. start()
// passes on the addresses of the clocks, so these must live as long as the queues and the
// aggregator that use them.
void set_client_environment(const client_environment& environment) {
    std::lock_guard<std::mutex> lock(core_environment_mutex());
    core_environment() = environment;
}

client_environment current_client_environment() {
    std::lock_guard<std::mutex> lock(core_environment_mutex());
    return core_environment();
}

// Makes only what lasts for the core's whole life. The queues and the aggregator wait for start(),
// so that the embedder can set option flags between the two calls; the flag stores have to exist
// for that.
corvel_client_impl::corvel_client_impl(const client_environment& environment,
                                       const store_bounds& bounds)
    : environment_(environment), bounds_(bounds),
      refusal_lines_(std::make_unique<platform::line_budget>(
          environment.clock ? *environment.clock : platform::real_clock(), 16,
          std::chrono::seconds(10))) {
    log_info("Creating analytics client.\n");
    create_flag_stores();
    // Called for its side effect: the document is created on first use, so it is there before the
    // first event asks for it.
    client_config::config_doc();
    global_events::corvel_global_events_dispatcher::instance();
}

// stop() comes first because running jobs and uploads still raise global events and read flags,
// which the later lines destroy. The rest goes in the reverse order of the constructor.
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
    opts.upload_bodies_bytes = bounds_.upload_bodies;
    auto requests = std::make_shared<corvel_requests>(opts);
    auto agg = std::make_shared<aggregator::analytic_event_aggregator>(clock, wall, bounds_);
    log_info("Starting analytics client.\n");
    // Each run gets a new flag instead of resetting the old one: reads left over from an earlier
    // run share the old flag, which stays true, so they still end early.
    stopping_ = std::make_shared<std::atomic<bool>>(false);

    // Both locks are held until start() returns, aggregator first, the same order as in stop();
    // the opposite order in one place could deadlock. An event added meanwhile from another thread
    // waits here, and so does a batch that is ready early, in add_batch_request.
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
        // With an error code, current_path returns an empty path on failure instead of throwing,
        // and the folder becomes the relative "analytics". The choice is written back to the flag
        // so that those who ask for the storage folder see the one in use.
        std::error_code ec;
        folder = std::filesystem::current_path(ec) / "analytics";
        options.set_path(option_flag::storage_root_folder, folder);
        log_warning("option_flag::storage_root_folder was not defined. Using storage folder "
                    "\"%s\".\n",
                    folder.string().c_str());
    }
    // The root is kept apart from the subfolder because hold_store_folder treats the two
    // differently. With root "/data/store" and subfolder "u1", below is "u1" and folder is
    // "/data/store/u1".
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
    // Set before the callback below exists: add_batch_request copies this path on the background
    // thread without a lock.
    batch_folder_ = batch_folder_path(folder);
    agg->set_storage_folder(folder);

    // Text that does not parse leaves the document as it was, since set_document is reached only
    // with a parsed value. While the document is still null, is_unconsented_event finds no entry
    // and events without consent are rejected.
    if (options.get_text(option_flag::default_client_config, text)) {
        try {
            client_config::config_doc().set_document(nlohmann::json::parse(text));
        } catch (const nlohmann::json::exception& e) {
            log_error("Failed to load default client config doc. Json exception (0x%x): %s\n",
                      static_cast<unsigned>(e.id), e.what());
        }
    }

    // The queue has to be in place before the aggregator starts, because on_batch_events_ready
    // drops the work when it finds no queue.
    std::atomic_store(&background_queue_,
                      std::make_shared<util::dp_queue>("corvel_background_tasks"));
    // The callback holds a bare pointer to the core, so the aggregator must not call it once the
    // core is gone. It only posts a job, which keeps reading and uploading off the aggregator's
    // own thread.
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

// Ends things in the order in which work flows: background queue, aggregator, uploads. A second
// call, or one without a start(), finds null pointers and has only the flag and the change
// handlers left to deal with.
void corvel_client_impl::stop() {
    log_info("Stopping analytics client.\n");
    stopping_->store(true); // before the wait for the background queue below
    std::lock_guard<std::mutex> agg_lock(aggregator_lock_);
    // The background queue goes before the requests lock is taken: one of its jobs may be
    // waiting for that lock while the queue ends.
    std::atomic_store(&background_queue_, std::shared_ptr<util::dp_queue>());
    // Upload callbacks hold the aggregator weakly, so an answer that comes after its last holder
    // has let go no longer tries to remove stored events.
    std::atomic_store(&aggregator_, std::shared_ptr<aggregator::analytic_event_aggregator>());
    std::shared_ptr<corvel_requests> requests;
    {
        // The lock covers only the exchange. Stopping the uploads under it would block send_event
        // and add_batch_request for as long as the uploads take to end.
        std::lock_guard<std::mutex> req_lock(requests_lock_);
        requests = std::atomic_exchange(&requests_, std::shared_ptr<corvel_requests>());
    }
    // Stopped here, not when the last holder lets go: an urgent send under way holds them, and
    // would hold them for as long as the service does not answer.
    if (requests)
        requests->stop();
    // The flag stores live on until the destructor, so handlers left here would still be called on
    // later flag changes.
    status_flags().clear_change_handlers();
}

// The size is checked before consent, so an oversize event is refused either way. An event dropped
// for lack of consent returns the same default admission as a synchronous one that was sent; only
// the global event tells them apart.
event_admission corvel_client_impl::add_event(const analytic_event& event) {
    // Category and timestamp do not count. An event of exactly max_event_bytes passes, one byte
    // more is refused.
    const std::size_t size = event.id.size() + event.data.size();
    if (size > max_event_bytes) {
        event_admission refused;
        refused.code = event_admission::TOO_LARGE;
        refused.why = "the event's id and data are " + std::to_string(size) +
                      " bytes; an analytic event may have at most " +
                      std::to_string(max_event_bytes);
        // Every oversize event gets its refusal, but not every one gets a log line. When the
        // budget reports lines it held back, their number is logged first, so the log shows that
        // something was left out.
        std::lock_guard<std::mutex> lock(refusal_mutex_);
        unsigned long long held = 0;
        const bool may = refusal_lines_->take(held);
        if (held != 0)
            log_warning("%llu more lines on refused analytic events were not logged.\n", held);
        // The id may itself be what makes the event too large, so at most its first 64 bytes are
        // logged.
        if (may)
            log_error("Refused the analytic event \"%s\": %s.\n", event.id.substr(0, 64).c_str(),
                      refused.why.c_str());
        return refused;
    }
    bool consent = false;
    option_flags().get_boolean(option_flag::consent, consent);
    // The document is consulted only without consent. An event passes it when both its category
    // and its id equal those of one listed entry.
    if (!consent && !client_config::config_doc().is_unconsented_event(event)) {
        // The rejected event never got a group or a stored id, so it is announced with an empty
        // group and a fresh random id. Its data is the bare event object, without the batch
        // properties.
        global_events::raise(std::make_shared<global_events::analytic_event_added>(
            std::string(), aggregator::random_uuid(), to_event_object(event).dump(), false, false,
            "rejected unconsented event"));
        return {};
    }
    if (!event.synchronous) {
        // The lock is held while the store takes the event, so stop() cannot drop the aggregator
        // in the middle.
        std::lock_guard<std::mutex> lock(aggregator_lock_);
        if (auto agg = std::atomic_load(&aggregator_))
            return agg->add_event(aggregator::analytic_event_data(event, consent));
        log_error("Cannot add analytics event. Event aggregator is already destroyed.\n");
        return {};
    }
    // This path does not go through the aggregator, so the batch properties that send_event passes
    // along with the event have to be built here.
    aggregator::analytic_event_data data(event, consent);
    data.set_properties(aggregator::build_batch_properties(consent));
    send_event(data);
    return {};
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

// Takes no lock on purpose: start() and stop() hold the aggregator lock while the aggregator
// starts and goes away, and waiting for it from the aggregator's callback could block both sides.
void corvel_client_impl::on_batch_events_ready(
    const std::shared_ptr<aggregator::pending_data>& pending) {
    auto queue = std::atomic_load(&background_queue_);
    if (!queue) {
        log_error("Cannot process batch events when Corvel Background thread is gone.\n");
        return;
    }
    queue->post([this, pending] { process_batch_events(pending); });
}

// Fills each part in order until the next event would exceed part_bytes. With a limit of 100 and
// sizes 60, 30 and 20, the first part takes 60 and 30, since 110 would be too much, and the second
// takes 20. A part never mixes groups, because its answer is settled under one job and group, and
// an empty group gives no part.
std::vector<corvel_client_impl::batch_part>
corvel_client_impl::split_batches(const aggregator::pending_data& pending,
                                  std::uint64_t part_bytes) {
    std::vector<batch_part> parts;
    std::lock_guard<std::mutex> lock(pending.mutex);
    for (const auto& [job_id, job] : pending.jobs)
        for (const auto& [group_id, entries] : job.groups) {
            batch_part part{job_id, group_id, {}, 0};
            for (const auto& e : entries) {
                // The first event of a part goes whatever its size: an older build's store may
                // hold events larger than a part.
                if (!part.ids.empty() && part.stored_bytes + e.size > part_bytes) {
                    parts.push_back(std::move(part));
                    // Assigned whole, since a moved-from part has no defined content; this also
                    // sets the byte count back to zero.
                    part = batch_part{job_id, group_id, {}, 0};
                }
                part.ids.push_back(e.id);
                part.stored_bytes += e.size;
            }
            if (!part.ids.empty())
                parts.push_back(std::move(part));
        }
    return parts;
}

void corvel_client_impl::process_batch_events(
    const std::shared_ptr<aggregator::pending_data>& pending) {
    if (!pending) {
        log_error("Failed to generate a request. Exception: %s.\n",
                  "Cannot generate a request if pending data is nil");
        return;
    }
    // The events stay in the store: each upload reads its own when it goes out.
    send_batch_requests(split_batches(*pending, bounds_.batch_part));
    log_debug("Generated request data for batch event.\n");
}

void corvel_client_impl::send_batch_requests(const std::vector<batch_part>& parts) {
    for (const auto& part : parts)
        add_batch_request(part);
}

// The closures made here run later from the upload queues, possibly after stop(), so they capture
// copies and weak pointers and never the core itself.
void corvel_client_impl::add_batch_request(const batch_part& part) {
    std::weak_ptr<aggregator::analytic_event_aggregator> weak = std::atomic_load(&aggregator_);
    auto& wall = environment_.wall ? *environment_.wall : platform::real_wall_clock();
    const std::filesystem::path folder = batch_folder_;
    const std::string job_id = part.job_id;
    const std::string group_id = part.group_id;
    // The pointer is copied, not the value: a stop() that comes during a read is seen by that
    // read.
    std::shared_ptr<std::atomic<bool>> stop = stopping_;
    // Builds a small pending_data with one job and one group for just the ids asked for. The sizes
    // stay 0, since split_batches has done the counting. An unreadable event is listed by its id
    // and does not keep the others from going out.
    auto read = [folder, job_id, group_id, stop](const std::vector<std::string>& ids) {
        auto pending = std::make_shared<aggregator::pending_data>();
        auto& entries = pending->jobs[job_id].groups[group_id];
        for (const auto& id : ids)
            entries.push_back({id, 0});
        request_data table = generate_request_data(folder, pending, stop.get());
        stored_batch_request::read_result out;
        for (auto& item : table[job_id][group_id]) {
            if (item.unreadable) {
                out.unreadable.push_back(item.event_id);
                continue;
            }
            out.events.push_back(std::move(item.event));
            out.base = std::move(item.properties); // the last readable event's
        }
        return out;
    };
    auto request =
        std::make_shared<stored_batch_request>(part.ids, part.stored_bytes, std::move(read), wall);
    // Weak, because a callback kept with the request and holding it strongly would keep the
    // request alive through itself.
    std::weak_ptr<stored_batch_request> weak_request = request;
    // handle_batch_result splits this at the slash again, so neither id may contain one: "j1" and
    // "g1" travel as "j1/g1".
    const std::string key = job_id + "/" + group_id;
    // stop() empties the pointer under this lock, so a request is either added before the uploads
    // are stopped or finds null here.
    std::lock_guard<std::mutex> lock(requests_lock_);
    auto requests = std::atomic_load(&requests_);
    if (!requests) {
        log_error("Cannot add analytics event. corvel_requests is already destroyed.\n");
        return;
    }
    try {
        requests->add_request(
            request, [weak, weak_request, key](generic_result<error_code, nlohmann::json> r) {
                // The request is there while its answer is handled.
                if (auto req = weak_request.lock())
                    handle_batch_result(r, weak, req->discarded(), key, req->ids());
            });
    } catch (const std::exception& e) {
        // Without an ingest address the batch stays pending; it is logged, not thrown through
        // the queue.
        log_error("Cannot add analytics event. Exception: %s\n", e.what());
    }
}

// Static and fed only by its arguments, since the answer may arrive when the core has stopped.
// Success, bad_events and server_error all settle the part: its events are removed and not sent
// again. Any other code leaves them pending.
void corvel_client_impl::handle_batch_result(
    const generic_result<error_code, nlohmann::json>& result,
    const std::weak_ptr<aggregator::analytic_event_aggregator>& agg,
    const std::vector<std::string>& discarded, const std::string& key,
    const std::vector<std::string>& part_ids) {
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
            a->remove_pending_events(pieces[0], pieces[1], part_ids);
        std::string errors;
        // Only bad_events carries details on; they travel as JSON text, which the receiver of the
        // global event parses again.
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

// A failure leaves core_ null instead of throwing. The forwarding methods below test for that:
// setters do nothing and flag getters return false.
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

// The lock is held while the client is built, so two first callers cannot make two cores. For the
// same reason nothing in that construction may call instance(). The reference is good until
// destroy().
corvel_client& corvel_client::instance() {
    std::lock_guard<std::mutex> lock(facade_mutex());
    auto& slot = facade_slot();
    if (!slot)
        slot = std::make_unique<corvel_client>();
    return *slot;
}

void corvel_client::destroy() {
    // Declared outside the locked block so that the client is destroyed after the lock is
    // released. Its destructor waits for queues and uploads, and a job that called instance()
    // meanwhile would otherwise block it.
    std::unique_ptr<corvel_client> gone;
    {
        std::lock_guard<std::mutex> lock(facade_mutex());
        gone = std::move(facade_slot());
    }
}

event_admission corvel_client::add_event(analytic_event event) {
    return core_ ? core_->add_event(event) : event_admission();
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
// The core is tested because the flag stores exist only while a core does. The full qualification
// is needed: inside the class the plain name finds this member, not the free function.
void corvel_client::apply_settings(const protocol::corvel::Settings& settings) {
    if (core_)
        ::ombi::corvel::apply_settings(settings);
}

// False means either that there is no core or that the flag gave no value; use the output only on
// true.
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
