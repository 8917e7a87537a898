/*
 * Starts an external updater process for each package action, follows it through window messages,
 * and works through the packages waiting to be installed. do_action opens a session under a free
 * context id and starts the updater with the window to report to. Messages and process ends come
 * back through the window's callbacks and meet in handle_result, which picks a handler by action,
 * writes history and removes finished sessions. Some download results add a pending record, and
 * the install methods later turn such records into further runs of do_action. Sessions, running
 * processes, the queue and the install flags share one lock; methods that use them without taking
 * it expect the caller to hold it.
 */
#include "ombi/updates/software_updater_mgr.h"

#include <cerrno>
#include <system_error>

#include <ombi/protocol/updates.pb.h>
#include <ombi/router/router.h>
#include <ombi/util/app_config.h>
#include <ombi/util/logging.h>

namespace ombi::updater {

namespace {

constexpr const char* mgr_channel = "provider_updates";
constexpr const char* status_changed_path = "/updates/status_changed";
// The updater carries a context id in 16 bits.
constexpr std::uint32_t max_context_id = 0xFFFF;

using pending_record = records::pending_updates::_record;

// The lines of every result build their texts only when they are written.
bool mgr_debug_lines() {
    return ombi::util::logging::would_log(ombi::util::logging::LEVEL_DEBUG);
}

// Chooses the failure code for a run that gives no final result itself: 2 for these two actions, 4
// for the others.
bool mgr_is_download(updater_action a) {
    return a == updater_action::download_update || a == updater_action::download_install_update;
}

} // namespace

software_updater_mgr::software_updater_mgr(broadcaster announce)
    : announce_(std::move(announce)),
      dropped_lines_(ombi::platform::real_clock(), 16, std::chrono::seconds(3)) {
    if (!announce_)
        announce_ = [](const ombi::protocol::updates::DownloadResult& r) {
            ombi::router::broadcast(status_changed_path, &r);
        };
    // The window is made last because its callbacks use the other members. The token of the second
    // callback is the context id that do_action passed to watch.
    window_ = std::make_unique<worker_window>(
        [this](const ombi::platform::window_message& m) { on_window_message(m); },
        [this](std::uint64_t token) { on_updater_end(token); });
}

software_updater_mgr::~software_updater_mgr() {
    // The window's thread first: it calls into everything below.
    window_->stop();
    // Taken only after the stop: a callback still running on the window's thread needs this lock
    // to finish.
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Updaters still running go on by themselves (an install outlives this program).
    for (auto& [id, child] : updaters_)
        child.detach();
}

std::uint64_t software_updater_mgr::window_handle() const {
    return window_->handle();
}

std::size_t software_updater_mgr::session_count() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return sessions_.size();
}

// The next run gets the id after this one if it is free: 41 leads to 42, while 65535 or more leads
// to 1.
void software_updater_mgr::set_last_context_id(std::uint32_t id) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    session_counter_ = id;
}

std::string software_updater_mgr::action_name(updater_action action) {
    switch (action) {
    case updater_action::nothing: return "nothing";
    case updater_action::download_update: return "download_update";
    case updater_action::install_update: return "install_update";
    case updater_action::download_install_update: return "download_install_update";
    case updater_action::check_update: return "check_update";
    }
    // Reached only by a value outside the enumeration, which a cast from a number can produce.
    return "unknown";
}

// The run starts at once and does not wait for earlier entries of the queue. The entry stays
// queued until process_queue sees a result for the same name and version at the front.
void software_updater_mgr::enqueue_wemb_package_request(const std::vector<std::uint32_t>& ids) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    OMBI_LOG_DEBUG(mgr_channel, "Enqueue Wemb package request.\n");
    auto package = std::make_shared<packages::wemb_app_package_description>(ids);
    queue_.push_back(package);
    do_action(updater_action::download_update, package, false);
}

// Applies to runs started from now on, since do_action copies the value into the arguments of each
// new session. An empty value leaves the argument out.
void software_updater_mgr::set_uid(const std::string& uid) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    uid_ = uid;
}

