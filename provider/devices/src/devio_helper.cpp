/*
 * Translates the device library's numeric codes into the provider's protobuf enums and reads
 * identity, names, battery and firmware facts from a device. The translators keep no state and
 * answer an unknown code with an invalid, unknown or zero value instead of failing. The readers
 * ask for a feature, query it and, when it is missing or does not answer, turn to a second source
 * or a default. Readers that take a shared pointer accept null, while interface_id and model_id
 * need a real device. Texts that come from a device pass through to_valid_utf8 before they go into
 * a message.
 */
#include "devio_helper.h"

#include <cctype>
#include <cstdio>
#include <exception>

#include "devio/core/get_feature.h"
#include "devio/core/ifeature_0003_firmware_info.h"
#include "devio/core/receiver_interface.h"
#include "devio/features/feature_0005_device_name_type.h"
#include "devio/features/ifeature_0007_device_friendly_name.h"
#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/features/ifeature_1004_unified_battery.h"
#include "devio/runtime/devio_exception.h"
#include "log.h"
#include "ombi/platform/deployment_config.h"

namespace ombi::devices::devio_helper {

namespace {

// The mask keeps the low 16 bits, so the result has exactly four digits: 0x12 gives "0012",
// 0x1ABCD gives "abcd".
std::string hex4(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFFu);
    return text;
}

// Returns -1 for a character that is no hex digit; decode_unit_id uses -2 beside it for a digit
// that is absent.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::uint16_t vendor_id() {
    // Read once: the deployment file does not change while the program runs.
    static const std::uint16_t id = [] {
        // If the read throws, the simulated hardware's vendor id is used and kept for the rest of
        // the run, since a static is initialised once.
        try {
            return platform::deployment_config::instance().hardware().vendor_id;
        } catch (const std::exception& e) {
            PD_LOG_ERROR("Cannot read the vendor id of the deployment file: %s\n", e.what());
            return platform::deployment_config::simulated_hardware().vendor_id;
        }
    }();
    return id;
}

// Null when the object found under the id is not a T, so callers test the result before using it.
template <class T>
std::shared_ptr<T> feature_by_id(devio::IDevice& device, int id) {
    return std::dynamic_pointer_cast<T>(device.feature_by_id(id));
}

} // namespace

// Not interchangeable with from_receiver_device_type, which has its own numbering: 3 is a mouse
// here and a numpad there. Codes in the gaps, such as 1 or 5, give INVALID_TYPE and a warning.
pd::Device::Type from_devio_device_type(int code) {
    switch (code) {
    case 0: return pd::Device::KEYBOARD;
    case 3: return pd::Device::MOUSE;
    case 4: return pd::Device::CHARGE_PAD;
    case 7: return pd::Device::RECEIVER;
    case 8: return pd::Device::HEADSET;
    case 10: return pd::Device::STEERING_WHEEL;
    case 14: return pd::Device::SPEAKER;
    case 15: return pd::Device::MICROPHONE;
    default:
        PD_LOG_WARNING("Info::Type not implemented for devio type (0x%02x)!\n", code);
        return pd::Device::INVALID_TYPE;
    }
}

// Several codes can share a layout (8, 22, 29 and 33 are all NORDIC), so the mapping cannot be
// turned back into a code.
pd::Keyboard::Layout from_devio_keyboard_layout(int code) {
    switch (code) {
    case 1: return pd::Keyboard::US;
    case 2: return pd::Keyboard::INTERNATIONAL;
    case 3: return pd::Keyboard::UK;
    case 4: return pd::Keyboard::GERMAN;
    case 5: return pd::Keyboard::FRENCH;
    case 7: return pd::Keyboard::RUSSIAN;
    case 8:
    case 22:
    case 29:
    case 33: return pd::Keyboard::NORDIC;
    case 9: return pd::Keyboard::KOREAN;
    case 10: return pd::Keyboard::JAPANESE;
    case 11: return pd::Keyboard::CHINESE;
    case 13: return pd::Keyboard::SWISS;
    case 14:
    case 36: return pd::Keyboard::TURKISH;
    case 15: return pd::Keyboard::SPANISH;
    case 17: return pd::Keyboard::BELGIAN;
    case 26: return pd::Keyboard::ITALIAN;
    case 31: return pd::Keyboard::PORTUGUESE;
    case 51: return pd::Keyboard::THAI;
    case 55: return pd::Keyboard::INTERNATIONAL_2;
    case 56: return pd::Keyboard::PORTUGUESE_BRAZILIAN;
    default:
        PD_LOG_WARNING("%s", "devio keyboard language not implemented!\n");
        return pd::Keyboard::INVALID_LAYOUT;
    }
}

