#pragma once

// A receiver bus on a simulated receiver, on the fake manager, and what stands in for the
// device manager around it: a recorder of the bus's PlugUnplug events and of its receiver
// events, and a plug handler that builds a Device on each plugged slot, as the manager does.
//
//   ombi::platform::manual_clock clock;
//   devio::testing::bus_rig rig(clock, devio::testing::receiver_with_mouse(kind));
//   devio::get_sync(rig.bus->enumerate_devices());
//   rig.bus->devices();   // the mouse's slot device

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/receiver_interface.h"
#include "devio/receiver/varrow_bus.h"
#include "devio/receiver/vxl10_command.h"
#include "devio/runtime/exceptions.h"
#include "devio/runtime/sync_call.h"
#include "devio/runtime/weak_executor.h"
#include "devio/testing/sim_hardware_device.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/receiver_description.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/testing/eventually.h"
#include "support/fake_device_manager.h"
#include "support/receiver_rig.h"

namespace devio::testing {

// The code a future failed with, or Success.
template <class T>
ErrorCode failure_code(future<T> f) {
    try {
        f.get();
    } catch (const DevioException& e) {
        return e.info().code();
    }
    return ErrorCode::Success;
}

// The bus's PlugUnplug events as text ("plug sim:varrow0:1 6a82", "unplug sim:varrow0:1 0")
// and the devices they carried. A handler, when set, runs for each event on the manager's
// queue, as the manager's own handling does.
class receiver_plug_recorder : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    struct event {
        bool plug = false;
        std::shared_ptr<IHardwareDevice> device;
    };
    void set_handler(std::function<void(const event&)> h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_handler = std::move(h);
    }

    void onPlug(std::shared_ptr<IHardwareDevice> device) override { add({true, device}); }
    void onUnplug(std::shared_ptr<IHardwareDevice> device) override { add({false, device}); }
    void onPowerChange(bool) override {}

    std::vector<event> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        char pid[8];
        for (const event& e : events()) {
            std::snprintf(pid, sizeof pid, "%x", e.device->product_id());
            out.push_back(std::string(e.plug ? "plug " : "unplug ") + e.device->path() + " " + pid);
        }
        return out;
    }
    std::size_t count() const { return events().size(); }

private:
    // The handler runs before the event is counted, so a test that has seen the count has
    // also seen what the handler did (a device built or dropped).
    void add(event e) {
        std::function<void(const event&)> h;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            h = m_handler;
        }
        if (h)
            h(e);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(e));
    }
    mutable std::mutex m_mutex;
    std::function<void(const event&)> m_handler;
    std::vector<event> m_events;
};

