/*
 * Keeps analytic events in a bounded store on disk, from their arrival until their upload is done.
 * add_event reserves room in the shared intake account and queues a group_event_job, which writes
 * the file, turns the reservation into stored cost and calls back to enter the event in the
 * session and have the policy reevaluated. When the policy finds a batch due, the events are
 * marked pending and handed to the ready callback; remove_pending_events later takes them out on
 * the background queue and gives their cost back. set_storage_folder must come before start(),
 * which opens the session at the path it sets.
 */
#include "aggregator.h"

#include "client_config.h"
#include "event_store.h"
#include "requests.h"
#include "store_limits.h"

#include <ombi/concurrent/job.h>
#include <ombi/concurrent/job_queue.h>
#include <ombi/corvel/flags.h>
#include <ombi/corvel/global_events.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/kit/digest.h>
#include <ombi/platform/line_budget.h>

#include <system_error>

namespace ombi::corvel::aggregator {

namespace {

// Only these properties decide the group. Events that differ in another one, such as "lcid" or
// "osbit", still share a group.
const char* const aggregator_grouping_keys[] = {"qid", "usrid", "hstid",  "app",
                                                "ver", "osver", "consent"};

// What a stored file adds to an event's id and data at most, besides what its data's JSON may
// grow by when written again: the batch properties, the event's own keys and the seal.
constexpr std::uint64_t aggregator_file_overhead = 2048;

// Refusals and drops that a client's events cause: at most this many lines in a period.
constexpr int aggregator_lines_per_period = 16;
constexpr std::chrono::seconds aggregator_line_period{10};

// Subtracts but stops at zero: 5 less 8 gives 0. Plain unsigned subtraction would wrap to a huge
// number, and the account would then look full and refuse events.
std::uint64_t aggregator_less(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

} // namespace

// A missing or wrongly typed step on the way to unconsented.properties gives false, so a damaged
// configuration lets no property through without consent.
bool is_unconsented_property(const nlohmann::json& document, const std::string& name) {
    if (!document.is_object())
        return false;
    auto unconsented = document.find("unconsented");
    if (unconsented == document.end() || !unconsented->is_object())
        return false;
    auto list = unconsented->find("properties");
    if (list == unconsented->end() || !list->is_array())
        return false;
    // The type is tested first because get_ref throws on an entry that is not a string. The
    // comparison is exact, case included.
    for (const auto& entry : *list)
        if (entry.is_string() && entry.get_ref<const std::string&>() == name)
            return true;
    return false;
}

// With consent each property found is kept; without it, only those the configuration lists as
// unconsented. The result is therefore never null for a consenting event, as "consent" and
// "sdkver" are added whatever the flags hold.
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
    // A flag without a text adds no key at all, rather than an empty value.
    for (const auto& k : before_bits) {
        std::string text;
        if (flags.get_text(k.flag, text))
            add(k.key, text);
    }
    // The number is written as text, so 64 becomes "64" and the property is a JSON string like its
    // neighbours.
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
    // This passes the same filter as the others: without consent it stays only if the
    // configuration lists "consent". group_event therefore sets its own copy for the grouping.
    add("consent", consent);
    add("sdkver", sdk_version());
    return kept.empty() ? nlohmann::json() : kept;
}

// Hashes the grouping keys found in the event's batch properties. If no property is allowed, the
// hashed text is just {"consent":false}, so such events still get a valid group.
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
    // Set whatever the filter left, so that events with and without consent never fall into one
    // group.
    grouping["consent"] = event.consent();
    // The JSON object keeps its keys sorted, so equal properties give the same text and the same
    // id, whatever order they were inserted in.
    out.group_id = platform::digest::sha256_hex(grouping.dump());
    return out;
}

// A null session gives an empty collection rather than a null pointer.
std::shared_ptr<pending_data> collect_pending_jobs(const std::shared_ptr<session_data>& session,
                                                   const std::vector<std::string>& job_ids) {
    if (!session)
        return std::make_shared<pending_data>();
    return session->collect_pending(job_ids);
}

