#include "session_data.h"

#include "event_store.h"
#include "store_limits.h"

#include <ombi/corvel/flags.h>
#include <ombi/corvel/log.h>
#include <ombi/platform/file_io.h>
#include <ombi/platform/json_guard.h>
#include <ombi/platform/wall_clock.h>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace ombi::corvel::aggregator {

namespace {

// What one event file may hold: an index entry larger than that was not written by the store.
constexpr std::uint64_t max_event_size = serialized_analytic_event_data::max_file_size;

// The look-ups of entries so far (see entry_lookups).
std::atomic<std::uint64_t> session_lookups{0};

// Sizes add up without wrapping: a sum past the range stays at its top.
std::uint64_t session_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t session_sum(const std::vector<event_entry>& entries) {
    std::uint64_t size = 0;
    for (const auto& e : entries)
        size = session_add(size, e.size);
    return size;
}

nlohmann::json session_group_json(const std::vector<event_entry>& entries) {
    nlohmann::json items = nlohmann::json::array();
    std::uint64_t size = 0;
    for (const auto& e : entries) {
        items.push_back({{"id", e.id}, {"size", e.size}});
        size = session_add(size, e.size);
    }
    return {{"count", entries.size()}, {"items", std::move(items)}, {"size", size}};
}

nlohmann::json session_groups_json(const group_entries& groups, bool drop_when_all_empty) {
    nlohmann::json out = nlohmann::json::object();
    if (drop_when_all_empty && entry_count(groups) == 0)
        return out;
    for (const auto& [id, entries] : groups)
        out[id] = session_group_json(entries);
    return out;
}

// The compact text of the index is written straight from the maps: building the document
// first cost more than the write for an index of a few hundred events, and this runs for
// every stored event. The text is byte for byte what the document's compact dump gives (keys in
// byte order, the same escapes); the indented form still goes through the document.
void session_append_string(std::string& out, const std::string& text) {
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += nlohmann::json(text).dump(); // throws for text that is not UTF-8
    }
}

void session_append_groups(std::string& out, const group_entries& groups,
                           bool drop_when_all_empty) {
    out += '{';
    if (!drop_when_all_empty || entry_count(groups) != 0) {
        bool first_group = true;
        for (const auto& [id, entries] : groups) {
            if (!first_group)
                out += ',';
            first_group = false;
            session_append_string(out, id);
            out += ":{\"count\":";
            out += std::to_string(entries.size());
            out += ",\"items\":[";
            std::uint64_t size = 0;
            bool first_entry = true;
            for (const auto& e : entries) {
                if (!first_entry)
                    out += ',';
                first_entry = false;
                out += "{\"id\":";
                session_append_string(out, e.id);
                out += ",\"size\":";
                out += std::to_string(e.size);
                out += '}';
                size = session_add(size, e.size);
            }
            out += "],\"size\":";
            out += std::to_string(size);
            out += '}';
        }
    }
    out += '}';
}

std::string session_compact_text(const group_entries& active,
                                 const std::map<std::string, pending_job>& pending,
                                 std::uint64_t last_reset) {
    std::string out;
    out.reserve(64 + 64 * entry_count(active));
    out += "{\"active\":";
    session_append_groups(out, active, true);
    out += ",\"last_reset\":";
    out += std::to_string(last_reset);
    out += ",\"pending\":{";
    bool first_job = true;
    for (const auto& [id, job] : pending) {
        if (!first_job)
            out += ',';
        first_job = false;
        session_append_string(out, id);
        out += ":{\"groups\":";
        session_append_groups(out, job.groups, false);
        out += ",\"reason\":";
        session_append_string(out, job.reason);
        out += '}';
    }
    out += "}}";
    return out;
}

// A number of the index that is no unsigned 64-bit count (negative, or past the range) could
// not have been written by the store.
class session_value_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The count a number of the index holds (a floating-point number is truncated), or nullopt for
// one below 0 or past the range, which no conversion may take. Anything but a number converts
// as the document's own conversion does (and throws for the wrong type).
std::optional<std::uint64_t> session_count(const nlohmann::json& value) {
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<std::int64_t>() < 0
                   ? std::nullopt
                   : std::optional<std::uint64_t>(value.get<std::uint64_t>());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // 2^64: the first value past the range, exact as a double.
        if (!(number >= 0.0) || number >= 18446744073709551616.0)
            return std::nullopt;
        return static_cast<std::uint64_t>(number);
    }
    return value.get<std::uint64_t>();
}

