/*
 * Plays a device that takes the host's reports, works out answers and hands them to an input sink
 * from its own thread once they are due. A write runs through take_request_locked and answer,
 * which tries forced errors, then the feature's script, then its model; queue_locked files the
 * result by due time and run_delivery sends it. Events raised while an answer is being made wait
 * in pending_notifications_ and are queued after it. mutex_ guards the device state and the queue,
 * and methods ending in _locked expect it to be held; sink_mutex_ guards just the sink and the
 * delivering flag. The delivery thread releases mutex_ before it calls the sink or the disconnect
 * listener, so both may call back into the device.
 */
#include "ombi/sim/simulated_device.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "answer_timing.h"
#include "models/feature_model.h"
#include "ombi/util/logging.h"

namespace ombi::sim {

namespace {

constexpr const char* k_channel = "sim";

constexpr std::uint8_t k_short_id = 0x10;
constexpr std::uint8_t k_long_id = 0x11;
constexpr std::uint8_t k_very_long_id = 0x12;
constexpr std::uint8_t k_self = 0xFF;
constexpr std::uint8_t k_vexil20_error = 0xFF;
constexpr std::uint8_t k_vexil10_error = 0x8F;
// Sub-ids from here on are Vexil 1.0 register commands (and the two error markers).
constexpr std::uint8_t k_first_register_subid = 0x80;
// The head is the report id, a byte echoed into answers, the feature index, and a byte with the
// function in its high and the software id in its low four bits: 0x2A is function 2 from software
// id 10.
constexpr std::size_t k_head = 4;
constexpr std::size_t k_short_length = 7;
constexpr std::size_t k_long_payload = 16;
// The host's writes kept for requests(): a simulation that runs for hours keeps the latest.
constexpr std::size_t k_requests_kept = 4096;

constexpr std::uint16_t k_battery = 0x1000;
constexpr std::uint16_t k_unified_battery = 0x1004;
constexpr std::uint16_t k_wireless_status = 0x1D4B;

// Bytes past the end read as 0, so a request cut short is treated as if it were padded with zeros.
std::uint8_t at(const report& r, std::size_t i) {
    return i < r.size() ? r[i] : 0;
}

// The marker takes the place of the feature index and moves the request's bytes 2 and 3 one place
// on. A request 10 FF 05 2A refused with number 2 in the vexil20 form gives 10 FF FF 05 2A 02 00.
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
    // The lambda takes unsigned char because std::isspace is undefined for negative values, which
    // a plain char above 0x7F can be.
    if (path_.empty() || std::any_of(path_.begin(), path_.end(), [](unsigned char c) {
            return std::isspace(c) != 0 || c < 0x20;
        }))
        throw std::invalid_argument("simulated device path must be non-empty, without spaces");
    // Taken from the member, as the parameter has been moved from.
    battery_timeline& timeline = description_.battery_steps;
    if (!timeline.steps.empty()) {
        // A round of steps that takes no time would never let the thread do anything else.
        if (timeline.repeat &&
            std::all_of(timeline.steps.begin(), timeline.steps.end(),
                        [](const battery_step& s) { return s.after.count() <= 0; })) {
            OMBI_LOG_WARNING(k_channel,
                             "%s: battery steps that take no time are taken once, not repeated\n",
                             path_.c_str());
            timeline.repeat = false;
        }
        battery_due_ = clock_.deadline_after(timeline.steps.front().after);
    }
    // Started last: run_delivery reads the queue, the description and battery_due_ at once, so
    // they must be set before it runs.
    delivery_ = std::thread([this] { run_delivery(); });
}

// Reports still queued are dropped, not delivered. The flag is set under the mutex so that the
// delivery thread cannot miss it between testing its condition and going to sleep, and the mutex
// is released before the join because that thread needs it to finish.
simulated_device::~simulated_device() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        ++generation_;
    }
    changed_.notify_all();
    delivery_.join();
}

