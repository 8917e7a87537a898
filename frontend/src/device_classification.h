#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <ombi/devices/record_types.h>
#include <ombi/platform/deployment_config.h>

// Which device records are Halcyn, Varrow or non-Varrow receivers, which devices sit on which kind
// of receiver, which are Bluetooth devices. Every screen decision that depends on the kind of a
// receiver or device goes through these functions. The records come from the router: a record
// with missing fields or enum values this build does not know is of no family, and an empty
// pointer is nothing at all. GUI thread only.

namespace ombi::frontend {

// Device id -> record.
using device_info_map = std::unordered_map<std::string, ombi::devices::Device_Info_Ptr>;
// Receiver id -> ids of the devices paired to it.
using receiver_device_ids_map = std::unordered_map<std::string, std::set<std::string>>;

// The USB product id of the Varrow receiver; 0 (the start value) matches no record.
std::uint16_t get_varrow_receiver_product_id();
void set_varrow_receiver_product_id(std::uint16_t product_id);
// The first receiver model of kind "varrow" in the deployment's hardware table; 0 without one.
std::uint16_t
varrow_receiver_product_id_of(const ombi::platform::deployment_config::hardware_ids& hardware);

bool is_usb_device(const ombi::devices::Device_Info_Ptr& device);
bool is_halcyn_receiver(const ombi::devices::Device_Info_Ptr& device);
bool is_varrow_receiver(const ombi::devices::Device_Info_Ptr& device);
bool is_non_varrow_receiver(const ombi::devices::Device_Info_Ptr& device);
bool is_ble_device(const ombi::devices::Device_Info_Ptr& device);
bool is_classic_bluetooth_device(const ombi::devices::Device_Info_Ptr& device);
bool is_bluetooth_device(const ombi::devices::Device_Info_Ptr& device);

bool is_on_halcyn_receiver(const ombi::devices::Device_Info_Ptr& device,
                           const device_info_map& receivers);
bool is_on_varrow_receiver(const ombi::devices::Device_Info_Ptr& device,
                           const device_info_map& receivers);
bool is_on_non_varrow_receiver(const ombi::devices::Device_Info_Ptr& device,
                               const device_info_map& receivers);
bool is_paired_on_halcyn_receiver(const ombi::devices::Device_Info_Ptr& device,
                                  const device_info_map& receivers);
bool is_on_supported_receiver(const ombi::devices::Device_Info_Ptr& device,
                              const device_info_map& receivers);
bool is_supported_device(const ombi::devices::Device_Info_Ptr& device,
                         const device_info_map& receivers);
bool is_unknown_non_varrow_device(const ombi::devices::Device_Info_Ptr& device,
                                  const device_info_map& receivers);

// The entries of `map` of one receiver family (same keys, the same shared records).
device_info_map halcyn_receivers(const device_info_map& map);
device_info_map varrow_receivers(const device_info_map& map);
device_info_map non_varrow_receivers(const device_info_map& map);
// The Bluetooth devices of `map`, in its iteration order.
std::vector<ombi::devices::Device_Info_Ptr> bluetooth_devices(const device_info_map& map);
// The records of the devices paired to `receiver_id`, in ascending order of their ids; ids with
// no record are skipped.
std::vector<ombi::devices::Device_Info_Ptr>
receiver_devices(std::string receiver_id, receiver_device_ids_map ids, device_info_map devices);

} // namespace ombi::frontend
