#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <ombi/platform/line_budget.h>
#include <ombi/platform/process.h>

#include "ombi/updates/ferrin_session.h"
#include "ombi/updates/held_folder.h"
#include "ombi/updates/packages.h"
#include "ombi/updates/records.h"
#include "ombi/updates/worker_window.h"

namespace ombi::protocol::updates {
class DownloadResult;
}

// The software update manager: queues update requests, runs one updater per package at a
// time, takes the runs' results from its worker window, records and announces them, and
// installs downloaded packages on request or, when forced, by itself.
//
// It is entered from the updates endpoint's queue and from the worker window's thread; one
// lock is held through each public operation.

namespace ombi::updater {

class software_updater_mgr {
public:
    using broadcaster = std::function<void(const ombi::protocol::updates::DownloadResult&)>;

    // Announces on "/updates/status_changed" through the router unless given another way.
    explicit software_updater_mgr(broadcaster announce = {});
    virtual ~software_updater_mgr();
    software_updater_mgr(const software_updater_mgr&) = delete;
    software_updater_mgr& operator=(const software_updater_mgr&) = delete;

    void enqueue_wemb_package_request(const std::vector<std::uint32_t>& device_ids);
    void install_pending_updates();
    void set_uid(const std::string& uid);
    bool check_for_pending_packages(package_manifest& manifest);
    void clear_pending_updates(bool remove);
    void process_update_result(updater_action action, std::uint32_t context_id,
                               std::uint16_t result, std::uint16_t error_code,
                               std::uint16_t progress);

    // The worker window's number (the /window switch), 0 without one.
    std::uint64_t window_handle() const;
    std::size_t session_count() const;
    // The context id the next run counts on from (tests start near the end of the range).
    void set_last_context_id(std::uint32_t id);

    static std::string action_name(updater_action action);

private:
    struct update_session {
        std::shared_ptr<ferrin_session> session;
        std::shared_ptr<packages::isoftware_package_description> package;
        std::shared_ptr<package_manifest> manifest;
        // The updater's first report after its manifest step came: the manifest was read then
        // (or there was none) and is not looked for again.
        bool manifest_checked = false;
        bool automatic_check = false;
        bool elevation_required = false;
        bool forced_install = false;
        bool completed = false;
        updater_action action = updater_action::nothing;
        pid_t updater_pid = 0; // the only sender whose results count
    };
    using package_ptr = std::shared_ptr<packages::isoftware_package_description>;
    using session_map = std::map<std::uint32_t, update_session>;

    bool do_action(updater_action action, const package_ptr& package, bool automatic_check);
    session_map::iterator find_software_package_description(const package_ptr& package);
    bool remove_older_pending_update(const records::pending_updates::_record& record,
                                     const packages::isoftware_package_description& package);
    std::uint32_t next_context_id();
    void handle_result(updater_action action, std::uint32_t context_id, std::uint16_t result,
                       std::uint16_t error_code, std::uint16_t progress);
    void on_window_message(const ombi::platform::window_message& message);
    // Whether a line on a dropped window message may be written (and the sum of those not).
    bool may_log_dropped_message();
    void on_updater_end(std::uint64_t context_id);
    void process_queue(const package_ptr& package, bool update_found);
    void on_download_result(update_session& entry, std::uint16_t result, std::uint16_t error_code,
                            std::uint16_t progress);
    void on_install_result(update_session& entry, std::uint16_t result, std::uint16_t error_code);
    void on_download_install_result(update_session& entry, std::uint16_t result,
                                    std::uint16_t error_code, std::uint16_t progress);
    void broadcast_status(const update_session& entry, std::uint16_t result,
                          std::uint16_t progress);
    // Reads the run's manifest at the updater's first report after it verified it (or found
    // none): a file that appears later is none the updater verified.
    void load_session_manifest(update_session& entry);
    bool parse_package_manifest(const std::string& name, const std::string& version,
                                const std::string& extension, package_manifest& manifest);

    // Installation of pending packages.
    records::pending_updates::pending_updates& pending();
    records::skipped_updates::skipped_updates& skipped();
    bool add_pending_record(const package_ptr& package, bool forced, bool manual);
    void remove_skipped_update(const package_ptr& package);
    bool change_pending_record(const packages::isoftware_package_description& package,
                               const records::pending_updates::change& apply);
    void install_pending_package(const records::pending_updates::_record* record);
    void install_next_pending();
    bool find_by_rank(records::pending_updates::_record& out);

    mutable std::recursive_mutex lock_;
    broadcaster announce_;
    std::uint32_t session_counter_ = 0;
    session_map sessions_;
    bool installing_requested_ = false;
    bool installing_forced_ = false;
    bool install_running_ = false;
    std::unique_ptr<ombi::protocol::updates::DownloadResult> status_message_;
    std::unique_ptr<records::package_history> history_;
    // The downloads folder the manifests are read from, held from the first read on.
    std::unique_ptr<held_folder> downloads_;
    std::unique_ptr<records::pending_updates::pending_updates> pending_;
    std::unique_ptr<records::skipped_updates::skipped_updates> skipped_;
    std::string uid_;
    std::deque<package_ptr> queue_;
    // Started updaters until their end has been seen, so that each is reaped.
    std::map<std::uint32_t, ombi::platform::process::child> updaters_;
    // The lines on window messages dropped as no updater's: any program of the user can send
    // them without end.
    ombi::platform::line_budget dropped_lines_;
    std::unique_ptr<worker_window> window_; // last: its thread calls into the members above
};

} // namespace ombi::updater
