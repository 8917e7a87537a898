/*
 * Sets option and status flags under the rules that belong to each. An option flag is written only
 * if it is not protected, and the caller is told whether it was. A status flag is written and
 * announced only when its value differs. Received settings go through these same setters, so both
 * rules hold for them too.
 */
#include "flag_rules.h"

#include "store_limits.h"

#include <algorithm>

#include <ombi/corvel/log.h>

#include <ombi/protocol/corvel.pb.h>

namespace ombi::corvel {

namespace {

// True means the write must not happen; the refusal is already logged, so the setters just return
// false.
bool flag_rules_refused(option_flag id) {
    if (!option_flags().is_protected(id))
        return false;
    log_error("Cannot modify value of a protected flag (%d)", static_cast<int>(id));
    return true;
}

// The value comes twice: as 32 bits for the comparison and widened for storage. A flag for which
// get_number gives false is stored and announced even when the new value is 0.
void flag_rules_status(status_flag id, std::uint32_t bits, std::int64_t stored) {
    auto& store = status_flags();
    std::uint32_t current = 0;
    if (store.get_number(id, current) && current == bits)
        return;
    // Stored before the notice, so whoever reads the flag on being notified finds the new value.
    store.set_signed(id, stored);
    store.notify_change(id);
}

} // namespace

bool set_option_flag(option_flag id, std::string&& value) {
    if (flag_rules_refused(id))
        return false;
    // Moved only after the check, so a refused string is still intact for the caller.
    option_flags().set_text(id, std::move(value));
    return true;
}

bool set_option_flag(option_flag id, const std::string& value) {
    if (flag_rules_refused(id))
        return false;
    option_flags().set_text(id, value);
    return true;
}

bool set_option_flag(option_flag id, std::uint16_t value) {
    if (flag_rules_refused(id))
        return false;
    option_flags().set_number(id, value);
    return true;
}

bool set_option_flag(option_flag id, std::uint32_t value) {
    if (flag_rules_refused(id))
        return false;
    option_flags().set_number(id, value);
    return true;
}

bool set_option_flag(option_flag id, bool value) {
    if (flag_rules_refused(id))
        return false;
    option_flags().set_boolean(id, value);
    return true;
}

void set_status_flag(status_flag id, std::int32_t value) {
    // Widening keeps the sign: -1 is compared as 4294967295 but stored as -1.
    flag_rules_status(id, static_cast<std::uint32_t>(value), value);
}

void set_status_flag(status_flag id, std::uint32_t value) {
    flag_rules_status(id, value, value);
}

// Consent is applied first and does not depend on a config being there. The setters' results are
// ignored, so one protected flag does not stop the rest.
void apply_settings(const protocol::corvel::Settings& settings) {
    set_option_flag(option_flag::consent, settings.enabled());
    if (!settings.has_config())
        return;
    const auto& config = settings.config();
    // A missing section leaves its flags alone, while a present one writes each of the fields
    // below, including those left at their default.
    if (config.has_testing()) {
        const auto& t = config.testing();
        set_option_flag(option_flag::archive_successful_requests, t.archive_successful_requests());
        // Settings an older build let through are taken within the bound a SET keeps.
        set_status_flag(status_flag::json_indent,
                        static_cast<std::int32_t>(std::min(t.indent_json(), max_json_indent)));
        set_option_flag(option_flag::delay_requests_msecs,
                        static_cast<std::uint32_t>(t.delay_requests_msecs()));
        // The limit counts bytes, not characters; a shorter name passes whole.
        set_option_flag(option_flag::job_name, t.job_name().substr(0, max_job_name_bytes));
    }
    if (config.has_event_request()) {
        const auto& r = config.event_request();
        set_status_flag(status_flag::maximum_request_size_bytes,
                        static_cast<std::uint32_t>(r.maximum_request_size_bytes()));
        set_status_flag(status_flag::submission_interval_minutes,
                        static_cast<std::uint32_t>(r.submission_interval_minutes()));
        set_status_flag(status_flag::maximum_events_per_request,
                        static_cast<std::uint32_t>(r.maximum_events_per_request()));
    }
}

} // namespace ombi::corvel
