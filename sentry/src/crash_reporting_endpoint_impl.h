#pragma once

#include <memory>

#include <ombi/platform/kit/spin_rw_lock.h>
#include <ombi/protocol/crash_reporting.pb.h>
#include <ombi/router/endpoint_base.h>
#include <ombi/util/reference_counter.h>

namespace ombi::crash_reporting::backend {

// Keeps the user's consent (settings key "crash_reporting"), answers the controller's consent
// checks and runs the manual feedback: while a feedback is open the consent answered is on,
// and ten seconds after it is sent or cancelled the consent from before comes back.
class crash_reporting_endpoint_impl : public ombi::router::endpoint_base {
public:
    crash_reporting_endpoint_impl();
    ~crash_reporting_endpoint_impl() override;

    void on_register() override;
    void on_will_start() override;

private:
    using request_ptr = ombi::router::request_ptr;
    using status = ombi::router::request::status;
    enum class feedback { idle, open, closing };

    status on_get_status(const request_ptr& r);
    status on_set_status(const request_ptr& r);
    status on_get_manual_event(const request_ptr& r);
    status on_set_manual_event(const request_ptr& r);
    status on_get_user_info(const request_ptr& r);
    status on_crash(const request_ptr& r);
    status on_deadlock(const request_ptr& r);
    void restore();
    void opt_in_changed(bool opted_in);

    platform::kit::spin_rw_lock lock_;
    ombi::protocol::crash_reporting::Status current_;
    // The consent as last stored: current_ but for the feedback's opt-in, which is never
    // stored. What a SET by entries keeps of the fields it does not name.
    ombi::protocol::crash_reporting::Status stored_;
    ombi::protocol::crash_reporting::Status saved_;
    feedback feedback_ = feedback::idle;
    util::reference_counter restores_;
};

} // namespace ombi::crash_reporting::backend
