#pragma once

#include "aggregator.h"
#include "request_data.h"
#include "upload_queues.h"

#include <ombi/corvel/client.h>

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
    explicit corvel_client_impl(const client_environment& environment);
    ~corvel_client_impl();
    corvel_client_impl(const corvel_client_impl&) = delete;
    corvel_client_impl& operator=(const corvel_client_impl&) = delete;

    void start();
    void stop();
    void add_event(const analytic_event& event);
    void send_event(const aggregator::analytic_event_data& event);
    void set_global_events_callback(global_events::global_event_callback callback);
    void clear_global_events_callback();

    void on_batch_events_ready(const std::shared_ptr<aggregator::pending_data>& pending);
    void process_batch_events(const std::shared_ptr<aggregator::pending_data>& pending);
    void send_batch_requests(const request_data& data);
    void add_batch_request(const std::string& key, const nlohmann::json& properties,
                           const std::vector<analytic_event>& records,
                           const std::vector<std::string>& discarded);
    static void handle_batch_result(const generic_result<error_code, nlohmann::json>& result,
                                    const std::weak_ptr<aggregator::analytic_event_aggregator>& agg,
                                    const std::vector<std::string>& discarded,
                                    const std::string& key);

    std::shared_ptr<aggregator::analytic_event_aggregator> aggregator() const {
        return std::atomic_load(&aggregator_);
    }

private:
    client_environment environment_;
    std::mutex requests_lock_;
    std::shared_ptr<corvel_requests> requests_;
    std::mutex aggregator_lock_;
    std::shared_ptr<aggregator::analytic_event_aggregator> aggregator_;
    std::filesystem::path batch_folder_;
    std::shared_ptr<util::dp_queue> background_queue_;
    // Set by stop() before it waits for the background queue: a batch being read ends early.
    std::atomic<bool> stopping_{false};
};

} // namespace ombi::corvel
