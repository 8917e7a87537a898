#pragma once

#include "aggregator.h"
#include "request_data.h"
#include "upload_queues.h"

#include <ombi/corvel/client.h>
#include <ombi/platform/line_budget.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The core behind the client: it owns the flag stores, the configuration document and the
// dispatcher for its life, and from start to stop the upload queues, the aggregator and the
// queue on which due batches become requests. It gates events on consent, stores asynchronous
// ones, sends synchronous ones at once, and settles every batch by the service's answer.

namespace ombi::corvel {

// The environment that cores created now are given.
client_environment current_client_environment();

class corvel_client_impl {
public:
    // `bounds`: the store's and the uploads' (store_limits.h); the program's by default.
    explicit corvel_client_impl(const client_environment& environment,
                                const store_bounds& bounds = {});
    ~corvel_client_impl();
    corvel_client_impl(const corvel_client_impl&) = delete;
    corvel_client_impl& operator=(const corvel_client_impl&) = delete;

    void start();
    void stop();
    // Refuses an event past the limit of its size (store_limits.h), or one the store cannot take
    // now (the aggregator's add_event); drops one without consent.
    event_admission add_event(const analytic_event& event);
    void send_event(const aggregator::analytic_event_data& event);
    void set_global_events_callback(global_events::global_event_callback callback);
    void clear_global_events_callback();

    void on_batch_events_ready(const std::shared_ptr<aggregator::pending_data>& pending);
    // One upload of a pending group, or of a part of it: at most `part_bytes` of stored events
    // (one event more when it is the first), so that a large group goes in several.
    struct batch_part {
        std::string job_id, group_id;
        std::vector<std::string> ids;
        std::uint64_t stored_bytes = 0;
    };
    static std::vector<batch_part> split_batches(const aggregator::pending_data& pending,
                                                 std::uint64_t part_bytes = batch_part_bytes);

    void process_batch_events(const std::shared_ptr<aggregator::pending_data>& pending);
    void send_batch_requests(const std::vector<batch_part>& parts);
    void add_batch_request(const batch_part& part);
    // With `part_ids`, only those events of the group are removed (a part of it was answered).
    static void handle_batch_result(const generic_result<error_code, nlohmann::json>& result,
                                    const std::weak_ptr<aggregator::analytic_event_aggregator>& agg,
                                    const std::vector<std::string>& discarded,
                                    const std::string& key,
                                    const std::vector<std::string>& part_ids = {});

    std::shared_ptr<aggregator::analytic_event_aggregator> aggregator() const {
        return std::atomic_load(&aggregator_);
    }
    std::shared_ptr<corvel_requests> requests() const { return std::atomic_load(&requests_); }

private:
    client_environment environment_;
    const store_bounds bounds_;
    std::mutex requests_lock_;
    std::shared_ptr<corvel_requests> requests_;
    std::mutex aggregator_lock_;
    std::shared_ptr<aggregator::analytic_event_aggregator> aggregator_;
    std::filesystem::path batch_folder_;
    std::shared_ptr<util::dp_queue> background_queue_;
    // Set by stop() before it waits for the background queue and the uploads: a batch being
    // read ends early. Shared with the uploads, which read their events when they go out.
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
    // The lines that refused events cause.
    std::mutex refusal_mutex_;
    std::unique_ptr<platform::line_budget> refusal_lines_; // guarded by refusal_mutex_
};

} // namespace ombi::corvel
