#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/sim/endpoint.h"
#include "ombi/sim/receiver_description.h"
#include "ombi/sim/simulated_device.h"
#include "ombi/sim/wire_log.h"

// A USB receiver of either family as bytes. Reports for device index 0xFF are Vexil 1.0
// register commands to the receiver itself; reports for 1 .. slot count go to the simulated
// device paired on that slot, whose reports come back with the slot's device index. The
// receiver's own behaviour over time (lock and pairing time-outs, advertisements, a user
// typing a passkey) is scheduled on the injectable clock, so tests step through it.

namespace ombi::sim {

// Vexil 1.0 error numbers of the receiver's error reports.
enum vexil10_error : std::uint8_t {
    VXL10_SUCCESS = 0x00,
    VXL10_INVALID_SUBID = 0x01,
    VXL10_INVALID_ADDRESS = 0x02,
    VXL10_INVALID_VALUE = 0x03,
    VXL10_CONNECT_FAIL = 0x04,
    VXL10_TOO_MANY_DEVICES = 0x05,
    VXL10_ALREADY_EXISTS = 0x06,
    VXL10_BUSY = 0x07,
    VXL10_UNKNOWN_DEVICE = 0x08,
    VXL10_RESOURCE_ERROR = 0x09,
    VXL10_REQUEST_UNAVAILABLE = 0x0A,
    VXL10_INVALID_PARAM_VALUE = 0x0B,
    VXL10_WRONG_PIN_CODE = 0x0C,
};

class simulated_receiver : public endpoint {
public:
    // `path` names the receiver in the wire log and may hold no white space; slot devices are
    // made with the path "<path>/<slot>". Throws std::invalid_argument for a bad path or a
    // description whose slots do not fit.
    simulated_receiver(receiver_description description, std::string path,
                       platform::clock& time = platform::real_clock());
    ~simulated_receiver() override;
    simulated_receiver(const simulated_receiver&) = delete;
    simulated_receiver& operator=(const simulated_receiver&) = delete;

    const std::string& path() const override { return path_; }
    int product_id() const override { return description_.product_id; }
    const std::string& product_name() const override { return description_.name; }
    std::vector<hid_collection> collections() const override { return vexil_collections(); }
    bool connected() const override;
    bool write(const report& bytes) override;
    void set_input_sink(input_sink sink) override;
    void set_disconnect_listener(std::function<void()> listener) override;
    bool on_delivery_thread() const override {
        return std::this_thread::get_id() == delivery_.get_id();
    }

    receiver_kind kind() const { return description_.kind; }
    int slot_count() const { return description_.slot_count; }

    // What a person does to the hardware.
    // The paired device on `slot` is switched on or off (its radio link comes or goes).
    void set_link(int slot, bool up);
    // The receiver is pulled out: queued reports are dropped, writes fail, the listener is
    // told once; reconnect() plugs it back.
    void disconnect_fast();
    void reconnect();
    // Another program writes register 0; the receiver answers it on every handle.
    void foreign_register_zero_write(std::array<std::uint8_t, 3> value);

    // State, for tests.
    std::shared_ptr<simulated_device> slot_device(int slot) const;
    std::array<std::uint8_t, 3> register_zero() const;
    bool lock_open() const;
    // 0 none, 1 running, 2 cancelled: what a read of the discovery register answers.
    std::uint8_t discovery_status() const;
    bool pairing_running() const;
    std::size_t nearby_count() const;
    // Reports handed to the host so far that answer one of its requests (the receiver's own
    // answers and error reports, and those of its slot devices), and those nobody asked for
    // (the receiver's notifications and the slot devices' own). Benchmarks take the report
    // latency a run needed from the first.
    std::size_t answers_sent() const;
    std::size_t notifications_sent() const;

private:
    struct slot_state {
        std::shared_ptr<simulated_device> device;
        pairing_record pairing;
        bool link = false;
        std::uint8_t activity = 0;
        // The device as it was nearby, when it joined from there: unpaired, it is nearby again.
        std::optional<nearby_device> joined_from;
    };
    struct pairing_state {
        device_address address{};
        std::uint8_t auth = 0;
        std::uint8_t entropy = 0;
        std::uint64_t generation = 0;
    };
    // One thing due at a time point: a report to hand to the host, or a step of the
    // receiver's own behaviour (run with the lock held; it may queue more).
    struct item {
        report bytes;
        std::function<void()> step;
        bool answer = false; // the report answers a request of the host
    };