std::uint32_t software_updater_mgr::next_context_id() {
    // 1 to 65535, past the end from 1 again, never an id still in use.
    for (std::uint32_t tries = 0; tries < max_context_id; ++tries) {
        // With the counter at 65535 the next candidate is 1; if 1 is in use, the following turn
        // tries 2. The counter keeps its place between calls, so a freed id is not taken again
        // straight away.
        session_counter_ = session_counter_ >= max_context_id ? 1 : session_counter_ + 1;
        // A session can be gone while its process still runs. Reusing the id then would let the
        // end of the old process be taken for the end of the new run.
        if (sessions_.count(session_counter_) == 0 && updaters_.count(session_counter_) == 0)
            return session_counter_;
    }
    // Zero is never a valid id, so do_action can read it as a refusal.
    return 0;
}

// True when the package has the record's name and extension and a strictly higher version. A
// record of 1.2 goes when 1.3 is requested, but stays when 1.2 itself is, so installing a pending
// package does not delete its own record here.
bool software_updater_mgr::remove_older_pending_update(
    const pending_record& record, const packages::isoftware_package_description& package) {
    OMBI_LOG_DEBUG(mgr_channel, "software_updater_mgr::remove_older_pending_update predicate.\n");
    OMBI_LOG_DEBUG(mgr_channel,
                   "Record from XML file - name: %s, extension: %s, product version: %s.\n",
                   record.name.c_str(), record.extension.c_str(), record.version.c_str());
    OMBI_LOG_DEBUG(mgr_channel,
                   "Record from package - name: %s, extension: %s, product version: %s.\n",
                   package.product_name().c_str(), package.product_extension().c_str(),
                   package.product_version().c_str());
    const bool newer = record.name == package.product_name() &&
                       record.extension == package.product_extension() &&
                       compare_versions(package.product_version(), record.version) == 1;
    OMBI_LOG_DEBUG(mgr_channel, "Comparison result (package > record): %d.\n", newer ? 1 : 0);
    return newer;
}

// Looks for an open session by package equality, not by id, and walks all sessions. The result is
// an iterator into sessions_, or its end when nothing matches.
software_updater_mgr::session_map::iterator
software_updater_mgr::find_software_package_description(const package_ptr& package) {
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (package->equals(*it->second.package)) {
            OMBI_LOG_DEBUG(mgr_channel,
                           "Matched package \"%s\" with existing package (session id: %u).\n",
                           package->product_name().c_str(), it->first);
            return it;
        }
    return sessions_.end();
}