// The start of a text from the file, for a log line: at most 64 bytes, anything but printable
// ASCII shown as '?'.
std::string session_shown(const std::string& text) {
    constexpr std::size_t shown = 64;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c >= 0x20 && c < 0x7f ? text[i] : '?';
    }
    if (text.size() > shown)
        out += "...";
    return out;
}

bool session_is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// A group id becomes a folder name under the batch folder, an event id a file name in it: only
// the forms the store itself makes are taken, so that an index cannot name any other file (a
// separator, "..", or a user's "report" in a folder a link leads to).
// A group id: the 64 lower-case hexadecimal digits of a SHA-256 (group_event).
bool session_is_group_id(std::string_view name) {
    return name.size() == 64 && std::all_of(name.begin(), name.end(), session_is_lower_hex);
}

// An event id: a version 4 UUID in its 36-character lower-case text form (random_uuid).
bool session_is_event_id(std::string_view name) {
    if (name.size() != 36)
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? name[i] != '-' : !session_is_lower_hex(name[i]))
            return false;
    }
    return name[14] == '4' && std::string_view("89ab").find(name[19]) != std::string_view::npos;
}

group_entries session_groups_from(const nlohmann::json& object) {
    group_entries out;
    if (!object.is_object())
        return out;
    for (const auto& [group, value] : object.items()) {
        if (!session_is_group_id(group)) {
            log_warning("Session data names a group the store did not make, dropped: \"%s\".\n",
                        session_shown(group).c_str());
            continue;
        }
        auto& list = out[group];
        auto items = value.find("items");
        if (items == value.end())
            continue;
        for (const auto& item : items->get_ref<const nlohmann::json::array_t&>()) {
            event_entry e;
            if (item.contains("id") && item.contains("size")) {
                e.id = item.at("id").get<std::string>();
                const auto size = session_count(item.at("size"));
                if (!size)
                    throw session_value_error("the size of event \"" + session_shown(e.id) +
                                              "\" is out of range: " + item.at("size").dump());
                // No event file is larger (the store neither writes nor reads one that is).
                if (*size > max_event_size)
                    throw session_value_error(
                        "the size of event \"" + session_shown(e.id) +
                        "\" is larger than an event file may be: " + item.at("size").dump());
                e.size = *size;
            }
            if (!session_is_event_id(e.id)) {
                log_warning(
                    "Session data names an event the store did not make, dropped: \"%s\".\n",
                    session_shown(e.id).c_str());
                continue;
            }
            list.push_back(std::move(e));
        }
    }
    return out;
}

bool session_is_event_name(const std::string& name) {
    // <event id>.json; the temporaries of an unfinished write are not events.
    return name.size() == 41 && name.compare(36, 5, ".json") == 0 &&
           session_is_event_id(std::string_view(name).substr(0, 36));
}

} // namespace

std::string random_uuid() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof b) != 1) {
        std::random_device rd;
        for (auto& c : b)
            c = static_cast<unsigned char>(rd());
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

std::size_t entry_count(const group_entries& groups) {
    std::size_t n = 0;
    for (const auto& [id, list] : groups)
        n += list.size();
    return n;
}

std::uint64_t entry_size(const group_entries& groups) {
    std::uint64_t n = 0;
    for (const auto& [id, list] : groups)
        n = session_add(n, session_sum(list));
    return n;
}

bool event_entry::operator==(const event_entry& o) const {
    session_lookups.fetch_add(1, std::memory_order_relaxed);
    return id == o.id && size == o.size;
}

std::uint64_t entry_lookups() {
    return session_lookups.load(std::memory_order_relaxed);
}

bool pending_data::is_empty() const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [id, job] : jobs)
        if (entry_count(job.groups) != 0)
            return false;
    return true;
}

session_data::session_data(platform::wall_clock& wall) : wall_(wall) {}

void session_data::add_active_event(const std::string& group_id, const std::string& event_id,
                                    std::uint64_t size, const change_callback& changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    active_[group_id].push_back({event_id, size});
    ++active_count_;
    active_size_ = session_add(active_size_, size);
    if (changed)
        changed();
}

