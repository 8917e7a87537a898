#include "ombi/sim/simulated_device.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "answer_timing.h"
#include "ombi/util/logging.h"

namespace ombi::sim {

namespace {

constexpr const char* k_channel = "sim";

constexpr std::uint8_t k_short_id = 0x10;
constexpr std::uint8_t k_long_id = 0x11;
constexpr std::uint8_t k_self = 0xFF;
constexpr std::uint8_t k_vexil20_error = 0xFF;
constexpr std::uint8_t k_vexil10_error = 0x8F;
// Sub-ids from here on are Vexil 1.0 register commands (and the two error markers).
constexpr std::uint8_t k_first_register_subid = 0x80;
constexpr std::size_t k_head = 4;
constexpr std::size_t k_long_payload = 16;
constexpr std::size_t k_name_chunk = 16;
// The friendly name travels in chunks of 15 bytes behind the byte that says where they start.
constexpr std::size_t k_friendly_chunk = 15;

constexpr std::uint16_t k_root = 0x0000;
constexpr std::uint16_t k_feature_set = 0x0001;
constexpr std::uint16_t k_firmware_info = 0x0003;
constexpr std::uint16_t k_name_type = 0x0005;
constexpr std::uint16_t k_friendly_name = 0x0007;
constexpr std::uint16_t k_config_change = 0x0020;
constexpr std::uint16_t k_battery = 0x1000;
constexpr std::uint16_t k_unified_battery = 0x1004;
constexpr std::uint16_t k_wireless_status = 0x1D4B;
constexpr std::uint16_t k_keyboard_layout = 0x4540;

std::uint8_t at(const report& r, std::size_t i) {
    return i < r.size() ? r[i] : 0;
}

void push16(report& r, std::uint16_t v) {
    r.push_back(static_cast<std::uint8_t>(v >> 8));
    r.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

report error_report(error_form form, const report& request, std::uint8_t number) {
    return {k_short_id,
            at(request, 1),
            form == error_form::vexil20 ? k_vexil20_error : k_vexil10_error,
            at(request, 2),
            at(request, 3),
            number,
            0x00};
}

} // namespace

simulated_device::simulated_device(device_description description, std::string path,
                                   platform::clock& time)
    : description_(std::move(description)), path_(std::move(path)), clock_(time) {
    if (path_.empty() || std::any_of(path_.begin(), path_.end(), [](unsigned char c) {
            return std::isspace(c) != 0 || c < 0x20;
        }))
        throw std::invalid_argument("simulated device path must be non-empty, without spaces");
    delivery_ = std::thread([this] { run_delivery(); });
}

simulated_device::~simulated_device() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ++generation_;
    }
    changed_.notify_all();
    delivery_.join();
}

void simulated_device::set_input_sink(input_sink sink) {
    auto next = sink ? std::make_shared<input_sink>(std::move(sink)) : nullptr;
    std::unique_lock<std::mutex> lock(sink_mutex_);
    // From inside a delivery there is nothing to wait for: the old sink returns next.
    if (std::this_thread::get_id() != delivery_.get_id())
        sink_idle_.wait(lock, [&] { return !delivering_; });
    sink_ = std::move(next);
}

void simulated_device::set_disconnect_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnect_listener_ = std::move(listener);
}

bool simulated_device::write(const report& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<carried_answer> answers;
    if (!take_request_locked(bytes, answers))
        return false;
    for (carried_answer& a : answers)
        queue_locked(std::move(a.bytes), a.extra);
    return true;
}

std::vector<simulated_device::carried_answer> simulated_device::write_carried(const report& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<carried_answer> answers;
    if (!take_request_locked(bytes, answers) || silent_)
        return {};
    return answers;
}

bool simulated_device::take_request_locked(const report& bytes,
                                           std::vector<carried_answer>& answers) {
    if (!connected_)
        return false;
    ++received_;
    log_.record(wire_log::direction::to_device, path_, bytes);
    if (bytes.size() < k_head) {
        OMBI_LOG_WARNING(k_channel, "%s: dropping a report of %zu bytes (a head needs 4)",
                         path_.c_str(), bytes.size());
        return true;
    }
    if (bytes[0] != k_short_id && bytes[0] != k_long_id) {
        OMBI_LOG_WARNING(k_channel, "%s: dropping a report with unknown report id 0x%02x",
                         path_.c_str(), bytes[0]);
        return true;
    }
    report a = answer(bytes);
    if (a.empty())
        return true;
    if (twice_)
        answers.push_back({a, extra_delay_});
    answers.push_back({std::move(a), extra_delay_});
    return true;
}

