#pragma once

#include <ombi/corvel/analytic_event.h>
#include <ombi/corvel/flags.h>
#include <ombi/corvel/global_events.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace ombi::platform {
class clock;
class wall_clock;
class adapter_events_source;
} // namespace ombi::platform
namespace ombi::protocol::corvel {
class Settings;
}

// The analytics library as the rest of the program sees it: one process-wide client that
// passes every call to the library's core or its flag stores. Without a core a query answers
// false and every other call does nothing; option flags the store protects are refused.

namespace ombi::corvel {

class corvel_client_impl;

// What the core is built on; tests replace the clocks, the adapter events and the time-out.
struct client_environment {
    platform::clock* clock = nullptr;                    // the real clock when null
    platform::wall_clock* wall = nullptr;                // the real wall clock when null
    platform::adapter_events_source* adapters = nullptr; // the system's when null
    std::chrono::milliseconds timeout{30000};
};
// For cores created from now on.
void set_client_environment(const client_environment& environment);

class corvel_client {
public:
    corvel_client();
    virtual ~corvel_client();
    corvel_client(const corvel_client&) = delete;
    corvel_client& operator=(const corvel_client&) = delete;

    // The process-wide client, created on first use; `destroy` deletes it (a later use
    // creates a new one).
    static corvel_client& instance();
    static void destroy();

    // Whether the event was taken (see event_admission; without a core, as if it was).
    event_admission add_event(analytic_event event);
    void start();
    void stop();
    void set_global_events_callback(global_events::global_event_callback callback);
    void clear_global_events_callback();
    void apply_settings(const protocol::corvel::Settings& settings);

    bool get_option_flag(option_flag id, bool& out) const;
    bool get_option_flag(option_flag id, std::int32_t& out) const;
    bool get_option_flag(option_flag id, std::string& out) const;
    bool get_status_flag(status_flag id, std::uint32_t& out) const;
    bool get_telemetry_flag(telemetry_flag id, std::string& out) const;
    bool get_telemetry_flag(telemetry_flag id, std::uint64_t& out) const;

    void set_option_flag(option_flag id, std::string&& value);
    void set_option_flag(option_flag id, const std::string& value);
    void set_option_flag(option_flag id, std::uint16_t value);
    void set_option_flag(option_flag id, std::uint32_t value);
    void set_option_flag(option_flag id, bool value);
    void set_status_flag(status_flag id, std::int32_t value);
    void set_status_flag(status_flag id, std::uint32_t value);

    // Whether the core exists (false only when creating it failed).
    bool has_core() const { return core_ != nullptr; }

private:
    std::unique_ptr<corvel_client_impl> core_;
};

} // namespace ombi::corvel