std::shared_ptr<pending_data> session_data::mark_pending(const std::shared_ptr<session_data>& from,
                                                         const std::string& reason,
                                                         const change_callback& changed) {
    if (!from) {
        log_error("Have no events to mark pending because reference is nil.\n");
        return nullptr;
    }
    log_info("Marking events as pending, reason: %s.\n", reason.c_str());
    std::unique_lock<std::mutex> lock(mutex_);
    auto result = std::make_shared<pending_data>();
    const std::string job_id = random_uuid();
    std::string job_name;
    option_flags().get_text(option_flag::job_name, job_name);
    // The source is this index in every caller: then every active event moves and nothing is
    // looked up. The events of another index are looked up in a set made once per group, so that
    // marking stays n log n in the number of events however large the index has grown.
    const bool from_self = from.get() == this;
    group_entries source;
    if (!from_self) {
        std::lock_guard<std::mutex> other(from->mutex_);
        source = from->active_;
    }
    for (auto& [group, list] : active_) {
        std::vector<event_entry> moved;
        if (from_self) {
            moved.swap(list);
        } else {
            auto it = source.find(group);
            if (it == source.end())
                continue;
            std::set<std::pair<std::string_view, std::uint64_t>> moving;
            for (const auto& e : it->second)
                moving.emplace(e.id, e.size);
            auto split = std::stable_partition(list.begin(), list.end(), [&](const event_entry& e) {
                session_lookups.fetch_add(1, std::memory_order_relaxed);
                return moving.count({e.id, e.size}) == 0;
            });
            moved.assign(std::make_move_iterator(split), std::make_move_iterator(list.end()));
            list.erase(split, list.end());
        }
        if (moved.empty())
            continue;
        auto& pjob = result->jobs[job_id];
        pjob.groups[group] = moved;
        pjob.name = job_name;
        pjob.reason = reason;
        auto& kept = pending_[job_id];
        kept.groups[group] = std::move(moved);
        kept.name = job_name;
        kept.reason = reason;
    }
    recount_active();
    if (changed)
        changed();
    log_debug("Pending events empty? Answer: %s.\n", result->jobs.empty() ? "true" : "false");
    return result;
}

std::optional<std::pair<std::map<std::string, pending_job>::iterator, group_entries::iterator>>
session_data::find_pending_group_locked(const std::string& job_id, const std::string& group_id) {
    auto job = pending_.find(job_id);
    if (job == pending_.end()) {
        log_info("There are no pending events to remove from job_id %s.\n", job_id.c_str());
        return std::nullopt;
    }
    auto group = job->second.groups.find(group_id);
    if (group == job->second.groups.end()) {
        log_info("There are no pending events to remove from group_id %s.\n", group_id.c_str());
        return std::nullopt;
    }
    return std::make_pair(job, group);
}

pending_job session_data::remove_pending(const std::string& job_id, const std::string& group_id,
                                         const change_callback& changed) {
    log_info("Removing pending events... job_id is %s, group_id is %s.\n", job_id.c_str(),
             group_id.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = find_pending_group_locked(job_id, group_id);
    if (!found)
        return {};
    const auto [job, group] = *found;
    pending_job out;
    out.groups[group_id] = group->second;
    out.name = job->second.name;
    out.reason = job->second.reason;
    job->second.groups.erase(group);
    if (job->second.groups.empty())
        pending_.erase(job);
    if (changed)
        changed();
    return out;
}

pending_job session_data::remove_pending(const std::string& job_id, const std::string& group_id,
                                         const std::vector<std::string>& event_ids,
                                         const change_callback& changed) {
    log_info("Removing pending events... job_id is %s, group_id is %s.\n", job_id.c_str(),
             group_id.c_str());
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = find_pending_group_locked(job_id, group_id);
    if (!found)
        return {};
    const auto [job, group] = *found;
    const std::set<std::string_view> ids(event_ids.begin(), event_ids.end());
    auto& list = group->second;
    auto split = std::stable_partition(list.begin(), list.end(),
                                       [&](const event_entry& e) { return ids.count(e.id) == 0; });
    pending_job out;
    out.name = job->second.name;
    out.reason = job->second.reason;
    if (split == list.end())
        return out;
    auto& removed = out.groups[group_id];
    removed.assign(std::make_move_iterator(split), std::make_move_iterator(list.end()));
    list.erase(split, list.end());
    if (list.empty())
        job->second.groups.erase(group);
    if (job->second.groups.empty())
        pending_.erase(job);
    if (changed)
        changed();
    return out;
}

std::uint64_t session_data::stored_cost() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t cost = 0;
    const auto add = [&](const group_entries& groups) {
        for (const auto& [id, list] : groups)
            for (const auto& e : list)
                cost = session_add(cost, corvel::stored_cost(e.size));
    };
    add(active_);
    for (const auto& [id, job] : pending_)
        add(job.groups);
    return cost;
}