// When this returns on a thread other than the delivery thread, the old sink is not running and
// will not be called again, so what it refers to may be destroyed. The caller must hold no lock
// that the old sink needs, or the wait does not end. An empty function removes the sink.
void simulated_device::set_input_sink(input_sink sink) {
    auto next = sink ? std::make_shared<input_sink>(std::move(sink)) : nullptr;
    std::unique_lock<std::mutex> lock(sink_mutex_);
    // From inside a delivery there is nothing to wait for: the old sink returns next.
    if (std::this_thread::get_id() != delivery_.get_id())
        sink_idle_.wait(lock, [&] { return !delivering_; });
    // Inside a delivery this replaces the sink that is running; run_delivery's own shared_ptr
    // keeps that one alive until it returns.
    sink_ = std::move(next);
}

void simulated_device::set_disconnect_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnect_listener_ = std::move(listener);
}

// False means the device is disconnected. A malformed report, or one to a silent device, still
// returns true, as the write itself went through.
bool simulated_device::write(const report& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<carried_answer> answers;
    if (!take_request_locked(bytes, answers))
        return false;
    // Answers are queued ahead of the events they caused, so with equal due times the host sees
    // the answer first.
    for (carried_answer& a : answers)
        queue_locked(std::move(a.bytes), a.extra);
    flush_notifications_locked();
    return true;
}

// Returns the answers to the caller with their extra delay instead of queueing them; latency_ is
// not added. Events still go through the queue and reach the sink.
std::vector<simulated_device::carried_answer> simulated_device::write_carried(const report& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<carried_answer> answers;
    // The request is taken before silent_ is tested, so a silent device still counts and logs it
    // and uses up script entries. The events it raised are discarded here, or they would go out
    // with the next request.
    if (!take_request_locked(bytes, answers) || silent_) {
        pending_notifications_.clear();
        return {};
    }
    flush_notifications_locked();
    return answers;
}

bool simulated_device::take_request_locked(const report& bytes,
                                           std::vector<carried_answer>& answers) {
    if (!connected_)
        return false;
    // Counted, kept and logged before the checks below, so malformed reports show up in requests()
    // and reports_received() too.
    ++received_;
    requests_.push_back(bytes);
    if (requests_.size() > k_requests_kept)
        requests_.pop_front();
    log_.record(wire_log::direction::to_device, path_, bytes);
    if (bytes.size() < k_head) {
        OMBI_LOG_WARNING(k_channel, "%s: dropping a report of %zu bytes (a head needs 4)\n",
                         path_.c_str(), bytes.size());
        return true;
    }
    if (bytes[0] != k_short_id && bytes[0] != k_long_id && bytes[0] != k_very_long_id) {
        OMBI_LOG_WARNING(k_channel, "%s: dropping a report with unknown report id 0x%02x\n",
                         path_.c_str(), bytes[0]);
        return true;
    }
    report a = answer(bytes);
    if (a.empty())
        return true;
    // The answer is computed once and copied, so a script entry or forced error is used up once
    // even though the host receives two reports.
    if (twice_)
        answers.push_back({a, extra_delay_});
    answers.push_back({std::move(a), extra_delay_});
    return true;
}

// Silent or disconnected devices lose the report here, which lets callers queue without testing
// for it. With a latency of 2 ms and an extra of 5 ms the report is due 7 ms from now.
void simulated_device::queue_locked(report bytes, platform::clock::duration extra) {
    if (silent_ || !connected_)
        return;
    const auto due = clock_.deadline_after(latency_ + extra);
    // The running number orders reports due at the same instant by when they were queued. A report
    // with a smaller extra delay can still overtake an earlier one.
    queue_.emplace(std::make_pair(due, next_order_++), std::move(bytes));
    // The waiting thread compares this number with the one it saw, so without the increment the
    // notification would be taken for a spurious wake-up.
    ++generation_;
    changed_.notify_all();
}