// Takes the numbering a receiver uses for its paired devices, in which a keyboard is 1 and not 0.
// An unknown kind is not logged.
pd::Device::Type from_receiver_device_type(int kind) {
    switch (kind) {
    case 1: return pd::Device::KEYBOARD;
    case 2: return pd::Device::MOUSE;
    case 3: return pd::Device::NUMPAD;
    case 7: return pd::Device::REMOTE;
    case 8: return pd::Device::TRACKBALL;
    case 9: return pd::Device::TOUCHPAD;
    default: return pd::Device::INVALID_TYPE;
    }
}

// in_recovery tests the raw value 1, WIRELESS here, without going through this function, so the
// two must agree.
pd::Device::Interface::Connection from_connection_kind(unsigned kind) {
    switch (kind) {
    case 0: return pd::Device::Interface::USB;
    case 1: return pd::Device::Interface::WIRELESS;
    case 2: return pd::Device::Interface::BLUETOOTH;
    case 3: return pd::Device::Interface::BLE;
    default: return pd::Device::Interface::INVALID_CONNECTION;
    }
}

// The flags may be combined and the first match wins: 0x03 gives PASSKEY and 0x82 gives
// TWO_BUTTONS. PREPARING is reported when neither method bit is set.
pd::Receiver::Pairing::AuthenticationMethod to_authentication_method(std::uint8_t flags) {
    if (flags & 0x01)
        return pd::Receiver::Pairing::PASSKEY;
    if (flags & 0x02)
        return pd::Receiver::Pairing::TWO_BUTTONS;
    if (flags & 0x80)
        return pd::Receiver::Pairing::PREPARING;
    return pd::Receiver::Pairing::UNKNOWN;
}

// The way back to the flag bits: PASSKEY is 0x01 and TWO_BUTTONS 0x02. Other methods, PREPARING
// included, give 0.
std::uint8_t to_devio_authentication(int method) {
    switch (method) {
    case pd::Receiver::Pairing::PASSKEY: return 1;
    case pd::Receiver::Pairing::TWO_BUTTONS: return 2;
    default: return 0;
    }
}

pd::Receiver::PairingMethod to_pairing_method(int receiver_kind) {
    switch (receiver_kind) {
    case 0: return pd::Receiver::HALCYN;
    case 1: return pd::Receiver::VARROW;
    case 2: return pd::Receiver::VARROW_READY;
    default: return pd::Receiver::UNKNOWN_PAIRING_METHOD;
    }
}

// Shifts the values up by one to leave 0 for anything out of range: 0 becomes 1, 2 becomes 3,
// while 3 and -1 become 0.
int from_devio_state(int value) {
    return value >= 0 && value <= 2 ? value + 1 : 0;
}

// The same shift by one, for 0 to 6. The cast relies on the protobuf errors standing in the
// library's order with numbers 1 to 7.
pd::Receiver::Locking::Error from_locking_error(int error) {
    return error >= 0 && error <= 6 ? static_cast<pd::Receiver::Locking::Error>(error + 1)
                                    : pd::Receiver::Locking::UNKNOWN_LOCKING_ERROR;
}

pd::Receiver::Locking::State from_locking_state(int state) {
    switch (state) {
    case 0: return pd::Receiver::Locking::CLOSED;
    case 1: return pd::Receiver::Locking::OPENED;
    default: return pd::Receiver::Locking::UNKNOWN_STATE;
    }
}

// The code is in the low byte and the higher bits are ignored: 0x0102 has low byte 2 and becomes
// enum value 3. Low bytes above 4 are unknown.
pd::Receiver::PassKeyEntry::PassKeyCode from_passkey_code(int code) {
    const int low = code & 0xFF;
    return low <= 4 ? static_cast<pd::Receiver::PassKeyEntry::PassKeyCode>(low + 1)
                    : pd::Receiver::PassKeyEntry::UNKNOWN_PASSKEY_CODE;
}

