/*
 * Declares the QObject that joins device enumeration to the router endpoint it also derives from.
 * Interface and device events enter through the slots, while requests enter through handlers that
 * return a router status. The state behind them is two maps with string keys and a set of pending
 * interfaces, with one read-write lock beside them.
 */
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <QObject>
#include <QReadWriteLock>

#include "device_base.h"
#include "device_enumerator.h"
#include "device_interface.h"
#include "ombi/router/endpoint_base.h"

namespace devio {
// The name alone is enough here, because this header only takes the class by reference.
class CDevio;
} // namespace devio

namespace ombi::dp_endpoint {

namespace pd = ombi::protocol::devices;
namespace ds = ombi::protocol::devices_support;

// The provider's endpoint: owns the enumerator, groups its interfaces into device objects,
// keeps the last record of each device and serves the device lists. Its slots run on the
// thread that made it.
class DPEndPoint : public QObject, public ombi::router::endpoint_base {
    Q_OBJECT
public:
    DPEndPoint(devio::CDevio& facade, ombi::platform::clock& clock);
    ~DPEndPoint() override;

    void on_register() override;

Q_SIGNALS:
    void device_state_changed(ombi::devices::Device_Info_Ptr device_info_ptr);
    void start_device_enumerator(ombi::devices::device_enumerator::s_ptr device_enumerator_ptr);
    void stop_device_enumerator(ombi::devices::device_enumerator::s_ptr device_enumerator_ptr);

public Q_SLOTS:
    void on_interface_arrival(const ombi::devices::device_interface::s_ptr& device_interface_ptr);
    void on_interface_removal(const ombi::devices::device_interface::s_ptr& device_interface_ptr);
    void on_device_state_change(const ombi::devices::Device_Info_Ptr& device_info_ptr);
    void on_device_identifiers_changed(const ombi::devices::device_base::s_ptr& base_device_ptr);
    void on_secondary_interface_rejected(
        const ombi::devices::device_interface::s_ptr& device_interface_ptr);
    // Qt ignores const and reference when it matches signatures, so this slot fits the
    // start_device_enumerator signal, which passes its pointer by value.
    void on_start_device_enumerator(
        const ombi::devices::device_enumerator::s_ptr& device_enumerator_ptr);
    void
    on_stop_device_enumerator(const ombi::devices::device_enumerator::s_ptr& device_enumerator_ptr);

private:
    using request_ptr = ombi::router::request_ptr;
    using status = ombi::router::request::status;

    status on_devio_start(const request_ptr& r);
    status on_devio_shutdown(const request_ptr& r);
    status on_get_devices(const request_ptr& r);
    status on_get_receivers(const request_ptr& r);
    status on_get_device_list(const request_ptr& r, const std::string& id);

    void _try_adding_secondary_interfaces_to(const ombi::devices::device_base::s_ptr& device);
    bool _get_device_support(const ombi::devices::device_interface::s_ptr& iface,
                             ds::Device::Support& support);
    std::string _find_receiver_device_id(const std::shared_ptr<devio::IDevice>& receiver);

    ombi::devices::device_enumerator::s_ptr device_enumerator_;
    std::map<std::string, ombi::devices::device_base::s_ptr> devices_;
    std::map<std::string, pd::Device::Info> device_infos_;
    // The set compares the pointers, not the interfaces behind them, so two objects for one
    // interface are two entries. An entry keeps its interface alive until it is erased.
    std::set<ombi::devices::device_interface::s_ptr> pending_secondary_interfaces_;
    // Being non-recursive, it deadlocks a thread that takes it for writing twice, so a method that
    // holds it must not call one that locks it again.
    mutable QReadWriteLock lock_{QReadWriteLock::NonRecursive};
};

} // namespace ombi::dp_endpoint