// Has side effects: it uses up forced errors and script entries, may change the description
// through a model, and may add pending notifications. An empty result means that the device does
// not answer.
report simulated_device::answer(const report& request) {
    const std::uint8_t feature_index = at(request, 2);
    const std::uint8_t function = static_cast<std::uint8_t>(at(request, 3) >> 4);

    // Looked up before the protocol and index checks, so an error can be forced for an index
    // outside the table or for a register sub-id.
    auto forced = forced_.find({feature_index, function});
    if (forced != forced_.end()) {
        // Built before the erase below, which would invalidate the iterator it reads from.
        const report r = error_report(forced->second.form, request, forced->second.number);
        if (--forced->second.count <= 0)
            forced_.erase(forced);
        return r;
    }
    // A device that speaks only register commands refuses every feature call as a sub-id it
    // does not know; a feature device does the same for register commands.
    if (description_.protocol == wire_protocol::vexil10 || feature_index >= k_first_register_subid)
        return error_report(error_form::vexil10, request, vexil10_invalid_subid);

    // The feature index is the position in the table, so a table of 5 features accepts 0 to 4.
    if (feature_index >= description_.features.size())
        return error_report(error_form::vexil20, request, ERR_INVALID_FEATURE_INDEX);
    feature_entry& feature = description_.features[feature_index];
    bool named = false;
    if (std::optional<report> scripted = answer_script(feature, request, named))
        return *scripted;
    // With both a script and a model, requests that no script entry takes fall through to the
    // model.
    if (feature.script.empty() || models::has_model(feature.id))
        return answer_model(feature, request);
    // A scripted feature without a model: a function no entry names is unknown, and
    // parameters no entry takes are refused.
    return error_report(error_form::vexil20, request,
                        named ? ERR_INVALID_ARGUMENT : ERR_INVALID_FUNCTION_ID);
}

// What a model sees of the device while it answers. The calls arrive with mutex_ already held by
// the request, so they touch members directly; locking here, or calling a public method that
// locks, would deadlock. Events go to the pending list because the answer they belong to is not
// queued yet.
class simulated_device::model_access final : public models::device_access {
public:
    explicit model_access(simulated_device& device) : device_(device) {}
    device_description& description() override { return device_.description_; }
    void notify(std::uint16_t feature_id, std::uint8_t event, const report& payload,
                platform::clock::duration delay) override {
        report n = device_.notification(feature_id, event, payload);
        if (!n.empty())
            device_.pending_notifications_.emplace_back(std::move(n), delay);
    }
    void restart() override {
        // An empty report is the delivery thread's mark to drop the link.
        device_.pending_notifications_.emplace_back(report{}, device_.extra_delay_);
    }

private:
    simulated_device& device_;
};

// The first entry that fits the function, has uses left and matches the parameters wins, so the
// order of entries matters. nullopt means that no entry took the request, while an empty report
// means that one took it and stays silent. `named` is set even by a used-up entry, which makes the
// caller's refusal ERR_INVALID_ARGUMENT.
std::optional<report> simulated_device::answer_script(feature_entry& feature, const report& request,
                                                      bool& named) {
    const std::uint8_t function = static_cast<std::uint8_t>(at(request, 3) >> 4);
    named = false;
    for (script_entry& e : feature.script) {
        if (e.function != function)
            continue;
        named = true;
        // 0 is used up, a positive number counts down, and a negative one is left alone and so
        // does not run out.
        if (e.times == 0)
            continue;
        if (e.params) {
            bool match = true;
            // Compares just the bytes the entry lists: an entry with {0x01} takes 01 00 00 and 01
            // 05 00 alike. An empty list takes all parameters.
            for (std::size_t i = 0; i < e.params->size() && match; ++i)
                match = at(request, k_head + i) == (*e.params)[i];
            if (!match)
                continue;
        }
        if (e.times > 0)
            --e.times;
        // Comes before the outcome is chosen, so silent and error entries raise their events too.
        for (const script_event& ev : e.then) {
            report n = notification(feature.id, ev.event, ev.payload);
            if (!n.empty())
                pending_notifications_.emplace_back(std::move(n), extra_delay_ + ev.delay);
        }
        switch (e.kind) {
        case script_entry::outcome::silent: return report{};
        case script_entry::outcome::error:
            return error_report(error_form::vexil20, request, e.error);
        case script_entry::outcome::answer: break;
        }
        return answer_report(request, e.answer, e.short_report);
    }
    return std::nullopt;
}