void simulated_device::queue_locked(report bytes, platform::clock::duration extra) {
    if (silent_ || !connected_)
        return;
    const auto due = clock_.deadline_after(latency_ + extra);
    queue_.emplace(std::make_pair(due, next_order_++), std::move(bytes));
    ++generation_;
    changed_.notify_all();
}

report simulated_device::answer(const report& request) {
    const std::uint8_t feature_index = at(request, 2);
    const std::uint8_t function = static_cast<std::uint8_t>(at(request, 3) >> 4);

    auto forced = forced_.find({feature_index, function});
    if (forced != forced_.end()) {
        const report r = error_report(forced->second.form, request, forced->second.number);
        if (--forced->second.count <= 0)
            forced_.erase(forced);
        return r;
    }
    // A device that speaks only register commands refuses every feature call as a sub-id it
    // does not know; a feature device does the same for register commands.
    if (description_.protocol == wire_protocol::vexil10 || feature_index >= k_first_register_subid)
        return error_report(error_form::vexil10, request, vexil10_invalid_subid);

    const feature_entry* feature = description_.feature_at(feature_index);
    if (feature == nullptr)
        return error_report(error_form::vexil20, request, ERR_INVALID_FEATURE_INDEX);
    bool error = false;
    std::uint8_t number = ERR_NO_ERROR;
    report payload = answer_feature(*feature, function, request, error, number);
    if (error)
        return error_report(error_form::vexil20, request, number);
    payload.resize(std::max(payload.size(), k_long_payload), 0);
    report r = {k_long_id, at(request, 1), feature_index, at(request, 3)};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

report simulated_device::answer_feature(const feature_entry& feature, std::uint8_t function,
                                        const report& request, bool& error, std::uint8_t& number) {
    auto p = [&](std::size_t i) { return at(request, k_head + i); };
    auto fail = [&](std::uint8_t n) {
        error = true;
        number = n;
        return report{};
    };
    const device_description& d = description_;
    switch (feature.id) {
    case k_root:
        if (function == 0) {
            const std::uint16_t id = static_cast<std::uint16_t>(p(0) << 8 | p(1));
            if (const feature_entry* f = d.feature_with_id(id))
                return {f->index, f->flags, f->version};
            return {0, 0, 0};
        }
        if (function == 1)
            return {d.protocol_number, d.target_sw, p(2)};
        return fail(ERR_INVALID_FUNCTION_ID);
    case k_feature_set:
        if (function == 0)
            return {static_cast<std::uint8_t>(d.features.size() - 1)};
        if (function == 1) {
            const feature_entry* f = d.feature_at(p(0));
            if (f == nullptr)
                return fail(ERR_INVALID_ARGUMENT);
            return {static_cast<std::uint8_t>(f->id >> 8), static_cast<std::uint8_t>(f->id),
                    f->flags, f->version};
        }
        return fail(ERR_INVALID_FUNCTION_ID);
    case k_firmware_info: {
        const firmware_info& fw = d.firmware;
        if (function == 0) {
            report r = {static_cast<std::uint8_t>(fw.entities.size())};
            push16(r, static_cast<std::uint16_t>(fw.unit_id >> 16));
            push16(r, static_cast<std::uint16_t>(fw.unit_id));
            push16(r, fw.transport);
            for (std::uint16_t pid : fw.model_ids)
                push16(r, pid);
            r.push_back(fw.extended_model_id);
            return r;
        }
        if (function == 1) {
            if (p(0) >= fw.entities.size())
                return fail(ERR_INVALID_ARGUMENT);
            const firmware_entity& e = fw.entities[p(0)];
            report r = {e.type};
            r.insert(r.end(), e.prefix.begin(), e.prefix.end());
            push16(r, e.bcd_version);
            push16(r, e.bcd_build);
            r.push_back(e.active);
            r.insert(r.end(), e.extra.begin(), e.extra.end());
            return r;
        }
        if (function == 2 && fw.serial)
            return *fw.serial;
        return fail(ERR_INVALID_FUNCTION_ID);
    }
    case k_name_type:
        if (function == 0)
            return {static_cast<std::uint8_t>(d.name.size())};
        if (function == 1) {
            const std::size_t offset = p(0);
            if (offset >= d.name.size())
                return fail(ERR_INVALID_ARGUMENT);
            const std::size_t n = std::min(k_name_chunk, d.name.size() - offset);
            return report(d.name.begin() + offset, d.name.begin() + offset + n);
        }
        if (function == 2)
            return {d.device_type};
        return fail(ERR_INVALID_FUNCTION_ID);
    case k_friendly_name: return answer_friendly_name(function, request, error, number);
    case k_config_change:
        if (function == 0)
            return {static_cast<std::uint8_t>(d.cookie >> 8), static_cast<std::uint8_t>(d.cookie)};
        if (function == 1) {
            description_.cookie = static_cast<std::uint16_t>(p(0) << 8 | p(1));
            return {p(0), p(1)};
        }
        return fail(ERR_INVALID_FUNCTION_ID);
    case k_battery: {
        const battery_state& b = d.battery;
        if (function == 0)
            return {b.level, b.next_level, b.status};
        if (function == 1) {
            report r = {b.number_of_levels, b.capability_flags};
            push16(r, b.nominal_life);
            r.push_back(b.critical_level);
            return r;
        }
        return fail(ERR_INVALID_FUNCTION_ID);
    }
    case k_unified_battery: {
        const battery_state& b = d.battery;
        if (function == 0)
            return {b.capabilities[0], b.capabilities[1]};
        if (function == 1)
            return {b.state_of_charge, b.level_bits, b.charging, b.external_power};
        if (function == 2)
            return {};
        return fail(ERR_INVALID_FUNCTION_ID);
    }
    case k_wireless_status:
        // It only notifies; it has no functions.
        return fail(ERR_INVALID_FUNCTION_ID);
    case k_keyboard_layout:
        if (function == 0)
            return {d.keyboard_layout};
        return fail(ERR_INVALID_FUNCTION_ID);
    default:
        // Listed in the table, but the simulator has no code for it.
        return fail(ERR_UNSUPPORTED);
    }
}

report simulated_device::answer_friendly_name(std::uint8_t function, const report& request,
                                              bool& error, std::uint8_t& number) {
    auto p = [&](std::size_t i) { return at(request, k_head + i); };
    auto fail = [&](std::uint8_t n) {
        error = true;
        number = n;
        return report{};
    };
    friendly_name_state& f = description_.friendly_name;
    const std::size_t offset = p(0);
    switch (function) {
    case 0:
        return {static_cast<std::uint8_t>(f.name.size()), f.max_length,
                static_cast<std::uint8_t>(f.default_name.size())};
    case 1:
    case 2: {
        const std::string& name = function == 1 ? f.name : f.default_name;
        if (offset >= name.size())
            return fail(ERR_INVALID_ARGUMENT);
        const std::size_t n = std::min(k_friendly_chunk, name.size() - offset);
        report r = {p(0)};
        r.insert(r.end(), name.begin() + offset, name.begin() + offset + n);
        return r;
    }
    case 3: {
        if (offset >= f.max_length)
            return fail(ERR_INVALID_ARGUMENT);
        // The device keeps the name as a zero-ended text in its room of max_length bytes: a
        // chunk overwrites its place, and the name is what stands before the first zero.
        std::string room = f.name;
        room.resize(f.max_length, '\0');
        const std::size_t n = std::min(k_friendly_chunk, room.size() - offset);
        for (std::size_t i = 0; i < n; ++i)
            room[offset + i] = static_cast<char>(p(1 + i));
        f.name = room.substr(0, room.find('\0'));
        return {p(0)};
    }
    case 4: f.name = f.default_name; return {};
    default: return fail(ERR_INVALID_FUNCTION_ID);
    }
}

report simulated_device::notification(std::uint16_t feature_id, std::uint8_t event,
                                      const report& payload) const {
    const feature_entry* f = description_.feature_with_id(feature_id);
    if (f == nullptr)
        return {};
    report r = {k_long_id, k_self, f->index, static_cast<std::uint8_t>(event << 4)};
    r.insert(r.end(), payload.begin(), payload.end());
    r.resize(std::max(r.size(), k_head + k_long_payload), 0);
    return r;
}

void simulated_device::set_latency(platform::clock::duration latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_ = std::max(latency, platform::clock::duration::zero());
}

void simulated_device::set_silent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
    if (silent)
        queue_.clear();
}

