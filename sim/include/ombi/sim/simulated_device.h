#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ombi/platform/clock.h"
#include "ombi/sim/device_description.h"
#include "ombi/sim/endpoint.h"
#include "ombi/sim/wire_log.h"

// A Vexil 2.0 device as bytes: output reports in, input reports out. It knows nothing of how
// it is reached; whoever carries its reports installs an input sink and calls write().
//
// Answers and events leave through one delivery thread, each after the report latency (and
// any extra delay a test asked for), in the order of their due times. Faults are knobs:
// silence, late or doubled answers, forced error answers, a fast disconnect, and answers to
// another program's requests.

namespace ombi::sim {

namespace models {
class feature_model;
}

// Vexil 2.0 error numbers the model answers with.
enum vexil20_error : std::uint8_t {
    ERR_NO_ERROR = 0,
    ERR_UNKNOWN = 1,
    ERR_INVALID_ARGUMENT = 2,
    ERR_OUT_OF_RANGE = 3,
    ERR_HW_ERROR = 4,
    ERR_NOT_ALLOWED = 5,
    ERR_INVALID_FEATURE_INDEX = 6,
    ERR_INVALID_FUNCTION_ID = 7,
    ERR_BUSY = 8,
    ERR_UNSUPPORTED = 9,
};

// Vexil 1.0 error number for a sub-id the device does not know.
constexpr std::uint8_t vexil10_invalid_subid = 0x01;

enum class error_form {
    vexil20, // 0xFF marker: feature index, function and software id, error number
    vexil10, // 0x8F marker: sub-id, register address, error number
};

class simulated_device : public endpoint {
public:
    // `path` names the device in the wire log and may hold no white space. The clock times
    // the report latency (zero by default: answers are due at once).
    simulated_device(device_description description, std::string path,
                     platform::clock& time = platform::real_clock());
    ~simulated_device() override;
    simulated_device(const simulated_device&) = delete;
    simulated_device& operator=(const simulated_device&) = delete;

    const std::string& path() const override { return path_; }
    int product_id() const override { return description_.product_id; }
    const std::string& name() const { return description_.name; }
    const std::string& product_name() const override { return description_.name; }
    // One vendor collection per report length of the description.
    std::vector<hid_collection> collections() const override;

    // From inside a delivery a new sink takes effect with the next report.
    void set_input_sink(input_sink sink) override;
    // Called once per disconnect_fast(), on its calling thread.
    void set_disconnect_listener(std::function<void()> listener) override;

    // One output report from the host. False when the device is gone (no answer comes).
    // A report too short for a Vexil head or with an unknown report id is logged and
    // dropped, as a device ignores it.
    bool write(const report& bytes) override;

    // Behind a receiver the device's traffic is logged once, as the receiver sees it. Call
    // before the device carries any report.
    void leave_wire_log() { log_.close(); }

    // What a receiver that carries this device calls instead of write(): the answers to
    // `bytes` (none when the device is gone or silent, or says nothing), each with the delay
    // it asks for beyond the latency, for the receiver to queue itself. They never pass
    // through this device's delivery thread, whose wake-up would add to the latency.
    struct carried_answer {
        report bytes;
        platform::clock::duration extra{0};
    };
    std::vector<carried_answer> write_carried(const report& bytes);

    // Knobs.
    void set_latency(platform::clock::duration latency);
    void set_silent(bool silent);
    void set_extra_delay(platform::clock::duration delay); // answer late
    void set_answer_twice(bool twice);
    // The next `count` requests to (feature index, function) are answered with this error.
    void fail_next(std::uint8_t feature_index, std::uint8_t function, error_form form,
                   std::uint8_t error_number, int count = 1);
    // The link vanishes: queued answers are dropped, writes fail, the listener is told.
    void disconnect_fast();
    void reconnect();
    bool connected() const override;
    // The device answers a request of another program, whose software id is `swid`; the
    // host sees only the answer.
    void answer_foreign_request(std::uint8_t swid, std::uint8_t feature_index,
                                std::uint8_t function, const report& params = {});

    // Adds an entry at the end of the script of `feature_id`'s feature; throws
    // std::invalid_argument when the table does not hold the feature.
    void script(std::uint16_t feature_id, script_entry entry);
    // Drops the feature's script (its description's entries too).
    void clear_script(std::uint16_t feature_id);
    // A notification of the feature (software id 0) with event number `event`; false when the
    // table does not hold the feature.
    bool notify(std::uint16_t feature_id, std::uint8_t event, const report& payload);
    // The reports the host wrote, in order (dropped ones included; another program's
    // requests are not on this host's wire), and forgetting them.
    std::vector<report> requests() const;
    void clear_requests();
    // Every feature id that has a model; the others are answered by scripts.
    static std::vector<std::uint16_t> modelled_feature_ids();

    // State changes that the device announces with a notification (software id 0) of every
    // feature in its table that reports them.
    void set_battery(std::uint8_t level, std::uint8_t next_level, std::uint8_t status);
    void set_unified_battery(std::uint8_t state_of_charge, std::uint8_t level_bits,
                             std::uint8_t charging, std::uint8_t external_power);
    void send_wireless_status(bool reconnect, bool config_needed, bool powerswitch);

