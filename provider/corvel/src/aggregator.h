#pragma once

#include "event_data.h"
#include "session_data.h"
#include "store_limits.h"
#include "submission_policy.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombi::concurrent {
class JobQueue;
}
namespace ombi::platform {
class clock;
class wall_clock;
} // namespace ombi::platform

// Takes every asynchronous event, gives it an id and a group (events with the same batch
// properties share one), stores it as a file of its group and enters it in the session index;
// when the policy finds the stored events due, makes them a pending job and hands it on; after
// an upload, removes the job's events and their files.

namespace ombi::corvel {
namespace util {
class dp_queue;
}

namespace aggregator {

struct group_event_by_batch_properties {
    nlohmann::json properties;
    std::string group_id;
};

// The batch properties of an event taken under `consent`: null when no key is allowed.
nlohmann::json build_batch_properties(bool consent);
bool is_unconsented_property(const nlohmann::json& document, const std::string& name);
group_event_by_batch_properties group_event(const analytic_event_data& event);
std::shared_ptr<pending_data> collect_pending_jobs(const std::shared_ptr<session_data>& session,
                                                   const std::vector<std::string>& job_ids);

class analytic_event_aggregator : public std::enable_shared_from_this<analytic_event_aggregator> {
public:
    using session_type = serialized_session_data;
    using policy_type = analytic_event_aggregator_policy<session_type>;
    using ready_callback = std::function<void(std::shared_ptr<pending_data>)>;

    // The clocks must outlive the aggregator. `bounds` gives the store's total and what events
    // waiting to be stored may hold.
    analytic_event_aggregator(platform::clock& clock, platform::wall_clock& wall,
                              const store_bounds& bounds = {});
    virtual ~analytic_event_aggregator();
    analytic_event_aggregator(const analytic_event_aggregator&) = delete;
    analytic_event_aggregator& operator=(const analytic_event_aggregator&) = delete;

    void set_storage_folder(const std::filesystem::path& folder);
    void set_batch_events_ready_callback(ready_callback callback);
    void start();
    // Queues the event to be stored, unless the store holds its total or the events waiting to
    // be stored are too many (store_limits.h): then it is refused, and a line logged (within a
    // budget of lines). An event whose file turns out larger than was left is dropped once
    // written, with a line.
    event_admission add_event(const analytic_event_data& event);
    // Removes the group's events of the job, or only those of `event_ids` when given.
    void remove_pending_events(const std::string& job_id, const std::string& group_id,
                               std::vector<std::string> event_ids = {});

    // What the stored events take of the store's total (with the events being stored), and
    // the bytes of the events held in memory until they are stored.
    std::uint64_t stored_cost() const;
    std::uint64_t intake_bytes() const;

    void on_batch_criteria_met(const std::shared_ptr<session_type>& session,
                               const std::string& reason);
    void on_pending_events_at_start(const std::shared_ptr<session_type>& session);

    std::shared_ptr<session_type> session() const { return session_; }
    std::shared_ptr<policy_type> policy() const { return policy_; }
    const std::filesystem::path& batch_folder() const { return batch_folder_; }

    class group_event_job;
    struct intake;

private:
    void run_removal(const std::string& job_id, const std::string& group_id,
                     const std::vector<std::string>& event_ids);
    void hand_on(const std::shared_ptr<pending_data>& pending);

    platform::clock& clock_;
    platform::wall_clock& wall_;
    std::unique_ptr<concurrent::JobQueue> group_events_queue_;
    bool started_ = false;
    std::shared_ptr<util::dp_queue> background_queue_;
    std::filesystem::path storage_folder_, batch_folder_, session_file_;
    std::shared_ptr<session_type> session_;
    std::shared_ptr<policy_type> policy_;
    ready_callback batch_events_ready_;
    std::shared_ptr<intake> intake_;
};

} // namespace aggregator
} // namespace ombi::corvel