report simulated_device::answer_model(const feature_entry& feature, const report& request) {
    // A model is made at the first request for its feature id and then kept, so its own state
    // lasts between requests and across a reconnect. A null result is kept as well and refused
    // below.
    auto it = models_.find(feature.id);
    if (it == models_.end())
        it = models_.emplace(feature.id, models::make_model(feature.id)).first;
    if (!it->second) {
        // Listed in the table, but the simulator has no code for it.
        return error_report(error_form::vexil20, request, ERR_UNSUPPORTED);
    }
    model_access access(*this);
    const models::request r{feature.index, static_cast<std::uint8_t>(at(request, 3) >> 4),
                            static_cast<std::uint8_t>(at(request, 3) & 0x0F), request};
    models::answer a = it->second->answer_request(access, r);
    // Tested before `silent`, so a model that sets both is answered with the error.
    if (a.error != ERR_NO_ERROR)
        return error_report(error_form::vexil20, request, a.error);
    if (a.silent)
        return {};
    return answer_report(request, std::move(a.payload), false);
}

// Copies bytes 1 to 3 of `request` into the answer, which is how the host matches the two. With
// report lengths 7, 20 and 64, a payload of 10 bytes goes into 20 bytes with id 0x11, one of 30
// into 64 with id 0x12, and one of 70 is cut to 60.
report simulated_device::answer_report(const report& request, report payload,
                                       bool short_report) const {
    if (short_report) {
        // A short report has room for 3 payload bytes; longer payloads are cut and shorter ones
        // filled with zeros.
        payload.resize(k_short_length - k_head, 0);
        report r = {k_short_id, at(request, 1), at(request, 2), at(request, 3)};
        r.insert(r.end(), payload.begin(), payload.end());
        return r;
    }
    // The shortest collection that holds the answer, but at least the long report.
    const std::vector<std::uint16_t>& lengths = description_.report_lengths;
    std::size_t length = lengths.back();
    // Takes the first length that fits, which is the shortest as long as report_lengths is in
    // ascending order. The list must not be empty, since back() is read above.
    for (std::uint16_t l : lengths) {
        if (l >= k_head + k_long_payload && l >= k_head + payload.size()) {
            length = l;
            break;
        }
    }
    if (k_head + payload.size() > length) {
        OMBI_LOG_WARNING(k_channel, "%s: an answer of %zu payload bytes cut to a %zu-byte report\n",
                         path_.c_str(), payload.size(), length);
    }
    payload.resize(length - k_head, 0);
    const std::uint8_t id = length <= k_head + k_long_payload ? k_long_id : k_very_long_id;
    report r = {id, at(request, 1), at(request, 2), at(request, 3)};
    r.insert(r.end(), payload.begin(), payload.end());
    return r;
}

// Returns an empty report when the table lacks the feature. Callers must test for that before
// queueing, because an empty report in the queue drops the link.
report simulated_device::notification(std::uint16_t feature_id, std::uint8_t event,
                                      const report& payload) const {
    const feature_entry* f = description_.feature_with_id(feature_id);
    if (f == nullptr)
        return {};
    // A notification is a long report, as an answer with software id 0 is.
    const report head = {k_long_id, k_self, f->index, static_cast<std::uint8_t>(event << 4)};
    return answer_report(head, payload, false);
}

void simulated_device::flush_notifications_locked() {
    std::vector<std::pair<report, platform::clock::duration>> pending;
    // Swapped out first, so the list is empty afterwards even if queue_locked drops the reports,
    // and none of them leaks into a later request.
    pending.swap(pending_notifications_);
    for (auto& [bytes, delay] : pending)
        queue_locked(std::move(bytes), delay);
}

