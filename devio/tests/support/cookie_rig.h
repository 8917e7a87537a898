#pragma once

// A Device on a simulated device whose wire log is kept, for tests of what the cookie
// operations write: the configuration items are set before the device is made (it reads
// ResetPolicy2 once, at construction), and the writes to the cookie feature are read back
// from the log.

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/device_interface.h"
#include "devio/core/feature.h"
#include "devio/core/get_feature.h"
#include "devio/event/producer.h"
#include "devio/features/ifeature_1000_battery_level_status.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/immediate_executor.h"
#include "devio/testing/sim_hardware_device.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/testing/files.h"
#include "ombi/testing/test_root.h"
#include "support/cookie_write_order.h"
#include "support/fake_device_manager.h"
#include "support/sim_device.h"

namespace devio::testing {

// A Device whose features come straight from the simulator's description instead of from
// feature discovery, so that what these tests see is the cookie code's doing alone. Every
// request still goes through the device's request engine to the simulated device.
class description_device : public Device {
public:
    // `ended` is set once the device's destructor has run to its end, bases included.
    static std::shared_ptr<description_device>
    create(std::shared_ptr<IDeviceManager> manager, std::shared_ptr<IHardwareDevice> hwdev,
           std::shared_ptr<Configuration> configuration, ombi::platform::clock& time,
           ombi::sim::device_description description, std::shared_ptr<device_end_latch> ended) {
        // The mark is the first base, so it goes after the device and all of its bases.
        struct made : detail::device_end_mark, description_device {
            made(std::shared_ptr<device_end_latch> e, std::shared_ptr<IDeviceManager> m,
                 std::shared_ptr<IHardwareDevice> h, std::shared_ptr<Configuration> c,
                 ombi::platform::clock& t, ombi::sim::device_description d)
                : detail::device_end_mark(std::move(e)),
                  description_device(std::move(m), std::move(h), std::move(c), t, std::move(d)) {}
        };
        auto device =
            std::make_shared<made>(std::move(ended), std::move(manager), std::move(hwdev),
                                   std::move(configuration), time, std::move(description));
        device->finish_construction();
        return device;
    }

    future<std::shared_ptr<IFeature>> feature_by_type_async(const std::type_info& type) override {
        try {
            const int id = Feature::FeatureFactory::instance().id_from_type(ProtocolVexil20, type);
            const ombi::sim::feature_entry* entry =
                m_description.feature_with_id(static_cast<std::uint16_t>(id));
            if (!entry)
                throw DevioExceptionFeatureNotPresent();
            std::lock_guard<std::mutex> lock(m_features_mutex);
            std::shared_ptr<IFeature>& feature = m_features[id];
            if (!feature)
                feature =
                    Feature::create_feature(id, entry->index, shared_from_this(), ProtocolVexil20);
            return make_ready_future(feature);
        } catch (...) {
            return make_exceptional_future<std::shared_ptr<IFeature>>(std::current_exception());
        }
    }

protected:
    description_device(std::shared_ptr<IDeviceManager> manager,
                       std::shared_ptr<IHardwareDevice> hwdev,
                       std::shared_ptr<Configuration> configuration, ombi::platform::clock& time,
                       ombi::sim::device_description description)
        : Device(std::move(manager), std::move(hwdev), std::move(configuration), time),
          m_description(std::move(description)) {}

private:
    const ombi::sim::device_description m_description;
    std::mutex m_features_mutex;
    std::map<int, std::shared_ptr<IFeature>> m_features;
};

// Counts onConfigChange.
class config_change_counter : public Subscriber<IIDevice::ConfigChange> {
public:
    void onConfigChange() override { ++count; }
    std::atomic<int> count{0};
};

struct cookie_rig {
    struct options {
        bool reset_policy2 = true;
        bool with_cookie_feature = true;
        std::uint16_t cookie_on_device = 0;
        std::string path = "sim:cookie-mouse";
    };

    cookie_rig(ombi::platform::clock& clock, options opts)
        : path(opts.path), wire_log((root.temp() / "wire.log").string()) {
        root.set_env("OMBI_SIM_WIRE_LOG", wire_log);
        ombi::sim::device_description description = sim_description();
        description.cookie = opts.cookie_on_device;
        if (!opts.with_cookie_feature) {
            // Keep the table without gaps: the cookie feature's row becomes one the
            // simulator has no code for.
            for (auto& f : description.features)
                if (f.id == 0x0020)
                    f.id = 0x1B00;
        }
        if (const auto* f = description.feature_with_id(0x0020))
            cookie_index = f->index;
        manager = std::make_shared<fake_device_manager>();
        manager->configuration->set(ResetPolicy2, opts.reset_policy2);
        model = std::make_shared<ombi::sim::simulated_device>(description, path, clock);
        hardware = ombi::sim::sim_hardware_device::create(model);
        device = description_device::create(manager, hardware, manager->configuration, clock,
                                            std::move(description), device_ended);
        device->initDevice(manager);
        device->set_feature_protocol(ProtocolVexil20);
        config_changes.subscribe(IDevice::config_change_producer(device), immediate_executor());
    }
    explicit cookie_rig(ombi::platform::clock& clock) : cookie_rig(clock, options{}) {}
    // The device must be gone before the clock its timers and write thread use. Its last
    // reference may be dropped on another thread (its write thread, the simulator's delivery
    // thread), which then runs the destructor: the wait is for the destructor's end, not for
    // the last reference. A test that let go of the device itself is waited for too.
    ~cookie_rig() { release_and_wait(device, *device_ended); }
    cookie_rig(const cookie_rig&) = delete;
    cookie_rig& operator=(const cookie_rig&) = delete;

    // What the device object has written to the cookie feature so far.
    std::vector<devio_testing::seen_cookie_write> cookie_writes() const {
        return devio_testing::cookie_writes(ombi::testing::read_file(wire_log), path, cookie_index);
    }

    void settle() {
        for (int i = 0; i < 2; ++i)
            manager->jobs.async([] {}, "settle").get();
    }

    // Declared before the devices, so that the wire log's variable is set when they are made.
    ombi::testing::test_root root;
    const std::string path;
    const std::string wire_log;
    unsigned cookie_index = 0xFF;
    std::shared_ptr<fake_device_manager> manager;
    std::shared_ptr<ombi::sim::simulated_device> model;
    std::shared_ptr<ombi::sim::sim_hardware_device> hardware;
    std::shared_ptr<device_end_latch> device_ended = std::make_shared<device_end_latch>();
    std::shared_ptr<Device> device;
    config_change_counter config_changes;
};

// A feature of the rig's device that any test may hold on to across its end.
inline std::shared_ptr<devio::IFeature> some_feature(cookie_rig& rig) {
    auto battery = devio::get_feature<devio::IFeature1000BatteryUnifiedLevelStatus>(*rig.device);
    return std::dynamic_pointer_cast<devio::IFeature>(battery);
}

} // namespace devio::testing