// Returns true once a session was opened, even if the updater then failed to start; that failure
// goes through handle_result before the return. False means that no session was made: the package
// is null, it already has an open session, or no id is free.
bool software_updater_mgr::do_action(updater_action action, const package_ptr& package,
                                     bool automatic_check) {
    OMBI_LOG_DEBUG(mgr_channel,
                   "Do action - action: %s, automatic_check: %d, package product name: %s.\n",
                   action_name(action).c_str(), automatic_check ? 1 : 0,
                   package ? package->product_name().c_str() : "(null)");
    // Done before the check for an open session, so an outdated record goes even when the request
    // is then refused.
    if (package)
        pending().remove_first(
            [&](const pending_record& r) { return remove_older_pending_update(r, *package); });
    if (!package || find_software_package_description(package) != sessions_.end()) {
        OMBI_LOG_DEBUG(mgr_channel, "Already found a matching update session in progress.\n");
        return false;
    }
    const std::uint32_t id = next_context_id();
    if (id == 0) {
        OMBI_LOG_ERROR(mgr_channel, "Every context id is in use: no updater run starts.\n");
        return false;
    }
    std::shared_ptr<ferrin_session> session = ferrin_session::create(id);
    session->set_argument("appName", package->app_name(), false);
    session->set_argument("appVersion", package->app_version(), false);
    session->set_argument("brand", package->brand(), false);
    session->set_argument("bu", package->bu(), false);
    session->set_product(package->product_name(), package->product_version(),
                         package->product_extension());
    if (!package->copy_folder().empty())
        session->set_argument("copyDirectory", package->copy_folder(), false);
    session->set_argument("success", package->success(), true);
    session->set_argument("cancel", package->cancel(), true);
    session->set_argument("failure", package->failure(), true);
    // The handle travels as decimal text. It tells the updater where to send its results.
    session->set_argument("window", std::to_string(window_->handle()), false);
    for (const auto& q : package->query_strings())
        session->add_argument("queryString", q);
    if (action == updater_action::download_install_update)
        session->set_argument("skipElevated", "1", false);
    if (!uid_.empty())
        session->set_argument("uid", uid_, false);

    update_session entry;
    entry.session = session;
    entry.package = package;
    entry.automatic_check = automatic_check;
    entry.action = action;
    // Stored before the start, because handle_result ignores an id without a session and a failed
    // start is reported through it below.
    sessions_[id] = entry;

    external_software_updater updater(session);
    bool started = false;
    switch (action) {
    case updater_action::download_update: started = updater.download_update(); break;
    case updater_action::install_update: started = updater.install_update(); break;
    case updater_action::download_install_update:
        started = updater.download_install_update();
        break;
    case updater_action::check_update: started = updater.check_update(); break;
    default: break;
    }
    // The process passes from the session to updaters_, so it can outlive the session and still be
    // reaped in on_updater_end.
    if (ombi::platform::process::child* child = session->updater()) {
        sessions_[id].updater_pid = child->pid();
        // Read before the move below, after which the session's child object no longer stands for
        // the process.
        const int pidfd = child->pidfd();
        updaters_.emplace(id, std::move(*child));
        session->drop_updater();
        if (pidfd >= 0)
            window_->watch(pidfd, id);
    }
    if (!started) {
        // No updater will report on this run: it ends here, as a failed one would.
        OMBI_LOG_ERROR(mgr_channel, "The updater did not start for session %u.\n", id);
        handle_result(action, id,
                      mgr_is_download(action) ? 2 /* DownloadFailure */ : 4 /* InstallFailure */, 0,
                      0);
    }
    return true;
}

// Asks the limiter whether one more line may be written, and first reports how many lines it held
// back since. Both kinds of dropped message share this limiter, so a flood of one also silences
// the other.
bool software_updater_mgr::may_log_dropped_message() {
    unsigned long long held = 0;
    const bool may = dropped_lines_.take(held);
    if (held != 0)
        OMBI_LOG_WARNING(mgr_channel,
                         "%llu more window messages that no updater sent were dropped unlogged.\n",
                         held);
    return may;
}

// Checks a message before it can change anything: it must decode as an updater status, and it must
// come from the process that was started for the session it names.
void software_updater_mgr::on_window_message(const ombi::platform::window_message& message) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const auto status = decode_updater_message(message.id, message.wparam, message.lparam);
    if (!status) {
        if (may_log_dropped_message())
            OMBI_LOG_WARNING(mgr_channel, "A window message %u that no updater sends is dropped.\n",
                             message.id);
        return;
    }
    // A result for an id without a session passes the sender test and is then ignored by
    // handle_result, as can happen with a late message after the session was removed.
    const auto it = sessions_.find(status->context_id);
    if (it != sessions_.end() && it->second.updater_pid != message.sender_pid) {
        if (may_log_dropped_message())
            OMBI_LOG_WARNING(
                mgr_channel,
                "A result for session %u from process %d, not its updater, is dropped.\n",
                status->context_id, static_cast<int>(message.sender_pid));
        return;
    }
    process_update_result(status->action, status->context_id, status->result, status->error_code,
                          status->progress);
}

