#pragma once

#include <functional>
#include <string>

#include <QRect>

#include <nlohmann/json_fwd.hpp>

#include "analytics/analytics_payloads.h"

namespace ombi::protocol::corvel {
class Event;
} // namespace ombi::protocol::corvel

namespace ombi::frontend::analytics {

// The categories of `ombi.protocol.corvel.Event`, by the same numbers.
enum class category : int {
    INVALID = 0,
    APP = 1,
    CONFIG = 2,
    DEVICE = 3,
    SETUP = 4,
    UI = 5,
    REPORT = 6
};

// Hands one event to the analytics endpoint (SET "/corvel/event") and tells whether it was taken.
using event_poster = std::function<bool(const ombi::protocol::corvel::Event&)>;

// SET "/corvel/event" on the process-wide router, waiting at most `limit_ms` for the answer. A
// missing router, a failed answer (NO_SUCH_PATH while analytics is not there) or no answer in time
// is false, with a log line.
bool post_corvel_event_through_router(const ombi::protocol::corvel::Event& event,
                                      long long limit_ms = 30000);

// Turns what the user does and sees into analytics events and posts each one. Whether an event
// is kept is the analytics endpoint's choice: every post here only logs its outcome, and the
// result says whether it was accepted. GUI thread only.
class event_sender {
public:
    // Posts through `poster`; by default through the router.
    explicit event_sender(event_poster poster = {});
    virtual ~event_sender() = default;
    event_sender(const event_sender&) = delete;
    event_sender& operator=(const event_sender&) = delete;

    virtual bool post_event(category kind, const std::string& event_id,
                            const nlohmann::json& payload);
    virtual bool post_click_event(const std::string& page_name, const std::string& element_name);
    virtual bool post_page_enter_event(const std::string& page_name);
    virtual bool post_window_event(const std::string& window_action, const QRect& window,
                                   const std::string& page_name);
    virtual bool post_device_event(const std::string& event_id,
                                   const ombi::devices::Device_Info_Ptr& device,
                                   const device_info_map& receivers);
    virtual bool post_config_event(const std::string& event_id, const nlohmann::json& payload);
    virtual bool post_config_event(const std::string& event_id,
                                   const ombi::devices::Device_Info_Ptr& device,
                                   const device_info_map& receivers);
    virtual bool post_app_run_event(const std::string& role, const std::string& trigger);
    virtual bool post_host_info_event(const device_info_map& receivers,
                                      const device_info_map& paired_devices,
                                      const host_information& host);

private:
    event_poster poster_;
};

} // namespace ombi::frontend::analytics
