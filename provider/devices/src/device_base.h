/*
 * Turns a set of interfaces into one device record and serves that record on routes. Interfaces
 * sit in a map keyed by type and id; when the data is marked dirty, a state check picks the best
 * mode, starts or stops interfaces to suit it and publishes the record. Route handlers work from
 * the same map and record, so lock_ stands between the two sides: the receiver handlers hold it
 * for reading while they talk to the hardware, and the check holds it for writing from start to
 * end.
 */
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QReadWriteLock>
#include <QThread>

#include <ombi/protocol/devices.pb.h>
#include <ombi/protocol/devices_support.pb.h>
#include <ombi/protocol/profiles_v2.pb.h>

#include "device_interface.h"
#include "devio_base_interface.h"
#include "ombi/qt_util/shared_object.h"
#include "ombi/router/endpoint_base.h"
#include "ombi/router/request.h"

namespace ombi::devices {

namespace ds = ombi::protocol::devices_support;

// One physical device as the rest of the program sees it: an id, one Device.Info record and a
// state derived from the interfaces it holds, and the routes under "/devices/<id>/" on an
// endpoint of its own. Its slots run on its own thread; it is made, fed interfaces and
// released on the provider's thread.
class device_base : public ombi::qt_util::shared_object<device_base> {
    Q_OBJECT
public:
    using s_ptr = std::shared_ptr<device_base>;
    using Id_Pair = device_interface::Id_Pair;

    device_base(std::string id, const ds::Device::Support& support);
    ~device_base() override;

    bool add_interface(const device_interface::s_ptr& iface);
    bool has_interface(const device_interface::s_ptr& iface) const;
    pd::Device::Info info() const;
    std::string id() const { return id_; }
    std::shared_ptr<ombi::router::endpoint_base> endpoint() const { return endpoint_; }

    // The caller holds the lock.
    std::shared_ptr<devio_base_interface> _first_devio_interface() const;
    // The lock is non-recursive: a caller that holds it must not call a member that takes it as
    // well, such as on_state_check, or the thread waits for itself.
    QReadWriteLock& lock() const { return lock_; }

Q_SIGNALS:
    void state_changed(ombi::devices::Device_Info_Ptr device_info_ptr);
    void identifiers_changed(ombi::devices::device_base::s_ptr base_device_ptr);

public Q_SLOTS:
    void on_interface_reject(const ombi::devices::device_interface::s_ptr& interface_ptr);
    void on_interface_state_update(
        const ombi::devices::device_interface::State_Ptr& interface_state_ptr);
    void
    on_interface_discovery_device_advertise(const ombi::devices::Receiver_Advertise_Ptr& record);
    void on_interface_discovery_device_recovery(const ombi::devices::Receiver_Recovery_Ptr& record);
    void on_interface_discovery_state(const ombi::devices::Receiver_Discovery_Ptr& record);
    void on_interface_pairing_state_update(const ombi::devices::Receiver_PairingState_Ptr& record);
    void on_interface_passkey_display(const ombi::devices::Receiver_PassKeyDisplay_Ptr& record);
    void on_interface_passkey_entry(const ombi::devices::Receiver_PassKeyEntry_Ptr& record);
    void on_interface_locking_state(const ombi::devices::Receiver_Locking_Ptr& record);
    void on_depot_arrival(const std::string& depot_name);
    void on_depot_missing(const std::string& depot_name);
    // Works only when dirty_ is set, so several queued checks cost one pass: the first clears the
    // flag and the rest return at once.
    void on_state_check();

private Q_SLOTS:
    // Run by the destructor on the device's own thread, and waited for.
    void _hand_back_all();

private:
    // What the device keeps for one interface. The state check reads status, data and
    // effective_state from here and not from the interface, so its decisions follow the copy last
    // stored.
    struct entry {
        device_interface::s_ptr iface;
        pd::Device::Interface::Status status;
        pd::Device::Interface::Data data;
        std::map<std::string, ombi::protocol::profiles_v2::Card> defaults;
        // The check takes the lowest of these over a mode's interfaces, so one interface that lags
        // behind holds the whole mode back.
        pd::Device::State effective_state = pd::Device::INVALID_STATE;
        // The friendly name add_interface has just read, for the state check it asks for.
        std::optional<std::string> friendly_name;
    };