// Every receiver event, one text line each, in the order they arrived.
class receiver_event_recorder : public Subscriber<IIReceiver::HalcynDiscovery>,
                                public Subscriber<IIReceiver::HalcynPairing>,
                                public Subscriber<IIReceiver::LockingChange>,
                                public Subscriber<IIReceiver::DfuControlTimeout> {
public:
    void listen(const std::shared_ptr<IReceiver>& receiver, const devio::executor& e) {
        Subscriber<IIReceiver::HalcynDiscovery>::subscribe(
            IReceiver::producer<IIReceiver::HalcynDiscovery>(receiver), e);
        Subscriber<IIReceiver::HalcynPairing>::subscribe(
            IReceiver::producer<IIReceiver::HalcynPairing>(receiver), e);
        Subscriber<IIReceiver::LockingChange>::subscribe(
            IReceiver::producer<IIReceiver::LockingChange>(receiver), e);
        Subscriber<IIReceiver::DfuControlTimeout>::subscribe(
            IReceiver::producer<IIReceiver::DfuControlTimeout>(receiver), e);
    }

    void onDiscoveryDeviceAdvertise(std::shared_ptr<IDevice>, ProtocolType protocol,
                                    DeviceType type, int pid, std::string address, int extra1,
                                    int extra2, devio::HalcynPairing::AuthenticationMethod auth,
                                    std::string name) override {
        add(format("advertise %s pid=%04x type=%d protocol=%d extra=%d,%d auth=%d name='%s'",
                   address.c_str(), pid, static_cast<int>(type), static_cast<int>(protocol), extra1,
                   extra2, static_cast<int>(auth), name.c_str()));
    }
    void onDiscoveryStatusChange(std::shared_ptr<IDevice>, IIReceiver::HalcynDiscovery::State s,
                                 IIReceiver::HalcynDiscovery::ErrorType e) override {
        add(format("discovery state=%d error=%d", static_cast<int>(s), static_cast<int>(e)));
    }
    void onDiscoveryDeviceRecovery(std::shared_ptr<IDevice>, ProtocolType protocol, int pid,
                                   std::string address, int extra1, unsigned unit_id,
                                   std::string name) override {
        add(format("recovery %s pid=%04x protocol=%d extra=%d unit=%08x name='%s'", address.c_str(),
                   pid, static_cast<int>(protocol), extra1, unit_id, name.c_str()));
    }
    void onPairingStatusChange(std::shared_ptr<IDevice>, std::string address, int index,
                               IIReceiver::HalcynPairing::State s,
                               IIReceiver::HalcynPairing::ErrorType e) override {
        add(format("pairing %s index=%d state=%d error=%d", address.c_str(), index,
                   static_cast<int>(s), static_cast<int>(e)));
    }
    void onPassKeyDisplay(std::shared_ptr<IDevice>, std::string address,
                          std::vector<Byte> passkey) override {
        add(format("passkey %s %s", address.c_str(),
                   std::string(passkey.begin(), passkey.end()).c_str()));
    }
    void onPassKeyEntry(std::shared_ptr<IDevice>, std::string address,
                        IIReceiver::HalcynPairing::PassKeyCode code) override {
        add(format("entry %s code=%d", address.c_str(), static_cast<int>(code)));
    }
    void onLockingChange(std::shared_ptr<IDevice>, IIReceiver::LockingChange::State s,
                         IIReceiver::LockingChange::ErrorType e) override {
        add(format("lock state=%d error=%d", static_cast<int>(s), static_cast<int>(e)));
    }
    void onDfuControlTimeout(std::shared_ptr<IDevice>) override { add("dfu timeout"); }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool heard(const std::string& line) const {
        for (const std::string& l : lines())
            if (l == line)
                return true;
        return false;
    }
    // The lines that start with `prefix`.
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                out.push_back(l);
        return out;
    }

private:
    template <class... A>
    static std::string format(const char* f, A... a) {
        char text[256];
        std::snprintf(text, sizeof text, f, a...);
        return text;
    }
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

inline ReceiverKind receiver_kind_of(ombi::sim::receiver_kind kind) {
    return kind == ombi::sim::receiver_kind::halcyn   ? ReceiverKind::Halcyn
           : kind == ombi::sim::receiver_kind::varrow ? ReceiverKind::Varrow
                                                      : ReceiverKind::VarrowReady;
}

struct bus_rig {
    // The bus is made and initialised on the fake manager; `subscribe` has the recorder take
    // the bus's PlugUnplug events as the manager would (which enables the notifications).
    bus_rig(ombi::platform::clock& clock, ombi::sim::receiver_description description,
            bool subscribe = true, bool active = true)
        : clock(clock), manager(std::make_shared<fake_device_manager>()),
          model(std::make_shared<ombi::sim::simulated_receiver>(
              description,
              description.kind == ombi::sim::receiver_kind::halcyn ? "sim:halcyn0" : "sim:varrow0",
              clock)),
          wire(std::make_shared<interposer>(model)),
          hardware(ombi::sim::sim_hardware_device::create(wire)) {
        if (!active)
            manager->set_active(false);
        bus = VarrowBus::create(manager, hardware, manager->configuration, description.slot_count,
                                receiver_kind_of(description.kind), clock);
        bus->initDevice(manager);
        bus->set_feature_protocol(ProtocolVexil10);
        events.listen(bus, manager->jobs);
        if (subscribe)
            subscribe_plugs();
        settle();
    }
    ~bus_rig() {
        settle();
        plugs.reset();
        {
            std::lock_guard<std::mutex> lock(devices_mutex);
            devices_on_slots.clear();
        }
        bus.reset();
        if (!ombi::testing::eventually([this] { return hardware.use_count() == 1; }))
            std::fprintf(stderr, "bus_rig: the receiver bus outlived the test\n");
        // Events already queued for the recorders run before the recorders go.
        settle();
    }
    bus_rig(const bus_rig&) = delete;
    bus_rig& operator=(const bus_rig&) = delete;

    void subscribe_plugs() {
        plugs->subscribe(std::static_pointer_cast<IHardwareBus>(bus),
                         weak_executor(manager->jobs, std::weak_ptr<void>(plugs)));
    }