// Handles the end of a process whether or not its session is still open. After a final result the
// session is normally gone and only the process is cleaned up; otherwise a failure is made up so
// that the session does not wait for a result that cannot come.
void software_updater_mgr::on_updater_end(std::uint64_t token) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    const auto id = static_cast<std::uint32_t>(token);
    const auto child = updaters_.find(id);
    if (child != updaters_.end()) {
        child->second.try_wait(); // reaped
        updaters_.erase(child);
    }
    const auto it = sessions_.find(id);
    if (it == sessions_.end())
        return;
    // Everything it sent has been read: it ended without its final result.
    const updater_action action = it->second.action;
    OMBI_LOG_ERROR(mgr_channel, "The updater of session %u ended without a final result.\n", id);
    handle_result(action, id, mgr_is_download(action) ? 2 : 4, 0, 0);
}

// The lock may already be held here, as when on_window_message calls in, which is why the mutex
// has to be recursive.
void software_updater_mgr::process_update_result(updater_action action, std::uint32_t context_id,
                                                 std::uint16_t result, std::uint16_t error_code,
                                                 std::uint16_t progress) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    handle_result(action, context_id, result, error_code, progress);
}

// Applies one result, real or made up, to its session. The order matters: the handler runs on a
// copy, its changes are stored back, history is written, the finished session is removed, and only
// then is the next install looked for.
void software_updater_mgr::handle_result(updater_action action, std::uint32_t context_id,
                                         std::uint16_t result, std::uint16_t error_code,
                                         std::uint16_t progress) {
    if (mgr_debug_lines())
        OMBI_LOG_DEBUG(mgr_channel,
                       "Received updater status - action: %s, context_id: %u, updater_result: %u, "
                       "error_code: %u, progress_value: %u.\n",
                       action_name(action).c_str(), context_id, result, error_code, progress);
    const auto it = sessions_.find(context_id);
    if (it == sessions_.end())
        return;
    if (!history_)
        history_ = std::make_unique<records::package_history>();
    // The entry may be replaced while a handler runs (a failed start of the next run).
    update_session entry = it->second;
    switch (action) {
    case updater_action::download_update:
        on_download_result(entry, result, error_code, progress);
        break;
    case updater_action::install_update: on_install_result(entry, result, error_code); break;
    case updater_action::download_install_update:
        on_download_install_result(entry, result, error_code, progress);
        break;
    default: break;
    }
    // Looked up again because the handler may have started another run and changed the map.
    // Comparing the session pointers keeps these flags from landing in a different session under
    // the same id.
    const auto now = sessions_.find(context_id);
    if (now != sessions_.end() && now->second.session == entry.session) {
        // The handler's flags and manifest belong to the session.
        now->second.completed = entry.completed;
        now->second.forced_install = entry.forced_install;
        now->second.elevation_required = entry.elevation_required;
        now->second.manifest = entry.manifest;
        now->second.manifest_checked = entry.manifest_checked;
    }
    // Each result that reaches a session is recorded, including progress and those the handlers do
    // not announce.
    history_->append(context_id, entry.package->app_name(), entry.package->app_version(),
                     entry.package->product_name(), entry.package->product_version(),
                     entry.automatic_check, action, result, entry.completed);
    if (entry.completed) {
        OMBI_LOG_DEBUG(mgr_channel, "Update session is completed - action: %s, context_id: %u.\n",
                       action_name(action).c_str(), context_id);
        // Removed before install_next_pending runs, so that the finished session cannot make
        // do_action refuse a request for the same package.
        const auto done = sessions_.find(context_id);
        if (done != sessions_.end() && done->second.session == entry.session)
            sessions_.erase(done);
        // Result 15 ends the requested series of installs: the remaining records stay pending and
        // no next one is started from here.
        if (result == 15)
            installing_requested_ = false;
        else
            install_next_pending();
    } else if (result == 2) {
        // Reached when the handler did not mark the session completed, as
        // on_download_install_result does not for result 2. The session goes, but no next pending
        // install is started.
        OMBI_LOG_ERROR(mgr_channel, "Download failure! Removing current update session.\n");
        const auto done = sessions_.find(context_id);
        if (done != sessions_.end() && done->second.session == entry.session)
            sessions_.erase(done);
    }
}