// Shifted like the locking errors: 2 becomes 3, and 3 is already unknown.
pd::Receiver::Discovery::Status from_discovery_status(int status) {
    return status >= 0 && status <= 2 ? static_cast<pd::Receiver::Discovery::Status>(status + 1)
                                      : pd::Receiver::Discovery::UNKNOWN_STATUS;
}

// These codes are those of feature 0x1000 and differ from the ones in
// from_unified_battery_charging: 2 is plain charging here and slow charging there, 4 is slow
// charging here and an error there.
pd::Device::BatteryStatus::ChargingStatus from_battery_level_status(int status) {
    switch (status) {
    case 0: return pd::Device::BatteryStatus::DISCHARGING;
    case 1:
    case 2: return pd::Device::BatteryStatus::CHARGING;
    case 3: return pd::Device::BatteryStatus::CHARGE_COMPLETE;
    case 4: return pd::Device::BatteryStatus::CHARGING_SLOW_RATE;
    case 6:
    case 7:
    case 8: return pd::Device::BatteryStatus::CHARGE_ERROR;
    default: return pd::Device::BatteryStatus::INVALID_CHARGING_STATUS;
    }
}

pd::Device::BatteryStatus::ChargingStatus from_unified_battery_charging(unsigned status) {
    switch (status) {
    case 0: return pd::Device::BatteryStatus::DISCHARGING;
    case 1: return pd::Device::BatteryStatus::CHARGING;
    case 2: return pd::Device::BatteryStatus::CHARGING_SLOW_RATE;
    case 3: return pd::Device::BatteryStatus::CHARGE_COMPLETE;
    case 4: return pd::Device::BatteryStatus::CHARGE_ERROR;
    case 5: return pd::Device::BatteryStatus::WIRELESS_CHARGING;
    default: return pd::Device::BatteryStatus::INVALID_CHARGING_STATUS;
    }
}

