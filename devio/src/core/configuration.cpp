/*
 * Keeps the on/off items and the Brennic device settings, each in a map, behind one mutex so that
 * threads may read and change them at the same time. Each access takes the lock for its own
 * duration only, so two calls in a row are not one atomic step.
 */
#include "devio/core/configuration.h"

namespace devio {

const char* config_item_name(ConfigItem item) noexcept {
    switch (item) {
    case Bluetooth: return "Bluetooth";
    case Ble: return "Ble";
    case BleMonitor: return "BleMonitor";
    case Blevex: return "Blevex";
    case Varrow: return "Varrow";
    case Usb: return "Usb";
    case BleDisableCccd: return "BleDisableCccd";
    case VarrowBrb: return "VarrowBrb";
    case GenericCache: return "GenericCache";
    case IgnoreVxl20Busy: return "IgnoreVxl20Busy";
    case SystemCommandMutex: return "SystemCommandMutex";
    case ResetPolicy2: return "ResetPolicy2";
    default: return "Unknown";
    }
}

Configuration::Configuration(const Configuration& other) {
    std::lock_guard<std::mutex> lock(other.m_mutex);
    m_items = other.m_items;
}

// An item with no entry in the map reads as false.
bool Configuration::get(ConfigItem item) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_items.find(item);
    return it != m_items.end() && it->second;
}

void Configuration::set(ConfigItem item, bool value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_items[item] = value;
}

void Configuration::set_brennic_device(int pid, BrennicDeviceConfig config) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_brennic[pid] = std::move(config);
}

// Returns a copy made under the lock, so the caller can walk it while another thread calls
// set_brennic_device.
std::map<int, BrennicDeviceConfig> Configuration::brennic_devices() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_brennic;
}

} // namespace devio