void simulated_device::set_extra_delay(platform::clock::duration delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    extra_delay_ = std::max(delay, platform::clock::duration::zero());
}

void simulated_device::set_answer_twice(bool twice) {
    std::lock_guard<std::mutex> lock(mutex_);
    twice_ = twice;
}

void simulated_device::fail_next(std::uint8_t feature_index, std::uint8_t function, error_form form,
                                 std::uint8_t error_number, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count <= 0) {
        forced_.erase({feature_index, function});
        return;
    }
    forced_[{feature_index, function}] = forced_error{form, error_number, count};
}

void simulated_device::disconnect_fast() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_)
            return;
        connected_ = false;
        queue_.clear();
        ++generation_;
        listener = disconnect_listener_;
    }
    changed_.notify_all();
    if (listener)
        listener();
}

void simulated_device::reconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
}

bool simulated_device::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

void simulated_device::answer_foreign_request(std::uint8_t swid, std::uint8_t feature_index,
                                              std::uint8_t function, const report& params) {
    report request = {
        static_cast<std::uint8_t>(k_head + params.size() <= 7 ? k_short_id : k_long_id), k_self,
        feature_index, static_cast<std::uint8_t>((function & 0x0F) << 4 | (swid & 0x0F))};
    request.insert(request.end(), params.begin(), params.end());
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_)
        return;
    report a = answer(request);
    if (!a.empty())
        queue_locked(std::move(a), extra_delay_);
}