// Copies valid sequences unchanged and puts U+FFFD in place of a byte that starts none, because
// protobuf string fields must hold valid UTF-8. After a bad byte the scan moves on by just that
// byte, so the cut-off sequence E2 82 at the end of a text becomes two replacement characters.
std::string to_valid_utf8(const std::string& text) {
    static const char replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        // Stays 0 for a byte that cannot lead a sequence: a stray continuation byte, C0 and C1,
        // which could begin only overlong forms, and F5 upwards, which lies past U+10FFFF.
        std::size_t length = 0;
        // The smallest code point that needs this many bytes. E0 80 80 decodes to 0, below 0x800,
        // and is refused as overlong.
        std::uint32_t min = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            min = 0x10000;
        }
        // The length is checked against the end first, so the loop below does not read past the
        // text.
        bool ok = length != 0 && i + length <= n;
        std::uint32_t code = 0;
        if (ok) {
            // Keeps the payload bits of the lead byte: five for length 2, four for 3, three for 4.
            // C3 A9 gives 3, and then 3 * 64 + 0x29 = 0xE9.
            code = c & (0xFFu >> (length + 1));
            for (std::size_t k = 1; k < length; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                code = (code << 6) | (s[i + k] & 0x3Fu);
            }
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
        if (ok && (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
            ok = false;
        if (ok) {
            out.append(text, i, length);
            i += length;
        } else {
            out.append(replacement);
            ++i;
        }
    }
    return out;
}

// The cast to unsigned char is needed because std::isspace is undefined for negative values, which
// bytes above 0x7F have where char is signed. A text of nothing but spaces is used up by the first
// loop and gives an empty string.
std::string trimmed(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::size_t begin = 0;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    return text.substr(begin, end - begin);
}

// Reads the second half of the text as pairs of hex digits, the first pair being the lowest byte:
// "AABBCCDD01020304" gives 0x04030201. An empty text is valid and gives 0; a character that is no
// hex digit gives 0 with valid set to false. valid may be null.
std::uint32_t decode_unit_id(const std::string& identifier, bool* valid) {
    if (valid)
        *valid = true;
    if (identifier.empty())
        return 0;
    // For an odd length this is the longer half: "12345" leaves "345", read as 0x34 and then 0x5,
    // which gives 0x0534.
    std::string half = identifier.substr(identifier.size() / 2);
    std::uint32_t result = 0;
    for (std::size_t k = 0; k * 2 < half.size(); ++k) {
        const int high = hex_digit(half[k * 2]);
        // An odd half ends in one digit: the pair is that digit alone.
        const int low = k * 2 + 1 < half.size() ? hex_digit(half[k * 2 + 1]) : -2;
        if (high < 0 || low == -1) {
            if (valid)
                *valid = false;
            return 0;
        }
        const std::uint32_t byte = low == -2 ? static_cast<std::uint32_t>(high)
                                             : static_cast<std::uint32_t>(high * 16 + low);
        // The modulo keeps the shift below 32, beyond which it would be undefined. A fifth pair is
        // added to the lowest byte again, so 01 00 00 00 02 gives 3.
        result += byte << ((8 * k) % 32);
    }
    return result;
}

// Two four-digit parts: vendor 0x1234 and pid 0x12 give "1234_0012".
std::string interface_id(devio::IDevice& device) {
    return hex4(vendor_id()) + "_" + hex4(device.pid());
}

// Falls back to the pid when the firmware feature is absent or does not answer. hex4 keeps the low
// 16 bits of the model.
std::string model_id(devio::IDevice& device) {
    if (auto info = feature_by_id<devio::IFeature0003FirmwareInfo>(device, 0x0003)) {
        std::uint32_t model = 0;
        if (info->GetModelId(&model))
            return hex4(model);
    }
    return hex4(device.pid());
}

// The feature's name is taken as it is, apart from the UTF-8 repair; the library's own name, asked
// for second, is trimmed as well.
std::string name(const std::shared_ptr<devio::IDevice>& device) {
    if (!device)
        return {};
    if (auto names = devio::get_feature<devio::IFeature0005DeviceNameType>(*device)) {
        std::string text;
        if (names->GetDeviceName(&text))
            return to_valid_utf8(text);
    }
    try {
        // get waits for the answer and rethrows a failed read, which the handler turns into a
        // default name.
        return to_valid_utf8(trimmed(device->name_async().get()));
    } catch (const std::exception& e) {
        PD_LOG_ERROR("Exception getting device name. what(): %s\n", e.what());
        return "Ombi Device";
    }
}

// Queries the feature within the call, so only the fallback name can still be pending in the
// future. The text is raw; wait_friendly_name makes it valid UTF-8.
devio::future<std::string> friendly_name(const std::shared_ptr<devio::IDevice>& device) {
    if (!device)
        return devio::make_ready_future<std::string>(std::string());
    if (auto friendly = devio::get_feature<devio::IFeature0007DeviceFriendlyName>(*device)) {
        std::string text;
        if (friendly->GetDefaultFriendlyName(&text))
            return devio::make_ready_future<std::string>(std::move(text));
    }
    return device->name_async();
}

// Makes the same choice as friendly_name without waiting for the feature in the caller, which
// matters because devio_base_interface starts this read under its write lock. The continuation
// holds its own reference to the device, which keeps it alive until the read is done.
devio::future<std::string> friendly_name_async(const std::shared_ptr<devio::IDevice>& device) {
    if (!device)
        return devio::make_ready_future<std::string>(std::string());
    devio::future<std::shared_ptr<devio::IFeature>> found =
        device->feature_by_type_async(typeid(devio::IFeature0007DeviceFriendlyName));
    // No executor: the continuation runs on the library's pool, where waiting for the
    // feature's answer is allowed.
    return found.then(
        [device](devio::future<std::shared_ptr<devio::IFeature>> done) {
            // Stays null when get throws; the cast below then gives null too, and the code goes on
            // to the device's name.
            std::shared_ptr<devio::IFeature> feature;
            try {
                feature = done.get();
            } catch (const std::exception& e) {
                // Most often the device has no such feature: its name stands in.
                PD_LOG_DEBUG("No friendly-name feature on pid %04x: %s\n", device->pid(), e.what());
            }
            if (auto friendly =
                    std::dynamic_pointer_cast<devio::IFeature0007DeviceFriendlyName>(feature)) {
                std::string text;
                if (friendly->GetDefaultFriendlyName(&text))
                    return devio::make_ready_future<std::string>(std::move(text));
            }
            // The continuation returns a future itself, which then() flattens, so the caller sees
            // a single future of the text.
            return device->name_async();
        },
        "friendly name");
}

// Consumes the future and waits for it. An empty optional means that the read failed, which keeps
// a failure apart from a name that is merely empty.
std::optional<std::string> wait_friendly_name(devio::future<std::string> read) {
    try {
        return to_valid_utf8(read.get());
    } catch (const std::exception& e) {
        PD_LOG_ERROR("Exception getting device friendly name. what(): %s\n", e.what());
        return std::nullopt;
    }
}

// The default replaces a failed read and not an empty name: a null device gives an empty string.
std::string friendly_name_or_default(const std::shared_ptr<devio::IDevice>& device) {
    return wait_friendly_name(friendly_name(device)).value_or("Ombi Device");
}

// 0 stands for a null device, a missing feature and a failed query alike, so callers cannot tell
// these from a real 0.
std::uint32_t extended_model_id(const std::shared_ptr<devio::IDevice>& device) {
    if (!device)
        return 0;
    auto info = feature_by_id<devio::IFeature0003FirmwareInfo>(*device, 0x0003);
    int value = 0;
    if (!info || !info->GetExtendedModelId(&value, devio::Cached::Yes))
        return 0;
    return static_cast<std::uint32_t>(value);
}

// Asks the firmware feature first. If that gives nothing, a Halcyn receiver is asked for its
// unique identifier, from which the id is decoded; other devices end with 0.
std::uint32_t unit_id(const std::shared_ptr<devio::IDevice>& device) {
    if (!device)
        return 0;
    if (auto info = feature_by_id<devio::IFeature0003FirmwareInfo>(*device, 0x0003)) {
        int count = 0, transport = 0, p1 = 0, p2 = 0, p3 = 0, ext = 0;
        std::uint32_t unit = 0;
        // The unit id comes along with the entity count; the other outputs are there because the
        // call asks for them.
        if (info->GetEntityCount(&count, &unit, &transport, &p1, &p2, &p3, &ext,
                                 devio::Cached::Yes))
            return unit;
    }
    auto receiver = std::dynamic_pointer_cast<devio::IReceiver>(device);
    if (!receiver || !device->is_halcyn_receiver())
        return 0;
    std::vector<devio::Byte> bytes;
    if (!receiver->read_unique_identifier(&bytes) || bytes.empty())
        return 0;
    // The bytes are characters, the hex digits that decode_unit_id expects, and not the binary id
    // itself.
    const std::string text(bytes.begin(), bytes.end());
    bool valid = true;
    const std::uint32_t unit = decode_unit_id(text, &valid);
    if (!valid) {
        PD_LOG_WARNING("The unique identifier of the receiver with pid %#x is not hexadecimal "
                       "text (%zu bytes); its unit id is 0\n",
                       device->pid(), bytes.size());
        return 0;
    }
    PD_LOG_DEBUG("unit_id decoded from unique identifier for receiver with pid: %#x is: %#x\n",
                 device->pid(), unit);
    return unit;
}

// Tries feature 0x1004 and, if it is missing or its query fails, 0x1000. When neither answers, the
// message is returned with no field set.
pd::Device::BatteryStatus battery_status(const std::shared_ptr<devio::IDevice>& device) {
    pd::Device::BatteryStatus status;
    if (!device)
        return status;
    if (auto unified = feature_by_id<devio::IFeature1004UnifiedBattery>(*device, 0x1004)) {
        std::uint32_t charge = 0;
        devio::IIFeature1004UnifiedBattery::ChargingStatus charging{};
        // Null is passed for the two outputs that are not needed here.
        if (unified->GetStatus(&charge, nullptr, &charging, nullptr)) {
            status.set_state_of_charge(charge);
            status.set_charging_status(from_unified_battery_charging(charging));
            return status;
        }
    }
    if (auto level = feature_by_id<devio::IFeature1000BatteryUnifiedLevelStatus>(*device, 0x1000)) {
        std::int16_t discharge = 0, state = 0;
        if (level->GetBatteryLevelStatus(&discharge, nullptr, &state)) {
            status.set_state_of_charge(
                static_cast<std::uint32_t>(static_cast<std::int32_t>(discharge)));
            status.set_charging_status(from_battery_level_status(state));
        }
    }
    return status;
}

// Gathers the identity from several queries, each with its own fallback, so one failed query
// leaves the remaining fields usable.
pd::Device::Info::Basic basic_info(const std::shared_ptr<devio::IDevice>& device) {
    pd::Device::Info::Basic basic;
    if (!device)
        return basic;
    basic.set_id("");
    basic.set_device_model(model_id(*device));
    basic.set_pid(device->pid());
    basic.set_unit_id(unit_id(device));
    basic.set_extended_model_id(extended_model_id(device));
    basic.set_connection_type(from_connection_kind(device->connection_type()));
    // The path comes from the system and need not be UTF-8, which a protobuf string must be.
    basic.set_path(to_valid_utf8(device->path()));
    // The type is set only if the feature answers; otherwise the field keeps its default.
    if (auto names = feature_by_id<devio::IFeature0005DeviceNameType>(*device, 0x0005)) {
        std::int32_t type = 0;
        if (names->GetDeviceType(&type))
            basic.set_device_type(from_devio_device_type(type));
    }
    return basic;
}

// Copies five fields. Unit id, extended model id, connection type and path stay unset, unlike in
// the result of basic_info.
pd::Device::Info::Basic basic_info_from_info(const pd::Device::Info& info) {
    pd::Device::Info::Basic basic;
    basic.set_id(info.id());
    basic.set_device_type(info.device_type());
    basic.set_device_model(info.device_model());
    basic.set_slot_prefix(info.slot_prefix());
    basic.set_pid(info.pid());
    return basic;
}

namespace {

// Visits the firmware entities until `stop` returns true; false when none did.
template <class Stop>
bool find_entity(const std::shared_ptr<devio::IDevice>& device, Stop stop) {
    if (!device)
        return false;
    auto info = feature_by_id<devio::IFeature0003FirmwareInfo>(*device, 0x0003);
    if (!info)
        return false;
    int count = 0, transport = 0, p1 = 0, p2 = 0, p3 = 0, ext = 0;
    std::uint32_t unit = 0;
    if (!info->GetEntityCount(&count, &unit, &transport, &p1, &p2, &p3, &ext, devio::Cached::Yes))
        return false;
    for (int index = 0; index < count; ++index) {
        int type = 0, rdnf = 0;
        std::string prefix;
        std::uint16_t version = 0, build = 0;
        std::vector<devio::Byte> extra;
        // An entity that cannot be read is skipped and the search goes on, so one failed query
        // does not hide the entities behind it.
        if (!info->GetFwInfo(index, &type, &prefix, &version, &build, &rdnf, &extra,
                             devio::Cached::Yes))
            continue;
        if (stop(index, type, rdnf))
            return true;
    }
    return false;
}

} // namespace

// The active entity is the first one whose rdnf is 1. Either output pointer may be null, and
// neither target is written when the result is false.
bool active_firmware_entity(const std::shared_ptr<devio::IDevice>& device, int* index,
                            int* firmware_type) {
    return find_entity(device, [&](int i, int type, int rdnf) {
        if (rdnf != 1)
            return false;
        if (index)
            *index = i;
        if (firmware_type)
            *firmware_type = type;
        return true;
    });
}

// True when the active entity has type 1. A bootloader entity that is present but not active does
// not count, and with no active entity the answer is false.
bool is_bootloader(const std::shared_ptr<devio::IDevice>& device) {
    int type = 0;
    return active_firmware_entity(device, nullptr, &type) && type == 1;
}

// Index of the first entity of type 0, whether active or not. The result is also 0 when there is
// none, so it does not prove that such an entity exists.
int main_firmware_entity(const std::shared_ptr<devio::IDevice>& device) {
    int found = 0;
    find_entity(device, [&](int i, int type, int) {
        if (type != 0)
            return false;
        found = i;
        return true;
    });
    return found;
}

// Pairing information is asked for only when the device is wireless and on a Halcyn receiver; for
// others the answer is false without a query. The call waits for the reply, and a failed read
// counts as not in recovery.
bool in_recovery(const std::shared_ptr<devio::IDevice>& device) {
    if (!device || device->connection_type() != 1 || !device->on_halcyn_receiver())
        return false;
    try {
        return device->halcyn_pairing_info_async().get().in_recovery;
    } catch (const std::exception& e) {
        // A thread boundary of the provider follows: the caller only wants the flag.
        PD_LOG_WARNING("Cannot read the Halcyn pairing information of pid %04x: %s\n",
                       device->pid(), e.what());
        return false;
    }
}

// Casting a null pointer gives null, so a null device is not a receiver.
bool is_receiver(const std::shared_ptr<devio::IDevice>& device) {
    return std::dynamic_pointer_cast<devio::IReceiver>(device) != nullptr;
}

} // namespace ombi::devices::devio_helper
