#pragma once

// A Device on a simulated device, on the fake manager: what device tests start from.
//
//   ombi::platform::manual_clock clock;
//   devio::testing::sim_device_rig rig(clock);
//   rig.device->set_feature_protocol(devio::ProtocolVexil20);
//   rig.device->send_sync(...);

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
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
        device = Device::create(manager, hardware, manager->configuration, clock);
        device->initDevice(manager);
    }
    ~sim_device_rig() {
        // The device first: it ends its write thread while the manager's queue still runs. A
        // report being delivered holds the device until its listeners have heard it; the test's
        // listeners go next, so that delivery is waited for.
        std::weak_ptr<Device> gone = device;
        device.reset();
        for (int i = 0; i < 10000 && !gone.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Expired is not yet destroyed: when the last reference went on the simulator's
        // delivery thread or on the manager's queue, the device's destructor (its timers
        // included, which wait on the test's clock) may still be running there. Both waits
        // return once whatever runs on those threads now has ended.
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
};

// A ping of the root feature (function 1, software id 0) whose answer echoes the 0x5A.
inline const std::vector<Byte> k_ping = {0x10, 0xFF, 0x00, 0x10, 0x00, 0x00, 0x5A};

} // namespace devio::testing
