#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <ombi/protocol/settings.pb.h>
#include <ombi/settings/settings.h>
#include <ombi/util/generic_timer.h>
#include <ombi/util/reference_counter.h>
#include <ombi/util/rw_lockable.h>

namespace ombi {

// Lock order: the store's lock before the flush timer's own locks. The timer is started
// under the store's lock only when no flush is pending, that is when the timer's previous
// run no longer needs the store's lock, so starting it (which joins that run) cannot wait
// for a thread that waits for us.
class settings::impl : public util::rw_lockable {
public:
    impl(std::filesystem::path file, std::chrono::milliseconds flush_delay);
    ~impl();

    bool get_bool(const std::string& key, bool default_value) const;
    std::int64_t get_int64(const std::string& key, std::int64_t default_value) const;
    std::string get_string(const std::string& key, const std::string& default_value) const;
    std::vector<std::string> get_string_list(const std::string& key,
                                             const std::vector<std::string>& default_value) const;
    nlohmann::json get_json(const std::string& key) const;
    protocol::settings::KeyValue
    get_key_value(const std::string& key, const protocol::settings::KeyValue& default_value) const;

    void set_key_value(const protocol::settings::KeyValue& kv);
    void set_json(const std::string& key, nlohmann::json value);
    void apply_json(const nlohmann::json& value);
    void remove(const std::string& key);
    void reset();

    bool loaded_from_backup();
    void clear_loaded_from_backup();

    const std::filesystem::path& file() const { return file_; }

private:
    // Callers hold the lock.
    const nlohmann::json* find_(const std::string& key) const;
    protocol::settings::KeyValue
    key_value_(const std::string& key, const protocol::settings::KeyValue& default_value) const;
    void schedule_flush_();
    bool flush_to_disk_();

    void read_from_disk_();
    void flush_step_();

    const std::filesystem::path file_;
    nlohmann::json document_;
    bool dirty_ = false;
    bool loaded_from_backup_ = false;
    // Set after a failed write, so that a disk that stays broken is reported once, not
    // at every retry.
    bool write_failure_reported_ = false;
    bool last_failure_permanent_ = false;
    util::reference_counter pending_flushes_;
    util::single_shot_timer flush_timer_;
};

} // namespace ombi
