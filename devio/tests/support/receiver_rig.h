#pragma once

// A receiver's own Device on a simulated receiver, on the fake manager: what the register
// command tests start from. Between the two sits an interposer that records every report the
// host writes and can answer a report itself (a stray, short or oversized answer).
//
//   ombi::platform::manual_clock clock;
//   devio::testing::receiver_rig rig(clock, ombi::sim::receiver_kind::halcyn);
//   devio::VXL10Command::open_lock(rig.device);
//   rig.wire.written();   // {"10 ff 80 b2 01 00 00"}

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/receiver_interface.h"
#include "devio/receiver/vxl10_command.h"
#include "devio/runtime/last_error.h"
#include "devio/testing/sim_hardware_device.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/receiver_description.h"
#include "ombi/sim/simulated_receiver.h"
#include "ombi/testing/eventually.h"
#include "support/fake_device_manager.h"
#include "support/receiver_operations_host.h"
#include "support/sim_device.h"

namespace devio::testing {

// "10 ff 80" <-> bytes.
inline std::vector<Byte> hex_bytes(const std::string& hex) {
    std::vector<Byte> r;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3)
        r.push_back(static_cast<Byte>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return r;
}
inline std::string hex_text(const std::vector<Byte>& bytes) {
    std::string out;
    char pair[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += (i ? " " : "");
        out += pair;
    }
    return out;
}
// The given leading bytes, then zeros up to 20.
inline std::string long_hex(const std::string& head) {
    std::vector<Byte> r = hex_bytes(head);
    r.resize(20, 0);
    return hex_text(r);
}

// Sits between the host and a simulated receiver.
class interposer : public ombi::sim::endpoint {
public:
    // Gets each written report; returns the reports to answer it with instead of the
    // receiver, or nothing to let the receiver answer.
    using script =
        std::function<std::optional<std::vector<ombi::sim::report>>(const ombi::sim::report&)>;

    explicit interposer(std::shared_ptr<ombi::sim::simulated_receiver> inner)
        : m_inner(std::move(inner)) {}

    const std::string& path() const override { return m_inner->path(); }
    int product_id() const override { return m_inner->product_id(); }
    const std::string& product_name() const override { return m_inner->product_name(); }
    std::vector<ombi::sim::hid_collection> collections() const override {
        return m_inner->collections();
    }
    bool connected() const override { return m_inner->connected(); }
    bool write(const ombi::sim::report& bytes) override {
        script answer;
        input_sink sink;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_written.push_back(bytes);
            answer = m_script;
            sink = m_sink;
        }
        if (answer) {
            if (std::optional<std::vector<ombi::sim::report>> own = answer(bytes)) {
                for (const ombi::sim::report& r : *own)
                    if (sink)
                        sink(r);
                return true;
            }
        }
        return m_inner->write(bytes);
    }
    void set_input_sink(input_sink sink) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sink = sink;
        }
        m_inner->set_input_sink(std::move(sink));
    }
    void set_disconnect_listener(std::function<void()> listener) override {
        m_inner->set_disconnect_listener(std::move(listener));
    }
    bool on_delivery_thread() const override { return m_inner->on_delivery_thread(); }

    void set_script(script s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = std::move(s);
    }
    // Every report written so far, as hex text.
    std::vector<std::string> written() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& r : m_written)
            out.push_back(hex_text(r));
        return out;
    }
    void forget_written() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_written.clear();
    }

private:
    std::shared_ptr<ombi::sim::simulated_receiver> m_inner;
    mutable std::mutex m_mutex;
    std::vector<ombi::sim::report> m_written;
    script m_script;
    input_sink m_sink;
};

// The receiver's own device: a Device that is a receiver, its operations those of the
// receiver bus.
using receiver_device = operations_receiver;

// A receiver of `kind` with the simulator's mouse paired on slot 0 (pid 0x6A82, name
// "Ombrisk Glide Mouse M7", unit id 0x1a2b3c4d, activity 9), one firmware entity and a
// unique identifier.
inline ombi::sim::receiver_description receiver_with_mouse(ombi::sim::receiver_kind kind) {
    ombi::sim::receiver_description d;
    d.kind = kind;
    d.product_id = kind == ombi::sim::receiver_kind::halcyn ? 0x5A02 : 0x5A01;
    d.seed = 7;
    ombi::sim::paired_slot mouse;
    mouse.slot = 0;
    mouse.device = sim_description();
    mouse.pairing.device_type = 2;
    mouse.pairing.unit_id = 0x1A2B3C4D;
    mouse.pairing.info_byte = 0x04;
    mouse.pairing.auth_flags = 0x02;
    mouse.pairing.entropy_length = 10;
    mouse.pairing.extra1 = 0x11;
    mouse.pairing.extra2 = 0x22;
    mouse.activity = 9;
    d.paired.push_back(mouse);
    d.firmware.push_back({0x01, 0x12, 0x03, 0x0045, {1, 2, 3, 4, 5}});
    d.unique_id = {0xDE, 0xAD, 0xBE, 0xEF};
    return d;
}

struct receiver_rig {
    receiver_rig(ombi::platform::clock& clock, ombi::sim::receiver_description description)
        : manager(std::make_shared<fake_device_manager>()),
          model(std::make_shared<ombi::sim::simulated_receiver>(
              description,
              description.kind == ombi::sim::receiver_kind::halcyn ? "sim:halcyn0" : "sim:varrow0",
              clock)),
          wire(std::make_shared<interposer>(model)),
          hardware(ombi::sim::sim_hardware_device::create(wire)) {
        const ReceiverKind kind =
            description.kind == ombi::sim::receiver_kind::halcyn   ? ReceiverKindHalcyn
            : description.kind == ombi::sim::receiver_kind::varrow ? ReceiverKindVarrow
                                                                   : ReceiverKindVarrowReady;
        device = receiver_device::create(manager, hardware, manager->configuration, clock, kind,
                                         description.slot_count);
        device->initDevice(manager);
        device->set_feature_protocol(ProtocolVexil10);
        settle();
    }
    receiver_rig(ombi::platform::clock& clock, ombi::sim::receiver_kind kind)
        : receiver_rig(clock, receiver_with_mouse(kind)) {}
    // The simulated receiver must be gone before the test's clock: its delivery thread waits
    // on that clock. Work of the device core still in flight may hold the device, and with
    // it the receiver, for a moment after the last reference of the test is dropped.
    ~receiver_rig() {
        device.reset();
        if (!ombi::testing::eventually([this] { return hardware.use_count() == 1; }))
            std::fprintf(stderr, "receiver_rig: the receiver's device outlived the test\n");
    }
    receiver_rig(const receiver_rig&) = delete;
    receiver_rig& operator=(const receiver_rig&) = delete;

    void settle() {
        for (int i = 0; i < 2; ++i)
            manager->jobs.async([] {}, "settle").get();
    }

    std::shared_ptr<fake_device_manager> manager;
    std::shared_ptr<ombi::sim::simulated_receiver> model;
    std::shared_ptr<interposer> wire;
    std::shared_ptr<ombi::sim::sim_hardware_device> hardware;
    std::shared_ptr<receiver_device> device;
};

// A synchronous call's result as text: "true", or "false, " and the thread's last error.
inline std::string flag(bool ok) {
    return ok ? "true" : "false, " + std::string(error_code_name(get_last_error().code()));
}

} // namespace devio::testing
