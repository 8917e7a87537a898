/*
 * Keeps the table of devices known to the provider, answers list requests from it and broadcasts
 * its changes. Interfaces found by the enumerator come in as queued signals; each is offered to
 * the known devices first, then either parked, if it is secondary, or made the start of a new
 * device. Devices report back by queued signals too, and those reports refresh the stored infos
 * that the request handlers copy out. The tables are shared under lock_, taken for reading by the
 * list handlers and for writing by the slots that change them. Starting and stopping the
 * enumerator is only posted by the request handlers and carried out in slots.
 */
#include "dp_endpoint_impl.h"

#include <atomic>
#include <cstdio>

#include <ombi/protocol/message.pb.h>

#include "devio/core/receiver_interface.h"
#include "devio/facade/cdevio.h"
#include "devio_base_interface.h"
#include "devio_enumerator.h"
#include "devio_helper.h"
#include "log.h"
#include "ombi/devices/dp_endpoint.h"
#include "ombi/devices/routes.h"
#include "ombi/router/router.h"
#include "qt_locks.h"

namespace ombi::dp_endpoint {

using ombi::devices::delivered;
using ombi::devices::device_base;
using ombi::devices::device_enumerator;
using ombi::devices::Device_Info_Ptr;
using ombi::devices::device_interface;
using ombi::devices::posting;
using ombi::devices::read_locker;
using ombi::devices::write_locker;
using ombi::protocol::Message;
using ombi::protocol::Result;

namespace {

// Never reset: an id is not used twice in a run.
std::atomic<std::uint32_t> next_device_number{0};

// Pads to at least four hex digits and grows beyond that: 0 gives "0000", 26 gives "001a", 65536
// gives "10000". A 32-bit number needs at most eight digits and the terminator, so the buffer is
// large enough.
std::string format_id(std::uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", number);
    return text;
}

// The default branch also takes values outside the listed ones, so the result is never null and
// can go straight into a message field.
const char* display_name_of(pd::Receiver::PairingMethod method) {
    switch (method) {
    case pd::Receiver::HALCYN: return "Ombi Quen receiver";
    case pd::Receiver::VARROW: return "Ombi Varrow receiver";
    case pd::Receiver::VARROW_READY: return "Ombi USB receiver";
    default: return "USB receiver";
    }
}

} // namespace

// The endpoint only builds and wires the enumerator here; it is started by a later request.
DPEndPoint::DPEndPoint(devio::CDevio& facade, ombi::platform::clock& clock)
    : QObject(nullptr), endpoint_base("/DPEndPoint") {
    // A queued signal copies its arguments into an event, for which Qt needs their metatypes, so
    // the types are registered ahead of the connections below.
    ombi::devices::register_provider_metatypes();
    // A function static, so the registration runs once per process however many endpoints are
    // made.
    static const int enumerator_type_id =
        qRegisterMetaType<device_enumerator::s_ptr>("ombi::devices::device_enumerator::s_ptr");
    (void)enumerator_type_id;
    device_enumerator_ = std::make_shared<ombi::devices::devio_enumerator>(facade, clock);
    // Queued, so the slot runs from the event loop of this object's thread and the emitter does
    // not wait for it.
    QObject::connect(device_enumerator_.get(), &device_enumerator::interface_arrival, this,
                     &DPEndPoint::on_interface_arrival, Qt::QueuedConnection);
    QObject::connect(device_enumerator_.get(), &device_enumerator::interface_removal, this,
                     &DPEndPoint::on_interface_removal, Qt::QueuedConnection);
    // The endpoint listens to its own signal: a request handler merely emits it, on whatever
    // thread it runs, and the enumerator is started from this object's event loop.
    QObject::connect(this, &DPEndPoint::start_device_enumerator, this,
                     &DPEndPoint::on_start_device_enumerator, Qt::QueuedConnection);
    QObject::connect(this, &DPEndPoint::stop_device_enumerator, this,
                     &DPEndPoint::on_stop_device_enumerator, Qt::QueuedConnection);
}

DPEndPoint::~DPEndPoint() {
    // Cuts what is connected to this object's own signals; connections from other objects to it
    // are ended by the QObject destructor.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    pending_secondary_interfaces_.clear();
    device_infos_.clear();
    devices_.clear();
    device_enumerator_.reset();
}

// Registers the routes that exist for the whole life of the endpoint. The list route of a single
// device is added in on_interface_arrival, once its id is known.
void DPEndPoint::on_register() {
    register_broadcast(ombi::devices::routes::arrival, std::make_shared<pd::Device::Info>());
    register_broadcast(ombi::devices::routes::removal, std::make_shared<pd::Device::Info>());
    register_set(ombi::devices::routes::devio_start,
                 [this](const request_ptr& r) { return on_devio_start(r); });
    register_set(ombi::devices::routes::devio_shutdown,
                 [this](const request_ptr& r) { return on_devio_shutdown(r); });
    register_get(
        ombi::devices::routes::devices_list,
        [this](const request_ptr& r) { return on_get_devices(r); },
        std::make_shared<pd::Device::Info::List>());
    register_get(
        ombi::devices::routes::receivers_list,
        [this](const request_ptr& r) { return on_get_receivers(r); },
        std::make_shared<pd::Device::Info::List>());
}

// Completes as soon as the start is queued, so a successful answer means that the start was asked
// for, not that the enumerator is running.
DPEndPoint::status DPEndPoint::on_devio_start(const request_ptr& r) {
    if (!device_enumerator_)
        return r->complete_with_error(Result::NOT_READY, "device enumerator not initialized");
    // Called before the emit here and at the other emits in these methods; the receiving slots
    // call delivered() as their first step.
    posting(this);
    // The shared pointer travels with the signal, so the enumerator stays alive until the slot has
    // run.
    Q_EMIT start_device_enumerator(device_enumerator_);
    return r->complete();
}

// Same handoff as for the start. Both signals are queued to the same object, so a start and a stop
// posted one after the other are carried out in that order.
DPEndPoint::status DPEndPoint::on_devio_shutdown(const request_ptr& r) {
    if (!device_enumerator_)
        return r->complete_with_error(Result::NOT_READY, "device enumerator not initialized");
    posting(this);
    Q_EMIT stop_device_enumerator(device_enumerator_);
    return r->complete();
}

void DPEndPoint::on_start_device_enumerator(const device_enumerator::s_ptr& enumerator) {
    // Ahead of the null check, so that it runs for each signal that reaches the slot, whatever the
    // slot then does. sender() is meaningful only while a slot is being run by a signal.
    delivered(sender(), this);
    if (!enumerator) {
        PD_LOG_ERROR("Cannot start the device enumerator when it's not initialized.\n");
        return;
    }
    PD_LOG_INFO("Starting the device enumerator.\n");
    enumerator->start();
}

void DPEndPoint::on_stop_device_enumerator(const device_enumerator::s_ptr& enumerator) {
    delivered(sender(), this);
    if (!enumerator) {
        PD_LOG_ERROR("Cannot stop the device enumerator when it's not initialized.\n");
        return;
    }
    PD_LOG_INFO("Stopping the device enumerator.\n");
    enumerator->stop();
}

// An empty table is answered with NOT_FOUND, not with an empty list, so callers must treat that
// error as "none at present".
DPEndPoint::status DPEndPoint::on_get_devices(const request_ptr& r) {
    read_locker locker(&lock_);
    if (device_infos_.empty())
        return r->complete_with_error(Result::NOT_FOUND, "No devices found");
    pd::Device::Info::List list;
    for (const auto& [id, info] : device_infos_)
        *list.add_device_infos() = info;
    return r->complete(list);
}

// The result of unpacking is dropped on purpose: a request without a usable filter is still
// answered.
DPEndPoint::status DPEndPoint::on_get_receivers(const request_ptr& r) {
    read_locker locker(&lock_);
    pd::Receiver::Enumerate filter;
    (void)r->try_unpack_payload(filter);
    pd::Device::Info::List list;
    for (const auto& [id, info] : device_infos_) {
        if (info.device_type() != pd::Device::RECEIVER)
            continue;
        // An empty method list lets each receiver through. With HALCYN and VARROW in the filter, a
        // VARROW_READY receiver is skipped.
        if (filter.pairing_method_size() > 0 &&
            std::find(filter.pairing_method().begin(), filter.pairing_method().end(),
                      info.pairing_method()) == filter.pairing_method().end())
            continue;
        *list.add_device_infos() = info;
    }
    // Covers both having no receiver at all and having none that passes the filter.
    if (list.device_infos_size() == 0)
        return r->complete_with_error(Result::NOT_FOUND, "No devices found");
    return r->complete(list);
}

// The id comes from the route the request was made on, not from its payload. For "0002" it lists
// the infos whose receiver field is "0002"; a receiver with nothing behind it gives NOT_FOUND.
DPEndPoint::status DPEndPoint::on_get_device_list(const request_ptr& r, const std::string& id) {
    read_locker locker(&lock_);
    pd::Device::Info::List list;
    for (const auto& [key, info] : device_infos_)
        if (info.receiver() == id)
            *list.add_device_infos() = info;
    if (list.device_infos_size() == 0)
        return r->complete_with_error(Result::NOT_FOUND, "No devices found");
    return r->complete(list);
}

// Stores a device's new info and announces it. Activated or deactivated goes out only when the
// state enters or leaves ACTIVE; state_changed follows for each report that is not dropped, even
// if the state is the same. A move between two states other than ACTIVE therefore gives
// state_changed alone.
void DPEndPoint::on_device_state_change(const Device_Info_Ptr& info) {
    delivered(sender(), this);
    if (!info)
        return;
    const std::string& id = info->id();
    PD_LOG_INFO("Device %s device_manager_impl::on_device_state_change (slot for state_changed)\n",
                id.c_str());
    // Held through the broadcasts, so no other change to the table can come between storing this
    // report and announcing it.
    write_locker locker(&lock_);
    PD_LOG_INFO("Device %s device_manager_impl::on_device_state_change locked\n", id.c_str());
    auto stored = device_infos_.find(id);
    if (stored == device_infos_.end() || devices_.count(id) == 0) {
        // The device went while its check was queued: listing it again would show a device
        // that is no longer there.
        PD_LOG_INFO("Device %s device_manager_impl::on_device_state_change, device removed, "
                    "state report dropped\n",
                    id.c_str());
        return;
    }
    // Read before the next line overwrites it; the comparison below needs the earlier state.
    const pd::Device::State old_state = stored->second.state();
    // Replaced whole even when the state is equal, so that changes in the other fields reach the
    // list requests.
    stored->second = *info;
    if (info->state() != old_state) {
        if (info->state() == pd::Device::ACTIVE) {
            PD_LOG_INFO("Device %s device_manager_impl::on_device_state_change broadcasting "
                        "s_activated\n",
                        id.c_str());
            ombi::router::broadcast(ombi::devices::routes::state_activated, info.get());
        } else if (old_state == pd::Device::ACTIVE) {
            PD_LOG_INFO("Device %s device_manager_impl::on_device_state_change broadcasting "
                        "s_deactivated\n",
                        id.c_str());
            ombi::router::broadcast(ombi::devices::routes::state_deactivated, info.get());
        }
    }
    PD_LOG_INFO("Device %s device_manager_impl::on_device_state_change broadcasting "
                "s_state_changed\n",
                id.c_str());
    ombi::router::broadcast(ombi::devices::routes::state_changed, info.get());
    posting(this);
    Q_EMIT device_state_changed(info);
}

// Parked secondary interfaces that this device did not take before are offered to it again, now
// that its identifiers differ.
void DPEndPoint::on_device_identifiers_changed(const device_base::s_ptr& device) {
    delivered(sender(), this);
    if (!device)
        return;
    PD_LOG_INFO("Device %s device_manager_impl::on_device_identifiers_changed (slot for "
                "identifiers_changed)\n",
                device->id().c_str());
    write_locker locker(&lock_);
    _try_adding_secondary_interfaces_to(device);
}

// Describes the device that an interface would start: one mode with that interface as its key. A
// secondary interface leaves the description empty, since it never starts a device by itself.
bool DPEndPoint::_get_device_support(const device_interface::s_ptr& iface,
                                     ds::Device::Support& support) {
    if (iface->is_secondary())
        return true;
    const pd::Device::Interface::State state = iface->state();
    auto* mode = support.add_modes();
    auto* key = mode->add_interfaces();
    key->set_id(state.data().id());
    key->set_type(pd::Device::Interface::DEVIO);
    if (auto d = std::dynamic_pointer_cast<ombi::devices::devio_base_interface>(iface)) {
        // Receivers are told by the type of the library's object. For anything else the type,
        // pairing method and display name keep their defaults here.
        if (auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(d->device())) {
            const auto method = ombi::devices::devio_helper::to_pairing_method(
                static_cast<int>(receiver->receiver_kind()));
            support.set_type(pd::Device::RECEIVER);
            support.set_pairing_method(method);
            support.set_display_name(display_name_of(method));
        }
    }
    return true;
}

// Finds the id under which a receiver is listed, by comparing library objects by pointer, and
// returns an empty string if no listed device has it. Reads devices_ without locking, so the
// caller must hold lock_.
std::string DPEndPoint::_find_receiver_device_id(const std::shared_ptr<devio::IDevice>& receiver) {
    for (const auto& [id, device] : devices_) {
        std::shared_ptr<ombi::devices::devio_base_interface> first;
        {
            // The device's lock covers only the lookup; the shared pointer keeps the interface
            // alive for the comparison after it.
            read_locker locker(&device->lock());
            first = device->_first_devio_interface();
        }
        if (first && first->device() == receiver)
            return id;
    }
    return {};
}

// Offers the parked interfaces to one device and unparks those it accepts. It changes the pending
// set, so the caller must hold lock_ for writing.
void DPEndPoint::_try_adding_secondary_interfaces_to(const device_base::s_ptr& device) {
    PD_LOG_INFO("Device %s device_manager_impl::_try_adding_secondary_interfaces_to\n",
                device->id().c_str());
    for (auto it = pending_secondary_interfaces_.begin();
         it != pending_secondary_interfaces_.end();) {
        const auto iface = *it;
        // Both are required: an interface that was added but is not accepted yet stays parked.
        if (device->add_interface(iface) && iface->is_accepted()) {
            QObject::disconnect(iface.get(), &device_interface::rejected, this,
                                &DPEndPoint::on_secondary_interface_rejected);
            // From here on a revocation sends the interface back through on_interface_arrival,
            // which looks for a place for it again.
            QObject::connect(iface.get(), &device_interface::revoked, this,
                             &DPEndPoint::on_interface_arrival, Qt::QueuedConnection);
            // erase() returns the next element, which is why the loop header does not advance the
            // iterator.
            it = pending_secondary_interfaces_.erase(it);
        } else {
            ++it;
        }
    }
}

// Stops waiting for a device to take this interface. If it has left the pending set meanwhile, the
// erase changes nothing.
void DPEndPoint::on_secondary_interface_rejected(const device_interface::s_ptr& iface) {
    delivered(sender(), this);
    if (!iface)
        return;
    PD_LOG_INFO("Device %s device_manager_impl::on_secondary_interface_rejected (slot for "
                "rejected)\n",
                iface->id().c_str());
    write_locker locker(&lock_);
    pending_secondary_interfaces_.erase(iface);
}

// Finds a place for an interface that is new or was revoked by its device. The order matters:
// known devices come first, so that a further interface of a known device does not create a second
// one; then a secondary interface is parked; only what remains starts a new device.
void DPEndPoint::on_interface_arrival(const device_interface::s_ptr& iface) {
    delivered(sender(), this);
    if (!iface)
        return;
    // A local copy, so that the pointer taken from it stays valid for the log calls down to the
    // end.
    const std::string id_text = iface->id();
    const char* name = id_text.c_str();
    PD_LOG_INFO("Interface %s device_manager_impl::on_interface_arrival (slot for revoked, "
                "interface_arrival)\n",
                name);
    if (iface->is_accepted()) {
        PD_LOG_INFO("Interface %s device_manager_impl::on_interface_arrival done, interface "
                    "already accepted\n",
                    name);
        return;
    }
    // Held to the end, so that request handlers never see a new device in one table and not yet in
    // the other.
    write_locker locker(&lock_);
    ds::Device::Support support;
    _get_device_support(iface, support);
    PD_LOG_INFO("Interface %s device_manager_impl::on_interface_arrival interface supported\n",
                name);
    for (const auto& [id, device] : devices_) {
        if (device->add_interface(iface) && iface->is_accepted()) {
            QObject::connect(iface.get(), &device_interface::revoked, this,
                             &DPEndPoint::on_interface_arrival, Qt::QueuedConnection);
            // The device has just gained an interface, so parked ones it refused earlier get
            // another try.
            _try_adding_secondary_interfaces_to(device);
            PD_LOG_INFO("Interface %s device_manager_impl::on_interface_arrival done, added to "
                        "existing device\n",
                        name);
            return;
        }
    }
    if (iface->is_secondary()) {
        // Connects only on first insertion; a parked interface that arrives again would otherwise
        // have its rejection delivered twice.
        if (pending_secondary_interfaces_.insert(iface).second)
            QObject::connect(iface.get(), &device_interface::rejected, this,
                             &DPEndPoint::on_secondary_interface_rejected, Qt::QueuedConnection);
        PD_LOG_INFO("Interface %s device_manager_impl::on_interface_arrival done, added to pending "
                    "secondary interfaces\n",
                    name);
        return;
    }
    if (iface->is_accepted()) {
        PD_LOG_INFO("Interface %s device_manager_impl::on_interface_arrival done, already "
                    "accepted\n",
                    name);
        return;
    }
    // A number is drawn only when a device is really created; parked or merged interfaces use
    // none.
    const std::string id = format_id(next_device_number.fetch_add(1));
    // Becomes true for a library device that has no receiver above it, which includes a directly
    // attached device as well as a receiver. One behind a receiver records that receiver's id
    // instead.
    bool list_route = false;
    if (auto d = std::dynamic_pointer_cast<ombi::devices::devio_base_interface>(iface)) {
        if (auto device = d->device()) {
            if (auto receiver = device->receiver())
                support.set_receiver(
                    _find_receiver_device_id(std::dynamic_pointer_cast<devio::IDevice>(receiver)));
            else
                list_route = true;
        }
    }
    auto device = std::make_shared<device_base>(id, support);
    // Connected before the device takes its interface: its first state check runs on its own
    // thread as soon as it is asked for, and must not report to nobody.
    QObject::connect(device.get(), &device_base::state_changed, this,
                     &DPEndPoint::on_device_state_change, Qt::QueuedConnection);
    QObject::connect(device.get(), &device_base::identifiers_changed, this,
                     &DPEndPoint::on_device_identifiers_changed, Qt::QueuedConnection);
    device->add_interface(iface);
    // A state report queued by the device meanwhile is handled only after this slot returns, as
    // both run on this object's thread. By then the id is in both tables, and
    // on_device_state_change does not drop the report.
    devices_[id] = device;
    device_infos_[id] = device->info();
    QObject::connect(iface.get(), &device_interface::revoked, this,
                     &DPEndPoint::on_interface_arrival, Qt::QueuedConnection);
    _try_adding_secondary_interfaces_to(device);
    if (list_route) {
        // snprintf cuts a longer route short instead of writing past the buffer. The handler below
        // captures the id by value, because it outlives this call.
        char path[64];
        std::snprintf(path, sizeof path, ombi::devices::routes::device_list, id.c_str());
        register_get(
            path, [this, id](const request_ptr& r) { return on_get_device_list(r, id); },
            std::make_shared<pd::Device::Info::List>());
    }
    // Taken anew, since secondary interfaces may have joined after the copy in device_infos_ was
    // made.
    const pd::Device::Info info = device->info();
    // Sent last, when the tables are filled and the list route is registered, so a client that
    // reacts to it can ask about the device.
    ombi::router::broadcast(ombi::devices::routes::arrival, &info);
    PD_LOG_INFO("Interface %s device_manager_impl::on_interface_arrival done, added to new "
                "device\n",
                name);
}

// Losing one of its interfaces removes the whole device, whatever others it holds. An interface
// that no device holds changes nothing and is not announced.
void DPEndPoint::on_interface_removal(const device_interface::s_ptr& iface) {
    delivered(sender(), this);
    if (!iface)
        return;
    PD_LOG_INFO("Interface %s device_manager_impl::on_interface_removal\n", iface->id().c_str());
    // Declared outside the locked block so that the device can outlive the lock.
    device_base::s_ptr removed;
    {
        write_locker locker(&lock_);
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (!it->second->has_interface(iface))
                continue;
            posting(iface.get());
            Q_EMIT iface->removal();
            // Copied while the device is still in the table; the broadcast needs it as the
            // device's last description.
            const pd::Device::Info info = it->second->info();
            ombi::router::broadcast(ombi::devices::routes::removal, &info);
            // Uses the key of the entry in devices_, so it must come before that entry is erased.
            device_infos_.erase(it->first);
            // Moved out first, or erasing the entry could destroy the device while lock_ is held.
            removed = std::move(it->second);
            devices_.erase(it);
            // The iterator is invalid after the erase, so the loop must not go on.
            break;
        }
    }
    // Released here, on the provider's thread, outside the endpoint's lock.
    removed.reset();
}

} // namespace ombi::dp_endpoint

namespace ombi::dp_endpoint {

// The variant for normal running, on the library's shared instance and the real clock; the other
// overload lets the caller supply both.
std::unique_ptr<ombi::router::endpoint_base> make_endpoint() {
    return make_endpoint(devio::CDevio::instance(), ombi::platform::real_clock());
}

std::unique_ptr<ombi::router::endpoint_base> make_endpoint(devio::CDevio& facade,
                                                           ombi::platform::clock& clock) {
    return std::make_unique<DPEndPoint>(facade, clock);
}

} // namespace ombi::dp_endpoint
