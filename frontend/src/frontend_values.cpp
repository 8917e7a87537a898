/*
 * Keeps one process-wide record of plain values behind free getter and setter functions. All of
 * them reach it through the same accessor, which creates the record on first use, so a getter
 * called before its setter returns the initial value: false, zero or an empty string. A setter
 * overwrites its field and tells nobody, so a widget sees a change when it asks again. There is no
 * lock, which is why callers have to stay on one thread.
 */
#include "frontend_values.h"

#include <utility>

namespace ombi::frontend {

namespace {

// The initial values are what readers get until the window has filled the record; they cannot be
// told apart from values set on purpose.
struct frontend_values_store {
    bool share_analytics = false;
    bool use_system_language = false;
    std::string language;
    bool auto_update_enabled = false;
    std::int64_t auto_update_check_interval = 0;
    std::int64_t auto_update_initial_check_interval = 0;
    bool multi_quen_receivers_banner_closed = false;
    bool multi_varrow_receivers_banner_closed = false;
    bool bluetooth_enabled = false;
    bool bluetooth_permission_granted = false;
    // No setter exists for this field, so it keeps its initial value for the whole run.
    bool input_monitoring_allowed = false;
};

// The function-local static is built at the first call, so it exists even for a caller that runs
// during static initialisation of another source file.
frontend_values_store& frontend_values() {
    static frontend_values_store store;
    return store;
}

} // namespace

bool get_share_analytics() {
    return frontend_values().share_analytics;
}
void set_share_analytics(bool share) {
    frontend_values().share_analytics = share;
}

bool get_use_system_language() {
    return frontend_values().use_system_language;
}
void set_use_system_language(bool use) {
    frontend_values().use_system_language = use;
}

std::string get_language() {
    return frontend_values().language;
}
// Taken by value and moved in, so a caller that passes a temporary pays for no extra copy.
void set_language(std::string language) {
    frontend_values().language = std::move(language);
}

bool get_auto_update_enabled() {
    return frontend_values().auto_update_enabled;
}
void set_auto_update_enabled(bool enabled) {
    frontend_values().auto_update_enabled = enabled;
}

std::int64_t get_auto_update_check_interval() {
    return frontend_values().auto_update_check_interval;
}
// Stored as given, without a range check; a reader has to cope with zero, which is also the value
// before the first call.
void set_auto_update_check_interval(std::int64_t interval) {
    frontend_values().auto_update_check_interval = interval;
}
std::int64_t get_auto_update_initial_check_interval() {
    return frontend_values().auto_update_initial_check_interval;
}
void set_auto_update_initial_check_interval(std::int64_t interval) {
    frontend_values().auto_update_initial_check_interval = interval;
}

bool get_multi_quen_receivers_banner_closed() {
    return frontend_values().multi_quen_receivers_banner_closed;
}
void set_multi_quen_receivers_banner_closed(bool closed) {
    frontend_values().multi_quen_receivers_banner_closed = closed;
}
bool get_multi_varrow_receivers_banner_closed() {
    return frontend_values().multi_varrow_receivers_banner_closed;
}
void set_multi_varrow_receivers_banner_closed(bool closed) {
    frontend_values().multi_varrow_receivers_banner_closed = closed;
}

bool get_bluetooth_enabled() {
    return frontend_values().bluetooth_enabled;
}
void set_bluetooth_enabled(bool enabled) {
    frontend_values().bluetooth_enabled = enabled;
}

void set_bluetooth_permission_granted(bool granted) {
    frontend_values().bluetooth_permission_granted = granted;
}

bool get_input_monitoring_allowed() {
    return frontend_values().input_monitoring_allowed;
}

} // namespace ombi::frontend
