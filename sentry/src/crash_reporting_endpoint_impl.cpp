/*
 * Serves the crash-reporting routes and keeps the user's consent. lock_ guards the feedback state
 * and three copies of the consent: stored_ mirrors the settings, current_ is what the status route
 * answers, saved_ is what a feedback puts back. Asking for a manual event opts in for the time
 * being and moves feedback_ from idle to open; an accepted SEND or CANCEL moves it to closing, and
 * a delayed restore() returns it to idle.
 */
#include "crash_reporting_endpoint_impl.h"

#include <exception>
#include <mutex>
#include <shared_mutex>

#include <ombi/crash_reporting/crash_reporting.h>
#include <ombi/crash_reporting/crash_reporting_endpoint.h>
#include <ombi/crash_reporting/sentry.h>
#include <ombi/protocol/message.pb.h>
#include <ombi/router/request.h>
#include <ombi/settings/record_entries.h>
#include <ombi/settings/settings.h>
#include <ombi/util/background.h>
#include <ombi/util/client_text.h>
#include <ombi/util/feature_flags.h>
#include <ombi/util/logging.h>
#include <ombi/util/platform.h>

namespace ombi::crash_reporting {

namespace pcr = ombi::protocol::crash_reporting;

pcr::UserInfo get_user_info() {
    pcr::UserInfo info;
    if (auto* facade = sentry::instance()) {
        info.set_user_id(util::platform::get_machine_uuid());
        info.set_user_name(facade->user_name());
    }
    return info;
}

namespace backend {
namespace {

using ombi::protocol::Result;
constexpr const char* channel = "global";
constexpr const char* settings_key = "crash_reporting";
constexpr const char* consent_version = "2020.03";
constexpr std::size_t max_feedback_length = 512;
constexpr std::int64_t restore_delay_us = 10LL * 1000 * 1000;

bool flag(const char* name) {
    auto* flags = util::feature_flags::features::instance();
    return flags && flags->is_enabled(name, false);
}

// Named, so that the crash report's stack shows where the crash was asked for. Left out of
// the sanitizers, which would stop at the store themselves: the point is a real fault.
__attribute__((noinline, no_sanitize("address", "undefined"))) void
crash_reporting_diagnostic_crash() {
    // The pointer itself is volatile, so the compiler must load it and cannot use the known null
    // to drop the store.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}

} // namespace

crash_reporting_endpoint_impl::crash_reporting_endpoint_impl()
    : endpoint_base("crash_reporting_backend") {}

crash_reporting_endpoint_impl::~crash_reporting_endpoint_impl() {
    // A scheduled restore() uses `this`, so the members must outlive each holder its task carries.
    restores_.wait_until_zero();
}

void crash_reporting_endpoint_impl::on_register() {
    register_get("/crash_reporting/status",
                 [this](const request_ptr& r) { return on_get_status(r); });
    register_set(
        "/crash_reporting/status", [this](const request_ptr& r) { return on_set_status(r); },
        std::make_shared<pcr::Status>());
    register_get("/crash_reporting/manual_event",
                 [this](const request_ptr& r) { return on_get_manual_event(r); });
    register_set(
        "/crash_reporting/manual_event",
        [this](const request_ptr& r) { return on_set_manual_event(r); },
        std::make_shared<pcr::ManualEvent>());
    register_get("/crash_reporting/user_info",
                 [this](const request_ptr& r) { return on_get_user_info(r); });
    // The handlers check the flag again: turning it on after registration adds no route, turning
    // it off makes the routes complete without effect.
    if (flag(util::feature_flags::crash_route_enabled)) {
        register_set("/crash_reporting/crash",
                     [this](const request_ptr& r) { return on_crash(r); });
        register_set("/crash_reporting/deadlock",
                     [this](const request_ptr& r) { return on_deadlock(r); });
    }
}

void crash_reporting_endpoint_impl::opt_in_changed(bool opted_in) {
    if (auto* facade = sentry::instance())
        facade->on_opt_in_changed(opted_in);
}

void crash_reporting_endpoint_impl::on_will_start() {
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    pcr::Status stored;
    // Set before the read, so that without a settings store the version matches below and the
    // default status stands.
    stored.set_version_number(consent_version);
    auto* store = ombi::settings::instance();
    if (store && !store->get_message(settings_key, stored)) {
        stored.Clear();
        stored.set_version_number(consent_version);
    }
    // Entries are a form of the SET, never a part of the consent.
    stored.clear_key_value();
    current_ = stored;
    // Consent given under another version does not count: a stored "2019.01", say, has both fields
    // set to false and written back.
    if (current_.version_number() != consent_version) {
        current_.set_enabled(false);
        current_.set_user_prompted(false);
        if (store)
            store->set_message(settings_key, current_);
    }
    stored_ = current_;
    // The start asks for consent through the status route, whose handler needs lock_. The answer
    // must therefore come later, on another thread; waiting for it here would never end.
    if (auto* facade = sentry::instance())
        facade->startup();
}

// Replies after the lock is released. During a feedback the answer shows the temporary opt-in, not
// the stored consent.
crash_reporting_endpoint_impl::status
crash_reporting_endpoint_impl::on_get_status(const request_ptr& r) {
    pcr::Status answer;
    {
        std::shared_lock<platform::kit::spin_rw_lock> lock(lock_);
        answer = current_;
    }
    return r->complete(answer);
}

// Takes a whole status, which replaces the consent, or entries that change named fields. The
// exclusive lock spans reading stored_, writing the settings and telling the facade, so two writes
// cannot lose each other's fields or reach the facade out of order.
crash_reporting_endpoint_impl::status
crash_reporting_endpoint_impl::on_set_status(const request_ptr& r) {
    pcr::Status payload;
    if (!r->try_unpack_payload(payload))
        return r->complete_with_error(Result::INVALID_ARG, std::string());
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    const bool by_entries = payload.key_value_size() > 0;
    if (by_entries) {
        // Only the fields named change, the others stay as stored (not as answered while a
        // feedback has opted in for the time being).
        pcr::Status changed = stored_;
        // Works on a copy, so a refusal leaves consent, settings and facade untouched.
        const std::string why = ombi::record_entries::apply_bools(payload.key_value(), changed,
                                                                  {"enabled", "user_prompted"});
        if (!why.empty()) {
            const std::string what = util::echo_of(why);
            OMBI_LOG_WARNING(channel, "SET /crash_reporting/status refused: %s\n", what.c_str());
            return r->complete_with_error(Result::INVALID_ARG, what);
        }
        payload = changed;
    }
    // Overrides the client's version; with another one stored, the next start would discard this
    // consent.
    payload.set_version_number(consent_version);
    if (auto* store = ombi::settings::instance())
        store->set_message(settings_key, payload);
    stored_ = payload;
    // Lets a pending restore() keep this write. With enabled false and a feedback open, the entry
    // user_prompted=true saves enabled=false, user_prompted=true, while current_ keeps
    // enabled=true until the restore.
    saved_ = payload;
    current_ = payload;
    // A write of some fields leaves an open feedback's opt-in to its restore, which then puts
    // the consent just stored in place.
    if (by_entries && feedback_ != feedback::idle)
        current_.set_enabled(true);
    opt_in_changed(current_.enabled());
    return r->complete();
}

crash_reporting_endpoint_impl::status
crash_reporting_endpoint_impl::on_get_manual_event(const request_ptr& r) {
    OMBI_LOG_INFO(channel, "Creating new manual event at user's request.\n");
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    if (feedback_ == feedback::open)
        return r->complete_with_error(Result::NOT_READY,
                                      "Another manual event session is still going");
    // When reopened while closing, current_ still carries the temporary opt-in. Saving it again
    // would make restore() leave the user opted in, so the earlier saved_ is kept.
    if (feedback_ == feedback::idle) {
        saved_ = current_;
        current_.set_enabled(true);
    }
    feedback_ = feedback::open;
    pcr::ManualEvent answer;
    try {
        if (auto* facade = sentry::instance())
            for (const auto& path : facade->prepare_error_report())
                answer.add_attachments(path);
    } catch (...) {
        // Nothing was offered to the user: consent and feedback go back at once, as a
        // cancel followed by the restore would leave them. The router answers FAULTED.
        current_ = saved_;
        feedback_ = feedback::idle;
        opt_in_changed(current_.enabled());
        throw;
    }
    // The client has to choose SEND or CANCEL: this value sent back unchanged is refused.
    answer.set_action(pcr::ManualEvent::INVALID);
    return r->complete(answer);
}

// A refused payload returns before feedback_ changes, so an open feedback stays open for another
// try. SEND passes its event to the facade even when no feedback is open.
crash_reporting_endpoint_impl::status
crash_reporting_endpoint_impl::on_set_manual_event(const request_ptr& r) {
    pcr::ManualEvent payload;
    if (!r->try_unpack_payload(payload))
        return r->complete_with_error(Result::INVALID_ARG, std::string());
    if (payload.action() == pcr::ManualEvent::SEND) {
        OMBI_LOG_INFO(channel, "Sent manual event at user's request: %s\n",
                      payload.message().c_str());
        if (payload.message().empty())
            return r->complete_with_error(Result::INVALID_ARG,
                                          "Feedback message is empty, not sending.");
        // size() counts bytes, not characters: 512 pass, 513 are refused, and 300 two-byte letters
        // already make 600.
        if (payload.message().size() > max_feedback_length)
            return r->complete_with_error(Result::INVALID_ARG,
                                          "Feedback message is too long, not sending.");
        if (auto* facade = sentry::instance())
            facade->simple_event(LEVEL_FATAL, "crash reporting endpoint impl",
                                 "User Feedback: " + payload.message());
    } else if (payload.action() == pcr::ManualEvent::CANCEL) {
        OMBI_LOG_INFO(channel, "User-initiated feedback canceled.\n");
    } else {
        return r->complete_with_error(Result::INVALID_ARG,
                                      "Wrong payload format: unknown or invalid action.");
    }
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    // Without an open feedback there is nothing to close: restoring would put the saved copy
    // (empty until the first feedback or status change) over the user's consent.
    if (feedback_ == feedback::idle)
        return r->complete();
    feedback_ = feedback::closing;
    // The task keeps a copy of the holder, which makes the destructor wait for it.
    auto holder = restores_.make_holder();
    try {
        util::post_background_after(restore_delay_us, [this, holder] { restore(); });
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(channel, "Could not schedule the feedback restore: %s\n", e.what());
    }
    return r->complete();
}

void crash_reporting_endpoint_impl::restore() {
    std::unique_lock<platform::kit::spin_rw_lock> lock(lock_);
    // A GET during the ten-second delay sets the feedback back to open; this task then leaves the
    // opt-in alone, and the SET that ends the feedback schedules another.
    if (feedback_ != feedback::closing)
        return;
    // If consent was off before the feedback, enabled goes from true back to false here and the
    // facade is told.
    current_ = saved_;
    opt_in_changed(current_.enabled());
    feedback_ = feedback::idle;
}

crash_reporting_endpoint_impl::status
crash_reporting_endpoint_impl::on_get_user_info(const request_ptr& r) {
    return r->complete(get_user_info());
}

crash_reporting_endpoint_impl::status
crash_reporting_endpoint_impl::on_crash(const request_ptr& r) {
    if (!flag(util::feature_flags::crash_route_enabled))
        return r->complete();
    // Left before the fault, since nothing after that store runs.
    crash_reporting::breadcrumb(LEVEL_INFO, "crash_reporting", "Crash asked for through the route");
    crash_reporting_diagnostic_crash();
    return r->complete();
}

// Hangs this endpoint's queue for good, so that a hang report can be seen.
crash_reporting_endpoint_impl::status
crash_reporting_endpoint_impl::on_deadlock(const request_ptr& r) {
    if (!flag(util::feature_flags::crash_route_enabled))
        return r->complete();
    std::unique_lock<platform::kit::spin_rw_lock> first(lock_);
    // This thread already owns lock_ through `first`, so it waits for itself; other handlers that
    // need lock_, such as the status route, block too.
    std::unique_lock<platform::kit::spin_rw_lock> second(lock_);
    return r->complete();
}

std::unique_ptr<ombi::router::endpoint_base> make_endpoint() {
    return std::make_unique<crash_reporting_endpoint_impl>();
}

} // namespace backend
} // namespace ombi::crash_reporting
