#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <QObject>

#include <ombi/router/endpoint_base.h>
#include <ombi/router/future_result.h>

#include "ui_records.h"

namespace ombi::protocol::application {
class Configuration;
} // namespace ombi::protocol::application
namespace ombi::protocol::corvel {
class Event;
class Status;
} // namespace ombi::protocol::corvel
namespace ombi::protocol::crash_reporting {
class Status;
} // namespace ombi::protocol::crash_reporting
namespace ombi::protocol::devices {
class Device_Info;
enum Receiver_Pairing_AuthenticationMethod : int;
enum Receiver_Discovery_Status : int;
enum Receiver_Locking_Status : int;
} // namespace ombi::protocol::devices
namespace ombi::protocol::updates {
class Config;
class UpdateRequest;
} // namespace ombi::protocol::updates

namespace ombi::ui_endpoint {

struct ui_endpoint_options {
    // How long a request waits for its answer before it counts as UNREACHABLE (-9). The
    // wait runs on the router's clock.
    std::chrono::milliseconds request_limit{30000};
};

// The window's door to the router, "/UIEndPoint". Each request operation sends one envelope,
// waits for its answer on the calling thread (the GUI thread) and returns what the caller
// needs; none of them throws on a failed answer, and none waits longer than the request
// limit. The broadcasts the window follows come back as signals, each with a record of its
// own, emitted on a router thread: connect them queued to the GUI thread.
class UIEndPoint : public QObject, public ombi::router::endpoint_base {
    Q_OBJECT
public:
    using Configuration_Ptr = std::shared_ptr<ombi::protocol::application::Configuration>;

    explicit UIEndPoint(ui_endpoint_options options = {});
    ~UIEndPoint() override;

    void on_register() override;

    // The window calls these through the table, in this order.
    virtual void start_devio();
    // Sends the record without `autolaunch`: the window sends whole records back, and an
    // autostart it echoes would become a log-on entry nobody chose.
    virtual void set_configuration(const Configuration_Ptr& configuration);
    // Empty when the read failed, so that a caller never writes back defaults in place of
    // the stored values.
    virtual Configuration_Ptr get_configuration();
    // SET and REMOVE "/configuration/known_device_unitids" with the one id: the stored list
    // gains or loses that entry alone.
    virtual void add_known_device_unit_id(const std::string& unit_id);
    virtual void remove_known_device_unit_id(const std::string& unit_id);
    virtual void
    initiate_device_pairing(const std::string& receiver_id, const std::string& device_address,
                            ombi::protocol::devices::Receiver_Pairing_AuthenticationMethod method);
    virtual void cancel_device_pairing(const std::string& receiver_id);
    virtual void unpair_device(const std::string& device_id);
    virtual void register_pairing_state_changed_subscription(const std::string& receiver_id);
    virtual void register_pairing_passkey_displayed_subscription(const std::string& receiver_id);
    virtual void register_pairing_passkey_entry_subscription(const std::string& receiver_id);
    virtual bool get_analytics_status(ombi::protocol::corvel::Status& status);
    virtual bool set_analytics_status(const ombi::protocol::corvel::Status& status);
    virtual bool set_analytics_event(const ombi::protocol::corvel::Event& event);
    virtual bool get_crash_reporting_status(ombi::protocol::crash_reporting::Status& status);
    virtual bool set_crash_reporting_status(const ombi::protocol::crash_reporting::Status& status);
    virtual bool check_for_update(ombi::protocol::updates::UpdateRequest request);
    virtual bool check_pending_updates(ombi::protocol::updates::DownloadResult& result);
    virtual void install_pending_updates();

    void configure_updater(const ombi::protocol::updates::Config& config);
    void register_device_discovery_advertise_subscription(const std::string& receiver_id);
    void register_device_discovery_recovery_subscription(const std::string& receiver_id);
    void register_discovery_state_changed_subscription(const std::string& receiver_id);
    void register_locking_state_changed_subscription(const std::string& receiver_id);
    void set_device_discovery_status(const std::string& receiver_id,
                                     ombi::protocol::devices::Receiver_Discovery_Status status);
    void set_device_locking_status(const std::string& receiver_id,
                                   ombi::protocol::devices::Receiver_Locking_Status status);
    void dump_device_info(const char* tag, const ombi::protocol::devices::Device_Info& info);

    using request_ptr = ombi::router::request_ptr;
    using status = ombi::router::request::status;

    status on_device_state_changed(const request_ptr& r);
    status on_device_arrival(const request_ptr& r);
    status on_device_removal(const request_ptr& r);
    status on_update_status_changed(const request_ptr& r);
    status on_configuration_changed(const request_ptr& r);
    status on_device_discovery_advertise(const request_ptr& r);
    status on_device_discovery_recovery(const request_ptr& r);
    status on_device_discovery_state_changed(const request_ptr& r);
    status on_device_locking_state_changed(const request_ptr& r);
    status on_device_pairing_state_changed(const request_ptr& r);
    status on_device_pairing_passkey_displayed(const request_ptr& r);
    status on_device_pairing_passkey_entry(const request_ptr& r);

Q_SIGNALS:
    void device_state_changed(ombi::devices::Device_Info_Ptr device_info_ptr);
    void device_arrival(ombi::devices::Device_Info_Ptr device_info_ptr);
    void device_removal(ombi::devices::Device_Info_Ptr device_info_ptr);
    void
    device_discovery_state_changed(ombi::devices::Receiver_Discovery_Ptr receiver_discovery_ptr);
    void device_discovery_advertise(ombi::devices::Receiver_Advertise_Ptr receiver_advertise_ptr);
    void device_discovery_recovery(ombi::devices::Receiver_Recovery_Ptr receiver_recovery_ptr);
    void device_pairing_state_changed(
        ombi::devices::Receiver_PairingState_Ptr receiver_pairing_state_ptr);
    void device_pairing_passkey_displayed(
        ombi::devices::Receiver_PassKeyDisplay_Ptr receiver_passkey_display_ptr);
    void device_pairing_passkey_entry(
        ombi::devices::Receiver_PassKeyEntry_Ptr receiver_passkey_entry_ptr);
    void update_status_changed(ombi::updates::DownloadResult_Ptr updater_result_ptr);
    void device_locking_state_changed(ombi::devices::Receiver_Locking_Ptr receiver_locking_ptr);
    // A record written to "/configuration" by anyone, the window included, as it was sent.
    void configuration_changed(ombi::ui_endpoint::Configuration_Record_Ptr configuration);

private:
    class answer;

    answer wait_for_answer(const char* tag, const std::string& route,
                           const ombi::router::future_result_ptr& pending) const;
    void subscribe(const char* tag, const std::string& route,
                   status (UIEndPoint::*handler)(const request_ptr&));

    const ui_endpoint_options options_;
};

} // namespace ombi::ui_endpoint
