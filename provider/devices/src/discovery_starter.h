#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "devio/core/device_interface.h"
#include "devio/core/device_manager_interface.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace ombi::devices {

// Starts the feature discovery of every device the library reports arriving, on the library's
// own thread and at once, and keeps it until the interface's first look takes it. The
// enumerator handles arrivals on its thread one at a time, each look waiting for its device's
// answers; the devices of one receiver then answer side by side instead of one after another.
class discovery_starter : public devio::Subscriber<devio::IIDeviceManager::ArrivalRemoval> {
public:
    discovery_starter() = default;
    ~discovery_starter() override;

    // On the thread that reports the event: starts the discovery and returns.
    void onDeviceArrival(std::shared_ptr<devio::IDevice> device) override;
    void onDeviceRemoval(std::shared_ptr<devio::IDevice> device) override;

    // Waits for the discovery started for this device, if any, and forgets it. Its failure
    // is the look's to meet again: nothing is thrown here.
    void wait_for(const std::shared_ptr<devio::IDevice>& device);
    // Drops what was started for a device that needs no first look.
    void forget(const std::shared_ptr<devio::IDevice>& device);

    // Started discoveries nobody has waited for (tests).
    std::size_t pending() const;

private:
    void forget_locked(const std::shared_ptr<devio::IDevice>& device);

    mutable std::mutex mutex_;
    std::map<std::shared_ptr<devio::IDevice>, devio::future<std::shared_ptr<devio::IFeature>>>
        started_;
};

} // namespace ombi::devices
