/*
 * Builds the JSON of the analytics events from device records, receiver maps, a pairing state and
 * host data, and turns it into the text that is sent. The event builders share the same small
 * steps: one picks the connection word, one hashes a unit id into a serial, one lists the devices
 * paired to a receiver. Nothing is kept between calls. An unknown serial or receiver is left out
 * as a key instead of being sent as a placeholder, so "serial" and "receiver_id" are optional for
 * whoever reads the payloads.
 */
#include "analytics/analytics_payloads.h"

#include <nlohmann/json.hpp>

#include <ombi/protocol/devices.pb.h>
#include <ombi/util/sha256.h>

namespace ombi::frontend::analytics {

namespace {

using payloads_info = ombi::protocol::devices::Device_Info;

// The builders take records from the router: an empty pointer reads as a record of defaults.
const payloads_info& payloads_record(const ombi::devices::Device_Info_Ptr& device) {
    // The default instance is a static object of protobuf, so the reference stays good for an
    // empty pointer; otherwise it is good only while the caller's record lives.
    return device ? *device : payloads_info::default_instance();
}

// Hashes the decimal text of the id, not its bytes: 255 is hashed as the three characters "255".
// Another text form would give a known unit a different serial.
std::string payloads_serial(std::uint32_t unit_id) {
    return ombi::util::sha256_hex(std::to_string(unit_id));
}

} // namespace

std::string connection_type_word(const ombi::devices::Device_Info_Ptr& device,
                                 const device_info_map& receivers) {
    // USB devices are settled entirely in this block, so one that is no known receiver yields the
    // empty word and never reaches the receiver and Bluetooth checks below.
    if (is_usb_device(device)) {
        if (is_halcyn_receiver(device))
            return "Halcyn";
        if (is_varrow_receiver(device))
            return "Varrow";
        if (is_non_varrow_receiver(device))
            return "Varrow Ready";
        return "";
    }
    // The first match wins: the receiver a device is on is looked up before its Bluetooth kind,
    // and the plain Bluetooth words apply only when no receiver check matched.
    if (is_on_halcyn_receiver(device, receivers))
        return "Halcyn";
    if (is_on_varrow_receiver(device, receivers))
        return "Varrow";
    if (is_on_non_varrow_receiver(device, receivers))
        return "Varrow Ready";
    if (is_classic_bluetooth_device(device))
        return "Bluetooth";
    if (is_ble_device(device))
        return "Ble";
    return "";
}

std::string device_state_word(const ombi::devices::Device_Info_Ptr& device) {
    // Any state other than active and inactive falls to "sleep", including values added to the
    // enum later.
    switch (payloads_record(device).state()) {
    case ombi::protocol::devices::Device_State_ACTIVE: return "active";
    case ombi::protocol::devices::Device_State_INACTIVE: return "inactive";
    default: return "sleep";
    }
}

std::string receiver_id_value(const ombi::devices::Device_Info_Ptr& receiver) {
    if (is_halcyn_receiver(receiver))
        return payloads_serial(receiver->unit_id());
    return payloads_record(receiver).path();
}

nlohmann::json receiver_devices_payload(const std::string& receiver_id,
                                        const device_info_map& paired_devices) {
    // push_back turns the null value into an array, so one match gives a list of one object, while
    // no match gives null and not an empty list.
    nlohmann::json devices; // null until the first match
    for (const auto& entry : paired_devices) {
        // Devices are matched by the receiver id in their own record, not by their map key. An
        // empty `receiver_id` therefore selects the devices that name no receiver.
        if (!entry.second || entry.second->receiver() != receiver_id)
            continue;
        nlohmann::json one;
        one["pid"] = entry.second->device_model();
        // A unit id of 0 counts as unknown. Hashing it would give all such devices the same
        // serial.
        if (entry.second->unit_id() != 0)
            one["serial"] = payloads_serial(entry.second->unit_id());
        devices.push_back(std::move(one));
    }
    return devices;
}

nlohmann::json build_device_event_payload(const ombi::devices::Device_Info_Ptr& device,
                                          const device_info_map& receivers) {
    // `d` supplies the plain fields even for an empty pointer, while the word functions get the
    // pointer itself and deal with the empty case on their own.
    const auto& d = payloads_record(device);
    nlohmann::json payload;
    payload["pid"] = d.device_model();
    payload["conntype"] = connection_type_word(device, receivers);
    payload["extid"] = std::to_string(d.extended_model_id());
    payload["state"] = device_state_word(device);
    if (d.unit_id() != 0)
        payload["serial"] = payloads_serial(d.unit_id());
    return payload;
}

nlohmann::json build_pair_event_payload(const ombi::protocol::devices::Receiver_PairingState& state,
                                        const device_info_map& paired_devices,
                                        const device_info_map& receivers,
                                        const ombi::devices::Device_Info_Ptr& receiver) {
    const auto& basic = state.paired_device(); // the default record when absent
    // connection_type_word takes a full device record, which the pairing state does not hold, so a
    // temporary one is filled with the receiver's id and the connection type. Its other fields
    // keep their defaults.
    auto paired_as_info = std::make_shared<payloads_info>();
    if (receiver)
        paired_as_info->set_receiver(receiver->id());
    paired_as_info->set_connection_type(basic.connection_type());

    nlohmann::json payload;
    payload["conntype"] = connection_type_word(paired_as_info, receivers);
    payload["pid"] = basic.device_model();
    payload["extid"] = std::to_string(basic.extended_model_id());
    // The list goes by the state's receiver id, not by `receiver`, so it can hold devices even
    // when `receiver` is empty and "receiver_id" is left out.
    payload["devices"] = receiver_devices_payload(state.receiver_id(), paired_devices);
    if (receiver)
        payload["receiver_id"] = receiver_id_value(receiver);
    if (basic.unit_id() != 0)
        payload["serial"] = payloads_serial(basic.unit_id());
    return payload;
}

nlohmann::json build_unpair_event_payload(const ombi::devices::Device_Info_Ptr& device,
                                          const device_info_map& paired_devices,
                                          const device_info_map& receivers) {
    const auto& d = payloads_record(device);
    nlohmann::json payload;
    payload["pid"] = d.device_model();
    payload["conntype"] = connection_type_word(device, receivers);
    payload["extid"] = std::to_string(d.extended_model_id());
    payload["devices"] = receiver_devices_payload(d.receiver(), paired_devices);
    if (!d.receiver().empty()) {
        // A receiver that is no longer in the map only costs the "receiver_id" key; the rest of
        // the payload is still built.
        auto it = receivers.find(d.receiver());
        if (it != receivers.end())
            payload["receiver_id"] = receiver_id_value(it->second);
    }
    if (d.unit_id() != 0)
        payload["serial"] = payloads_serial(d.unit_id());
    return payload;
}

nlohmann::json build_host_info_payload(const device_info_map& receivers,
                                       const device_info_map& paired_devices,
                                       const host_information& host) {
    nlohmann::json payload;
    nlohmann::json listed; // null for no receivers
    for (const auto& entry : receivers) {
        nlohmann::json one;
        one["receiver_id"] = receiver_id_value(entry.second);
        one["conntype"] = connection_type_word(entry.second, receivers);
        one["devices"] =
            receiver_devices_payload(payloads_record(entry.second).id(), paired_devices);
        listed.push_back(std::move(one));
    }
    payload["ombireceivers"] = std::move(listed);
    // A braced list of pairs that each start with a string becomes a JSON object. The values are
    // passed on as the texts they were collected as, so numbers appear in quotes.
    payload["cpu"] = {
        {"currentclockspeed", host.current_clock_speed}, {"family", host.family},
        {"loadpercentage", host.load_percentage},        {"manufacturer", host.manufacturer},
        {"maxclockspeed", host.max_clock_speed},         {"name", host.name},
        {"numberofcores", host.number_of_cores},
    };
    payload["gpu"] = {
        {"vidbits", host.bits_per_pixel},        {"vidcompat", host.adapter_compatibility},
        {"vidhorz", host.horizontal_resolution}, {"vidname", host.video_name},
        {"vidproc", host.video_processor},       {"vidram", host.adapter_ram},
        {"vidref", host.refresh_rate},           {"vidvert", host.vertical_resolution},
    };
    return payload;
}

std::string payload_text(const nlohmann::json& payload) {
    // The library's default error handler throws on bytes that are not UTF-8. post_event calls
    // this outside its try block, so replacing them keeps such an exception from reaching its
    // callers.
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace ombi::frontend::analytics
