#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The notifications the analytics library raises as events are added or rejected and as
// batches are queued, submitted and deleted; the endpoint turns them into broadcasts.

namespace ombi::corvel::global_events {

class global_corvel_event : public std::enable_shared_from_this<global_corvel_event> {
public:
    explicit global_corvel_event(std::string message = {}) : message_(std::move(message)) {}
    virtual ~global_corvel_event() = default;
    virtual std::string message() const { return message_; }

private:
    std::string message_;
};

class analytic_event_added : public global_corvel_event {
public:
    analytic_event_added(std::string group_id, std::string event_id, std::string event_data,
                         bool saved, bool added, std::string message = {})
        : global_corvel_event(std::move(message)), group_id_(std::move(group_id)),
          event_id_(std::move(event_id)), event_data_(std::move(event_data)), saved_(saved),
          added_(added) {}
    const std::string& group_id() const { return group_id_; }
    const std::string& event_id() const { return event_id_; }
    const std::string& event_data() const { return event_data_; } // JSON text
    bool saved() const { return saved_; }
    bool added() const { return added_; }

private:
    std::string group_id_, event_id_, event_data_;
    bool saved_, added_;
};

class batch_events_base : public global_corvel_event {
public:
    batch_events_base(std::string job_id, std::string group_id)
        : job_id_(std::move(job_id)), group_id_(std::move(group_id)) {}
    const std::string& job_id() const { return job_id_; }
    const std::string& group_id() const { return group_id_; }

private:
    std::string job_id_, group_id_;
};

class batch_events_submitted : public batch_events_base {
public:
    batch_events_submitted(std::string job_id, std::string group_id,
                           std::vector<std::string> discarded_event_ids, std::string errors)
        : batch_events_base(std::move(job_id), std::move(group_id)),
          discarded_event_ids_(std::move(discarded_event_ids)), errors_(std::move(errors)) {}
    const std::vector<std::string>& discarded_event_ids() const { return discarded_event_ids_; }
    const std::string& errors() const { return errors_; } // JSON text, may be empty

private:
    std::vector<std::string> discarded_event_ids_;
    std::string errors_;
};

struct failure_info {
    std::string event_id;
    std::filesystem::path file_path;
    std::string reason;
};
struct success_info {
    std::string event_id;
    std::filesystem::path file_path;
};

class batch_events_deleted : public batch_events_base {
public:
    batch_events_deleted(std::string job_id, std::string group_id,
                         std::vector<failure_info> failures, std::vector<success_info> successes)
        : batch_events_base(std::move(job_id), std::move(group_id)), failures_(std::move(failures)),
          successes_(std::move(successes)) {}
    const std::vector<failure_info>& failures() const { return failures_; }
    const std::vector<success_info>& successes() const { return successes_; }

private:
    std::vector<failure_info> failures_;
    std::vector<success_info> successes_;
};

class batch_events_queued : public batch_events_base {
public:
    batch_events_queued(std::string job_id, std::string group_id, std::vector<std::string> ids)
        : batch_events_base(std::move(job_id), std::move(group_id)), event_ids_(std::move(ids)) {}
    const std::vector<std::string>& event_ids() const { return event_ids_; }

private:
    std::vector<std::string> event_ids_;
};

using global_event_callback = std::function<void(std::shared_ptr<global_corvel_event>)>;

// Hands each raised event to the one installed callback, on the raising thread; callbacks
// never run two at once, and raisers wait for the callback to return.
class corvel_global_events_dispatcher {
public:
    virtual ~corvel_global_events_dispatcher() = default;
    void dispatch(const std::shared_ptr<global_corvel_event>& event);
    void set_callback(global_event_callback callback);
    void clear_callback();

    // The process-wide dispatcher, created on first use; `destroy` deletes it (a later use
    // creates a new one).
    static corvel_global_events_dispatcher& instance();
    static void destroy();

private:
    std::mutex mutex_;
    global_event_callback callback_;
};

// Raises `event` on the process-wide dispatcher.
void raise(std::shared_ptr<global_corvel_event> event);

} // namespace ombi::corvel::global_events
