/*
 * Sorts device records into receiver families and connection kinds with small predicates that
 * build on one another. A device is placed by looking up its receiver id in a map of records and
 * putting the record found there through the receiver tests; Bluetooth devices are those with no
 * receiver id. The one piece of shared state is the Varrow product id, read from the deployment
 * configuration at first use and replaceable afterwards. Null records are answered with false
 * throughout, so callers may pass a map's values unchecked.
 */
#include "device_classification.h"

#include <exception>

#include <ombi/protocol/devices.pb.h>
#include <ombi/util/logging.h>

namespace ombi::frontend {

namespace {

using classification_connection = ombi::protocol::devices::Device_Interface_Connection;

// The deployment's Varrow receiver: without it no receiver would count as one, and a Varrow
// receiver and its devices would be left out of the window.
std::uint16_t classification_deployed_varrow_pid() {
    // The exception stops here because this runs as the initialiser of a static: if it escaped,
    // the static would stay unset and each later question would try again and throw again. With 0
    // returned, the failure is logged once and the value holds until it is set.
    try {
        return varrow_receiver_product_id_of(
            ombi::platform::deployment_config::instance().hardware());
    } catch (const std::exception& e) {
        OMBI_LOG_ERROR("frontend", "No Varrow receiver product id: %s\n", e.what());
        return 0;
    }
}

// Returns a reference so that the getter, the setter and the receiver test work on the same value.
// The configuration is read on the first call, not at program start, so it must be ready by the
// first classification.
std::uint16_t& classification_varrow_pid() {
    static std::uint16_t pid = classification_deployed_varrow_pid();
    return pid;
}

// The null check here serves the predicates built on it: once it has returned true, they may read
// other fields of the device after an &&.
bool classification_connection_is(const ombi::devices::Device_Info_Ptr& device,
                                  classification_connection connection) {
    return device && device->connection_type() == connection;
}

// A null device gives false here, so the negation of this does not mean that the device has a
// receiver.
bool classification_without_receiver(const ombi::devices::Device_Info_Ptr& device) {
    return device && device->receiver().empty();
}

// The record of the receiver the device is paired to, or null.
const ombi::devices::Device_Info_Ptr*
classification_receiver_of(const ombi::devices::Device_Info_Ptr& device,
                           const device_info_map& receivers) {
    // The pointer returned leads into the caller's map and is good only while that entry stays
    // there. It may point to a null record, which the receiver predicates then reject.
    if (!device || device->receiver().empty())
        return nullptr;
    auto it = receivers.find(device->receiver());
    return it == receivers.end() ? nullptr : &it->second;
}

// The copies share the records with the source map. As the receiver predicates reject null, the
// filtered maps hold no null records.
template <class Predicate>
device_info_map classification_filter(const device_info_map& map, Predicate keep) {
    device_info_map kept;
    for (const auto& [id, record] : map)
        if (keep(record))
            kept.emplace(id, record);
    return kept;
}

} // namespace

std::uint16_t get_varrow_receiver_product_id() {
    return classification_varrow_pid();
}
void set_varrow_receiver_product_id(std::uint16_t product_id) {
    // If this is the first use, the deployment's value is still read first and then overwritten.
    classification_varrow_pid() = product_id;
}

std::uint16_t
varrow_receiver_product_id_of(const ombi::platform::deployment_config::hardware_ids& hardware) {
    // The table's order decides: with two Varrow models listed, the second is not considered.
    for (const auto& model : hardware.receivers)
        if (model.kind == ombi::platform::deployment_config::receiver_kind::varrow)
            return model.product_id;
    return 0;
}

bool is_usb_device(const ombi::devices::Device_Info_Ptr& device) {
    return classification_connection_is(device,
                                        ombi::protocol::devices::Device_Interface_Connection_USB);
}

// The USB test comes first since it also covers a null device; the pairing method is read only
// after it.
bool is_halcyn_receiver(const ombi::devices::Device_Info_Ptr& device) {
    return is_usb_device(device) &&
           device->pairing_method() == ombi::protocol::devices::Receiver_PairingMethod_HALCYN;
}

// The test for 0 keeps a USB record whose own product id is 0 from counting as a Varrow receiver
// while no product id is known.
bool is_varrow_receiver(const ombi::devices::Device_Info_Ptr& device) {
    const auto pid = classification_varrow_pid();
    return is_usb_device(device) && pid != 0 && device->pid() == pid;
}

// Goes by the pairing method alone; the configured Varrow product id plays no part.
bool is_non_varrow_receiver(const ombi::devices::Device_Info_Ptr& device) {
    return is_usb_device(device) &&
           device->pairing_method() == ombi::protocol::devices::Receiver_PairingMethod_VARROW_READY;
}

// A BLE record that names a receiver is not counted, so a device is not taken for both a directly
// connected one and a paired one.
bool is_ble_device(const ombi::devices::Device_Info_Ptr& device) {
    return classification_without_receiver(device) &&
           classification_connection_is(device,
                                        ombi::protocol::devices::Device_Interface_Connection_BLE);
}

bool is_classic_bluetooth_device(const ombi::devices::Device_Info_Ptr& device) {
    return classification_without_receiver(device) &&
           classification_connection_is(
               device, ombi::protocol::devices::Device_Interface_Connection_BLUETOOTH);
}

bool is_bluetooth_device(const ombi::devices::Device_Info_Ptr& device) {
    return is_ble_device(device) || is_classic_bluetooth_device(device);
}

// `receivers` may be a map of all records, since the record found is tested for its family. A
// receiver id with no record gives false, so a device can change its answer when its receiver's
// record arrives.
bool is_on_halcyn_receiver(const ombi::devices::Device_Info_Ptr& device,
                           const device_info_map& receivers) {
    const auto* receiver = classification_receiver_of(device, receivers);
    return receiver && is_halcyn_receiver(*receiver);
}

bool is_on_varrow_receiver(const ombi::devices::Device_Info_Ptr& device,
                           const device_info_map& receivers) {
    const auto* receiver = classification_receiver_of(device, receivers);
    return receiver && is_varrow_receiver(*receiver);
}

bool is_on_non_varrow_receiver(const ombi::devices::Device_Info_Ptr& device,
                               const device_info_map& receivers) {
    const auto* receiver = classification_receiver_of(device, receivers);
    return receiver && is_non_varrow_receiver(*receiver);
}

// The range is inclusive: port 255 passes and 256 does not. The device is known not to be null by
// the time its port is read.
bool is_paired_on_halcyn_receiver(const ombi::devices::Device_Info_Ptr& device,
                                  const device_info_map& receivers) {
    return is_on_halcyn_receiver(device, receivers) && device->bus_port() <= 255u;
}

// The port limit holds for the Halcyn family only; devices on the other two kinds of receiver are
// accepted whatever their port.
bool is_on_supported_receiver(const ombi::devices::Device_Info_Ptr& device,
                              const device_info_map& receivers) {
    return is_paired_on_halcyn_receiver(device, receivers) ||
           is_on_varrow_receiver(device, receivers) || is_on_non_varrow_receiver(device, receivers);
}

bool is_supported_device(const ombi::devices::Device_Info_Ptr& device,
                         const device_info_map& receivers) {
    return is_on_supported_receiver(device, receivers) || is_bluetooth_device(device);
}

// The match is exact, including case, so a changed placeholder name from the router would no
// longer be recognised.
bool is_unknown_non_varrow_device(const ombi::devices::Device_Info_Ptr& device,
                                  const device_info_map& receivers) {
    return is_on_non_varrow_receiver(device, receivers) && device->display_name() == "Unknown name";
}

device_info_map halcyn_receivers(const device_info_map& map) {
    return classification_filter(map, [](const auto& r) { return is_halcyn_receiver(r); });
}
device_info_map varrow_receivers(const device_info_map& map) {
    return classification_filter(map, [](const auto& r) { return is_varrow_receiver(r); });
}
device_info_map non_varrow_receivers(const device_info_map& map) {
    return classification_filter(map, [](const auto& r) { return is_non_varrow_receiver(r); });
}

// The map is unordered, so the order of the result can differ between two maps with the same
// entries.
std::vector<ombi::devices::Device_Info_Ptr> bluetooth_devices(const device_info_map& map) {
    std::vector<ombi::devices::Device_Info_Ptr> found;
    for (const auto& entry : map)
        if (is_bluetooth_device(entry.second))
            found.push_back(entry.second);
    return found;
}

// Takes its arguments by value and so works on copies of both maps, though the records stay
// shared. The ids come from a std::set, which is what gives the ascending order. An unknown
// receiver gives an empty list, the same as one without devices.
std::vector<ombi::devices::Device_Info_Ptr>
receiver_devices(std::string receiver_id, receiver_device_ids_map ids, device_info_map devices) {
    std::vector<ombi::devices::Device_Info_Ptr> found;
    auto set = ids.find(receiver_id);
    if (set == ids.end())
        return found;
    for (const auto& id : set->second) {
        auto it = devices.find(id);
        // An id whose record is null is skipped like one without a record, so callers get no null
        // pointers.
        if (it != devices.end() && it->second)
            found.push_back(it->second);
    }
    return found;
}

} // namespace ombi::frontend