    // A Device for every plugged slot device, dropped on its unplug (by path), as the device
    // manager does. Slots already present are not built: `build_device` does that.
    void build_devices_on_plug() {
        plugs->set_handler([this](const receiver_plug_recorder::event& e) {
            if (e.plug)
                build_device(e.device);
            else
                drop_device(e.device->path());
        });
    }
    void build_device(const std::shared_ptr<IHardwareDevice>& slot) {
        std::shared_ptr<Device> d = Device::create(manager, slot, manager->configuration, clock);
        d->initDevice(manager);
        std::lock_guard<std::mutex> lock(devices_mutex);
        devices_on_slots[slot->path()] = d;
    }
    void drop_device(const std::string& path) {
        std::shared_ptr<Device> gone;
        {
            std::lock_guard<std::mutex> lock(devices_mutex);
            auto it = devices_on_slots.find(path);
            if (it == devices_on_slots.end())
                return;
            gone = it->second;
            devices_on_slots.erase(it);
        }
        gone->uninitDevice();
    }
    std::shared_ptr<Device> device_on(const std::string& path) {
        std::lock_guard<std::mutex> lock(devices_mutex);
        auto it = devices_on_slots.find(path);
        return it == devices_on_slots.end() ? nullptr : it->second;
    }

    // Enumerates and waits for it, then has the manager's queue run what it posted.
    bool enumerate() {
        const bool ok = wait_for_completion(bus->enumerate_devices());
        settle();
        return ok;
    }
    void settle() {
        for (int i = 0; i < 3; ++i)
            manager->jobs.async([] {}, "settle").get();
    }
    // Writes of the given head ("10 ff 80 02") among those recorded.
    std::size_t written_count(const std::string& head) const {
        std::size_t n = 0;
        for (const std::string& w : wire->written())
            if (w.compare(0, head.size(), head) == 0)
                ++n;
        return n;
    }
    // Waits until `n` writes of the given head have been recorded.
    bool wait_written(const std::string& head, std::size_t n) const {
        return ombi::testing::eventually([&] { return written_count(head) >= n; });
    }
    // Has the receiver answer a command of no interest to the bus (the feature-control read),
    // then the manager's queue run what it posted: whatever the receiver sent before that
    // answer has been handled. Twice, so that a command the bus sent in reaction to it has
    // been answered and handled too.
    void quiesce() {
        for (int i = 0; i < 2; ++i) {
            std::uint8_t a = 0, b = 0, c = 0;
            VXL10Command::mdf_get_info(bus, &a, &b, &c);
            settle();
        }
    }
    // What was written, without the commands of quiesce().
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const std::string& w : wire->written())
            if (w.compare(0, 11, "10 ff 81 f9") != 0)
                out.push_back(w);
        return out;
    }
    // A report as if the receiver had sent it.
    void receive(const std::string& hex) {
        std::vector<Byte> r = hex_bytes(hex);
        bus->onRead(r, 0, static_cast<unsigned>(r.size()));
        settle();
    }

    ombi::platform::clock& clock;
    std::shared_ptr<fake_device_manager> manager;
    std::shared_ptr<ombi::sim::simulated_receiver> model;
    std::shared_ptr<interposer> wire;
    std::shared_ptr<ombi::sim::sim_hardware_device> hardware;
    std::shared_ptr<VarrowBus> bus;
    std::shared_ptr<receiver_plug_recorder> plugs = std::make_shared<receiver_plug_recorder>();
    receiver_event_recorder events;
    std::mutex devices_mutex;
    std::map<std::string, std::shared_ptr<Device>> devices_on_slots;
};

// A receiver of `kind` with the simulator's mouse on every slot of `slots` (pids 0x6A90 +
// slot, so each slot's device is told apart).
inline ombi::sim::receiver_description receiver_with_mice(ombi::sim::receiver_kind kind,
                                                          const std::vector<int>& slots) {
    ombi::sim::receiver_description d = receiver_with_mouse(kind);
    d.paired.clear();
    for (int slot : slots) {
        ombi::sim::paired_slot s;
        s.slot = slot;
        s.device = sim_description();
        s.device.product_id = 0x6A90 + slot;
        s.pairing.device_type = 2;
        s.activity = static_cast<std::uint8_t>(10 + slot);
        d.paired.push_back(s);
    }
    return d;
}

} // namespace devio::testing
