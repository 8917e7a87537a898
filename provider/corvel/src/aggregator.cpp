#include "aggregator.h"

#include "client_config.h"
#include "event_store.h"
#include "requests.h"

#include <ombi/concurrent/job.h>
#include <ombi/concurrent/job_queue.h>
#include <ombi/corvel/flags.h>
#include <ombi/corvel/global_events.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/kit/digest.h>

#include <system_error>

namespace ombi::corvel::aggregator {

namespace {

const char* const aggregator_grouping_keys[] = {"qid", "usrid", "hstid",  "app",
                                                "ver", "osver", "consent"};

} // namespace

bool is_unconsented_property(const nlohmann::json& document, const std::string& name) {
    if (!document.is_object())
        return false;
    auto unconsented = document.find("unconsented");
    if (unconsented == document.end() || !unconsented->is_object())
        return false;
    auto list = unconsented->find("properties");
    if (list == unconsented->end() || !list->is_array())
        return false;
    for (const auto& entry : *list)
        if (entry.is_string() && entry.get_ref<const std::string&>() == name)
            return true;
    return false;
}

nlohmann::json build_batch_properties(bool consent) {
    nlohmann::json kept = nlohmann::json::object();
    nlohmann::json discarded = nlohmann::json::object();
    const auto& document = client_config::config_doc().document();
    auto add = [&](const char* key, nlohmann::json value) {
        if (consent || is_unconsented_property(document, key))
            kept[key] = std::move(value);
        else
            discarded[key] = std::move(value);
    };
    struct text_key {
        const char* key;
        option_flag flag;
    };
    const text_key before_bits[] = {
        {"grp", option_flag::group},       {"app", option_flag::app_id},
        {"ver", option_flag::app_version}, {"hstid", option_flag::host_id},
        {"lcid", option_flag::locale_id},  {"os", option_flag::os_name}};
    auto& flags = option_flags();
    for (const auto& k : before_bits) {
        std::string text;
        if (flags.get_text(k.flag, text))
            add(k.key, text);
    }
    std::uint32_t bits = 0;
    if (flags.get_number(option_flag::os_bit, bits))
        add("osbit", std::to_string(bits));
    const text_key after_bits[] = {{"osver", option_flag::os_version},
                                   {"usrid", option_flag::user_id}};
    for (const auto& k : after_bits) {
        std::string text;
        if (flags.get_text(k.flag, text))
            add(k.key, text);
    }
    add("consent", consent);
    add("sdkver", sdk_version());
    return kept.empty() ? nlohmann::json() : kept;
}

group_event_by_batch_properties group_event(const analytic_event_data& event) {
    group_event_by_batch_properties out;
    out.properties = build_batch_properties(event.consent());
    nlohmann::json grouping = nlohmann::json::object();
    if (out.properties.is_object())
        for (const char* key : aggregator_grouping_keys) {
            auto it = out.properties.find(key);
            if (it != out.properties.end())
                grouping[key] = *it;
        }
    grouping["consent"] = event.consent();
    out.group_id = platform::digest::sha256_hex(grouping.dump());
    return out;
}

std::shared_ptr<pending_data> collect_pending_jobs(const std::shared_ptr<session_data>& session,
                                                   const std::vector<std::string>& job_ids) {
    if (!session)
        return std::make_shared<pending_data>();
    return session->collect_pending(job_ids);
}

class analytic_event_aggregator::group_event_job : public concurrent::Job {
public:
    using stored_callback =
        std::function<void(const std::string&, const std::string&, std::uint64_t)>;
    group_event_job(stored_callback stored, std::filesystem::path batch_folder,
                    analytic_event_data event)
        : concurrent::Job("corvel_group_event_job"), stored_(std::move(stored)),
          batch_folder_(std::move(batch_folder)), event_(std::move(event)) {}