    // Type and id together make the key: two interfaces with the same id but different types are
    // held side by side.
    static Id_Pair key_of(const pd::Device::Interface::Data& data) {
        return {static_cast<std::int32_t>(data.type()), data.id()};
    }
    static std::string key_text(const Id_Pair& key);

    bool _accepts_interface(const Id_Pair& key, bool secondary,
                            const pd::Device::Interface::Data& data, bool revalidating);
    void _reject_interface(const device_interface::s_ptr& iface, bool request_check);
    void _revoke_interface(const device_interface::s_ptr& iface, bool request_check);
    void _hand_back(const device_interface::s_ptr& iface);
    void _request_state_check();
    void _broadcast_info();
    void _update_interface_status(entry& e);
    void _set_capabilities(const pd::Capabilities& capabilities);
    void _build_defaults();
    void _connect(const device_interface::s_ptr& iface);
    // The device must not be null, since it is dereferenced when it is not itself a receiver.
    void _register_receiver_routes(const std::shared_ptr<devio::IDevice>& device);
    void register_routes();
    std::string path(const char* format) const;

    // Route handlers.
    ombi::router::request::status on_get_info(const ombi::router::request_ptr& r);
    ombi::router::request::status on_get_interface_list(const ombi::router::request_ptr& r);
    ombi::router::request::status on_onboard_mode(const ombi::router::request_ptr& r);
    ombi::router::request::status on_get_defaults(const ombi::router::request_ptr& r);
    ombi::router::request::status on_persistent_data(const ombi::router::request_ptr& r);
    ombi::router::request::status on_discovery_status(const ombi::router::request_ptr& r);
    ombi::router::request::status on_locking_status(const ombi::router::request_ptr& r);
    ombi::router::request::status on_pair(const ombi::router::request_ptr& r);
    ombi::router::request::status on_pair_cancel(const ombi::router::request_ptr& r);
    ombi::router::request::status on_unpair(const ombi::router::request_ptr& r);
    std::shared_ptr<devio::IDevice> _receiver_device() const;

    const ds::Device::Support support_;
    std::map<Id_Pair, ds::Device::Interface> support_interfaces_;
    // Each inner list holds the keys of the interfaces that make up one mode. The order matters:
    // of two modes that reach the same state, the check keeps the earlier one.
    std::vector<std::vector<Id_Pair>> modes_;
    // Never changes after construction, so the broadcast slots read it without the lock.
    const std::string id_;
    QThread* const home_thread_;
    QThread thread_;
    // The receiver handlers registered here hold a bare this pointer, so they must not be called
    // once the device is gone, even if someone still keeps the pointer that endpoint() gave out.
    std::shared_ptr<ombi::router::endpoint_base> endpoint_;
    pd::Device::Info info_;
    pd::Device::Info last_emitted_;
    // Has to be true before a state check is asked for; a check that finds it false returns
    // without looking at the interfaces.
    bool dirty_ = false;
    // Once true, a check still in the queue does nothing, so it starts no interface while the
    // device is being taken down.
    bool destructing_ = false;
    // Remembers that the routes exist, so that a further interface of the same receiver does not
    // register them a second time.
    bool receiver_routes_ = false;
    bool unpair_route_ = false;
    Capabilities_Ptr capabilities_;
    std::map<Id_Pair, entry> interfaces_;
    std::int32_t keyboard_layout_ = 0;
    ombi::protocol::profiles_v2::Defaults defaults_;
    mutable QReadWriteLock lock_{QReadWriteLock::NonRecursive};
};

} // namespace ombi::devices

Q_DECLARE_METATYPE(ombi::devices::device_base::s_ptr)
