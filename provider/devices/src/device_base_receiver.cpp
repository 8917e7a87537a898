// The receiver routes of a device object: Halcyn discovery and pairing, the lock of the
// Varrow receivers, unpairing, and the receiver's events as broadcasts.

#include <cctype>

#include <ombi/protocol/message.pb.h>

#include "device_base.h"
#include "devio/core/receiver_interface.h"
#include "devio_helper.h"
#include "log.h"
#include "ombi/devices/routes.h"
#include "ombi/router/router.h"
#include "qt_locks.h"

namespace ombi::devices {

namespace {

using ombi::protocol::Message;
using ombi::protocol::Result;

// Six two-digit hexadecimal groups joined by ":", as the receiver advertises addresses.
bool is_device_address(const std::string& text) {
    // Six groups of two digits and five colons make 12 + 5 = 17 characters. With the length
    // settled here, the loop has only to test each position.
    if (text.size() != 17)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every third character is a separator: indexes 2, 5, 8, 11 and 14. The other twelve must
        // be hexadecimal digits, in either case.
        const bool colon = i % 3 == 2;
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // may hold when the text comes from a request.
        if (colon ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

} // namespace

// Picks the routes by what the device is. A receiver gets the discovery and pairing routes or the
// locking routes, according to its kind; a device that sits behind a receiver gets the unpair
// route. Calling it again for a further interface is harmless, because each group has its own
// flag.
void device_base::_register_receiver_routes(const std::shared_ptr<devio::IDevice>& device) {
    auto& e = *endpoint_;
    if (auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(device)) {
        if (receiver_routes_)
            return;
        // Set before the kind is looked at, so one flag covers both groups: a device object gets
        // either the Halcyn routes or the locking routes, not both.
        receiver_routes_ = true;
        const auto kind = receiver->receiver_kind();
        if (kind == devio::ReceiverKind::Halcyn) {
            e.register_get_set_remove(
                path(routes::discovery_status),
                [this](const auto& r) { return on_discovery_status(r); },
                std::make_shared<pd::Receiver::Discovery>());
            e.register_set(
                path(routes::pair), [this](const auto& r) { return on_pair(r); },
                std::make_shared<pd::Receiver::Pairing>());
            e.register_set(
                path(routes::pair_cancel), [this](const auto& r) { return on_pair_cancel(r); },
                std::make_shared<pd::Receiver::Pairing>());
            // The events need their routes registered as well: the on_interface_* slots at the end
            // of this file send on these same paths.
            e.register_broadcast(path(routes::discovery_advertised),
                                 std::make_shared<pd::Receiver::Advertise>());
            e.register_broadcast(path(routes::discovery_recovery),
                                 std::make_shared<pd::Receiver::Recovery>());
            e.register_broadcast(path(routes::discovery_changed),
                                 std::make_shared<pd::Receiver::Discovery>());
            e.register_broadcast(path(routes::pair_changed),
                                 std::make_shared<pd::Receiver::PairingState>());
            e.register_broadcast(path(routes::passkey_displayed),
                                 std::make_shared<pd::Receiver::PassKeyDisplay>());
            e.register_broadcast(path(routes::passkey_entry),
                                 std::make_shared<pd::Receiver::PassKeyEntry>());
        } else {
            // Every kind other than Halcyn ends up here, so a new receiver kind would be given the
            // locking routes unless it gets a branch of its own.
            e.register_get_set_remove(
                path(routes::locking_status),
                [this](const auto& r) { return on_locking_status(r); },
                std::make_shared<pd::Receiver::Locking>());
            e.register_broadcast(path(routes::locking_changed),
                                 std::make_shared<pd::Receiver::Locking>());
        }
        // Leaves before the unpair test below, so a receiver never offers to unpair itself.
        return;
    }
    if (unpair_route_)
        return;
    // The device must say that it has a receiver and also be on one of the two supported kinds;
    // otherwise there is nothing that on_unpair could ask. The flag stays false in that case, so a
    // later interface can still bring the route.
    if (device->has_receiver() && (device->on_halcyn_receiver() || device->on_varrow_receiver())) {
        unpair_route_ = true;
        e.register_set(
            path(routes::unpair), [this](const auto& r) { return on_unpair(r); },
            std::make_shared<pd::Receiver::Pairing>());
    }
}

// The caller holds the lock.
std::shared_ptr<devio::IDevice> device_base::_receiver_device() const {
    auto first = _first_devio_interface();
    return first ? first->device() : nullptr;
}

// Serves the get, set and remove verbs of one route: a set starts or cancels a discovery, and
// anything else reads the current status. The read lock is held across the call to the receiver,
// so a state check waits until the receiver has answered.
ombi::router::request::status device_base::on_discovery_status(const ombi::router::request_ptr& r) {
    read_locker locker(&lock_);
    pd::Receiver::Discovery reply;
    if (r->is_set()) {
        pd::Receiver::Discovery asked;
        if (!r->try_unpack_payload(asked))
            return r->complete_with_error(Result::INVALID_ARG,
                                          "Missing devices::Receiver::Discovery parameter");
        // NONE is refused outright, whereas a status that is neither start nor cancel passes this
        // test and is answered with FAILED further down.
        if (asked.status() == pd::Receiver::Discovery::NONE)
            return r->complete_with_error(Result::INVALID_ARG, "Discovery status is invalid");
        // The timeout is checked only for a start, as the cancel call always passes 0. Without the
        // check, 256 would be cast to 0 and 300 to 44.
        const bool starting = asked.status() == pd::Receiver::Discovery::DISCOVER_HID_DEVICES;
        // The receiver takes the time in one byte: a value it cannot hold is refused, not cut.
        if (starting && (asked.timeout_seconds() < 0 || asked.timeout_seconds() > 255))
            return r->complete_with_error(Result::INVALID_ARG,
                                          "Discovery timeout_seconds must be 0 to 255");
        // Null both when the device has no device-I/O interface and when it has one that is not a
        // receiver, so a single test covers both cases.
        auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(_receiver_device());
        if (!receiver)
            return r->complete_with_error(Result::INVALID_DEVICE,
                                          "No interface for receiver found");
        // Stays false when no branch below matches, so an unsupported status is reported as FAILED
        // without any call to the receiver.
        bool ok = false;
        if (starting)
            ok = receiver->halcyn_perform_discovery(
                1, static_cast<std::uint8_t>(asked.timeout_seconds()));
        else if (asked.status() == pd::Receiver::Discovery::CANCEL_DISCOVERY)
            ok = receiver->halcyn_perform_discovery(2, 0);
        // A refusal by the receiver is a normal reply with its error field set. Completing with an
        // error is kept for bad arguments and a missing receiver, so a client has to look at both.
        reply.set_error(ok ? pd::Receiver::Discovery::NO_DISCOVERY_ERROR
                           : pd::Receiver::Discovery::FAILED);
        reply.set_receiver_id(id_);
        return r->complete(reply);
    }
    auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(_receiver_device());
    if (!receiver)
        return r->complete_with_error(Result::INVALID_DEVICE, "No interface for receiver found");
    std::int32_t status = 0;
    // status means something only if the read succeeds; after a failure the reply carries
    // UNKNOWN_STATUS and not the 0 it was initialised with.
    const bool ok = receiver->halcyn_read_discovery_status(&status);
    reply.set_error(ok ? pd::Receiver::Discovery::NO_DISCOVERY_ERROR
                       : pd::Receiver::Discovery::FAILED);
    reply.set_status(ok ? devio_helper::from_discovery_status(status)
                        : pd::Receiver::Discovery::UNKNOWN_STATUS);
    reply.set_receiver_id(id_);
    return r->complete(reply);
}

// Built like on_discovery_status: a set opens or closes the lock, anything else reads it, and the
// read lock is held across the receiver call.
ombi::router::request::status device_base::on_locking_status(const ombi::router::request_ptr& r) {
    read_locker locker(&lock_);
    pd::Receiver::Locking reply;
    if (r->is_set()) {
        pd::Receiver::Locking asked;
        if (!r->try_unpack_payload(asked))
            return r->complete_with_error(Result::INVALID_ARG,
                                          "Missing devices::Receiver::Locking parameter");
        if (asked.status() == pd::Receiver::Locking::NONE)
            return r->complete_with_error(Result::INVALID_ARG, "Locking status is invalid");
        auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(_receiver_device());
        if (!receiver)
            return r->complete_with_error(Result::INVALID_DEVICE,
                                          "No interface for receiver found");
        // As with discovery, a status that is neither OPEN_LOCK nor CLOSE_LOCK reaches the reply
        // with ok still false and is reported as an error.
        bool ok = false;
        if (asked.status() == pd::Receiver::Locking::OPEN_LOCK)
            ok = receiver->open_lock();
        else if (asked.status() == pd::Receiver::Locking::CLOSE_LOCK)
            ok = receiver->close_lock();
        reply.set_error(ok ? pd::Receiver::Locking::NO_LOCKING_ERROR
                           : pd::Receiver::Locking::UNKNOWN_LOCKING_ERROR);
        // The reply to a set tells whether the call worked but leaves the state field unset; a
        // client that wants the resulting state has to do a get or follow the locking broadcast.
        reply.set_receiver_id(id_);
        return r->complete(reply);
    }
    auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(_receiver_device());
    if (!receiver)
        return r->complete_with_error(Result::INVALID_DEVICE, "No interface for receiver found");
    // is_lock_open gives a plain yes or no, with no way to report a failed read, so a get on a
    // present receiver always answers without an error.
    reply.set_error(pd::Receiver::Locking::NO_LOCKING_ERROR);
    reply.set_state(receiver->is_lock_open() ? pd::Receiver::Locking::OPENED
                                             : pd::Receiver::Locking::CLOSED);
    reply.set_receiver_id(id_);
    return r->complete(reply);
}

// Asks the receiver to pair with one advertised address. The reply gives the outcome of that
// request; the pairing states the receiver reports travel separately, through
// on_interface_pairing_state_update.
ombi::router::request::status device_base::on_pair(const ombi::router::request_ptr& r) {
    pd::Receiver::Pairing asked;
    if (!r->try_unpack_payload(asked))
        return r->complete_with_error(Result::INVALID_ARG,
                                      "Missing devices::Receiver::Pairing parameter");
    // Checked before the lock is taken, since the payload and the address depend on nothing in the
    // device. A malformed address therefore never reaches the receiver and never delays a state
    // check.
    if (!is_device_address(asked.device_address()))
        return r->complete_with_error(Result::INVALID_ARG, "Invalid device address");
    read_locker locker(&lock_);
    auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(_receiver_device());
    if (!receiver)
        return r->complete_with_error(Result::INVALID_DEVICE, "No interface for receiver found");
    const std::uint8_t flags = devio_helper::to_devio_authentication(asked.authentication_method());
    // The third value is the entropy length the receiver asks of the device.
    const std::uint8_t entropy = (flags & 0x01) ? 20 : (flags & 0x02) ? 10 : 0;
    // The low bit of flags wins when both are set: flags 0x03 and 0x01 give an entropy of 20, 0x02
    // gives 10, and flags with neither bit give 0.
    const bool ok = receiver->halcyn_pair(asked.device_address(), flags, entropy);
    pd::Receiver::Pairing reply;
    reply.set_authentication_method(asked.authentication_method());
    reply.set_device_address(asked.device_address());
    reply.set_error(ok ? pd::Receiver::Pairing::NO_PAIRING_ERROR : pd::Receiver::Pairing::FAILED);
    // Comes from info_, which the state check may be writing, so the read lock must still be held
    // here.
    reply.set_receiver_id(info_.receiver());
    return r->complete(reply);
}

// Needs no payload, as it cancels whatever pairing the receiver has under way. A missing device is
// an error, while a device that is not a receiver gives a normal reply marked FAILED.
ombi::router::request::status device_base::on_pair_cancel(const ombi::router::request_ptr& r) {
    read_locker locker(&lock_);
    auto device = _receiver_device();
    if (!device)
        return r->complete_with_error(Result::INVALID_DEVICE, "No devio interface found");
    auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(device);
    const bool ok = receiver ? receiver->halcyn_cancel_pairing() : false;
    pd::Receiver::Pairing reply;
    reply.set_error(ok ? pd::Receiver::Pairing::NO_PAIRING_ERROR : pd::Receiver::Pairing::FAILED);
    reply.set_receiver_id(info_.receiver());
    return r->complete(reply);
}

// Runs on the paired device's own object, not on the receiver's: it fetches the receiver through
// the device and asks it to drop the index at which this device sits. The request's payload is not
// read.
ombi::router::request::status device_base::on_unpair(const ombi::router::request_ptr& r) {
    read_locker locker(&lock_);
    auto device = _receiver_device();
    if (!device)
        return r->complete_with_error(Result::INVALID_DEVICE, "No devio interface found");
    // May be null even though the route exists, because the route was registered from an earlier
    // look at the device. The reply is then FAILED.
    auto receiver = device->receiver();
    const bool ok =
        receiver ? receiver->unpair(static_cast<std::uint8_t>(device->device_index())) : false;
    pd::Receiver::Pairing reply;
    reply.set_error(ok ? pd::Receiver::Pairing::NO_PAIRING_ERROR : pd::Receiver::Pairing::FAILED);
    // This reply names both ends: id_ is the device that was unpaired and info_.receiver() is the
    // receiver it belonged to.
    reply.set_device_id(id_);
    reply.set_receiver_id(info_.receiver());
    return r->complete(reply);
}

// ---- broadcasts of the receiver's events ------------------------------------------------------

void device_base::on_interface_discovery_device_advertise(const Receiver_Advertise_Ptr& record) {
    // Called before the null test, so it also takes place for an empty record; all the slots below
    // keep this order.
    delivered(sender(), this);
    if (!record)
        return;
    // The id is written into the shared record itself, not into a copy, so any other holder of the
    // record sees it too. The interface does not have to know which device object it belongs to.
    record->set_receiver_id(id_);
    ombi::router::broadcast(path(routes::discovery_advertised), record.get());
}

void device_base::on_interface_discovery_device_recovery(const Receiver_Recovery_Ptr& record) {
    delivered(sender(), this);
    if (!record)
        return;
    record->set_receiver_id(id_);
    ombi::router::broadcast(path(routes::discovery_recovery), record.get());
}

void device_base::on_interface_discovery_state(const Receiver_Discovery_Ptr& record) {
    delivered(sender(), this);
    if (!record)
        return;
    // No lock is needed in these slots: id_ is const, and the record is kept alive by the caller's
    // pointer until the broadcast call returns.
    record->set_receiver_id(id_);
    ombi::router::broadcast(path(routes::discovery_changed), record.get());
}

void device_base::on_interface_pairing_state_update(const Receiver_PairingState_Ptr& record) {
    delivered(sender(), this);
    if (!record)
        return;
    record->set_receiver_id(id_);
    ombi::router::broadcast(path(routes::pair_changed), record.get());
}

void device_base::on_interface_passkey_display(const Receiver_PassKeyDisplay_Ptr& record) {
    delivered(sender(), this);
    if (!record)
        return;
    record->set_receiver_id(id_);
    ombi::router::broadcast(path(routes::passkey_displayed), record.get());
}

void device_base::on_interface_passkey_entry(const Receiver_PassKeyEntry_Ptr& record) {
    delivered(sender(), this);
    if (!record)
        return;
    record->set_receiver_id(id_);
    ombi::router::broadcast(path(routes::passkey_entry), record.get());
}

void device_base::on_interface_locking_state(const Receiver_Locking_Ptr& record) {
    delivered(sender(), this);
    if (!record)
        return;
    // The path is registered in the branch for receivers that are not Halcyn, whereas the slots
    // above use paths from the Halcyn branch.
    record->set_receiver_id(id_);
    ombi::router::broadcast(path(routes::locking_changed), record.get());
}

} // namespace ombi::devices