// Works on the copy that handle_result stores back afterwards. Results that return early are not
// announced, except where broadcast_status was called just before.
void software_updater_mgr::on_download_result(update_session& entry, std::uint16_t result,
                                              std::uint16_t error_code, std::uint16_t progress) {
    if (mgr_debug_lines())
        OMBI_LOG_DEBUG(mgr_channel,
                       "Processing download result - package: \"%s\", result: %s, error_code: %u, "
                       "download_percentage: %u.\n",
                       entry.package->product_name().c_str(), ferrin_result_name(result).c_str(),
                       error_code, progress);
    switch (result) {
    case 0:
    case 2:
    case 7:
        entry.completed = true;
        broadcast_status(entry, result, progress);
        // May start the next queued package before this call returns, so sessions_ can gain
        // entries while the handler is still running.
        process_queue(entry.package, false);
        return;
    case 1:
    case 21:
        entry.completed = true;
        // A run that was not an automatic check counts as manual, which lets its package be added
        // even if it is on the skipped list.
        add_pending_record(entry.package, entry.forced_install, !entry.automatic_check);
        break;
    case 5: load_session_manifest(entry); break;
    // Kept in the session for a later result: 13 followed by 1 adds a pending record with force
    // set.
    case 13: entry.forced_install = true; return;
    case 3:
    case 4:
    case 6:
    case 11: return;
    default: break;
    }
    broadcast_status(entry, result, progress);
}

// Keeps the pending record in step with the install: result 3 removes it, 4 and 11 mark it as
// failed, and the others leave it alone.
void software_updater_mgr::on_install_result(update_session& entry, std::uint16_t result,
                                             std::uint16_t error_code) {
    if (mgr_debug_lines())
        OMBI_LOG_DEBUG(mgr_channel,
                       "Processing install result - package: \"%s\", result: %s, error_code: %u.\n",
                       entry.package->product_name().c_str(), ferrin_result_name(result).c_str(),
                       error_code);
    const packages::isoftware_package_description& package = *entry.package;
    switch (result) {
    case 0:
    case 15:
        entry.completed = true;
        // Cleared before the return to handle_result, whose call of install_next_pending would
        // otherwise give up at once.
        install_running_ = false;
        break;
    case 1:
    case 2:
    case 5:
    case 7: return;
    case 3:
        entry.completed = true;
        install_running_ = false;
        // Matches the exact version, so a record of another version of the same product stays.
        pending().remove_first([&](const pending_record& r) {
            return r.name == package.product_name() && r.extension == package.product_extension() &&
                   r.version == package.product_version();
        });
        remove_skipped_update(entry.package);
        broadcast_status(entry, result, 0);
        process_queue(entry.package, true);
        return;
    case 4:
    case 11:
        entry.completed = true;
        install_running_ = false;
        // Status 2 takes the record out of the current series, because find_by_rank accepts only
        // status 0. It is tried again after install_pending_updates resets it.
        change_pending_record(package, [error_code](pending_record& r) {
            r.result = error_code;
            r.status = 2;
        });
        break;
    default: break;
    }
    broadcast_status(entry, result, 0);
}

// Covers download and install in one run, so unlike a plain download, results 1 and 21 do not
// complete the session. All results are announced, including those without a case of their own.
void software_updater_mgr::on_download_install_result(update_session& entry, std::uint16_t result,
                                                      std::uint16_t error_code,
                                                      std::uint16_t progress) {
    if (mgr_debug_lines())
        OMBI_LOG_DEBUG(mgr_channel,
                       "Processing download_install result - package: \"%s\", result: %s, "
                       "error_code: %u, download_percentage: %u.\n",
                       entry.package->product_name().c_str(), ferrin_result_name(result).c_str(),
                       error_code, progress);
    switch (result) {
    case 0:
    case 4:
    case 7:
    case 11: entry.completed = true; break;
    case 1:
    case 5:
    // Loaded before the announcement below, so that this message already carries the manifest.
    case 21: load_session_manifest(entry); break;
    case 3:
        entry.completed = true;
        remove_skipped_update(entry.package);
        break;
    case 14:
        entry.completed = true;
        entry.elevation_required = true;
        // The package is kept for a later install. Passing manual as true means the skipped list
        // cannot hold it back.
        add_pending_record(entry.package, false, true);
        break;
    default: break;
    }
    broadcast_status(entry, result, progress);
}

