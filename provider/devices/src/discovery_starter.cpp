#include "discovery_starter.h"

#include <exception>
#include <typeinfo>

#include "devio/core/ifeature_0003_firmware_info.h"
#include "log.h"

namespace ombi::devices {

discovery_starter::~discovery_starter() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [device, started] : started_)
        if (started.valid())
            started.ignore();
    started_.clear();
}

void discovery_starter::onDeviceArrival(std::shared_ptr<devio::IDevice> device) {
    if (!device || device->pid() == 0)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_.count(device) != 0)
        return;
    // The first feature the look asks for: the library answers it once the device's protocol
    // and firmware entities are read, and keeps what it read.
    started_.emplace(device,
                     device->feature_by_type_async(typeid(devio::IFeature0003FirmwareInfo)));
}

void discovery_starter::onDeviceRemoval(std::shared_ptr<devio::IDevice> device) {
    if (!device)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    forget_locked(device);
}

void discovery_starter::forget(const std::shared_ptr<devio::IDevice>& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    forget_locked(device);
}

void discovery_starter::forget_locked(const std::shared_ptr<devio::IDevice>& device) {
    auto it = started_.find(device);
    if (it == started_.end())
        return;
    if (it->second.valid())
        it->second.ignore();
    started_.erase(it);
}

void discovery_starter::wait_for(const std::shared_ptr<devio::IDevice>& device) {
    devio::future<std::shared_ptr<devio::IFeature>> started;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = started_.find(device);
        if (it == started_.end())
            return;
        started = std::move(it->second);
        started_.erase(it);
    }
    try {
        started.get();
    } catch (const std::exception& e) {
        // A device without that feature, or one that did not answer: the look finds out
        // for itself.
        PD_LOG_DEBUG("Feature discovery of pid %04x ended with: %s\n", device->pid(), e.what());
    }
}

std::size_t discovery_starter::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_.size();
}

} // namespace ombi::devices
