/*
 * Holds what the provider knows of one device interface: identity, status and data sit in one
 * protobuf state message behind a single read-write lock. Derived classes change that state
 * through the protected setters with the write lock held, and override the virtual hooks they
 * need, whose defaults do nothing or report failure. The holder steers the interface with calls
 * such as accept, reject, start and stop, and hears of changes through Qt signals. Accessors that
 * return references leave the locking to the caller.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <QObject>
#include <QReadWriteLock>

#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/profiles_v2.pb.h>

#include "metatypes.h"
#include "ombi/qt_util/shared_object.h"
#include "ombi/router/route_registrar.h"

namespace ombi::devices {

namespace pd = ombi::protocol::devices;

// One interface of a device as the provider sees it: an id, its status and data, and whether
// a device object holds it. Its state reaches the holder as one coalesced signal per burst of
// changes. Every interface lives behind a shared pointer.
class device_interface : public ombi::qt_util::shared_object<device_interface>,
                         public ombi::router::route_registrar {
    Q_OBJECT
public:
    using s_ptr = std::shared_ptr<device_interface>;
    using State_Ptr = std::shared_ptr<pd::Device::Interface::State>;
    // Interface type, then id: the key with which devices hold their interfaces.
    using Id_Pair = std::pair<std::int32_t, std::string>;

    device_interface(std::string id, bool secondary);
    ~device_interface() override;

    std::string id() const { return id_; }
    bool is_secondary() const { return secondary_; }
    pd::Device::Interface::State state() const;
    bool is_accepted() const;

    // The caller holds the lock.
    const pd::Device::Info::Basic& basic_info() const { return basic_info_; }
    // Not the same as id(): this one comes from the basic info and is empty while that message
    // carries no id.
    std::string basic_id() const { return basic_info_.id(); }
    // devio_base_interface::_check_ready compares this with null: an interface without
    // capabilities does not become ready.
    Capabilities_Ptr capabilities() const { return capabilities_; }
    // A reference into state_, good only while the lock is held; state() returns a copy that can
    // be kept longer.
    const pd::Device::Interface::Data& data() const { return state_.data(); }
    const pd::Device::Interface::Status& status() const { return state_.status(); }

    void accept();
    void revoke();
    void reject();
    void add_endpoint(const std::shared_ptr<ombi::router::endpoint_base>& endpoint);
    void set_capabilities(const Capabilities_Ptr& capabilities);
    void start(const pd::Device::Info::Basic& basic);
    void stop();

    QReadWriteLock& lock() const { return lock_; }

    virtual std::map<std::string, ombi::protocol::profiles_v2::Card> get_feature_map();
    virtual void reset_to_default_state() {}
    // False tells the caller that the mode was not set, which is the answer of an interface type
    // without such modes.
    virtual bool set_onboard_mode() { return false; }
    virtual bool set_host_mode() { return false; }
    virtual void start_dfu() {}
    virtual void stop_dfu() {}

Q_SIGNALS:
    // Carries the interface's own shared pointer, so a queued delivery keeps the object alive
    // until the slot has run.
    void accepted(ombi::devices::device_interface::s_ptr self);
    void revoked(ombi::devices::device_interface::s_ptr self);
    void rejected(ombi::devices::device_interface::s_ptr self);
    void interface_state_update(ombi::devices::device_interface::State_Ptr state);
    void halcyn_discovery_device_advertise(ombi::devices::Receiver_Advertise_Ptr record);
    void halcyn_discovery_state_change(ombi::devices::Receiver_Discovery_Ptr record);
    void halcyn_discovery_device_recovery(ombi::devices::Receiver_Recovery_Ptr record);
    void halcyn_pairing_state_change(ombi::devices::Receiver_PairingState_Ptr record);
    void halcyn_passkey_display(ombi::devices::Receiver_PassKeyDisplay_Ptr record);
    void halcyn_passkey_entry(ombi::devices::Receiver_PassKeyEntry_Ptr record);
    void varrow_locking_state_change(ombi::devices::Receiver_Locking_Ptr record);
    void removal();
    // The enumerator emits this ahead of device_connect when the device did not retain its
    // settings.
    void lost_configuration();
    // The device's link came up or went down (named apart from QObject::connect).
    void device_connect();
    void device_disconnect();
    void capabilities_added();
    void started();
    void stopped();
    void dfu_done();
    void dfu_bytes_sent(int bytes);

public Q_SLOTS:
    void on_broadcast_state();
    virtual void on_removal();

protected:
    virtual void _on_will_start() {}
    virtual void _on_start() {}
    virtual void _on_will_stop() {}
    virtual void _on_stop() {}
    virtual void _prepare_dfu() {}

    // Setters: the caller holds the write lock; true when the value changed.
    bool _set_has_features(bool value);
    bool _set_connected(bool value);
    bool _set_is_bootloader(bool value);
    bool _set_in_recovery(bool value);
    bool _set_ready(bool value);
    bool _set_battery_status(const pd::Device::BatteryStatus& value);
    void _set_data(const pd::Device::Interface::Data& data);
    void _set_lost_configuration();
    void _set_state_dirty();

    void _start();
    void _stop();

    pd::Device::Interface::State& mutable_state() { return state_; }

private:
    // The protobuf getter and setter come in as member pointers, so one body can serve several
    // boolean fields of the status.
    bool set_flag(const char* name, bool value, bool (pd::Device::Interface::Status::*get)() const,
                  void (pd::Device::Interface::Status::*set)(bool));

    // This and secondary_ are const, so id() and is_secondary() need no lock; the fields below can
    // change.
    const std::string id_;
    const bool secondary_;
    bool accepted_ = false;
    pd::Device::Info::Basic basic_info_;
    Capabilities_Ptr capabilities_;
    pd::Device::Interface::State state_;
    bool dirty_ = false;
    // Mutable so that const readers can lock it. Non-recursive: a thread that holds it for writing
    // and asks for it again deadlocks, so a method that locks must not be called from code that
    // already holds it.
    mutable QReadWriteLock lock_{QReadWriteLock::NonRecursive};
};

} // namespace ombi::devices

// Qt has to know these types as metatypes to store them in the event of a queued call.
Q_DECLARE_METATYPE(ombi::devices::device_interface::s_ptr)
Q_DECLARE_METATYPE(ombi::devices::device_interface::State_Ptr)
Q_DECLARE_METATYPE(ombi::devices::device_interface::Id_Pair)
