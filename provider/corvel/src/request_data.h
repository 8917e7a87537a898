#pragma once

#include "session_data.h"

#include <ombi/corvel/analytic_event.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// The stored events of a pending job, read back for upload: per job and group, one item per
// event id of the pending data, in its order; an event whose file could not be read is an
// item marked unreadable, so that the batch can name it among its discarded events.

namespace ombi::corvel {

struct batch_request_item {
    std::string event_id;
    analytic_event event;
    nlohmann::json properties;
    bool unreadable = false;
};

using request_data = std::map<std::string, std::map<std::string, std::vector<batch_request_item>>>;

// The read of a batch ended because its client stops: nothing of the batch is sent, and its
// events stay pending for the next start.
class request_read_stopped : public std::runtime_error {
public:
    request_read_stopped() : std::runtime_error("the analytics client stops") {}
};

// Throws std::runtime_error "Cannot generate a request if pending data is nil" for a null one,
// and request_read_stopped as soon as `stop` (when given) is set: a batch of many events must
// not hold its client's stop.
request_data generate_request_data(const std::filesystem::path& batch_folder,
                                   const std::shared_ptr<aggregator::pending_data>& pending,
                                   const std::atomic<bool>* stop = nullptr);
std::filesystem::path batch_folder_path(const std::filesystem::path& storage_folder);

} // namespace ombi::corvel
