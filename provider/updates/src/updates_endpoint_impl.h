#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <ombi/router/endpoint_base.h>

#include "ombi/updates/updates_endpoint.h"

namespace ombi::updater {
class software_updater_mgr;
}

namespace ombi::updates {

inline constexpr const char* check_now_path = "/updates/check_now";
inline constexpr const char* install_path = "/updates/install";
inline constexpr const char* configure_path = "/updates/configure";
inline constexpr const char* pending_path = "/updates/pending";
inline constexpr const char* status_changed_path = "/updates/status_changed";

// The routes turned into calls of the update manager; every decision is the manager's.
class updates_endpoint_impl : public ombi::router::endpoint_base {
public:
    updates_endpoint_impl();
    ~updates_endpoint_impl() override;

    void on_register() override;
    void on_will_stop() override;

    // A device id as check_now takes it: base 16, leading blanks, a sign and "0x" allowed, the
    // rest after the digits ignored. Throws std::invalid_argument without a digit and
    // std::out_of_range above 32 bits.
    static std::uint32_t parse_device_id(const std::string& text);

private:
    using request_ptr = ombi::router::request_ptr;
    using status = ombi::router::request::status;

    status on_set_check_now(const request_ptr& r);
    status on_set_install(const request_ptr& r);
    status on_set_configure(const request_ptr& r);
    status on_get_pending(const request_ptr& r);

    std::shared_ptr<ombi::updater::software_updater_mgr> mgr_;
};

} // namespace ombi::updates
