#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "ombi/platform/clock.h"

namespace ombi::platform::bt {
class backend;
struct device_info;
struct event;
} // namespace ombi::platform::bt

namespace devio {

class IDeviceManager;
class GattDevice;

// What the GATT bus and its devices run on. The bus hands a copy to every device it makes.
struct GattContext {
    // The platform's Bluetooth backend; without one the bus cannot start.
    std::shared_ptr<ombi::platform::bt::backend> backend;
    // The device manager's job queue: the bus's executor, and its devices'.
    devio::executor jobs;
    // The deployment's 12 hexadecimal digits that end the Vexil service and characteristic
    // UUIDs ("hardware.gatt_uuid_node").
    std::string uuid_node;
    // For configuration items (BleDisableCccd); may be empty.
    std::weak_ptr<IDeviceManager> manager;
    // Times every wait for an answer of the backend.
    ombi::platform::clock* clock = &ombi::platform::real_clock();
    std::chrono::milliseconds answer_timeout{5000};
};

// An open channel to one GATT interface as the bus tracks it: the bus closes it when the
// interface goes away, and a later write of its device finds it closed.
struct GattLink {
    explicit GattLink(std::string p) : path(std::move(p)) {}
    const std::string path;
    std::atomic<bool> open{true};
};

// The bus of the LE devices that carry the Vexil GATT service. An interface is a paired,
// connected LE device of the backend that lists the Vexil service; its path is the backend's
// device path. The bus lists them as GattDevice objects (each probe-opened once), announces
// interfaces that come and go as onPlug and onUnplug, and confirms on request whether an
// interface is still there. It keeps no device objects: every listing and every event makes
// new ones. It starts itself on its first listing or first subscriber.
class GattBus : public IHardwareSecondaryBus, public std::enable_shared_from_this<GattBus> {
public:
    static std::shared_ptr<GattBus> create(GattContext context);
    ~GattBus() override;
    GattBus(const GattBus&) = delete;
    GattBus& operator=(const GattBus&) = delete;

    // Stops watching the backend (waiting for a call in flight); nothing is announced
    // afterwards, and the bus does not start again.
    void close() override;

    // The interfaces present now that open, closed again. An empty list with nothing wrong
    // leaves Success as the thread's last error; a bus that cannot start answers an empty list
    // with the reason there.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;

    // Whether an interface with this path is still present (a full listing); when it is not,
    // it is announced unplugged, once for each time it was present.
    bool verify_device_exists(const std::string& path);

    // Starts watching the backend once. False with ShuttingDown when there is no backend.
    bool lazyStart();
    // The paths of the interfaces present now, opened or not.
    std::vector<std::string> find_interfaces();

    // The Vexil service UUID of this deployment; empty when the configured node is not 12
    // hexadecimal digits.
    const std::string& service_uuid() const { return m_service_uuid; }
    const GattContext& context() const { return m_context; }

    // The tracking of open channels (GattDevice::open and close). Null with ShuttingDown as
    // the last error before the bus has started.
    std::shared_ptr<GattLink> track_link(const std::string& path);
    void untrack_link(const std::shared_ptr<GattLink>& link);
    bool verify_link_open(const std::shared_ptr<GattLink>& link) const;
    std::size_t tracked_links() const;

protected:
    void on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* s) override;

private:
    explicit GattBus(GattContext context);

    bool qualifies(const ombi::platform::bt::device_info& device) const;
    void processDeviceChange(const ombi::platform::bt::event& change);
    void arrival(const std::string& path);
    void removal(const std::string& path);
    void close_links(const std::string& path);
    // Produces onUnplug for the path when it was present; false when it was not.
    bool forget_and_unplug(const std::string& path, const char* why);
    void read_failed_with_disconnect_error(const std::string& path);

    GattContext m_context;
    std::string m_service_uuid;

    std::mutex m_start_mutex;
    bool m_started = false;
    bool m_closed = false;
    std::uint64_t m_watch = 0; // the backend's listener id; 0 for none

    // The interfaces announced as present, so that a change of a device's state becomes
    // exactly one arrival or one removal.
    mutable std::mutex m_present_mutex;
    std::set<std::string> m_present;

    mutable std::mutex m_links_mutex;
    std::vector<std::weak_ptr<GattLink>> m_links;
};

} // namespace devio