// Fills the shared message and hands it to announce_. The next result clears the same object, so a
// receiver that needs the content later must copy it.
void software_updater_mgr::broadcast_status(const update_session& entry, std::uint16_t result,
                                            std::uint16_t progress) {
    // One message, cleared for each result, keeps its parts from one announcement to the next.
    if (!status_message_)
        status_message_ = std::make_unique<ombi::protocol::updates::DownloadResult>();
    ombi::protocol::updates::DownloadResult& message = *status_message_;
    message.Clear();
    // Values outside 1 to 21 have no entry to cast to and become NoUpdateAvailable: 0 and 22 both
    // do, while 21 is passed on as it is.
    message.set_result(
        result >= 1 && result <= 21
            ? static_cast<ombi::protocol::updates::DownloadResult::FerrinResult>(result)
            : ombi::protocol::updates::DownloadResult::NoUpdateAvailable);
    message.set_context_id(entry.session->context_id());
    message.set_download_percentage(progress);
    message.set_message_id(0);
    // Called even without a manifest, so the field is present in each message and holds default
    // values when nothing was loaded.
    auto* manifest = message.mutable_manifest();
    if (entry.manifest) {
        manifest->set_elevated(entry.manifest->elevated);
        manifest->set_force(entry.manifest->force);
        manifest->set_name(entry.manifest->name);
        manifest->set_version(entry.manifest->version);
    }
    // A failing announcement is only logged. If it escaped, the caller would miss its remaining
    // steps, such as storing the flags and removing the session.
    try {
        announce_(message);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(mgr_channel, "The status could not be announced: %s\n", e.what());
    }
}

void software_updater_mgr::process_queue(const package_ptr& package, bool update_found) {
    OMBI_LOG_INFO(mgr_channel, "Processing request \"%s\" -- update_found: %d.\n",
                  package->product_name().c_str(), update_found ? 1 : 0);
    // Only the front entry moves the queue. With A and B queued, a result for B changes nothing,
    // while one for A removes A and requests B; do_action refuses that request if B still has an
    // open session.
    if (queue_.empty() || queue_.front()->product_name() != package->product_name() ||
        queue_.front()->product_version() != package->product_version())
        return;
    queue_.pop_front();
    if (queue_.empty())
        return;
    const package_ptr next = queue_.front();
    OMBI_LOG_INFO(mgr_channel, "Run next request - \"%s\".\n", next->product_name().c_str());
    do_action(updater_action::download_update, next, false);
}

void software_updater_mgr::load_session_manifest(update_session& entry) {
    // The updater reports on a download only once it has the manifest whole and verified, or
    // knows the package has none; it writes none after that.
    if (entry.manifest_checked)
        return;
    // Set before the attempt, so a missing or unreadable manifest is not looked for again at each
    // later result of the session.
    entry.manifest_checked = true;
    if (entry.session->arguments().count("downloadDirectory") == 0)
        return;
    package_manifest manifest;
    if (parse_package_manifest(entry.package->product_name(), entry.package->product_version(),
                               entry.package->product_extension(), manifest))
        entry.manifest = std::make_shared<package_manifest>(manifest);
}

