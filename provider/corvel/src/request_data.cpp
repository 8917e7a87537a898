#include "request_data.h"

#include "cipher.h"
#include "event_store.h"

#include <ombi/corvel/log.h>

#include <memory>
#include <stdexcept>

namespace ombi::corvel {

request_data generate_request_data(const std::filesystem::path& batch_folder,
                                   const std::shared_ptr<aggregator::pending_data>& pending,
                                   const std::atomic<bool>* stop) {
    if (!pending)
        throw std::runtime_error("Cannot generate a request if pending data is nil");
    request_data table;
    // One key for the whole batch; should the cipher fail here, each load tries its own and
    // logs why it cannot.
    std::unique_ptr<encryption::cipher> cipher;
    try {
        cipher = std::make_unique<encryption::cipher>();
    } catch (const std::exception& e) {
        log_error("Cannot create the cipher for a batch. Exception: %s\n", e.what());
    }
    // The re-saves of every file read are written together below, before the batch leaves.
    aggregator::event_resaves resaves;
    std::lock_guard<std::mutex> lock(pending->mutex);
    for (const auto& [job_id, job] : pending->jobs) {
        log_info("Reading events for job %s.\n", job_id.c_str());
        for (const auto& [group_id, entries] : job.groups) {
            log_info("Generating batch request for group %s.\n", group_id.c_str());
            for (const auto& entry : entries) {
                if (stop && stop->load(std::memory_order_relaxed))
                    throw request_read_stopped(); // what was read stays as it was on disk
                log_debug("Reading JSON for analytic event id %s.\n", entry.id.c_str());
                aggregator::serialized_analytic_event_data stored(batch_folder, group_id, entry.id,
                                                                  cipher.get(), &resaves);
                auto& list = table[job_id][group_id];
                if (stored.load_result().first) {
                    list.push_back({entry.id, stored.event(), stored.properties(), false});
                } else {
                    log_error("Unable to read analytic event data! Skpping event id %s.\n",
                              entry.id.c_str());
                    list.push_back({entry.id, {}, nullptr, true});
                }
            }
        }
    }
    resaves.commit();
    return table;
}

std::filesystem::path batch_folder_path(const std::filesystem::path& storage_folder) {
    auto folder = storage_folder / "batch";
    log_info("batch folder: %s\n", folder.string().c_str());
    return folder;
}

} // namespace ombi::corvel
