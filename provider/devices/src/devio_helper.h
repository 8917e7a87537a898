#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <ombi/protocol/devices.pb.h>

#include "devio/core/device_interface.h"
#include "devio/runtime/future.h"

// Where device I/O values become the schema's values, and the handful of device facts the
// provider reads through features. No state; the queries block the calling thread until the
// device answers, so never call them on a job of the device manager's queue.

namespace ombi::devices::devio_helper {

namespace pd = ombi::protocol::devices;

// Conversions (anything not listed gives the schema's 0 value).
pd::Device::Type from_devio_device_type(int code);
pd::Keyboard::Layout from_devio_keyboard_layout(int code);
pd::Device::Type from_receiver_device_type(int kind);
pd::Device::Interface::Connection from_connection_kind(unsigned kind);
pd::Receiver::Pairing::AuthenticationMethod to_authentication_method(std::uint8_t flags);
std::uint8_t to_devio_authentication(int method);
pd::Receiver::PairingMethod to_pairing_method(int receiver_kind);
// 0, 1, 2 -> 1, 2, 3: discovery and pairing states and errors.
int from_devio_state(int value);
pd::Receiver::Locking::Error from_locking_error(int error);
pd::Receiver::Locking::State from_locking_state(int state);
pd::Receiver::PassKeyEntry::PassKeyCode from_passkey_code(int code);
pd::Receiver::Discovery::Status from_discovery_status(int status);
pd::Device::BatteryStatus::ChargingStatus from_battery_level_status(int status);
pd::Device::BatteryStatus::ChargingStatus from_unified_battery_charging(unsigned status);

// A text from a device as a record may hold it: every byte sequence that is not valid UTF-8
// becomes U+FFFD, so that no record carries bytes its readers cannot decode.
std::string to_valid_utf8(const std::string& text);
// White space removed from both ends, as the C locale classifies it.
std::string trimmed(const std::string& text);

// The unit id in a Halcyn receiver's unique identifier: the pairs of hexadecimal digits of its
// second half, the first pair in the lowest byte. Empty text gives 0; text that is not
// hexadecimal digits gives 0 with *valid false (when given).
std::uint32_t decode_unit_id(const std::string& identifier, bool* valid = nullptr);

// The vendor prefix, "_" and the product id: "7a50_6a82".
std::string interface_id(devio::IDevice& device);
std::string model_id(devio::IDevice& device);
std::string name(const std::shared_ptr<devio::IDevice>& device);
devio::future<std::string> friendly_name(const std::shared_ptr<devio::IDevice>& device);
// The same read without blocking the calling thread: the feature lookup and the name read
// run on the library's threads, so the caller can go on with other reads meanwhile.
devio::future<std::string> friendly_name_async(const std::shared_ptr<devio::IDevice>& device);
// The friendly name a read gives, made valid UTF-8; nothing (logged) when reading it fails.
std::optional<std::string> wait_friendly_name(devio::future<std::string> read);
// The friendly name, or "Ombi Device" (logged) when reading it fails.
std::string friendly_name_or_default(const std::shared_ptr<devio::IDevice>& device);
std::uint32_t extended_model_id(const std::shared_ptr<devio::IDevice>& device);
std::uint32_t unit_id(const std::shared_ptr<devio::IDevice>& device);
pd::Device::BatteryStatus battery_status(const std::shared_ptr<devio::IDevice>& device);
pd::Device::Info::Basic basic_info(const std::shared_ptr<devio::IDevice>& device);
pd::Device::Info::Basic basic_info_from_info(const pd::Device::Info& info);
bool active_firmware_entity(const std::shared_ptr<devio::IDevice>& device, int* index,
                            int* firmware_type);
bool is_bootloader(const std::shared_ptr<devio::IDevice>& device);
int main_firmware_entity(const std::shared_ptr<devio::IDevice>& device);
bool in_recovery(const std::shared_ptr<devio::IDevice>& device);
bool is_receiver(const std::shared_ptr<devio::IDevice>& device);

} // namespace ombi::devices::devio_helper