// Returns true and writes the output only when a manifest was read; on failure the caller's object
// keeps its content.
bool software_updater_mgr::parse_package_manifest(const std::string& name,
                                                  const std::string& version,
                                                  const std::string& extension,
                                                  package_manifest& manifest) {
    // Read within the downloads folder held since the first read, walked to from the user's
    // data folder without following a link: a folder swapped for a link since, or a link on the
    // way, is not read through.
    if (!downloads_)
        downloads_ = std::make_unique<held_folder>(held_folder::program_downloads());
    const ombi::platform::open_folder* folder = nullptr;
    std::string refusal;
    if (const int err = downloads_->open(false, folder, refusal)) {
        // A downloads folder that does not exist just means there is no manifest to read, so only
        // other errors are logged.
        if (err != ENOENT)
            OMBI_LOG_ERROR(mgr_channel, "No package manifest is read: %s\n", refusal.c_str());
        return false;
    }
    // Name app, version 1.2 and extension exe give app_1.2.exe.manifest.
    const std::string file = name + "_" + version + "." + extension + ".manifest";
    OMBI_LOG_DEBUG(mgr_channel, "Parsing package manifest: %s\n",
                   (downloads_->path() / file).c_str());
    std::optional<package_manifest> read = read_package_manifest(*folder, file, downloads_->path());
    if (!read)
        return false;
    manifest = std::move(*read);
    return true;
}

// ---- pending packages ----------------------------------------------------------------------

records::pending_updates::pending_updates& software_updater_mgr::pending() {
    // Created on first use. change_pending_record and clear_pending_updates test the pointer
    // themselves and do not create it.
    if (!pending_)
        pending_ = std::make_unique<records::pending_updates::pending_updates>();
    return *pending_;
}

records::skipped_updates::skipped_updates& software_updater_mgr::skipped() {
    if (!skipped_)
        skipped_ = std::make_unique<records::skipped_updates::skipped_updates>();
    return *skipped_;
}

// Adds the package unless it is skipped or a newer version is already pending. True does not prove
// that a record was written: with 1.3 pending, a request for 1.2 adds nothing and still returns
// true.
bool software_updater_mgr::add_pending_record(const package_ptr& package, bool forced,
                                              bool manual) {
    if (!package)
        return false;
    auto& record_file = pending();
    const pending_record record =
        make_pending_record(*package, [forced](pending_record& r) { r.force = forced; });
    const bool listed = skipped().is_skipped(skipped_record_from_pending(record));
    // The skipped list only holds back packages that are neither manual nor forced.
    if (!(manual || forced) && listed)
        return false;
    const auto same_package = [&record](const pending_record& r) {
        return r.name == record.name && r.extension == record.extension;
    };
    // Removes one older record of the same product, such as 1.1 when 1.2 arrives. Equal versions
    // are left for add_or_update.
    record_file.remove_first([&](const pending_record& r) {
        return same_package(r) && compare_versions(r.version, record.version) == -1;
    });
    pending_record newer;
    if (!record_file.find_first(newer, [&](const pending_record& r) {
            return same_package(r) && compare_versions(r.version, record.version) == 1;
        }))
        record_file.add_or_update(record, manual || forced);
    return true;
}

void software_updater_mgr::remove_skipped_update(const package_ptr& package) {
    if (package && skipped_)
        skipped_->remove(make_skipped_record(*package));
}

// Changes the record with exactly this name, extension and version through the given function.
// Returns false when there is no function to apply or the pending list has not been opened yet.
bool software_updater_mgr::change_pending_record(
    const packages::isoftware_package_description& package,
    const records::pending_updates::change& apply) {
    if (!pending_ || !apply)
        return false;
    return pending_->update_matching(
        [&](const pending_record& r) {
            return r.name == package.product_name() && r.extension == package.product_extension() &&
                   r.version == package.product_version();
        },
        apply);
}

// Takes waiting records, those with status 0, in rank order: any of rank -1 comes before those of
// rank 0, and these before rank 1. A record with another rank is not found.
bool software_updater_mgr::find_by_rank(pending_record& out) {
    for (const std::int32_t rank : {-1, 0, 1})
        if (pending().find_first(
                out, [rank](const pending_record& r) { return r.status == 0 && r.rank == rank; }))
            return true;
    return false;
}

