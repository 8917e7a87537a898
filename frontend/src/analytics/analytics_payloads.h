#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "device_classification.h"

namespace ombi::protocol::devices {
class Receiver_PairingState;
} // namespace ombi::protocol::devices

// The JSON payloads of the analytics events about devices and the host. Each builder returns a
// new value and changes nothing; a list that gets no element stays null.

namespace ombi::frontend::analytics {

// The fifteen texts that describe the host's processor and video controller, as collected.
struct host_information {
    std::string current_clock_speed;
    std::string family;
    std::string load_percentage;
    std::string manufacturer;
    std::string max_clock_speed;
    std::string name;
    std::string number_of_cores;
    std::string bits_per_pixel;
    std::string adapter_compatibility;
    std::string horizontal_resolution;
    std::string video_name;
    std::string video_processor;
    std::string adapter_ram;
    std::string refresh_rate;
    std::string vertical_resolution;
};

// "Halcyn", "Varrow", "Varrow Ready", "Bluetooth", "Ble" or empty.
std::string connection_type_word(const ombi::devices::Device_Info_Ptr& device,
                                 const device_info_map& receivers);
// "active", "inactive" or "sleep".
std::string device_state_word(const ombi::devices::Device_Info_Ptr& device);
// The SHA-256 of a Halcyn receiver's unit id, else the receiver's path.
std::string receiver_id_value(const ombi::devices::Device_Info_Ptr& receiver);
// The devices of `paired_devices` on the receiver `receiver_id`: "pid" and "serial" each.
nlohmann::json receiver_devices_payload(const std::string& receiver_id,
                                        const device_info_map& paired_devices);

nlohmann::json build_device_event_payload(const ombi::devices::Device_Info_Ptr& device,
                                          const device_info_map& receivers);
nlohmann::json build_pair_event_payload(const ombi::protocol::devices::Receiver_PairingState& state,
                                        const device_info_map& paired_devices,
                                        const device_info_map& receivers,
                                        const ombi::devices::Device_Info_Ptr& receiver);
nlohmann::json build_unpair_event_payload(const ombi::devices::Device_Info_Ptr& device,
                                          const device_info_map& paired_devices,
                                          const device_info_map& receivers);
nlohmann::json build_host_info_payload(const device_info_map& receivers,
                                       const device_info_map& paired_devices,
                                       const host_information& host);

// The compact text that is sent and logged: no blanks, keys in ascending order, UTF-8 as it is
// (bytes that are not UTF-8 become U+FFFD instead of failing the event).
std::string payload_text(const nlohmann::json& payload);

} // namespace ombi::frontend::analytics
