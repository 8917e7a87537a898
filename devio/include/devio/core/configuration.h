#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "devio/core/brennic_device_config.h"
#include "devio/core/byte.h"

namespace devio {

// The device manager's switches. Values are fixed: they are stored and exchanged by number.
enum ConfigItem : int {
    Bluetooth = 0,
    Ble = 1,
    BleMonitor = 2,
    Blevex = 3,
    ConfigItem4 = 4,
    Varrow = 5,
    Usb = 6,
    BleDisableCccd = 7,
    VarrowBrb = 8,
    GenericCache = 9,
    IgnoreVxl20Busy = 10,
    SystemCommandMutex = 11,
    ResetPolicy2 = 12,
    ConfigItem13 = 13,
};

// "Bluetooth" ... "ResetPolicy2"; "Unknown" for the items without a name and other values.
const char* config_item_name(ConfigItem item) noexcept;

// The live configuration items, shared by the device manager and every device it makes;
// devices and buses read it from their own threads.
class Configuration {
public:
    Configuration() = default;
    // Copies the items only; the Brennic table starts empty.
    Configuration(const Configuration& other);
    Configuration& operator=(const Configuration&) = delete;

    // False for an item never set.
    bool get(ConfigItem item) const;
    void set(ConfigItem item, bool value);
    void set_brennic_device(int pid, BrennicDeviceConfig config);
    std::map<int, BrennicDeviceConfig> brennic_devices() const;

private:
    mutable std::mutex m_mutex;
    std::map<ConfigItem, bool> m_items;
    std::map<int, BrennicDeviceConfig> m_brennic;
};

} // namespace devio