void simulated_device::set_battery(std::uint8_t level, std::uint8_t next_level,
                                   std::uint8_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    battery_state& b = description_.battery;
    b.level = level;
    b.next_level = next_level;
    b.status = status;
    report n = notification(k_battery, 0, {level, next_level, status});
    if (!n.empty())
        queue_locked(std::move(n), platform::clock::duration::zero());
}

void simulated_device::set_unified_battery(std::uint8_t state_of_charge, std::uint8_t level_bits,
                                           std::uint8_t charging, std::uint8_t external_power) {
    std::lock_guard<std::mutex> lock(mutex_);
    battery_state& b = description_.battery;
    b.state_of_charge = state_of_charge;
    b.level_bits = level_bits;
    b.charging = charging;
    b.external_power = external_power;
    report n =
        notification(k_unified_battery, 0, {state_of_charge, level_bits, charging, external_power});
    if (!n.empty())
        queue_locked(std::move(n), platform::clock::duration::zero());
}

void simulated_device::send_wireless_status(bool reconnect, bool config_needed, bool powerswitch) {
    std::lock_guard<std::mutex> lock(mutex_);
    report n = notification(k_wireless_status, 0,
                            {static_cast<std::uint8_t>(reconnect),
                             static_cast<std::uint8_t>(config_needed),
                             static_cast<std::uint8_t>(powerswitch)});
    if (n.empty()) {
        OMBI_LOG_WARNING(k_channel, "%s: no wireless status feature to notify with", path_.c_str());
        return;
    }
    queue_locked(std::move(n), platform::clock::duration::zero());
}

std::string simulated_device::friendly_name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.friendly_name.name;
}

std::uint16_t simulated_device::cookie() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.cookie;
}

std::size_t simulated_device::reports_received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void simulated_device::run_delivery() {
    timing::tune_delivery_thread();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_)
            return;
        const std::uint64_t seen = generation_;
        auto changed = [&] { return stopping_ || generation_ != seen; };
        if (queue_.empty()) {
            changed_.wait(lock, changed);
            continue;
        }
        const platform::clock::time_point due = queue_.begin()->first.first;
        if (clock_.now() < due) {
            timing::wait_for_due(clock_, lock, changed_, due, changed);
            continue;
        }
        report r = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        lock.unlock();
        std::shared_ptr<input_sink> sink;
        {
            std::lock_guard<std::mutex> sink_lock(sink_mutex_);
            sink = sink_;
            delivering_ = true;
        }
        log_.record(wire_log::direction::to_host, path_, r);
        if (sink)
            (*sink)(r);
        sink.reset();
        {
            std::lock_guard<std::mutex> sink_lock(sink_mutex_);
            delivering_ = false;
        }
        sink_idle_.notify_all();
        lock.lock();
    }
}

} // namespace ombi::sim