    // Firmware update road: 0x00C3's time-out notification; a status answered to every
    // 0x00D0 start instead of starting (0: start); the packet number answered with status 3
    // (0: none), its real status following as a notification after `delay`.
    void send_dfu_timeout();
    void set_dfu_start_status(std::uint8_t status);
    void set_dfu_wait(std::uint32_t packet, std::chrono::milliseconds delay);
    dfu_state dfu() const;
    // Feature 0x6501: a gesture report of these items (header: event type and data length,
    // the data, then as many bytes again that the host skips), as a notification of event 0.
    // False, sending nothing, when the table does not hold the feature, an item's data is
    // empty or longer than 15 bytes or its event type above 15, or the items do not fit in
    // the longest report.
    bool send_gesture_report(const std::vector<gesture_item>& items);
    // Its bitmaps and parameter values as the host and other programs left them.
    gestures_state gestures() const;
    dfu_control_state dfu_control() const;
    // The version 0x0003 shows for a firmware entity (0 past the last).
    std::uint16_t firmware_version(std::size_t entity) const;

    std::uint16_t cookie() const;
    // The host table of 0x1814 and 0x1815 as the host last left it.
    host_table hosts() const;
    // Feature 0x8070's zones and the effect sets the host made, in order.
    color_led_state color_led() const;
    // The firmware properties of 0x1F1F as the host last left them.
    property_table properties() const;
    // Sets each (id, value) of 0x1F1F and sends one change report (event 0) listing them in
    // order: id, a zero byte, the value's size in bytes little-endian, then 0xFF when room is
    // left. False when the table has no 0x1F1F, an id has no property or the list does not fit
    // one report; nothing changes then.
    bool change_properties(const std::vector<std::pair<std::uint8_t, std::uint32_t>>& changes);
    // The onboard profile store of 0x8100 as the host last left it.
    onboard_profiles_state onboard_profiles() const;
    // The knob on the device: makes `profile` the active one and sends 0x8100's profile report
    // (event 0, the profile in two bytes). False, changing nothing, when the table has no 0x8100
    // or the store has no such profile.
    bool change_onboard_profile(std::uint16_t profile);
    // The resolution button: the active profile's resolution index becomes `index` and 0x8100
    // sends its resolution report (event 1, one byte). False when the table has no 0x8100.
    bool change_onboard_resolution(std::uint8_t index);
    // The friendly name (feature 0x0007) as the host last left it.
    std::string friendly_name() const;
    // True on the thread that calls the input sink. The last reference to a device must not
    // be dropped there (its destructor joins that thread).
    bool on_delivery_thread() const override {
        return std::this_thread::get_id() == delivery_.get_id();
    }
    // Reports received from the host so far (dropped ones included).
    std::size_t reports_received() const;

private:
    struct forced_error {
        error_form form;
        std::uint8_t number;
        int count;
    };

    // Takes one request: false when the device is gone; else its answers (none, one, or two
    // with set_answer_twice) are added to `answers`.
    bool take_request_locked(const report& bytes, std::vector<carried_answer>& answers);
    // Builds the answer to one request; empty when the device says nothing.
    report answer(const report& request);
    // The answer of the feature's script, when an entry matches; else empty and `named`
    // tells whether an entry names the function.
    std::optional<report> answer_script(feature_entry& feature, const report& request, bool& named);
    report answer_model(const feature_entry& feature, const report& request);
    // A feature answer: report id by length, the request's head, the payload.
    report answer_report(const report& request, report payload, bool short_report) const;
    report notification(std::uint16_t feature_id, std::uint8_t event, const report& payload) const;
    void flush_notifications_locked();
    // The battery features' events of the state the description holds now.
    void send_battery_locked();
    void send_unified_battery_locked();
    // Takes the battery step that is due and sets the time of the next one.
    void take_battery_step_locked();
    class model_access;
    void queue_locked(report bytes, platform::clock::duration extra);
    void run_delivery();

    device_description description_;
    const std::string path_;
    platform::clock& clock_;
    wire_log log_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t next_order_ = 0;
    std::multimap<std::pair<platform::clock::time_point, std::uint64_t>, report> queue_;
    platform::clock::duration latency_{0};
    platform::clock::duration extra_delay_{0};
    bool silent_ = false;
    bool twice_ = false;
    bool connected_ = true;
    std::size_t received_ = 0;
    std::deque<report> requests_;
    // The models made so far, by feature id (null: the id has none).
    std::map<std::uint16_t, std::unique_ptr<models::feature_model>> models_;
    // Notifications that scripts and models asked for while an answer was being made: they
    // are queued after it.
    std::vector<std::pair<report, platform::clock::duration>> pending_notifications_;
    std::map<std::pair<std::uint8_t, std::uint8_t>, forced_error> forced_;
    std::function<void()> disconnect_listener_;
    // The next step of the description's battery timeline and when it is due (none: no more).
    std::size_t battery_step_ = 0;
    std::optional<platform::clock::time_point> battery_due_;

    // The sink in use is held by the delivery thread while it runs, so replacing it never
    // destroys it mid-call, and a sink may drop the last reference to its owner (whose
    // destructor then clears the sink from the delivery thread itself).
    std::mutex sink_mutex_;
    std::condition_variable sink_idle_;
    std::shared_ptr<input_sink> sink_;
    bool delivering_ = false;

    std::thread delivery_;
};

} // namespace ombi::sim