// The store's account: what its events take of the total, what the events waiting to be stored
// have reserved of it, and what they hold in memory.
struct analytic_event_aggregator::intake {
    intake(platform::clock& clock, const store_bounds& bounds)
        : bounds(bounds), lines(clock, aggregator_lines_per_period, aggregator_line_period) {}

    // Whether a line may be logged now; a summing line for those held back first.
    bool may_log_locked() {
        unsigned long long held_lines = 0;
        // The caller must hold the mutex, which guards the line budget. The summing line does not
        // depend on whether the caller's own line may be logged.
        const bool may = lines.take(held_lines);
        if (held_lines != 0)
            log_warning("%llu more lines on refused or dropped analytic events were not "
                        "logged.\n",
                        held_lines);
        return may;
    }
    // An event waiting to be stored ends: stored (`kept_cost` taken of the total) or not.
    void settle(std::uint64_t bytes, std::uint64_t reserved_cost, std::uint64_t kept_cost) {
        // The whole reservation goes and the real cost comes in under one lock, so no add_event
        // sees the event counted twice or not at all. A kept_cost of 0 leaves nothing of the event
        // in the account.
        std::lock_guard<std::mutex> lock(mutex);
        held = aggregator_less(held, bytes);
        reserved = aggregator_less(reserved, reserved_cost);
        stored += kept_cost;
    }

    const store_bounds bounds;
    std::mutex mutex;
    std::uint64_t stored = 0;    // guarded by mutex
    std::uint64_t reserved = 0;  // guarded by mutex
    // Bytes of event text, not costs: this is measured against bounds.intake_held, while stored
    // and reserved together are measured against bounds.total.
    std::uint64_t held = 0;      // guarded by mutex
    platform::line_budget lines; // guarded by mutex
};

// Carries one event from memory to its file. It owns its copy of the event and shares the account.
// bytes and reserved_cost must be the amounts add_event has already added, because the job gives
// back exactly these, once: in keep(), or in the destructor if keep() never settled them.
class analytic_event_aggregator::group_event_job : public concurrent::Job {
public:
    using stored_callback =
        std::function<void(const std::string&, const std::string&, std::uint64_t)>;
    group_event_job(stored_callback stored, std::filesystem::path batch_folder,
                    analytic_event_data event, std::shared_ptr<intake> account, std::uint64_t bytes,
                    std::uint64_t reserved_cost)
        : concurrent::Job("corvel_group_event_job"), stored_(std::move(stored)),
          batch_folder_(std::move(batch_folder)), event_(std::move(event)),
          account_(std::move(account)), bytes_(bytes), reserved_cost_(reserved_cost) {}
    // Covers the ways out that never settle in keep(): a job the queue refused, a cancelled run, a
    // failed save, or an exception before that point.
    ~group_event_job() override {
        if (!settled_)
            account_->settle(bytes_, reserved_cost_, 0);
    }

