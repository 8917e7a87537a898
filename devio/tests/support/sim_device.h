#pragma once

// A Device on a simulated device, on the fake manager: what device tests start from.
//
//   ombi::platform::manual_clock clock;
//   devio::testing::sim_device_rig rig(clock);
//   rig.device->set_feature_protocol(devio::ProtocolVexil20);
//   rig.device->send_sync(...);

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "devio/core/device.h"
#include "devio/testing/sim_hardware_device.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/simulated_device.h"
#include "support/fake_device_manager.h"

namespace devio::testing {

// A description from the simulator's test data ("mouse.json" lists every modelled feature).
inline ombi::sim::device_description sim_description(const std::string& file = "mouse.json") {
    const char* source = std::getenv("OMBI_TEST_SOURCE_DIR");
    const std::filesystem::path devio_dir = source ? source : "devio";
    return ombi::sim::load_description(devio_dir / ".." / "sim" / "tests" / "data" / file);
}

// Set once a device's destructor has run to its end, bases included, on whichever thread its
// last reference went. A weak reference only tells that the last reference is gone: the
// destructor (which ends the write thread and the timers, and the timers wait on the test's
// clock) may still be running then, on the simulator's delivery thread, the write thread, a
// timer's thread or the thread pool.
class device_end_latch {
public:
    void mark() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_ended = true;
        }
        m_changed.notify_all();
    }
    bool wait_for(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_ended; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_ended = false;
};

namespace detail {

// A base that a device class lists before Device, so that it is destroyed after Device and
// every base of it.
struct device_end_mark {
    explicit device_end_mark(std::shared_ptr<device_end_latch> latch) : latch(std::move(latch)) {}
    ~device_end_mark() { latch->mark(); }
    device_end_mark(const device_end_mark&) = delete;
    device_end_mark& operator=(const device_end_mark&) = delete;
    std::shared_ptr<device_end_latch> latch;
};

// Device::create's device, with the mark.
class marked_device : private device_end_mark, public Device {
public:
    static std::shared_ptr<Device> create(std::shared_ptr<device_end_latch> latch,
                                          std::shared_ptr<IDeviceManager> manager,
                                          std::shared_ptr<IHardwareDevice> hardware,
                                          std::shared_ptr<Configuration> configuration,
                                          ombi::platform::clock& clock) {
        auto device =
            std::make_shared<marked_device>(std::move(latch), std::move(manager),
                                            std::move(hardware), std::move(configuration), clock);
        device->finish_construction();
        return device;
    }
    marked_device(std::shared_ptr<device_end_latch> latch, std::shared_ptr<IDeviceManager> manager,
                  std::shared_ptr<IHardwareDevice> hardware,
                  std::shared_ptr<Configuration> configuration, ombi::platform::clock& clock)
        : device_end_mark(std::move(latch)),
          Device(std::move(manager), std::move(hardware), std::move(configuration), clock) {}
};

} // namespace detail

// Makes a device as Device::create does and returns, with it, the latch its destructor's end
// sets.
inline std::pair<std::shared_ptr<Device>, std::shared_ptr<device_end_latch>>
create_watched_device(std::shared_ptr<IDeviceManager> manager,
                      std::shared_ptr<IHardwareDevice> hardware,
                      std::shared_ptr<Configuration> configuration, ombi::platform::clock& clock) {
    auto latch = std::make_shared<device_end_latch>();
    std::shared_ptr<Device> device = detail::marked_device::create(
        latch, std::move(manager), std::move(hardware), std::move(configuration), clock);
    return {std::move(device), std::move(latch)};
}

// Lets go of `device` and returns once its destructor has ended, wherever it ran. A device
// still held after a minute is a test's leak, and what runs after it would use freed objects:
// that ends the program with a line.
inline void release_and_wait(std::shared_ptr<Device>& device, device_end_latch& ended) {
    device.reset();
    if (!ended.wait_for(std::chrono::minutes(1))) {
        std::fprintf(stderr,
                     "a test still holds its simulated device a minute after letting it go\n");
        std::abort();
    }
}