void session_data::set_last_reset(std::uint64_t seconds, const change_callback& changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_reset_ = seconds;
    if (changed)
        changed();
}

std::uint64_t session_data::get_last_reset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_reset_;
}

std::vector<std::string> session_data::pending_job_ids() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, job] : pending_)
        ids.push_back(id);
    return ids;
}

std::size_t session_data::active_event_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_count_;
}

std::uint64_t session_data::active_events_size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_size_;
}

void session_data::recount_active() {
    active_count_ = entry_count(active_);
    active_size_ = entry_size(active_);
}

bool session_data::has_pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, job] : pending_)
        if (entry_count(job.groups) != 0)
            return true;
    return false;
}

std::shared_ptr<pending_data>
session_data::collect_pending(const std::vector<std::string>& ids) const {
    auto out = std::make_shared<pending_data>();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& id : ids) {
        auto it = pending_.find(id);
        if (it != pending_.end())
            out->jobs[id] = it->second;
    }
    return out;
}

serialized_session_data::serialized_session_data(std::filesystem::path path,
                                                 platform::wall_clock& wall)
    : session_data(wall), path_(std::move(path)) {}

std::shared_ptr<serialized_session_data>
serialized_session_data::create(const std::filesystem::path& path, platform::wall_clock& wall) {
    std::shared_ptr<serialized_session_data> session(new serialized_session_data(path, wall));
    std::int32_t indent = -1;
    if (status_flags().get_number(status_flag::json_indent, indent))
        session->indent_ = indent;
    std::weak_ptr<serialized_session_data> weak = session;
    status_flags().add_change_handler(
        status_flag::json_indent,
        [weak](status_flag) {
            if (auto s = weak.lock()) {
                std::int32_t value = -1;
                if (status_flags().get_number(status_flag::json_indent, value))
                    s->indent_ = value;
            }
        },
        "status_flag::json_indent");
    session->open();
    return session;
}

void serialized_session_data::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    platform::open_folder folder;
    std::string text;
    int err = open_storage_folder(folder);
    if (err != 0 && err != ENOENT) {
        // Nothing is read, moved or rebuilt through a folder that is not the store's own.
        log_error("Cannot use the session data file at \"%s\": %s.\n", path_.c_str(),
                  std::strerror(err));
        reset_to_defaults();
        return;
    }
    if (err == 0)
        err =
            platform::read_private_file_in(folder, path_.filename().string(), text, max_file_size);
    if (err == ENOENT) {
        log_info("Session data file at \"%s\" does not exist.\n", path_.c_str());
        reset_to_defaults();
        return;
    }
    log_info("Loading session data file: %s.\n", path_.c_str());
    if (err == 0 && load_from_text(text))
        return;
    if (err != 0)
        log_error("Could not load session data file. Exception: %s.\n", std::strerror(err));
    // A damaged index must not orphan the events it listed: keep the file for a look and
    // rebuild what is waiting from the event files themselves.
    // Moved within the folder it was read from: a link swapped in at the folder's name since
    // is not followed.
    if (!platform::move_aside_damaged_in(folder, path_.filename().string(), ".damaged",
                                         path_.parent_path()))
        log_error("Could not move the damaged session data file aside.\n");
    reset_to_defaults();
    rebuild_from_batch_folder();
    save();
}

void serialized_session_data::rebuild_from_batch_folder() {
    // The folders are opened without following a link, as the store opens them; entries that
    // are links, other users' or not of the store's own names are no events.
    std::size_t found = 0;
    platform::open_folder batch;
    if (open_batch_folder(path_.parent_path() / "batch", false, batch) == 0) {
        auto groups = platform::list_private_folder(batch);
        std::sort(groups.begin(), groups.end(),
                  [](const auto& a, const auto& b) { return a.name < b.name; });
        for (const auto& g : groups) {
            platform::open_folder folder;
            if (!g.is_folder || !g.is_users || !session_is_group_id(g.name) ||
                platform::open_private_folder(batch, g.name, false, folder) != 0)
                continue;
            auto files = platform::list_private_folder(folder);
            std::sort(files.begin(), files.end(),
                      [](const auto& a, const auto& b) { return a.name < b.name; });
            for (const auto& f : files) {
                if (!f.is_file || !f.is_users || !session_is_event_name(f.name))
                    continue;
                active_[g.name].push_back({f.name.substr(0, 36), std::min(f.size, max_event_size)});
                ++found;
            }
        }
    }
    recount_active();
    log_warning("Rebuilt session data from %zu stored events.\n", found);
}