// One collection per report length, with usages numbered from 1 in list order: lengths 7, 20 and
// 64 give ids 0x10, 0x11 and 0x12 with usages 1, 2 and 3.
std::vector<hid_collection> simulated_device::collections() const {
    std::vector<hid_collection> out;
    std::uint16_t usage = 1;
    for (std::uint16_t length : description_.report_lengths) {
        const std::uint8_t id = length <= k_short_length            ? k_short_id
                                : length <= k_head + k_long_payload ? k_long_id
                                                                    : k_very_long_id;
        out.push_back({k_vendor_usage_page, usage++, id, length});
    }
    return out;
}

void simulated_device::script(std::uint16_t feature_id, script_entry entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (feature_entry& f : description_.features) {
        if (f.id == feature_id) {
            // Appended, so an older entry that matches the same request keeps winning until its
            // uses run out.
            f.script.push_back(std::move(entry));
            return;
        }
    }
    throw std::invalid_argument("the device's table has no feature to script");
}

// Without entries, the feature's requests go to answer_model, whether it has a model or not.
void simulated_device::clear_script(std::uint16_t feature_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (feature_entry& f : description_.features) {
        if (f.id == feature_id)
            f.script.clear();
    }
}

// True means that the table has the feature, not that the event arrives: a silent or disconnected
// device still drops it. The event is delayed by latency_ but not by extra_delay_.
bool simulated_device::notify(std::uint16_t feature_id, std::uint8_t event, const report& payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    report n = notification(feature_id, event, payload);
    if (n.empty())
        return false;
    queue_locked(std::move(n), platform::clock::duration::zero());
    return true;
}

std::vector<report> simulated_device::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::vector<report>(requests_.begin(), requests_.end());
}

void simulated_device::clear_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

std::vector<std::uint16_t> simulated_device::modelled_feature_ids() {
    return models::modelled_ids();
}

// Applies to reports queued from now on; those already queued keep their due time.
void simulated_device::set_latency(platform::clock::duration latency) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_ = std::max(latency, platform::clock::duration::zero());
}

void simulated_device::set_silent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
    // This also drops a queued restart mark, so the link then stays up. The delivery thread need
    // not be woken: at the old due time it finds the queue empty and waits again.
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

// Replaces an earlier order for the same index and function, so a count of 2 followed by 3 fails
// three requests, not five. A count of 0 or less cancels it.
void simulated_device::fail_next(std::uint8_t feature_index, std::uint8_t function, error_form form,
                                 std::uint8_t error_number, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count <= 0) {
        forced_.erase({feature_index, function});
        return;
    }
    forced_[{feature_index, function}] = forced_error{form, error_number, count};
}

// Drops what is queued and tells the listener once per lost link, as a second call finds
// connected_ already false. The listener is copied under the mutex and called after its release,
// so it may call reconnect() without deadlock. The delivery thread also comes through here on a
// restart mark.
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

// Restores just the link. Silence, delays, forced errors and scripts stay as they were, and
// reports dropped while disconnected do not come back.
void simulated_device::reconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
}

bool simulated_device::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

// Answers as if other software with id `swid` had asked, so the host sees an answer to a request
// it did not send. The request is not counted or kept in requests(), yet it uses up scripts and
// forced errors like a real one. twice_ has no effect here.
void simulated_device::answer_foreign_request(std::uint8_t swid, std::uint8_t feature_index,
                                              std::uint8_t function, const report& params) {
    // Built in one piece: GCC 12 takes an insert behind a four-byte list for a write past it.
    report request(k_head + params.size(), 0);
    // Up to 3 parameters fit a short report of 7 bytes; from 4 on the long id is used.
    request[0] =
        static_cast<std::uint8_t>(request.size() <= k_short_length ? k_short_id : k_long_id);
    request[1] = k_self;
    request[2] = feature_index;
    // Function 2 and software id 0x0A give 0x2A.
    request[3] = static_cast<std::uint8_t>((function & 0x0F) << 4 | (swid & 0x0F));
    std::copy(params.begin(), params.end(), request.begin() + k_head);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_)
        return;
    report a = answer(request);
    if (!a.empty())
        queue_locked(std::move(a), extra_delay_);
    flush_notifications_locked();
}