struct sim_device_rig {
    // The device is made and initialised (initDevice) on an active manager unless told
    // otherwise; nothing subscribes to it yet.
    explicit sim_device_rig(ombi::platform::clock& clock,
                            ombi::sim::device_description description = sim_description(),
                            std::string path = "sim:mouse", bool active = true)
        : manager(std::make_shared<fake_device_manager>()),
          model(std::make_shared<ombi::sim::simulated_device>(std::move(description),
                                                              std::move(path), clock)),
          hardware(ombi::sim::sim_hardware_device::create(model)) {
        if (!active)
            manager->set_active(false);
        std::tie(device, device_ended) =
            create_watched_device(manager, hardware, manager->configuration, clock);
        device->initDevice(manager);
    }
    ~sim_device_rig() {
        // The device first: it ends its write thread while the manager's queue still runs. A
        // report being delivered holds the device until its listeners have heard it; the test's
        // listeners go next, so that delivery is waited for. The wait is for the destructor's
        // end, not for the last reference: that may go on another thread, which then runs the
        // destructor (its timers included, which wait on the test's clock).
        release_and_wait(device, *device_ended);
        // Then whatever the simulator's delivery thread and the manager's queue run now.
        model->set_input_sink(nullptr);
        settle();
    }
    sim_device_rig(const sim_device_rig&) = delete;
    sim_device_rig& operator=(const sim_device_rig&) = delete;

    // The hardware device's connection events, as its bus announces them.
    void hardware_connects() {
        IHardwareDevice::connect_producer(hardware)->produce(
            [](IIHardwareDevice::Connect* s) { s->onConnect(nullptr); }, "test onConnect");
    }
    void hardware_disconnects() {
        IHardwareDevice::connect_producer(hardware)->produce(
            [](IIHardwareDevice::Connect* s) { s->onDisconnect(nullptr); }, "test onDisconnect");
    }

    // Waits until the manager's queue has run everything posted to it so far (twice, so that
    // work those jobs posted runs too).
    void settle() {
        for (int i = 0; i < 2; ++i)
            manager->jobs.async([] {}, "settle").get();
    }

    std::shared_ptr<fake_device_manager> manager;
    std::shared_ptr<ombi::sim::simulated_device> model;
    std::shared_ptr<ombi::sim::sim_hardware_device> hardware;
    std::shared_ptr<Device> device;
    std::shared_ptr<device_end_latch> device_ended;
};

// The reports among `sent` whose length is not the report length of their report id's
// collection in `collections`, one line each ("<bytes> (N bytes, report id 0xII: M)"), or ""
// when every one has its id's length. A HID layer sends nothing else, so a line here is a
// write that no device would get.
inline std::string misfit_reports(const std::vector<ombi::sim::report>& sent,
                                  const std::vector<ombi::sim::hid_collection>& collections) {
    std::string text;
    for (const ombi::sim::report& r : sent) {
        int length = -1;
        for (const ombi::sim::hid_collection& c : collections) {
            if (!r.empty() && c.report_id == r[0])
                length = c.report_length;
        }
        if (length == static_cast<int>(r.size()))
            continue;
        for (std::uint8_t b : r) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02X ", b);
            text += pair;
        }
        char tail[64];
        if (length < 0)
            std::snprintf(tail, sizeof tail, "(%zu bytes, report id 0x%02X: no collection)\n",
                          r.size(), r.empty() ? 0u : unsigned(r[0]));
        else
            std::snprintf(tail, sizeof tail, "(%zu bytes, report id 0x%02X: %d)\n", r.size(),
                          unsigned(r[0]), length);
        text += tail;
    }
    return text;
}

// A ping of the root feature (function 1, software id 0) whose answer echoes the 0x5A.
inline const std::vector<Byte> k_ping = {0x10, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x5A};

} // namespace devio::testing