    // Register commands and their answers; every function runs with mutex_ held.
    void handle_locked(const report& request);
    void register_command_locked(const report& request);
    std::optional<std::uint8_t> forced_error_locked(std::uint8_t sub_id, std::uint8_t address);
    void answer_short_locked(const report& request, std::array<std::uint8_t, 3> value);
    void answer_long_locked(const report& request, const std::vector<std::uint8_t>& value);
    void error_locked(const report& request, std::uint8_t error);
    void read_pairing_page_locked(const report& request);
    void halcyn_pairing_command_locked(const report& request);
    void lock_command_locked(const report& request);
    void discovery_command_locked(const report& request);
    void unpair_locked(const report& request, std::uint8_t device_index);

    // The receiver's own behaviour.
    void notify_connection_locked(int slot);
    void advertise_locked(std::size_t nearby, std::uint16_t key);
    void start_pairing_locked(const nearby_device* nearby, const device_address& address,
                              std::uint8_t auth, std::uint8_t entropy);
    void complete_pairing_locked();
    void finish_pairing_locked(std::uint8_t state, std::uint8_t error, int slot);
    void close_lock_locked(std::uint8_t error);
    int pair_nearby_locked(std::size_t nearby);
    int free_slot_locked() const;
    std::string make_passkey_locked();
    void attach_slot_locked(int slot, std::shared_ptr<simulated_device> device);
    void release_slot_locked(int slot);

    // A report for the host, due after the report latency (and `extra`).
    void queue_locked(report bytes, bool answer = false,
                      platform::clock::duration extra = platform::clock::duration::zero());
    // A report a slot device sent on its own (not an answer taken with write_carried).
    void relay_locked(report bytes);
    void schedule_locked(platform::clock::duration delay, std::function<void()> step);
    void run_delivery();

    receiver_description description_;
    const std::string path_;
    platform::clock& clock_;
    wire_log log_{"receiver"};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool connected_ = true;
    std::uint64_t generation_ = 0;
    std::uint64_t next_order_ = 0;
    std::size_t answers_sent_ = 0;
    std::size_t notifications_sent_ = 0;
    std::multimap<std::pair<platform::clock::time_point, std::uint64_t>, item> queue_;
    std::function<void()> disconnect_listener_;

    std::vector<slot_state> slots_;
    std::vector<nearby_device> nearby_;
    std::vector<register_fault> faults_;
    std::array<std::uint8_t, 3> register_zero_{};
    std::array<std::uint8_t, 3> feature_control_{0x00, 0x00, 0x00};
    bool lock_open_ = false;
    std::uint64_t lock_generation_ = 0;
    std::uint8_t discovery_status_ = 0;
    std::uint64_t discovery_generation_ = 0;
    std::uint16_t discovery_key_ = 0;
    std::optional<pairing_state> pairing_;
    std::uint64_t pairing_generation_ = 0;
    bool dfu_enabled_ = false;
    std::uint8_t dfu_param1_ = 30;
    std::uint8_t dfu_param2_ = 1;
    std::uint64_t dfu_generation_ = 0;
    std::mt19937 random_;
    // Slot devices let go inside a step; destroyed after the lock is released, since a
    // device's destructor waits for its delivery thread, which may be waiting for our lock.
    std::vector<std::shared_ptr<simulated_device>> released_;

    std::mutex sink_mutex_;
    std::condition_variable sink_idle_;
    std::shared_ptr<input_sink> sink_;
    bool delivering_ = false;

    std::thread delivery_;
};

} // namespace ombi::sim