    void run(bool cancelled) override {
        if (cancelled)
            return;
        try {
            const std::string event_id = random_uuid();
            auto group = group_event(event_);
            event_.set_properties(std::move(group.properties));
            serialized_analytic_event_data file(batch_folder_, group.group_id, event_id);
            file = event_;
            const auto [saved, size] = file.save_result();
            if (saved)
                stored_(group.group_id, event_id, size);
            else
                stored_({}, event_id, 0);
            // The text the save already made, rather than making it again.
            std::string text = saved ? file.saved_text() : event_.to_stored_form().dump();
            global_events::raise(std::make_shared<global_events::analytic_event_added>(
                group.group_id, event_id, std::move(text), saved, true));
        } catch (const std::exception& e) {
            log_error("Cannot store the analytic event. Exception: %s\n", e.what());
        }
    }

private:
    stored_callback stored_;
    std::filesystem::path batch_folder_;
    analytic_event_data event_;
};

analytic_event_aggregator::analytic_event_aggregator(platform::clock& clock,
                                                     platform::wall_clock& wall)
    : clock_(clock), wall_(wall), group_events_queue_(std::make_unique<concurrent::JobQueue>(
                                      concurrent::JobQueue::StartupState::Activated,
                                      concurrent::JobQueue::ExecutorBackend::Default)) {
    group_events_queue_->set_name("corvel_aggregator_group_events");
}

analytic_event_aggregator::~analytic_event_aggregator() {
    // The queue first, so no job still reaches the policy; then the policy, whose timer may be
    // inside its alarm, which calls back into this object.
    if (started_)
        group_events_queue_->deactivate();
    policy_.reset();
    background_queue_.reset();
    session_.reset();
    batch_events_ready_ = nullptr;
    group_events_queue_.reset();
}

void analytic_event_aggregator::set_storage_folder(const std::filesystem::path& folder) {
    storage_folder_ = folder;
    batch_folder_ = folder / "batch";
    session_file_ = folder / "session.json";
    log_info("storage folder: %s\n", storage_folder_.string().c_str());
    log_info("batch folder: %s\n", batch_folder_.string().c_str());
    log_info("session data: %s\n", session_file_.string().c_str());
}

void analytic_event_aggregator::set_batch_events_ready_callback(ready_callback callback) {
    batch_events_ready_ = std::move(callback);
}

void analytic_event_aggregator::start() {
    session_ = serialized_session_data::create(session_file_, wall_);
    background_queue_ =
        std::make_shared<util::dp_queue>("corvel_client/analytic_event_aggregator/background");
    policy_ = policy_type::create(
        session_,
        [this](std::shared_ptr<session_type> s, std::string reason) {
            on_batch_criteria_met(s, reason);
        },
        [this](std::shared_ptr<session_type> s) { on_pending_events_at_start(s); }, clock_, wall_);
    group_events_queue_->start();
    started_ = true;
}

void analytic_event_aggregator::add_event(const analytic_event_data& event) {
    std::weak_ptr<session_type> weak_session = session_;
    std::weak_ptr<policy_type> weak_policy = policy_;
    auto stored = [weak_session, weak_policy](const std::string& group_id,
                                              const std::string& event_id, std::uint64_t size) {
        if (auto session = weak_session.lock(); session && !group_id.empty())
            session->add_active_event(group_id, event_id, size, session->saver());
        if (auto policy = weak_policy.lock())
            policy->reevaluate_policies(false);
    };
    group_events_queue_->enqueue(
        std::make_unique<group_event_job>(std::move(stored), batch_folder_, event));
}

void analytic_event_aggregator::hand_on(const std::shared_ptr<pending_data>& pending) {
    if (batch_events_ready_)
        batch_events_ready_(pending);
    else
        log_error("No callback was set to receive batch events ready to be sent.\n");
}

void analytic_event_aggregator::on_batch_criteria_met(const std::shared_ptr<session_type>& session,
                                                      const std::string& reason) {
    if (!session)
        return;
    auto pending = session->mark_pending(session, reason, session->saver());
    if (!pending || pending->is_empty())
        return;
    {
        std::lock_guard<std::mutex> lock(pending->mutex);
        for (const auto& [job_id, job] : pending->jobs)
            for (const auto& [group_id, entries] : job.groups) {
                std::vector<std::string> ids;
                for (const auto& e : entries)
                    ids.push_back(e.id);
                global_events::raise(std::make_shared<global_events::batch_events_queued>(
                    job_id, group_id, std::move(ids)));
            }
    }
    hand_on(pending);
}

void analytic_event_aggregator::on_pending_events_at_start(
    const std::shared_ptr<session_type>& session) {
    if (!session || !background_queue_)
        return;
    auto ids = session->pending_job_ids();
    // The job holds this object plainly: the destructor ends the queue before it releases
    // anything the job uses, and a job holding a reference could end up destroying the
    // aggregator, and so its own queue, on that queue's thread.
    background_queue_->post([this, session, ids] {
        auto pending = collect_pending_jobs(session, ids);
        if (pending && !pending->is_empty())
            hand_on(pending);
    });
}

void analytic_event_aggregator::remove_pending_events(const std::string& job_id,
                                                      const std::string& group_id) {
    auto queue = background_queue_;
    if (!queue)
        return;
    queue->post([this, job_id, group_id] { run_removal(job_id, group_id); });
}

void analytic_event_aggregator::run_removal(const std::string& job_id,
                                            const std::string& group_id) {
    using global_events::batch_events_deleted;
    log_info("Time to remove pending events! job_id is %s. group_id is %s.\n", job_id.c_str(),
             group_id.c_str());
    auto session = session_;
    if (!session) {
        log_debug("Session data reference gone.\n");
        global_events::raise(std::make_shared<batch_events_deleted>(
            job_id, group_id, std::vector<global_events::failure_info>{},
            std::vector<global_events::success_info>{}));
        return;
    }
    const pending_job removed = session->remove_pending(job_id, group_id, session->saver());
    const std::size_t count = entry_count(removed.groups);
    const std::uint64_t size = entry_size(removed.groups);
    if (count == 0) {
        log_error("No pending removes were removed from session data.\n");
        global_events::raise(std::make_shared<batch_events_deleted>(
            job_id, group_id, std::vector<global_events::failure_info>{},
            std::vector<global_events::success_info>{}));
        return;
    }
    log_info("Removed %d pending events from session data.\n", static_cast<int>(count));
    std::vector<global_events::failure_info> failures;
    std::vector<global_events::success_info> successes;
    for (const auto& [group, entries] : removed.groups) {
        // The files are removed from the group's folder opened without following a link, so
        // that a link at the folder's name cannot lead the removal into a folder of the user's.
        platform::open_folder folder;
        const int folder_err = open_group_folder(batch_folder_, group, false, folder);
        for (const auto& e : entries) {
            const auto path =
                serialized_analytic_event_data::event_file_path(batch_folder_, group, e.id);
            const int err = folder_err != 0
                                ? folder_err
                                : platform::remove_file_in(folder, path.filename().string());
            if (err == 0) {
                successes.push_back({e.id, path});
                continue;
            }
            const std::string why = std::make_error_code(static_cast<std::errc>(err)).message();
            log_error("Could not delete analytic event at %s. Reason:%s.\n", path.string().c_str(),
                      why.c_str());
            failures.push_back({e.id, path, why});
        }
    }
    const std::size_t erased = successes.size();
    global_events::raise(std::make_shared<batch_events_deleted>(
        job_id, group_id, std::move(failures), std::move(successes)));
    log_info("Erased %d of %d analytic events.\n", static_cast<int>(erased),
             static_cast<int>(count));
    const nlohmann::json finished = {{"id", job_id},
                                     {"name", removed.name},
                                     {"reason", removed.reason},
                                     {"total_events_size", size},
                                     {"number_events", count}};
    telemetry_flags().set_text(telemetry_flag::finished_job, finished.dump());
}

} // namespace ombi::corvel::aggregator
