#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <ombi/platform/clock.h>
#include <ombi/platform/file_io.h>
#include <ombi/protocol/settings.pb.h>
#include <ombi/settings/settings.h>
#include <ombi/util/rw_lockable.h>

namespace ombi {

// One flusher thread writes the document one flush delay after the first change that is not
// on disk yet. Lock order: the store's lock before flush_mutex_; the flusher never holds
// flush_mutex_ while it takes the store's lock.
class settings::impl : public util::rw_lockable {
public:
    impl(std::filesystem::path file, std::chrono::milliseconds flush_delay,
         platform::clock& clock = platform::real_clock());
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
    // The settings' folder held open (walked to once without following a link below its root,
    // see platform::open_program_folder): the same folder until it is removed. 0 or the error.
    int settings_folder_(bool create);
    void flush_step_();
    void flusher_loop_();

    const std::filesystem::path file_;
    const std::string name_; // the file's name in its folder
    platform::open_folder folder_;
    nlohmann::json document_;
    bool dirty_ = false;
    bool loaded_from_backup_ = false;
    // Set after a failed write, so that a disk that stays broken is reported once, not
    // at every retry.
    bool write_failure_reported_ = false;
    bool last_failure_permanent_ = false;

    platform::clock& clock_;
    const std::chrono::milliseconds flush_delay_;
    std::mutex flush_mutex_;
    std::condition_variable flush_wake_;
    std::optional<platform::clock::time_point> flush_due_; // under flush_mutex_
    bool closing_ = false;                                 // under flush_mutex_
    std::thread flusher_;
};

} // namespace ombi
