#pragma once

#include <ombi/corvel/corvel_endpoint.h>
#include <ombi/platform/kit/spin_rw_lock.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ombi::protocol::corvel {
class Settings;
}

namespace ombi::corvel {

namespace global_events {
class global_corvel_event;
}

// The analytics client behind the router. It configures the process-wide client at
// construction, starts it with the user's stored settings and stops it again; between the two
// it serves consent, configuration, information, telemetry and the submission of events, and
// broadcasts what the client announces on "/corvel/event/broadcasted".
class corvel_endpoint_impl : public ombi::router::endpoint_base {
public:
    explicit corvel_endpoint_impl(endpoint_options options);
    ~corvel_endpoint_impl() override;

    void on_register() override;
    void on_will_start() override;
    void on_will_stop() override;

    // Makes the store <root>/<below> and this user's folder in it, each 0700, walking from `root`
    // without following a link below it; refuses (false, logged) a store or user folder that is,
    // or lies behind, a link, or is another user's. With `purge`, this user's folder is removed
    // first. This user's folder is then held for the client (aggregator::hold_store_folder).
    static bool configure_storage_folder(const std::filesystem::path& root,
                                         const std::filesystem::path& below,
                                         const std::string& user_subfolder, bool purge);
    // The record broadcast for one announcement (event_type UNKNOWN for another kind).
    static void
    broadcast_global_event(const std::shared_ptr<global_events::global_corvel_event>& e);

private:
    using request_ptr = ombi::router::request_ptr;
    using status = ombi::router::request::status;

    status on_set_config(const request_ptr& r);
    status on_set_event(const request_ptr& r);
    status on_set_status(const request_ptr& r);
    status on_get_config(const request_ptr& r);
    status on_get_info(const request_ptr& r);
    status on_get_settings(const request_ptr& r);
    status on_get_status(const request_ptr& r);
    status on_get_telemetry(const request_ptr& r);
    void store_settings();

    platform::kit::spin_rw_lock lock_;
    std::unique_ptr<protocol::corvel::Settings> settings_;
    endpoint_options options_;
    bool storage_ready_ = false;
};

} // namespace ombi::corvel