    void run(bool cancelled) override {
        if (cancelled)
            return;
        try {
            const std::string event_id = random_uuid();
            auto group = group_event(event_);
            // The properties go into the event before it is assigned to the file, so that the
            // saved text contains them. group_id is a separate member and stays usable after this
            // move.
            event_.set_properties(std::move(group.properties));
            serialized_analytic_event_data file(batch_folder_, group.group_id, event_id);
            file = event_;
            auto [saved, size] = file.save_result();
            // keep() is asked only after a successful save. A failed save has no size to charge,
            // and its reservation is released by the destructor.
            if (saved && !keep(group.group_id, event_id, size))
                saved = false;
            // An empty group id tells the callback that there is nothing to enter in the session;
            // it still has the policy reevaluated.
            if (saved)
                stored_(group.group_id, event_id, size);
            else
                stored_({}, event_id, 0);
            // The text the save already made, rather than making it again.
            std::string text = saved ? file.saved_text() : event_.to_stored_form().dump();
            // Raised for a dropped event too, with saved false, and only after the callback has
            // had its chance to enter the event in the session.
            global_events::raise(std::make_shared<global_events::analytic_event_added>(
                group.group_id, event_id, std::move(text), saved, true));
        } catch (const std::exception& e) {
            log_error("Cannot store the analytic event. Exception: %s\n", e.what());
        }
    }

private:
    // The file is kept when what it takes fits in what the store has left; otherwise it goes
    // again (its event's id and data were within the estimate, its written form was not).
    bool keep(const std::string& group_id, const std::string& event_id, std::uint64_t size) {
        // Charges the file's real size in place of the estimate made by add_event.
        const std::uint64_t cost = corvel::stored_cost(size);
        bool fits = false;
        {
            std::lock_guard<std::mutex> lock(account_->mutex);
            // The job's own reservation is left out, since the real cost replaces it. With a total
            // of 10000, 6000 stored and 3000 reserved, 1000 of that by this job, the others hold
            // 2000: a file costing 2000 just fits, one costing 2001 does not.
            const std::uint64_t others = aggregator_less(account_->reserved, reserved_cost_);
            fits = account_->stored + others + cost <= account_->bounds.total;
            account_->held = aggregator_less(account_->held, bytes_);
            account_->reserved = others;
            if (fits)
                account_->stored += cost;
            // Set whether or not the file fits, because held and reserved have been released in
            // both cases; the destructor would otherwise release them a second time.
            settled_ = true;
            if (!fits && account_->may_log_locked())
                log_error("Dropped the analytic event %s: its file of %llu bytes does not fit in "
                          "what the analytics store has left of its %llu bytes.\n",
                          event_id.c_str(), static_cast<unsigned long long>(size),
                          static_cast<unsigned long long>(account_->bounds.total));
        }
        // The file is removed after the lock is released, so that add_event does not wait for the
        // disk.
        if (!fits) {
            platform::open_folder folder;
            const auto path =
                serialized_analytic_event_data::event_file_path(batch_folder_, group_id, event_id);
            // A folder that cannot be opened counts as a failed deletion and gets the same line.
            if (open_group_folder(batch_folder_, group_id, false, folder) != 0 ||
                platform::remove_file_in(folder, path.filename().string()) != 0)
                log_error("Could not delete analytic event at %s.\n", path.string().c_str());
        }
        return fits;
    }

    stored_callback stored_;
    std::filesystem::path batch_folder_;
    analytic_event_data event_;
    std::shared_ptr<intake> account_;
    std::uint64_t bytes_;
    std::uint64_t reserved_cost_;
    bool settled_ = false;
};

// Nothing runs yet: start() creates the session, the background queue and the policy, and starts
// the event queue.
analytic_event_aggregator::analytic_event_aggregator(platform::clock& clock,
                                                     platform::wall_clock& wall,
                                                     const store_bounds& bounds)
    : clock_(clock), wall_(wall), group_events_queue_(std::make_unique<concurrent::JobQueue>(
                                      concurrent::JobQueue::StartupState::Activated,
                                      concurrent::JobQueue::ExecutorBackend::Default)),
      intake_(std::make_shared<intake>(clock, bounds)) {
    group_events_queue_->set_name("corvel_aggregator_group_events");
}

analytic_event_aggregator::~analytic_event_aggregator() {
    // The queue first, so no job still reaches the policy; then the policy, whose timer may be
    // inside its alarm, which calls back into this object.
    if (started_)
        group_events_queue_->deactivate();
    policy_.reset();
    // Ended after the policy, whose callbacks post to this queue, and before the session and the
    // ready callback, which its jobs use.
    background_queue_.reset();
    session_.reset();
    batch_events_ready_ = nullptr;
    group_events_queue_.reset();
}

// Only records the paths. After start() a new folder would reach later events and removals but not
// the open session: its index would stay at the old path, and removals would look for earlier
// files in the new folder.
void analytic_event_aggregator::set_storage_folder(const std::filesystem::path& folder) {
    storage_folder_ = folder;
    batch_folder_ = folder / "batch";
    session_file_ = folder / "session.json";
    log_info("storage folder: %s\n", storage_folder_.string().c_str());
    log_info("batch folder: %s\n", batch_folder_.string().c_str());
    log_info("session data: %s\n", session_file_.string().c_str());
}

// Set it before start(): hand_on reads it without a lock, from the policy's callback or from the
// background queue.
void analytic_event_aggregator::set_batch_events_ready_callback(ready_callback callback) {
    batch_events_ready_ = std::move(callback);
}

