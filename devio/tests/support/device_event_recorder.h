#pragma once

// Records the events a device publishes, in the order they reach it, as short texts:
// "connect", "connect settings=true|false", "disconnect", "firmware changed", "unresponsive",
// "unresponsive timeout", "access denied", "access restored". Handlers run on whichever
// executor the test subscribed with; reads are safe from any thread. Declare it before the
// device (or its rig): an event already on its way still reaches it after it unsubscribes.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/core/device_interface.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/testing/eventually.h"

namespace devio::testing {

class device_event_recorder : public Subscriber<IIDevice::Connect> {
public:
    // Subscribes on the immediate executor: each event is recorded on the thread that
    // produced it, in production order.
    void listen_to(const std::shared_ptr<IDevice>& device) {
        subscribe(IDevice::connect_producer(device), immediate_executor());
    }

    void onConnect(std::shared_ptr<IDevice> d, bool settings) override {
        add(d, settings ? "connect settings=true" : "connect settings=false");
    }
    void onConnect(std::shared_ptr<IDevice> d) override { add(d, "connect"); }
    void onDisconnect(std::shared_ptr<IDevice> d) override { add(d, "disconnect"); }
    void onFirmwareChanged(std::shared_ptr<IDevice> d) override { add(d, "firmware changed"); }
    void onUnresponsive(std::shared_ptr<IDevice> d) override { add(d, "unresponsive"); }
    void onUnresponsiveTimeout(std::shared_ptr<IDevice> d) override {
        add(d, "unresponsive timeout");
    }
    void onAccessDenied(std::shared_ptr<IDevice> d) override { add(d, "access denied"); }
    void onAccessRestored(std::shared_ptr<IDevice> d) override { add(d, "access restored"); }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Waits (generously, in real time) until `n` events have come.
    bool wait_for(std::size_t n) const {
        return ombi::testing::eventually([&] { return events().size() >= n; });
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    // Every event carried this device.
    bool all_from(const IDevice* device) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const IDevice* d : m_sources)
            if (d != device)
                return false;
        return true;
    }

private:
    void add(const std::shared_ptr<IDevice>& d, const char* what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.emplace_back(what);
        m_sources.push_back(d.get());
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<const IDevice*> m_sources;
};

} // namespace devio::testing