// Starts a requested series of installs and does nothing while a requested or forced one is under
// way. Each finished install leads to the next through handle_result and install_next_pending.
void software_updater_mgr::install_pending_updates() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (installing_requested_ || installing_forced_)
        return;
    installing_requested_ = true;
    auto& record_file = pending();
    // Collected first and changed afterwards, so the record file is not modified while find_first
    // and find_next are walking it.
    std::vector<pending_record> reset;
    pending_record r;
    for (bool more = record_file.find_first(r, {}); more; more = record_file.find_next(r, {}))
        if (r.status == 1 || r.status == 2)
            reset.push_back(r);
    for (pending_record& again : reset) {
        // Records left as started (1) or failed (2) become waiting again, which gives each one a
        // new attempt in this series.
        again.status = 0;
        record_file.add_or_update(again, true);
    }
    pending_record next;
    installing_requested_ = find_by_rank(next);
    // The run counts as started from here, so that another session's end cannot start a
    // second installer beside it.
    if (installing_requested_)
        install_running_ = true;
    install_pending_package(installing_requested_ ? &next : nullptr);
}

// Starts the install of one record. Without a record and with neither kind of series active, it
// ends the series by clearing install_running_.
void software_updater_mgr::install_pending_package(const pending_record* record) {
    if (!installing_requested_ && !installing_forced_) {
        install_running_ = false;
        return;
    }
    if (!record)
        return;
    auto package = std::make_shared<packages::pending_package_description>(*record);
    // Marked first: a start that fails at once completes the run, and its failure is what
    // the record must show.
    change_pending_record(*package, [](pending_record& r) {
        r.attempt += 1;
        r.status = 1;
    });
    do_action(updater_action::install_update, package, false);
}

// Continues a series after a run has ended. With waiting records of rank 1 and -1, the -1 is
// installed first; its end brings the call that picks the other, and the next call finds none and
// clears the flags. Only outside a requested series are forced records looked for.
void software_updater_mgr::install_next_pending() {
    if (install_running_)
        return;
    if (installing_requested_) {
        if (installing_forced_)
            return;
        // Set before the start, because an updater that fails to start finishes its run inside
        // do_action and clears this flag there. Setting it afterwards would leave it on with no
        // install running.
        install_running_ = true;
        pending_record next;
        installing_requested_ = find_by_rank(next);
        install_pending_package(installing_requested_ ? &next : nullptr);
        return;
    }
    pending_record forced;
    // Stays true while forced records with status 0 are found, and falls back to false when a
    // later call finds none left.
    installing_forced_ = pending().find_first(
        forced, [](const pending_record& r) { return r.force && r.status == 0; });
    if (installing_forced_) {
        install_running_ = true;
        install_pending_package(&forced);
    }
}

// Reports the first pending package that is not forced and has a readable manifest. Forced records
// are passed over here; install_next_pending starts those without a request.
bool software_updater_mgr::check_for_pending_packages(package_manifest& manifest) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    OMBI_LOG_DEBUG(mgr_channel, "Checking for pending updates.\n");
    pending_record r;
    package_manifest found;
    // The predicate also fills found, and the search stops at the first match, so found then
    // belongs to the record that matched.
    const bool any = pending().find_first(r, [&](const pending_record& x) {
        return !x.force && parse_package_manifest(x.name, x.version, x.extension, found);
    });
    // Copied only on success, so the caller's manifest is unchanged when nothing is found.
    if (any)
        manifest = found;
    OMBI_LOG_DEBUG(mgr_channel, "Found a pending update: %s.\n", any ? "true" : "false");
    return any;
}

void software_updater_mgr::clear_pending_updates(bool remove) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!remove || !pending_)
        return;
    // Each turn removes one record; the loop ends when remove_first reports that nothing was left
    // to remove.
    while (pending_->remove_first([](const pending_record&) { return true; })) {
    }
}

} // namespace ombi::updater