// The state is stored even if the feature is absent or the event is dropped, so a later query can
// still see it.
void simulated_device::set_battery(std::uint8_t level, std::uint8_t next_level,
                                   std::uint8_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    battery_state& b = description_.battery;
    b.level = level;
    b.next_level = next_level;
    b.status = status;
    send_battery_locked();
}

void simulated_device::set_unified_battery(std::uint8_t state_of_charge, std::uint8_t level_bits,
                                           std::uint8_t charging, std::uint8_t external_power) {
    std::lock_guard<std::mutex> lock(mutex_);
    battery_state& b = description_.battery;
    b.state_of_charge = state_of_charge;
    b.level_bits = level_bits;
    b.charging = charging;
    b.external_power = external_power;
    send_unified_battery_locked();
}

// 0x1000's event 0: discharge level, next level, status (as function 0 answers them).
void simulated_device::send_battery_locked() {
    const battery_state& b = description_.battery;
    report n = notification(k_battery, 0, {b.level, b.next_level, b.status});
    if (!n.empty())
        queue_locked(std::move(n), platform::clock::duration::zero());
}

// 0x1004's event 0: state of charge, level bits, charging status, external power (as
// function 1 answers them).
void simulated_device::send_unified_battery_locked() {
    const battery_state& b = description_.battery;
    report n = notification(k_unified_battery, 0,
                            {b.state_of_charge, b.level_bits, b.charging, b.external_power});
    if (!n.empty())
        queue_locked(std::move(n), platform::clock::duration::zero());
}

// A field the step leaves out keeps its value. The two battery features are handled apart: a step
// that sets just `status` raises the 0x1000 event and not the 0x1004 one. Steps go on while the
// device is silent or disconnected; the state changes then and the events are lost.
void simulated_device::take_battery_step_locked() {
    const battery_timeline& timeline = description_.battery_steps;
    const battery_step& step = timeline.steps[battery_step_];
    battery_state& b = description_.battery;
    const auto take = [](std::uint8_t& field, const std::optional<std::uint8_t>& value) {
        if (value)
            field = *value;
    };
    if (step.level || step.next_level || step.status) {
        take(b.level, step.level);
        take(b.next_level, step.next_level);
        take(b.status, step.status);
        send_battery_locked();
    }
    if (step.state_of_charge || step.level_bits || step.charging || step.external_power) {
        take(b.state_of_charge, step.state_of_charge);
        take(b.level_bits, step.level_bits);
        take(b.charging, step.charging);
        take(b.external_power, step.external_power);
        send_unified_battery_locked();
    }
    OMBI_LOG_DEBUG(k_channel,
                   "%s: battery step %zu: level %u, status %u, state of charge %u, charging %u\n",
                   path_.c_str(), battery_step_, unsigned{b.level}, unsigned{b.status},
                   unsigned{b.state_of_charge}, unsigned{b.charging});
    // From here on battery_step_ names the next step, whose `after` sets the next due time.
    // Clearing battery_due_ ends a timeline that does not repeat.
    if (++battery_step_ == timeline.steps.size()) {
        battery_step_ = 0;
        if (!timeline.repeat) {
            battery_due_.reset();
            return;
        }
    }
    // From the time the step was due, so that a late wake-up does not stretch the steps.
    battery_due_ = platform::clock::later(*battery_due_, timeline.steps[battery_step_].after);
}

void simulated_device::send_wireless_status(bool reconnect, bool config_needed, bool powerswitch) {
    std::lock_guard<std::mutex> lock(mutex_);
    report n = notification(k_wireless_status, 0,
                            {static_cast<std::uint8_t>(reconnect),
                             static_cast<std::uint8_t>(config_needed),
                             static_cast<std::uint8_t>(powerswitch)});
    if (n.empty()) {
        OMBI_LOG_WARNING(k_channel, "%s: no wireless status feature to notify with\n",
                         path_.c_str());
        return;
    }
    queue_locked(std::move(n), platform::clock::duration::zero());
}

