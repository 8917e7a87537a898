#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devio/bus/hardware_bus.h"
#include "devio/event/producer.h"
#include "devio/filter/bus_owner.h"
#include "devio/filter/combiner_device.h"
#include "devio/runtime/safe_executor.h"

namespace devio {

// Sits between the HID bus and the device manager. A collection that is a whole device by
// itself passes straight through; the pieces of one that is not are collected under their
// combine key until every bit of the mask is present, and one combined device is announced
// in their place.
//
// Its handlers and the manager's calls of devices() run on the manager's one job queue; the
// set of combined devices is touched only there.
class CombinerBus : public IHardwareBus,
                    public Subscriber<IIHardwareBus::PlugUnplug>,
                    public std::enable_shared_from_this<CombinerBus> {
public:
    CombinerBus(std::shared_ptr<IBusOwner> owner, std::shared_ptr<IHardwareBus> lower);
    ~CombinerBus() override;

    // Whole combined devices and complete lower devices; starts watching the lower bus.
    std::vector<std::shared_ptr<IHardwareDevice>> devices() override;
    std::vector<std::shared_ptr<IBluetoothBus>> bluetooth_busses() override;
    std::vector<std::shared_ptr<IHardwareBus>> secondary_busses() override;

    void onPlug(std::shared_ptr<IHardwareDevice> device) override;
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override;
    void onPowerChange(bool standBy) override;

    // The combined devices under construction or whole, by key (for tests and diagnostics).
    std::vector<std::shared_ptr<CombinerDevice>> combined() const;

protected:
    void on_subscribe(Subscriber<IIHardwareBus::PlugUnplug>* s) override;

private:
    safe_executor event_executor();
    void watch_lower();
    void produce_plug(const std::shared_ptr<IHardwareDevice>& device);
    void produce_unplug(const std::shared_ptr<IHardwareDevice>& device);

    std::shared_ptr<IHardwareBus> m_lower;
    std::weak_ptr<IBusOwner> m_owner;
    devio::executor m_jobs;
    std::map<std::string, std::shared_ptr<CombinerDevice>> m_combined;
};

} // namespace devio