// The session comes first, because the account takes its starting cost from it and the policy
// works on it.
void analytic_event_aggregator::start() {
    session_ = serialized_session_data::create(session_file_, wall_);
    {
        // A store of an older build may hold more than the total: it is kept and sent, and new
        // events are refused until the uploads have made room.
        const std::uint64_t cost = session_->stored_cost();
        std::lock_guard<std::mutex> lock(intake_->mutex);
        intake_->stored = cost;
    }
    // Needed before the policy is created, as on_pending_events_at_start returns without doing
    // anything when there is no queue to post to.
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

// Reservations count too, so the figure can fall without an upload when a file turns out smaller
// than its estimate or is not kept.
std::uint64_t analytic_event_aggregator::stored_cost() const {
    std::lock_guard<std::mutex> lock(intake_->mutex);
    return intake_->stored + intake_->reserved;
}

std::uint64_t analytic_event_aggregator::intake_bytes() const {
    std::lock_guard<std::mutex> lock(intake_->mutex);
    return intake_->held;
}

// Test and reservation happen under one lock, so two callers at once cannot both be given the last
// free room. The room is taken before the job exists, and from then on the job is responsible for
// giving it back.
event_admission analytic_event_aggregator::add_event(const analytic_event_data& event) {
    const auto& e = event.event();
    const std::uint64_t bytes =
        e.category.size() + e.id.size() + e.data.size() + e.timestamp.size();
    // An estimate, as the file is not written yet: an event with 100 bytes of text reserves the
    // stored cost of 2148 bytes. keep() corrects it once the size is known.
    const std::uint64_t cost = corvel::stored_cost(bytes + aggregator_file_overhead);
    event_admission refused;
    {
        std::lock_guard<std::mutex> lock(intake_->mutex);
        const std::uint64_t taken = intake_->stored + intake_->reserved;
        // Filling the total exactly is still allowed. The second test lets any event through while
        // nothing waits, or one larger than the intake bound could never be stored: with a bound
        // of 1000, an event of 5000 bytes is taken when held is 0 but refused while a single byte
        // waits.
        if (taken + cost > intake_->bounds.total) {
            refused.code = event_admission::STORE_FULL;
            refused.why = "the analytics store is full: its events take " + std::to_string(taken) +
                          " of its " + std::to_string(intake_->bounds.total) +
                          " bytes until the stored ones are uploaded";
        } else if (intake_->held != 0 && intake_->held + bytes > intake_->bounds.intake_held) {
            refused.code = event_admission::BUSY;
            refused.why = std::to_string(intake_->held) +
                          " bytes of analytic events wait to be stored; try again later";
        } else {
            intake_->reserved += cost;
            intake_->held += bytes;
        }
        if (!refused.accepted()) {
            // Still under the lock, as the line budget requires. The id comes from the client, so
            // only its first 64 bytes are logged.
            if (intake_->may_log_locked())
                log_error("Refused the analytic event \"%s\" of %llu bytes: %s.\n",
                          e.id.substr(0, 64).c_str(), static_cast<unsigned long long>(bytes),
                          refused.why.c_str());
            return refused;
        }
    }
    // Weak, so that a waiting job does not keep the session or the policy alive past the
    // aggregator. They are taken now: before start() both are empty, and an event added then would
    // not be entered in the session.
    std::weak_ptr<session_type> weak_session = session_;
    std::weak_ptr<policy_type> weak_policy = policy_;
    auto stored = [weak_session, weak_policy](const std::string& group_id,
                                              const std::string& event_id, std::uint64_t size) {
        // The session is updated before the policy is asked, so that the policy already counts the
        // new event.
        if (auto session = weak_session.lock(); session && !group_id.empty())
            session->add_active_event(group_id, event_id, size, session->saver());
        if (auto policy = weak_policy.lock())
            policy->reevaluate_policies(false);
    };
    // A job the queue refuses gives its reservation back as it goes.
    if (!group_events_queue_->enqueue(std::make_unique<group_event_job>(
            std::move(stored), batch_folder_, event, intake_, bytes, cost))) {
        refused.code = event_admission::BUSY;
        refused.why = "the analytics store takes no events now";
        return refused;
    }
    return {};
}

// Without a callback the events are not lost: they stay marked pending in the session.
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
    // From here the events belong to a pending job and leave it through remove_pending_events.
    // Nothing is handed on when no events were there to mark.
    auto pending = session->mark_pending(session, reason, session->saver());
    if (!pending || pending->is_empty())
        return;
    {
        // The lock covers only the walk over the jobs and is released before hand_on, whose
        // receiver may need the same mutex.
        std::lock_guard<std::mutex> lock(pending->mutex);
        for (const auto& [job_id, job] : pending->jobs)
            for (const auto& [group_id, entries] : job.groups) {
                std::vector<std::string> ids;
                for (const auto& e : entries)
                    ids.push_back(e.id);
                // One event for each group of each job: a job with two groups raises two.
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
    // The ids are taken now and not inside the posted job. A batch made pending in the meantime is
    // handed on by on_batch_criteria_met, and collecting it here as well would hand it on twice.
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

// Returns at once; the outcome arrives as a batch_events_deleted event. Before start() there is no
// queue, and the request is dropped without such an event.
void analytic_event_aggregator::remove_pending_events(const std::string& job_id,
                                                      const std::string& group_id,
                                                      std::vector<std::string> event_ids) {
    auto queue = background_queue_;
    if (!queue)
        return;
    queue->post([this, job_id, group_id, ids = std::move(event_ids)] {
        run_removal(job_id, group_id, ids);
    });
}

// Takes the events out of the session first, then out of the account, and deletes the files last.
// An interruption in between leaves a file without an index entry, not an entry without its file.
// Each return path raises batch_events_deleted, with empty lists if nothing was removed.
void analytic_event_aggregator::run_removal(const std::string& job_id, const std::string& group_id,
                                            const std::vector<std::string>& event_ids) {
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
    // An empty id list means the whole group of the job, not "no events".
    const pending_job removed =
        event_ids.empty() ? session->remove_pending(job_id, group_id, session->saver())
                          : session->remove_pending(job_id, group_id, event_ids, session->saver());
    {
        // Summed file by file with the same stored_cost that keep() charged. The cost of the
        // summed sizes need not be the same amount.
        std::uint64_t cost = 0;
        for (const auto& [group, entries] : removed.groups)
            for (const auto& e : entries)
                cost += corvel::stored_cost(e.size);
        std::lock_guard<std::mutex> lock(intake_->mutex);
        intake_->stored = aggregator_less(intake_->stored, cost);
    }
    const std::size_t count = entry_count(removed.groups);
    const std::uint64_t size = entry_size(removed.groups);
    // A repeated request for the same events ends here, because the first one already took them
    // out of the session.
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
            // If the folder could not be opened, its error stands for each file of the group, so
            // every entry still ends up in one of the two lists.
            const int err = folder_err != 0
                                ? folder_err
                                : platform::remove_file_in(folder, path.filename().string());
            if (err == 0) {
                successes.push_back({e.id, path});
                continue;
            }
            // The error is an errno value turned into its standard text, for example 2 into "No
            // such file or directory". One failure does not stop the remaining deletions.
            const std::string why = std::make_error_code(static_cast<std::errc>(err)).message();
            log_error("Could not delete analytic event at %s. Reason:%s.\n", path.string().c_str(),
                      why.c_str());
            failures.push_back({e.id, path, why});
        }
    }
    // Counted before the list is moved into the event below.
    const std::size_t erased = successes.size();
    global_events::raise(std::make_shared<batch_events_deleted>(
        job_id, group_id, std::move(failures), std::move(successes)));
    log_info("Erased %d of %d analytic events.\n", static_cast<int>(erased),
             static_cast<int>(count));
    // Counts what left the session, not what was deleted from disk: with 5 events removed and 3
    // files erased, number_events is 5. The size is the sum of file sizes, not of store costs.
    const nlohmann::json finished = {{"id", job_id},
                                     {"name", removed.name},
                                     {"reason", removed.reason},
                                     {"total_events_size", size},
                                     {"number_events", count}};
    telemetry_flags().set_text(telemetry_flag::finished_job, finished.dump());
}

} // namespace ombi::corvel::aggregator