void simulated_device::send_dfu_timeout() {
    std::lock_guard<std::mutex> lock(mutex_);
    report n = notification(0x00C3, 0, {});
    if (n.empty()) {
        OMBI_LOG_WARNING(k_channel, "%s: no DFU-control feature 0x00C3 to notify with\n",
                         path_.c_str());
        return;
    }
    queue_locked(std::move(n), platform::clock::duration::zero());
}

void simulated_device::set_dfu_start_status(std::uint8_t status) {
    std::lock_guard<std::mutex> lock(mutex_);
    description_.dfu.start_status = status;
}

void simulated_device::set_dfu_wait(std::uint32_t packet, std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    description_.dfu.wait_packet = packet;
    description_.dfu.wait_ms = static_cast<std::uint32_t>(delay.count());
}

// An item becomes a byte with type and data size, the data, and as many zero bytes again: type 1
// with AA BB gives 12 AA BB 00 00. Type and size share that byte, so neither may exceed 15. False
// means that nothing was sent because an item is malformed, the data does not fit or the feature
// is absent.
bool simulated_device::send_gesture_report(const std::vector<gesture_item>& items) {
    report payload;
    for (const gesture_item& item : items) {
        if (item.event_type > 0x0F || item.data.empty() || item.data.size() > 0x0F)
            return false;
        payload.push_back(static_cast<std::uint8_t>(item.event_type << 4 | item.data.size()));
        payload.insert(payload.end(), item.data.begin(), item.data.end());
        // The device leaves the bytes after an item's data unread by the host; they are 0 here.
        payload.insert(payload.end(), item.data.size(), 0);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The unread bytes after the last item may be cut; its data may not.
    const std::size_t room = description_.report_lengths.back() - k_head;
    // With 16 bytes of room, items of 5 and 4 data bytes make 11 + 9 = 20 bytes, of which 16 are
    // needed, so the last 4 zeros are cut. Two items of 5 need 17 and are refused.
    const std::size_t needed = items.empty() ? 0 : payload.size() - items.back().data.size();
    if (needed > room)
        return false;
    payload.resize(std::min(payload.size(), room));
    report n = notification(0x6501, 0, payload);
    if (n.empty())
        return false;
    queue_locked(std::move(n), platform::clock::duration::zero());
    return true;
}

// This and the getters like it return a copy made under the mutex; it does not follow later
// changes.
gestures_state simulated_device::gestures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.gestures;
}

dfu_state simulated_device::dfu() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.dfu;
}

dfu_control_state simulated_device::dfu_control() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.dfu_control;
}

std::uint16_t simulated_device::firmware_version(std::size_t entity) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& entities = description_.firmware.entities;
    // An entity outside the list reads as version 0.
    return entity < entities.size() ? entities[entity].bcd_version : 0;
}

std::string simulated_device::friendly_name() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.friendly_name.name;
}

std::uint16_t simulated_device::cookie() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.cookie;
}

color_led_state simulated_device::color_led() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.color_led;
}

host_table simulated_device::hosts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.hosts;
}

property_table simulated_device::properties() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.properties;
}

// All or nothing: the new values are stored once the ids, the length and the feature have been
// checked, so a false return leaves the properties as they were. A change is sent as its id, a
// zero byte and the value with its low byte first.
bool simulated_device::change_properties(
    const std::vector<std::pair<std::uint8_t, std::uint32_t>>& changes) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<property_entry>& list = description_.properties.properties;
    report payload;
    for (const auto& [id, value] : changes) {
        if (id >= list.size())
            return false;
        payload.push_back(id);
        payload.push_back(0);
        // The low four bits of the type give the value's size in bytes: 0x1234 in a property of
        // size 2 is sent as 34 12.
        const std::size_t size = list[id].type & 0x0F;
        for (std::size_t k = 0; k < size; ++k)
            payload.push_back(k < 4 ? static_cast<std::uint8_t>(value >> (8 * k) & 0xFF) : 0);
    }
    // A long report carries 16 payload bytes.
    if (payload.size() > 16)
        return false;
    // 0xFF follows the last change where there is room. Two changes of 4-byte properties take 12
    // bytes and get it; three would take 18 and are refused above.
    if (payload.size() < 16)
        payload.push_back(0xFF);
    report n = notification(0x1F1F, 0, payload);
    if (n.empty())
        return false;
    for (const auto& [id, value] : changes)
        list[id].value = value;
    queue_locked(std::move(n), platform::clock::duration::zero());
    return true;
}

