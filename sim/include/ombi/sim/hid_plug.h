#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ombi/platform/hid_sim.h"
#include "ombi/sim/endpoint.h"

// A simulated endpoint (device or receiver) reachable as HID interfaces of the platform's sim
// backend: its vendor collections are plugged in under the endpoint's path, the host's output
// reports reach the endpoint, its input reports reach the host through the backend (routed by
// report id to their collection), and a fast disconnect unplugs it as a real unplug would.
//
// The backend outlives the plug. Destroying the plug unplugs the endpoint and takes the plug's
// sinks off it; not from the endpoint's delivery thread.

namespace ombi::sim {

class hid_plug {
public:
    // Plugs the endpoint in at once; null (logged by the backend) when it cannot be plugged.
    static std::unique_ptr<hid_plug> attach(platform::hid::sim_backend& backend,
                                            std::shared_ptr<endpoint> ep, std::uint16_t vendor_id);
    ~hid_plug();
    hid_plug(const hid_plug&) = delete;
    hid_plug& operator=(const hid_plug&) = delete;

    // Scripted unplug and plug of the same endpoint (its path and so its interfaces' paths
    // stay). plug() is false when it is plugged already or the backend refuses.
    void unplug();
    bool plug();
    bool plugged() const;

    const std::vector<platform::hid::interface_info>& interfaces() const { return interfaces_; }

    // The interfaces the backend shows for an endpoint's collections.
    static std::vector<platform::hid::interface_info> interfaces_of(const endpoint& ep,
                                                                    std::uint16_t vendor_id);

private:
    hid_plug(platform::hid::sim_backend& backend, std::shared_ptr<endpoint> ep,
             std::uint16_t vendor_id);

    platform::hid::sim_backend& backend_;
    std::shared_ptr<endpoint> endpoint_;
    const std::uint16_t vendor_id_;
    std::vector<platform::hid::interface_info> interfaces_;
    mutable std::mutex mutex_; // orders plug and unplug
};

} // namespace ombi::sim
