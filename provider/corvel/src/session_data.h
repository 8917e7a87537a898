#pragma once

#include <ombi/util/non_copyable.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ombi::platform {
class open_folder;
class wall_clock;
} // namespace ombi::platform

// The index of the stored events ("session.json"): active events wait for the next
// submission, pending ones belong to a job handed to the uploads; and the time of the
// submission timer's last reset.

namespace ombi::corvel::aggregator {

struct event_entry {
    std::string id;
    std::uint64_t size = 0;
    // Counted as a look-up (see entry_lookups).
    bool operator==(const event_entry& o) const;
};

using group_entries = std::map<std::string, std::vector<event_entry>>;

struct pending_job {
    group_entries groups;
    std::string name;
    std::string reason;
};

std::size_t entry_count(const group_entries& groups);
// The sum of the sizes; one past the range stays at UINT64_MAX rather than wrapping.
std::uint64_t entry_size(const group_entries& groups);

// The look-ups of one entry among others (comparisons of two entries, searches of a set of them)
// made in the process so far, for tests and the benchmark: marking moves each event once, with at
// most one look-up per event, however large the index.
std::uint64_t entry_lookups();

struct pending_data {
    mutable std::mutex mutex;
    std::map<std::string, pending_job> jobs;
    bool is_empty() const;
};

class session_data {
public:
    using change_callback = std::function<void()>;

    explicit session_data(platform::wall_clock& wall);
    virtual ~session_data() = default;

    void add_active_event(const std::string& group_id, const std::string& event_id,
                          std::uint64_t size, const change_callback& changed);
    std::shared_ptr<pending_data> mark_pending(const std::shared_ptr<session_data>& from,
                                               const std::string& reason,
                                               const change_callback& changed);
    pending_job remove_pending(const std::string& job_id, const std::string& group_id,
                               const change_callback& changed);
    // As above, only the entries of the group with these ids (the part of the group one upload
    // carried); the group goes once it has none left.
    pending_job remove_pending(const std::string& job_id, const std::string& group_id,
                               const std::vector<std::string>& event_ids,
                               const change_callback& changed);
    void set_last_reset(std::uint64_t seconds, const change_callback& changed);
    std::uint64_t get_last_reset() const;
    std::vector<std::string> pending_job_ids() const;
    std::size_t active_event_count() const;
    std::uint64_t active_events_size() const;
    bool has_pending() const;
    // What the entries, active and pending, take of the store's total (store_limits.h).
    std::uint64_t stored_cost() const;

    // Copies of the pending jobs whose ids are listed (ids not found are skipped).
    std::shared_ptr<pending_data> collect_pending(const std::vector<std::string>& ids) const;

protected:
    // Takes the active count and size from the active index again, after it changed whole.
    // The caller holds the mutex.
    void recount_active();
    // The pending group of this job, with mutex_ held; logs why when there is none.
    std::optional<std::pair<std::map<std::string, pending_job>::iterator, group_entries::iterator>>
    find_pending_group_locked(const std::string& job_id, const std::string& group_id);

    platform::wall_clock& wall_;
    mutable std::mutex mutex_;
    group_entries active_;
    std::map<std::string, pending_job> pending_;
    std::uint64_t last_reset_ = 0;
    // Kept with every change of `active_`, so that the policy's look after each stored event
    // does not walk the whole index.
    std::size_t active_count_ = 0;
    std::uint64_t active_size_ = 0;
};

class serialized_session_data : public session_data,
                                private ::ombi::util::non_copyable,
                                public std::enable_shared_from_this<serialized_session_data> {
public:
    // Loads the file, or writes a fresh one; a damaged file is moved aside and the active index
    // rebuilt from the event files under the "batch" folder beside it.
    static std::shared_ptr<serialized_session_data> create(const std::filesystem::path& path,
                                                           platform::wall_clock& wall);
    ~serialized_session_data() override = default;

    // Writes the file whole (beside it, then renamed). The caller holds the mutex or is the
    // constructor.
    bool save();
    // The change callback that writes the file (for the operations above).
    change_callback saver();

    // Parses `text` as the index; false (logged) when it is not one.
    bool load_from_text(const std::string& text);
    bool reset_to_defaults();

    int indent() const { return indent_.load(); }
    const std::filesystem::path& path() const { return path_; }

    // "session.json" is never this long; a longer one counts as damaged.
    static constexpr std::size_t max_file_size = 32 * 1024 * 1024;

private:
    serialized_session_data(std::filesystem::path path, platform::wall_clock& wall);
    void open();
    void rebuild_from_batch_folder();
    // The folder of the file, opened without following a link (a link is refused with a line).
    int open_storage_folder(platform::open_folder& folder) const;

    std::filesystem::path path_;
    std::atomic<int> indent_{-1};
};

// A fresh random (version 4) UUID, 36 lower-case characters.
std::string random_uuid();

} // namespace ombi::corvel::aggregator