onboard_profiles_state simulated_device::onboard_profiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return description_.onboard_profiles;
}

bool simulated_device::change_onboard_profile(std::uint16_t profile) {
    std::lock_guard<std::mutex> lock(mutex_);
    onboard_profiles_state& s = description_.onboard_profiles;
    // Profiles count from 1, so 0 is refused and profile_count itself is accepted.
    if (profile == 0 || profile > s.profile_count)
        return false;
    report n = notification(
        0x8100, 0,
        {static_cast<std::uint8_t>(profile >> 8), static_cast<std::uint8_t>(profile & 0xFF)});
    if (n.empty())
        return false;
    // Stored after the notification is known to exist, so a device without the feature keeps its
    // old profile.
    s.active_profile = profile;
    queue_locked(std::move(n), platform::clock::duration::zero());
    return true;
}

bool simulated_device::change_onboard_resolution(std::uint8_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    report n = notification(0x8100, 1, {index});
    if (n.empty())
        return false;
    description_.onboard_profiles.resolution = index;
    queue_locked(std::move(n), platform::clock::duration::zero());
    return true;
}

std::size_t simulated_device::reports_received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

// The delivery thread's loop. It holds mutex_ except while waiting and while calling out, and
// starts over after each step because the state may have changed meanwhile.
void simulated_device::run_delivery() {
    timing::tune_delivery_thread();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_)
            return;
        // Read under the mutex before the state is examined, so a change made after that makes
        // `changed` true and a wait ends at once.
        const std::uint64_t seen = generation_;
        auto changed = [&] { return stopping_ || generation_ != seen; };
        // A battery step goes before the reports due with it or after it: its events are
        // queued behind them.
        if (battery_due_ && clock_.now() >= *battery_due_ &&
            (queue_.empty() || *battery_due_ <= queue_.begin()->first.first)) {
            take_battery_step_locked();
            continue;
        }
        if (queue_.empty() && !battery_due_) {
            changed_.wait(lock, changed);
            continue;
        }
        // Waits for whichever comes first, the front of the queue or the battery step; a report
        // queued meanwhile raises generation_ and cuts the wait short.
        platform::clock::time_point due =
            queue_.empty() ? *battery_due_ : queue_.begin()->first.first;
        if (battery_due_ && *battery_due_ < due)
            due = *battery_due_;
        if (clock_.now() < due) {
            timing::wait_for_due(clock_, lock, changed_, due, changed);
            continue;
        }
        // Reached when the battery step came due between the two clock readings; the next round
        // takes it.
        if (queue_.empty())
            continue;
        // Taken out before the mutex is released, so a disconnect or set_silent() from here on no
        // longer stops this report.
        report r = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        lock.unlock();
        if (r.empty()) {
            // The mark of a restart: the link goes now, after what was due before it.
            disconnect_fast();
            lock.lock();
            continue;
        }
        std::shared_ptr<input_sink> sink;
        {
            // Copying the sink and raising the flag under one lock means that set_input_sink
            // either waits for this delivery or has already put the new sink in place.
            std::lock_guard<std::mutex> sink_lock(sink_mutex_);
            sink = sink_;
            delivering_ = true;
        }
        // Logged even without a sink, so the log shows what the device sent.
        log_.record(wire_log::direction::to_host, path_, r);
        if (sink)
            (*sink)(r);
        // If the sink replaced itself, this is its last reference. Releasing it here destroys it
        // before mutex_ is taken again, so its destructor may still call the device.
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