int serialized_session_data::open_storage_folder(platform::open_folder& folder) const {
    // The store's folder held open (event_store.h): a folder above it swapped for a link since
    // it was opened is not gone through.
    return open_store_folder(path_.parent_path(), false, folder);
}

bool serialized_session_data::save() {
    const int indent = indent_.load();
    std::string text;
    try {
        if (indent > 0) {
            nlohmann::json pending = nlohmann::json::object();
            for (const auto& [id, job] : pending_)
                pending[id] = {{"groups", session_groups_json(job.groups, false)},
                               {"reason", job.reason}};
            const nlohmann::json doc = {{"active", session_groups_json(active_, true)},
                                        {"last_reset", last_reset_},
                                        {"pending", std::move(pending)}};
            text = doc.dump(indent);
        } else {
            text = session_compact_text(active_, pending_, last_reset_);
        }
    } catch (const std::exception& e) {
        log_error("Unable to write session data to file at \"%s\".\n", path_.c_str());
        return false;
    }
    platform::open_folder folder;
    if (open_storage_folder(folder) != 0 ||
        platform::write_file_atomically_in(folder, path_.filename().string(), text, 0600,
                                           path_.string()) != 0) {
        log_error("Unable to write session data to file at \"%s\".\n", path_.c_str());
        return false;
    }
    return true;
}

session_data::change_callback serialized_session_data::saver() {
    std::weak_ptr<serialized_session_data> weak = shared_from_this();
    return [weak] {
        if (auto s = weak.lock())
            s->save();
    };
}

bool serialized_session_data::load_from_text(const std::string& text) {
    log_info("Initializing session data from input stream.\n");
    if (!platform::json_depth_within(text)) {
        log_error("Failed to parse input stream for session data. Json exception (0x%x): %s.\n", 0,
                  "nested too deeply");
        return false;
    }
    try {
        const auto doc = nlohmann::json::parse(text);
        group_entries active;
        std::map<std::string, pending_job> pending;
        std::uint64_t last_reset = 0;
        if (auto a = doc.find("active"); a != doc.end() && a->is_object())
            active = session_groups_from(*a);
        if (auto p = doc.find("pending"); p != doc.end() && p->is_object()) {
            for (const auto& [id, job] : p->items()) {
                auto& j = pending[id];
                if (auto r = job.find("reason"); r != job.end())
                    j.reason = r->get<std::string>();
                if (auto g = job.find("groups"); g != job.end())
                    j.groups = session_groups_from(*g);
            }
        }
        if (auto l = doc.find("last_reset"); l != doc.end()) {
            // A time below 0 or past the range is no time: it is replaced, as 0 is below.
            if (const auto seconds = session_count(*l)) {
                last_reset = *seconds;
            } else {
                last_reset = wall_.seconds_since_epoch();
                log_warning("Session data 'last_reset' %s is out of range. Replaced with "
                            "timestamp %llu.\n",
                            l->dump().c_str(), static_cast<unsigned long long>(last_reset));
            }
        }
        active_ = std::move(active);
        pending_ = std::move(pending);
        last_reset_ = last_reset;
        recount_active();
    } catch (const nlohmann::json::exception& e) {
        log_error("Failed to parse input stream for session data. Json exception (0x%x): %s.\n",
                  static_cast<unsigned>(e.id), e.what());
        return false;
    } catch (const session_value_error& e) {
        log_error("Failed to parse input stream for session data. %s.\n", e.what());
        return false;
    }
    if (last_reset_ == 0) {
        last_reset_ = wall_.seconds_since_epoch();
        log_warning("Session data 'last_result' cannot be 0. Replaced with timestamp %llu.\n",
                    static_cast<unsigned long long>(last_reset_));
    }
    save();
    return true;
}

bool serialized_session_data::reset_to_defaults() {
    log_info("Initializing session data with defaults.\n");
    active_.clear();
    pending_.clear();
    recount_active();
    last_reset_ = wall_.seconds_since_epoch();
    return save();
}

} // namespace ombi::corvel::aggregator
