/*
 * Sends analytics events to the router and reports the outcome as a bool and in the log. The
 * specific methods build a JSON payload and hand it to post_event, which fills the protocol
 * message and passes it to the poster; the default poster makes a SET request and waits for the
 * answer. Exceptions derived from std::exception that are thrown while posting end as false. The
 * only state is the poster, fixed at construction.
 */
#include "analytics/event_sender.h"

#include <exception>

#include <nlohmann/json.hpp>

#include <ombi/protocol/corvel.pb.h>
#include <ombi/router/future_result.h>
#include <ombi/router/router.h>
#include <ombi/util/logging.h>

namespace ombi::frontend::analytics {

namespace {

constexpr const char* sender_channel = "frontend";
constexpr const char* sender_route = "/corvel/event";

} // namespace

// Blocks the calling thread until the answer is there or `limit_ms` has passed. Each way to fail
// has its own log line, so the log tells a missing router, a timeout, a refusal and an exception
// apart.
bool post_corvel_event_through_router(const ombi::protocol::corvel::Event& event,
                                      long long limit_ms) {
    if (ombi::router::router::instance() == nullptr) {
        OMBI_LOG_ERROR(sender_channel, "SET %s: there is no router\n", sender_route);
        return false;
    }
    try {
        auto pending = ombi::router::set(sender_route, &event);
        // The bounded wait must come before get(), so that the reply is fetched only once it is
        // known to be there.
        if (!pending->wait_for(limit_ms)) {
            OMBI_LOG_ERROR(sender_channel, "SET %s: no answer within %lld ms\n", sender_route,
                           limit_ms);
            return false;
        }
        auto reply = pending->get();
        // An answer in time can still be a refusal; only a reply that reports success counts as
        // posted.
        if (!reply->succeeded()) {
            OMBI_LOG_ERROR(sender_channel, "SET %s: result_code: %d\n", sender_route,
                           static_cast<int>(reply->result_code()));
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(sender_channel, "SET %s failed: %s\n", sender_route, e.what());
        return false;
    }
}

event_sender::event_sender(event_poster poster) : poster_(std::move(poster)) {
    // An empty std::function would throw when called, so it is replaced here and post_event needs
    // no check. The lambda is needed because default arguments are not part of a function's type:
    // it reduces the two parameters to one and so applies the 30000 ms limit.
    if (!poster_)
        poster_ = [](const ombi::protocol::corvel::Event& e) {
            return post_corvel_event_through_router(e);
        };
}

// The other post methods all end up here, so an override or a custom poster sees each event
// whatever its kind.
bool event_sender::post_event(category kind, const std::string& event_id,
                              const nlohmann::json& payload) {
    ombi::protocol::corvel::Event event;
    // The cast relies on both enums having the same numbers: UI is 5 here and must be 5 in the
    // protocol. A new category has to be added to both with one value.
    event.set_category(static_cast<ombi::protocol::corvel::Event_Category>(kind));
    event.set_id(event_id);
    // Serialized once, so that the text in the log is exactly the text in the event.
    const std::string text = payload_text(payload);
    event.set_data(text);
    // Stays false if the poster throws. Such a failure is logged twice: first with the exception's
    // text, then with the payload.
    bool posted = false;
    try {
        posted = poster_(event);
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR(sender_channel, "Posting corvel event '%s' threw: %s\n", event_id.c_str(),
                       e.what());
    }
    if (posted)
        OMBI_LOG_DEBUG(sender_channel, "Posted corvel event '%s' with payload: %s.\n",
                       event_id.c_str(), text.c_str());
    else
        OMBI_LOG_ERROR(sender_channel, "Error in posting corvel event '%s' with payload: %s",
                       event_id.c_str(), text.c_str());
    return posted;
}

bool event_sender::post_click_event(const std::string& page_name, const std::string& element_name) {
    // The interaction type is fixed to "mouse click"; the caller supplies only the page and the
    // element.
    const nlohmann::json payload = {
        {"pgname", page_name}, {"elemid", element_name}, {"typinter", "mouse click"}};
    // post_event has already logged the outcome when it returns; the lines below add one worded
    // for this kind of event.
    const bool posted = post_event(category::UI, "click", payload);
    const std::string text = payload_text(payload);
    if (posted)
        OMBI_LOG_INFO(sender_channel, "Click event is posted with payload: %s.\n", text.c_str());
    else
        OMBI_LOG_ERROR(sender_channel, "Failed to post click event with payload: %s\n",
                       text.c_str());
    return posted;
}

bool event_sender::post_page_enter_event(const std::string& page_name) {
    // Both pairs of braces matter: the inner one is a key with its value, the outer one the
    // object. With a single pair the library would build an array of two strings.
    const nlohmann::json payload = {{"pgname", page_name}};
    const bool posted = post_event(category::UI, "pg_enter", payload);
    const std::string text = payload_text(payload);
    if (posted)
        OMBI_LOG_INFO(sender_channel, "Page enter event is posted with payload: %s.\n",
                      text.c_str());
    else
        OMBI_LOG_ERROR(sender_channel, "Failed to post page enter event with payload: %s\n",
                       text.c_str());
    return posted;
}

bool event_sender::post_window_event(const std::string& window_action, const QRect& window,
                                     const std::string& page_name) {
    // Position and size are sent as integers: a QRect(100, 50, 800, 600) gives "appx" 100, "appy"
    // 50, "wdth" 800 and "hght" 600.
    const nlohmann::json payload = {{"wndaction", window_action}, {"appx", window.x()},
                                    {"appy", window.y()},         {"wdth", window.width()},
                                    {"hght", window.height()},    {"pgname", page_name}};
    const bool posted = post_event(category::UI, "wnd", payload);
    if (posted)
        OMBI_LOG_INFO(sender_channel, "Window analytic event is posted\n");
    else
        OMBI_LOG_ERROR(sender_channel, "Failed to post window event with payload: %s\n",
                       payload_text(payload).c_str());
    return posted;
}

bool event_sender::post_device_event(const std::string& event_id,
                                     const ombi::devices::Device_Info_Ptr& device,
                                     const device_info_map& receivers) {
    // The payload does not say what happened to the device; that is carried by `event_id` alone,
    // which is passed on unchecked.
    const nlohmann::json payload = build_device_event_payload(device, receivers);
    const bool posted = post_event(category::DEVICE, event_id, payload);
    if (posted)
        OMBI_LOG_INFO(sender_channel, "Device '%s' event is posted.\n", event_id.c_str());
    else
        OMBI_LOG_ERROR(sender_channel, "Failed to post device '%s' event with payload: %s\n",
                       event_id.c_str(), payload_text(payload).c_str());
    return posted;
}

// Takes a finished payload of any shape; only the category is fixed here.
bool event_sender::post_config_event(const std::string& event_id, const nlohmann::json& payload) {
    const bool posted = post_event(category::CONFIG, event_id, payload);
    if (posted)
        OMBI_LOG_INFO(sender_channel, "Config '%s' event is posted.\n", event_id.c_str());
    else
        OMBI_LOG_ERROR(sender_channel, "Failed to post config '%s' event with payload: %s\n",
                       event_id.c_str(), payload_text(payload).c_str());
    return posted;
}

bool event_sender::post_config_event(const std::string& event_id,
                                     const ombi::devices::Device_Info_Ptr& device,
                                     const device_info_map& receivers) {
    // Sends the same fields as post_device_event but under the CONFIG category. It goes through
    // the virtual overload above, so overriding that one covers both forms.
    return post_config_event(event_id, build_device_event_payload(device, receivers));
}

bool event_sender::post_app_run_event(const std::string& role, const std::string& trigger) {
    const nlohmann::json payload = {{"role", role}, {"trigger", trigger}};
    const bool posted = post_event(category::APP, "run", payload);
    const std::string text = payload_text(payload);
    // Both outcomes are logged at info level here, since post_event has already logged a failure
    // as an error.
    if (posted)
        OMBI_LOG_INFO(sender_channel, "App run event is posted with data: %s\n", text.c_str());
    else
        OMBI_LOG_INFO(sender_channel, "Failed to post app run event with data: %s\n", text.c_str());
    return posted;
}

bool event_sender::post_host_info_event(const device_info_map& receivers,
                                        const device_info_map& paired_devices,
                                        const host_information& host) {
    // The payload is built in full before posting, with one entry for each receiver and its paired
    // devices; with no receivers that list is null and the event is still sent.
    const nlohmann::json payload = build_host_info_payload(receivers, paired_devices, host);
    const bool posted = post_event(category::REPORT, "host_info", payload);
    const std::string text = payload_text(payload);
    if (posted)
        OMBI_LOG_INFO(sender_channel, "Host info event is posted with data: %s\n", text.c_str());
    else
        OMBI_LOG_INFO(sender_channel, "Failed to post host info event is posted with data: %s\n",
                      text.c_str());
    return posted;
}

} // namespace ombi::frontend::analytics
