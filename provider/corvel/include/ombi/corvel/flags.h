#pragma once

#include <ombi/platform/kit/secure_allocator.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// The analytics library's three stores of numbered flags: options (identity, consent, folders,
// the stored-data password, test settings), status (the submission limits and the JSON
// indentation, watched by change handlers) and telemetry (what the library measures).

namespace ombi::corvel {

enum class option_flag : std::int32_t {
    app_id = 0,
    app_version = 1,
    archive_successful_requests = 2,
    group = 3,
    consent = 4,
    default_client_config = 5,
    delay_requests_msecs = 6,
    host_id = 8,
    locale_id = 10,
    unnamed_11 = 11,
    os_bit = 15,
    os_name = 16,
    os_version = 17,
    job_name = 19,
    ingester_url = 21,
    storage_subfolder = 22,
    storage_root_folder = 23,
    password = 24,
    user_id = 25,
    user_agent = 26,
};

enum class status_flag : std::int32_t {
    maximum_request_size_bytes = 0,
    submission_interval_minutes = 1,
    maximum_events_per_request = 2,
    json_indent = 3,
};

enum class telemetry_flag : std::int32_t {
    last_timer_reset = 0,
    next_timer_reset = 1,
    finished_job = 2,
};

struct flag_value {
    enum : std::int32_t { KIND_BOOLEAN = 0, KIND_NUMBER = 1, KIND_TEXT = 2 };
    std::uint64_t number = 0;
    std::string text;
    platform::secure_string secure_text;
    std::int32_t kind = KIND_BOOLEAN;
    bool secure = false;
};

// The text that stands for a secure flag's value in the log.
constexpr const char* secure_flag_mask = "********";

template <typename E>
class corvel_flags {
public:
    virtual ~corvel_flags() = default;

    bool get_boolean(E id, bool& out) const;
    bool get_number(E id, std::uint32_t& out) const;
    bool get_number(E id, std::int32_t& out) const;
    bool get_number(E id, std::uint64_t& out) const;
    // A secure flag reads as its bytes before the first zero byte.
    bool get_text(E id, std::string& out) const;
    bool get_secure_text(E id, platform::secure_string& out) const;

    void set_boolean(E id, bool value);
    void set_number(E id, std::uint64_t value);
    void set_signed(E id, std::int64_t value);
    // Taken over: the caller's text is emptied (and, for a secure flag, overwritten with zero
    // bytes first).
    void set_text(E id, std::string&& value);
    void set_text(E id, const std::string& value);
    // A path stored as narrow text; never secure.
    void set_path(E id, const std::filesystem::path& value);

    bool is_protected(E id) const { return protected_ids_.count(id) != 0; }
    bool has(E id) const;

protected:
    corvel_flags(const char* type_name, std::set<E> protected_ids, std::set<E> secure_ids)
        : type_name_(type_name), protected_ids_(std::move(protected_ids)),
          secure_ids_(std::move(secure_ids)) {}

    const char* const type_name_;
    const std::set<E> protected_ids_;
    const std::set<E> secure_ids_;
    mutable std::mutex mutex_;
    std::map<E, flag_value> values_;
};

class corvel_option_flags : public corvel_flags<option_flag> {
public:
    // Protected {host_id}, secure {password}; stores this machine's host id.
    corvel_option_flags();
};

class corvel_telemetry_flags : public corvel_flags<telemetry_flag> {
public:
    corvel_telemetry_flags() : corvel_flags("telemetry_flag", {}, {}) {}
};

class corvel_status_flags : public corvel_flags<status_flag> {
public:
    using change_callback = std::function<void(status_flag)>;
    corvel_status_flags() : corvel_flags("status_flag", {}, {}) {}

    void add_change_handler(status_flag flag, change_callback callback, std::string name);
    void clear_change_handlers();
    // Runs the flag's handlers in order on this thread, with no store lock held; a handler
    // that sets its own flag again on the same thread does not run the handlers again.
    void notify_change(status_flag flag);

private:
    struct status_change_handler {
        std::string name;
        change_callback callback;
    };
    std::mutex handlers_mutex_;
    std::map<status_flag, std::vector<status_change_handler>> handlers_;
    std::recursive_mutex callers_mutex_;
    std::map<status_flag, std::multiset<std::thread::id>> active_callers_;
};

// The process-wide stores, created on first use; `destroy_flag_stores` deletes all three
// (a later use creates empty ones).
corvel_option_flags& option_flags();
corvel_status_flags& status_flags();
corvel_telemetry_flags& telemetry_flags();
void create_flag_stores();
void destroy_flag_stores();

} // namespace ombi::corvel
