#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <ombi/protocol/devices.pb.h>

#include "devio/core/device_interface.h"
#include "devio/core/device_manager_interface.h"
#include "devio/event/producer.h"
#include "devio/runtime/future.h"

namespace ombi::devices {

// Starts the first reads of every device the library reports arriving, at once and on the
// library's pool, and keeps them until the interface's first look takes them. The enumerator
// handles arrivals on its thread one at a time, and each look waits for its device's answers
// (the device's first request also carries the library's ping and firmware check); started
// here, the devices of one receiver answer side by side instead of one after another.
//
// What is read: the battery status, which the look then uses as its own first reading, and
// (behind a Halcyn receiver) the pairing information, which the library keeps for the look.
class arrival_reads : public devio::Subscriber<devio::IIDeviceManager::ArrivalRemoval> {
public:
    using battery = std::optional<ombi::protocol::devices::Device::BatteryStatus>;

    arrival_reads() = default;
    ~arrival_reads() override;

    // Remembered, so that the destructor leaves the producer before the members go: an event
    // delivered meanwhile would find them destroyed.
    using producer = devio::Producer<devio::IIDeviceManager::ArrivalRemoval>;
    void subscribe(const std::shared_ptr<producer>& from, const devio::executor& e) override;

    // On the thread that reports the event: starts the reads and returns.
    void onDeviceArrival(std::shared_ptr<devio::IDevice> device) override;
    void onDeviceRemoval(std::shared_ptr<devio::IDevice> device) override;

    // Waits for the reads started for this device, if any, forgets them and gives the
    // battery status they read (nothing when none were started or the read failed).
    battery wait_for(const std::shared_ptr<devio::IDevice>& device);
    // Drops what was started for a device that needs no first look.
    void forget(const std::shared_ptr<devio::IDevice>& device);

    // Started reads nobody has taken (tests).
    std::size_t pending() const;

private:
    void forget_locked(const std::shared_ptr<devio::IDevice>& device);

    std::mutex producers_mutex_;
    std::vector<std::weak_ptr<producer>> producers_;
    mutable std::mutex mutex_;
    std::map<std::shared_ptr<devio::IDevice>, devio::future<battery>> started_;
};

} // namespace ombi::devices
