#pragma once

// What the receiver operation tests need beside the receiver rig: the notifications a
// simulated receiver sends after an operation, as short texts; time that moves on by itself
// while an operation or a receiver's behaviour waits for it; an executor that holds its jobs
// until the test lets them run; and a host whose parts a test chooses.

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devio/core/device.h"
#include "devio/core/device_interface.h"
#include "devio/receiver/receiver_notification.h"
#include "devio/receiver/receiver_operations.h"
#include "devio/runtime/executor.h"
#include "devio/runtime/immediate_executor.h"
#include "ombi/platform/clock.h"
#include "ombi/sim/receiver_description.h"
#include "ombi/testing/eventually.h"
#include "support/receiver_rig.h"
#include "support/sim_device.h"

namespace devio::testing {

// Renders the receiver's notifications as it sends them: "lock 1 error 0", "connection 2 pid
// 6a75 link up", "removal 1", "discovery 0 error 0", "advertise 06:05:04:03:02:01 <name>",
// "pairing 2 error 0 06:05:04:03:02:01 index 2", "passkey display 6 digits", "passkey entry
// 1", "dfu timeout". Answers and the paired devices' own traffic are left out. Declare it
// before the rig: a report on its way may still reach it while the rig goes.
class notification_recorder : public Subscriber<IIDevice::Report> {
public:
    explicit notification_recorder(int slot_count = 6) : m_slot_count(slot_count) {}

    void listen_to(const std::shared_ptr<IDevice>& device) {
        subscribe(IDevice::report_producer(device), immediate_executor());
    }

    void onReport(const std::vector<Byte>& report, unsigned, unsigned,
                  IIDevice::ReportType) override {
        std::optional<vexil10::ReceiverReport> r =
            vexil10::decode_receiver_report(report, m_slot_count);
        if (!r)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::string text = render_locked(*r);
        if (!text.empty())
            m_lines.push_back(text);
    }

    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }

private:
    std::string render_locked(const vexil10::ReceiverReport& r) {
        using vexil10::ReportKind;
        char text[160];
        switch (r.kind) {
        case ReportKind::DeviceConnection:
            std::snprintf(text, sizeof text, "connection %d pid %04x link %s", r.device_index,
                          static_cast<unsigned>(r.pid), r.connected ? "up" : "down");
            return text;
        case ReportKind::DeviceDisconnection: return "removal " + std::to_string(r.device_index);
        case ReportKind::LockingChange:
            return "lock " + std::to_string(r.state) + " error " + std::to_string(r.error);
        case ReportKind::DiscoveryStatus:
            m_discoveries.clear();
            return "discovery " + std::to_string(r.state) + " error " + std::to_string(r.error);
        case ReportKind::DiscoveryPart:
            if (std::optional<DiscoveryInfo> done = m_discoveries.add(r))
                return std::string(done->recovery ? "recovery " : "advertise ") +
                       done->device_address + " " + done->name;
            return "";
        case ReportKind::PairingStatus:
            return "pairing " + std::to_string(r.state) + " error " + std::to_string(r.error) +
                   " " + r.device_address + " index " + std::to_string(r.new_device_index);
        case ReportKind::PassKeyDisplay:
            return "passkey display " + std::to_string(r.passkey.size()) + " digits";
        case ReportKind::PassKeyEntry: return "passkey entry " + std::to_string(r.passkey_code);
        case ReportKind::DfuControlTimeout: return "dfu timeout";
        default: return "";
        }
    }

    const int m_slot_count;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    vexil10::DiscoveryAssembler m_discoveries;
};

// Moves the clock on in steps, whenever something waits on it, until `done` holds; false
// when it never does.
inline bool step_until(ombi::platform::manual_clock& clock, const std::function<bool()>& done,
                       ombi::platform::clock::duration step = std::chrono::milliseconds(100)) {
    return ombi::testing::eventually(
        [&] {
            if (done())
                return true;
            if (clock.waiters() > 0)
                clock.advance(step);
            return done();
        },
        std::chrono::seconds(30));
}

// Moves time well past every time-out of the receiver and returns once everything the
// receiver had to say by then has reached the host. Two reads one after the other: the first
// answer leaves after every step of the receiver that was due before it, the second after
// every report those steps made.
inline void run_out(ombi::platform::manual_clock& clock, receiver_rig& rig) {
    clock.advance(std::chrono::minutes(10));
    for (int i = 0; i < 2; ++i)
        VXL10Command::read_receiver_connection_state(rig.device).get();
}

// A command timeout that the steps of run_stepping do not reach while an operation runs:
// time moves on while an answer is on its way, and on a slow machine the answer may come
// only after many steps. Tests that step through a receiver's silence keep the default.
constexpr int k_patient_command_timeout_ms = 3600 * 1000;

// Runs a synchronous operation on a thread of its own (where its last error stays) and moves
// time on while it waits; its outcome, or "did not end".
inline std::string run_stepping(ombi::platform::manual_clock& clock,
                                std::function<std::string()> operation) {
    std::future<std::string> outcome = std::async(std::launch::async, std::move(operation));
    const bool ended = step_until(clock, [&] {
        return outcome.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    if (!ended) {
        return "did not end";
    }
    return outcome.get();
}

// Holds the jobs it is given until release() runs them, on the releasing thread.
class holding_executor : public IExecutor {
public:
    void run_job(job j) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(j));
    }
    std::size_t held() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_jobs.size();
    }
    void release() {
        std::deque<job> jobs;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            jobs.swap(m_jobs);
        }
        for (const job& j : jobs)
            j();
    }

private:
    mutable std::mutex m_mutex;
    std::deque<job> m_jobs;
};

// A host whose every part the test sets.
struct stub_host : ReceiverOperations::Host {
    std::weak_ptr<Device> device;
    int slots = 6;
    ReceiverKind kind = ReceiverKind::Varrow;
    bool lock = false;
    devio::executor executor = immediate_executor();
    std::weak_ptr<IDeviceManager> manager;

    std::weak_ptr<Device> receiver_device() override { return device; }
    int slot_count() override { return slots; }
    ReceiverKind receiver_kind() override { return kind; }
    bool lock_open() override { return lock; }
    devio::executor bus_executor() override { return executor; }
    std::weak_ptr<IDeviceManager> device_manager() override { return manager; }
};

constexpr const char* k_keyboard_address = "06:05:04:03:02:01";

// A receiver of `kind` with the mouse paired on slot 0 and the keyboard (pid 0x6A75) nearby,
// waiting to be paired with `auth` (passkey 1, two buttons 2) and answering it as `entry`.
inline ombi::sim::receiver_description
receiver_with_keyboard_nearby(ombi::sim::receiver_kind kind, std::uint8_t auth = 0x01,
                              ombi::sim::passkey_entry entry = ombi::sim::passkey_entry::correct) {
    ombi::sim::receiver_description d = receiver_with_mouse(kind);
    ombi::sim::nearby_device kb;
    kb.address = {0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    kb.device = sim_description("keyboard.json");
    kb.pairing.device_type = 1;
    kb.pairing.auth_flags = auth;
    kb.pairing.entropy_length = auth == 0x02 ? 10 : 20;
    kb.entry = entry;
    kb.passkey = "123456";
    d.nearby.push_back(kb);
    return d;
}

} // namespace devio::testing
