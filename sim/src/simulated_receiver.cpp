/*
 * Simulates a receiver with numbered device slots, at the level of the raw reports a host
 * exchanges with it. write() takes a report under mutex_ and either answers it as a register
 * command or carries it to the simulated device in the addressed slot. Answers, notifications and
 * timed steps all go into one queue ordered by due time, which a single delivery thread empties.
 * Steps run on that thread with mutex_ held, while reports reach the input sink with mutex_ free.
 * Discovery, pairing, the lock and the firmware update timer each keep a generation number, so
 * that a step left over from an earlier run does nothing.
 */
#include "ombi/sim/simulated_receiver.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "answer_timing.h"
#include "ombi/util/logging.h"

namespace ombi::sim {

namespace {

constexpr const char* k_channel = "sim";

constexpr std::uint8_t k_short_id = 0x10;
constexpr std::uint8_t k_long_id = 0x11;
// Device index of the receiver itself. Slots use their number plus one, so index 0 belongs to no
// slot and 0xFF must never be given to one.
constexpr std::uint8_t k_self = 0xFF;
// The head is report id, device index, sub-id and register address. write() refuses anything
// shorter, so the handlers may read bytes 0 to 3 unchecked and go through at() for the rest.
constexpr std::size_t k_head = 4;
// Four bytes of head and 16 of value; answer_long_locked cuts longer values to fit.
constexpr std::size_t k_long_size = 20;

// Register access sub-ids.
constexpr std::uint8_t k_set_short = 0x80;
// The four access sub-ids must stay consecutive: register_command_locked recognises them by the
// range 0x80 to 0x83.
constexpr std::uint8_t k_get_short = 0x81;
constexpr std::uint8_t k_set_long = 0x82;
constexpr std::uint8_t k_get_long = 0x83;
constexpr std::uint8_t k_error = 0x8F;

// Notification sub-ids.
constexpr std::uint8_t k_disconnection = 0x40;
constexpr std::uint8_t k_connection = 0x41;
constexpr std::uint8_t k_locking = 0x4A;
constexpr std::uint8_t k_passkey_display = 0x4D;
constexpr std::uint8_t k_passkey_entry = 0x4E;
constexpr std::uint8_t k_advertisement = 0x4F;
constexpr std::uint8_t k_recovery = 0x52;
constexpr std::uint8_t k_discovery_status = 0x53;
constexpr std::uint8_t k_pairing_status = 0x54;
constexpr std::uint8_t k_dfu_timeout = 0x56;

// Values the receiver reports in its notifications.
constexpr std::uint8_t k_link_down = 0x40;       // byte 4 of a connection notification
// Shares its number with other codes in this list; the meaning depends on the notification it
// travels in.
constexpr std::uint8_t k_pairing_removed = 0x02; // byte 3 of a disconnection notification
constexpr std::uint8_t k_state_start = 0;        // discovery and pairing states
constexpr std::uint8_t k_state_cancel = 1;
constexpr std::uint8_t k_state_stop = 2;
constexpr std::uint8_t k_no_error = 0; // discovery and pairing errors
constexpr std::uint8_t k_timeout = 1;
constexpr std::uint8_t k_failed = 2;
constexpr std::uint8_t k_lock_closed = 0;
constexpr std::uint8_t k_lock_opened = 1;
constexpr std::uint8_t k_lock_timeout = 1; // locking errors
constexpr std::uint8_t k_lock_too_many = 3;
constexpr std::uint8_t k_key_start = 0; // passkey entry codes
constexpr std::uint8_t k_key_digit_in = 1;
constexpr std::uint8_t k_key_end = 4;

// Bits of the authentication byte in a pairing request, tested with a mask. If neither is set, the
// pairing completes without any key entry.
constexpr std::uint8_t k_auth_passkey = 0x01;
constexpr std::uint8_t k_auth_two_buttons = 0x02;
constexpr std::size_t k_passkey_digits = 6;
constexpr std::size_t k_two_button_clicks = 10;
// What three name parts can hold: 13 characters in the first and 14 in each of the other two, 13 +
// 14 + 14 = 41.
constexpr std::size_t k_max_name = 41;

// Used as a bit mask: BOTH is 1 | 2, so one AND tells whether a register exists for the receiver
// at hand.
enum family : unsigned { HALCYN = 1, VARROW = 2, BOTH = 3 };

// The registers each family answers, and how. A register a family does not have, and an
// access a register does not offer, are refused as an invalid address.
struct register_entry {
    std::uint8_t address;
    unsigned families;
    // Short and long describe the size of the value, not of the request: a long read is asked for
    // in a short report and answered in a long one.
    bool short_read, short_write, long_read, long_write;
};

// A new register needs a row here and a case in register_command_locked; with the row alone it
// passes the access check and then ends in the default branch as an invalid address.
constexpr register_entry k_registers[] = {
    {0x00, BOTH, true, true, false, false},    // notification flags
    {0x02, BOTH, true, true, false, false},    // connection state
    {0xB2, VARROW, false, true, false, false}, // pairing lock and unpairing
    {0xB3, BOTH, false, false, true, false},   // activity counters
    {0xB5, BOTH, false, false, true, false},   // pairing information pages
    {0xC0, HALCYN, true, true, false, false},  // discovery
    {0xC1, HALCYN, false, false, false, true}, // pairing
    {0xF0, BOTH, false, true, false, false},   // firmware update entry
    {0xF4, BOTH, false, false, true, false},   // firmware information
    {0xF5, BOTH, false, false, true, true},    // firmware update control
    {0xF7, BOTH, false, false, false, true},   // session
    {0xF8, BOTH, false, false, false, true},   // password 0
    {0xF9, BOTH, true, true, false, false},    // feature control: read, disable
    {0xFA, BOTH, false, true, false, false},   // feature control: enable
    {0xFB, BOTH, false, false, true, false},   // unique identifier
};

// Returns a pointer into the static table, or null for an address that has no row.
const register_entry* find_register(std::uint8_t address) {
    for (const register_entry& r : k_registers)
        if (r.address == address)
            return &r;
    return nullptr;
}

unsigned family_of(receiver_kind kind) {
    return kind == receiver_kind::halcyn ? HALCYN : VARROW;
}

// Bytes beyond the end read as zero, so a request that carries only its head is handled as if its
// parameters were all zero.
std::uint8_t at(const report& r, std::size_t i) {
    return i < r.size() ? r[i] : 0;
}

report short_report(std::uint8_t index, std::uint8_t sub_id, std::uint8_t b3 = 0,
                    std::uint8_t b4 = 0, std::uint8_t b5 = 0, std::uint8_t b6 = 0) {
    return {k_short_id, index, sub_id, b3, b4, b5, b6};
}

// The buffer starts out zeroed, so callers set just the bytes they have a value for and the report
// still has its full 20 bytes.
report long_report(std::uint8_t sub_id, std::uint8_t index = k_self) {
    report r(k_long_size, 0);
    r[0] = k_long_id;
    r[1] = index;
    r[2] = sub_id;
    return r;
}

// The address on the wire: the last pair of its text first.
void put_address(report& r, std::size_t at_byte, const device_address& a) {
    // For an address whose text is 01:02:03:04:05:06 this writes 06 05 04 03 02 01 from at_byte
    // on. The caller must leave room for the whole address, since nothing is checked here.
    for (std::size_t i = 0; i < a.size(); ++i)
        r[at_byte + i] = a[a.size() - 1 - i];
}

// The inverse of put_address. Bytes missing from the request become zero, which gives an address
// that simply may match no nearby device.
device_address address_from_wire(const report& r, std::size_t at_byte) {
    device_address a{};
    for (std::size_t i = 0; i < a.size(); ++i)
        a[a.size() - 1 - i] = at(r, at_byte + i);
    return a;
}

} // namespace

std::string address_text(const device_address& a) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Two digits with a leading zero, so 0x0a becomes "0a" and the text has the same length
        // for all addresses.
        std::snprintf(pair, sizeof pair, "%02x", a[i]);
        if (i > 0)
            text += ':';
        text += pair;
    }
    return text;
}

simulated_receiver::simulated_receiver(receiver_description description, std::string path,
                                       platform::clock& time)
    : description_(std::move(description)), path_(std::move(path)), clock_(time) {
    // The path also prefixes the slot devices' paths and goes into the wire log. The lambda takes
    // unsigned char because std::isspace must not be given a negative value.
    if (path_.empty() || std::any_of(path_.begin(), path_.end(), [](unsigned char c) {
            return std::isspace(c) != 0 || c < 0x20;
        }))
        throw std::invalid_argument("simulated receiver path must be non-empty, without spaces");
    // The index on the wire is the slot plus one in a single byte. Slot 253 gives 254, the last
    // value below 0xFF, which stands for the receiver itself.
    if (description_.slot_count < 1 || description_.slot_count > 0xFE)
        throw std::invalid_argument("simulated receiver: slot count out of range 1..254");
    // With a seed in the description the generated passkeys repeat from run to run; without one
    // they differ.
    if (description_.seed)
        random_.seed(*description_.seed);
    else
        random_.seed(std::random_device{}());
    // Has to precede the loop over the paired devices, which indexes slots_ directly.
    slots_.resize(static_cast<std::size_t>(description_.slot_count));
    nearby_ = description_.nearby;
    faults_ = description_.faults.registers;
    // All notification flags off, as after power-up: the host turns on what it wants.
    register_zero_ = {0x00, 0x00, 0x00};
    for (const paired_slot& p : description_.paired) {
        // The last test catches two entries for the same slot: the first has already attached its
        // device by then.
        if (p.slot < 0 || p.slot >= description_.slot_count || slots_[p.slot].device)
            throw std::invalid_argument("simulated receiver: paired slot " +
                                        std::to_string(p.slot) + " out of range or taken");
        slot_state& s = slots_[static_cast<std::size_t>(p.slot)];
        s.pairing = p.pairing;
        s.link = p.link;
        s.activity = p.activity;
        attach_slot_locked(p.slot, std::make_shared<simulated_device>(
                                       p.device, path_ + "/" + std::to_string(p.slot), clock_));
    }
    // Started last, when all the state it reads is in place. It also matters for the throws above:
    // destroying a joinable std::thread while unwinding would end the program.
    delivery_ = std::thread([this] { run_delivery(); });
}

// Takes the devices out under the lock, stops and joins the delivery thread, and only then
// detaches their sinks. The sinks capture this, so they must be gone before the members are
// destroyed.
simulated_receiver::~simulated_receiver() {
    std::vector<std::shared_ptr<simulated_device>> devices;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // From here on a slot sink that still fires returns early, and the delivery thread leaves
        // its loop once it has dealt with released devices.
        stopping_ = true;
        ++generation_;
        for (slot_state& s : slots_)
            if (s.device)
                devices.push_back(std::move(s.device));
        // Devices unpaired shortly before may still wait here for the delivery thread; they need
        // their sinks removed as well.
        devices.insert(devices.end(), released_.begin(), released_.end());
        released_.clear();
    }
    changed_.notify_all();
    delivery_.join();
    // A slot device may outlive us in a test's hands; it must not call back into us.
    for (auto& d : devices)
        d->set_input_sink(nullptr);
}

// Puts a device into a slot and routes its own reports through this receiver. Only the device
// field is set: pairing data and link state are the caller's part.
void simulated_receiver::attach_slot_locked(int slot, std::shared_ptr<simulated_device> device) {
    device->leave_wire_log();
    // The receiver's queue holds the device's reports for the latency: its answers are taken
    // straight from it (write_carried), and its own notifications come at once.
    device->set_latency(platform::clock::duration::zero());
    const auto index = static_cast<std::uint8_t>(slot + 1);
    // Runs on whatever thread the device reports from, and so takes mutex_ itself. It must not be
    // called by code that already holds it, as std::mutex is not recursive.
    device->set_input_sink([this, index](const report& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t slot = static_cast<std::size_t>(index - 1);
        // A report can arrive after the slot was emptied or its link went down; such reports are
        // dropped, as the radio would lose them.
        if (stopping_ || slot >= slots_.size() || !slots_[slot].device || !slots_[slot].link)
            return;
        // The sink gets a const report, so the device index is rewritten in a copy. The host tells
        // the slots apart by this byte.
        report relayed = r;
        if (relayed.size() > 1)
            relayed[1] = index;
        relay_locked(std::move(relayed));
    });
    slots_[static_cast<std::size_t>(slot)].device = std::move(device);
}

// Empties a slot without destroying its device. The device moves to released_, and the delivery
// thread detaches its sink later with mutex_ free, because that sink locks mutex_ itself.
void simulated_receiver::release_slot_locked(int slot) {
    slot_state& s = slots_[static_cast<std::size_t>(slot)];
    if (s.device)
        released_.push_back(std::move(s.device));
    // Resets pairing data, link, activity and joined_from together, so anything still needed must
    // be taken out beforehand.
    s = slot_state{};
}

bool simulated_receiver::connected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connected_;
}

// Replaces the sink and, when called from another thread, waits until a running delivery is over.
// After it returns the old sink is no longer being called, so its owner may go away.
void simulated_receiver::set_input_sink(input_sink sink) {
    auto next = sink ? std::make_shared<input_sink>(std::move(sink)) : nullptr;
    std::unique_lock<std::mutex> lock(sink_mutex_);
    // A sink may replace itself from inside its own call. Waiting there would never end, because
    // delivering_ is cleared only after that call returns.
    if (std::this_thread::get_id() != delivery_.get_id())
        sink_idle_.wait(lock, [&] { return !delivering_; });
    sink_ = std::move(next);
}

void simulated_receiver::set_disconnect_listener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnect_listener_ = std::move(listener);
}

// Returns false only when disconnected. A malformed report counts as written: it is dropped with a
// warning, and the host gets no answer to it.
bool simulated_receiver::write(const report& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_)
        return false;
    // Recorded before the checks below, so the wire log shows malformed reports too.
    log_.record(wire_log::direction::to_device, path_, bytes);
    if (bytes.size() < k_head) {
        OMBI_LOG_WARNING(k_channel, "%s: dropping a report of %zu bytes (a head needs 4)\n",
                         path_.c_str(), bytes.size());
        return true;
    }
    if (bytes[0] != k_short_id && bytes[0] != k_long_id) {
        OMBI_LOG_WARNING(k_channel, "%s: dropping a report with unknown report id 0x%02x\n",
                         path_.c_str(), bytes[0]);
        return true;
    }
    handle_locked(bytes);
    return true;
}

// Routes by device index: 0xFF is the receiver, 1 to slot_count a slot. An index outside these and
// an empty slot get the same error, so a host cannot tell them apart.
void simulated_receiver::handle_locked(const report& request) {
    const std::uint8_t index = request[1];
    if (index == k_self) {
        register_command_locked(request);
        return;
    }
    if (index == 0 || index > description_.slot_count) {
        error_locked(request, VXL10_UNKNOWN_DEVICE);
        return;
    }
    slot_state& s = slots_[static_cast<std::size_t>(index - 1)];
    if (!s.device) {
        error_locked(request, VXL10_UNKNOWN_DEVICE);
        return;
    }
    if (!s.link) {
        // The device is out of reach: the receiver answers for it.
        error_locked(request, VXL10_RESOURCE_ERROR);
        return;
    }
    // Answers travel as the sink would hand them on: with the slot's device index.
    for (simulated_device::carried_answer& a : s.device->write_carried(request)) {
        if (a.bytes.size() > 1)
            a.bytes[1] = index;
        queue_locked(std::move(a.bytes), true, a.extra);
    }
}

// Looks for an error the scenario wants for this access. The first matching entry wins. A positive
// count is used up, so a count of 2 fails two accesses and then vanishes, while a count of 0 stays
// for good.
std::optional<std::uint8_t> simulated_receiver::forced_error_locked(std::uint8_t sub_id,
                                                                    std::uint8_t address) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->sub_id != sub_id || it->address != address)
            continue;
        // Copied out first, since erasing the entry below invalidates the iterator.
        const std::uint8_t error = it->error;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return error;
    }
    return std::nullopt;
}

// Checks in a fixed order: sub-id, report size, forced error, then whether the register offers the
// access. Each failure sends one error and ends the command, so the switch sees only permitted
// accesses.
void simulated_receiver::register_command_locked(const report& request) {
    const std::uint8_t sub_id = request[2];
    const std::uint8_t address = request[3];
    if (sub_id < k_set_short || sub_id > k_get_long) {
        // Feature calls and unknown sub-ids: a receiver speaks only register commands, which
        // is how a host tells it from a Vexil 2.0 device.
        error_locked(request, VXL10_INVALID_SUBID);
        return;
    }
    // Only a long write carries its value in a long report; the other three come in short ones.
    // For example, sub-id 0x82 in a short report makes the two sides differ and is refused, as is
    // 0x83 in a long one.
    if ((sub_id == k_set_long) != (request[0] == k_long_id)) {
        OMBI_LOG_WARNING(k_channel,
                         "%s: register command 0x%02x 0x%02x in a report of the wrong size\n",
                         path_.c_str(), sub_id, address);
        error_locked(request, VXL10_INVALID_SUBID);
        return;
    }
    // Comes before the table lookup, so a scenario can force an error even on an address this
    // receiver does not have.
    if (auto forced = forced_error_locked(sub_id, address)) {
        error_locked(request, *forced);
        return;
    }
    const register_entry* reg = find_register(address);
    // For a Halcyn receiver asked for 0xB2 the mask gives 2 & 1 = 0, so it is refused. A short
    // read of 0xB3 fails on the access flags instead, as that register offers only a long read.
    const bool offered =
        reg != nullptr && (reg->families & family_of(description_.kind)) != 0 &&
        ((sub_id == k_get_short && reg->short_read) ||
         (sub_id == k_set_short && reg->short_write) || (sub_id == k_get_long && reg->long_read) ||
         (sub_id == k_set_long && reg->long_write));
    if (!offered) {
        error_locked(request, VXL10_INVALID_ADDRESS);
        return;
    }
    const std::uint8_t p0 = at(request, 4), p1 = at(request, 5), p2 = at(request, 6);
    switch (address) {
    case 0x00:
        if (sub_id == k_get_short) {
            answer_short_locked(request, register_zero_);
        } else {
            register_zero_ = {p0, p1, p2};
            // This answer is also what every other handle sees of the write.
            answer_short_locked(request, {0, 0, 0});
        }
        return;
    case 0x02: {
        if (sub_id == k_get_short) {
            // Every paired device counts as connected to the receiver, its radio link up or
            // not: the write below repeats a notification for each of them (a switched-off
            // one marked as not linked), and the host checks the two against each other.
            int paired = 0;
            for (const slot_state& s : slots_)
                paired += s.device ? 1 : 0;
            // The second byte counts paired slots and the third the free ones: with 6 slots and 2
            // devices the value is 0, 2, 4.
            answer_short_locked(request,
                                {0, static_cast<std::uint8_t>(paired),
                                 static_cast<std::uint8_t>(description_.slot_count - paired)});
            return;
        }
        // Without this bit the write is acknowledged and nothing else happens.
        if (p0 & 0x02) {
            // The repeated connection notifications come before the answer.
            const auto& skip = description_.faults.skip_repeat_slots;
            for (int slot = 0; slot < description_.slot_count; ++slot)
                if (slots_[static_cast<std::size_t>(slot)].device &&
                    std::find(skip.begin(), skip.end(), slot) == skip.end())
                    notify_connection_locked(slot);
        }
        answer_short_locked(request, {0, 0, 0});
        return;
    }
    case 0xB2: lock_command_locked(request); return;
    // The value has six counters. Slots past the sixth are left out, and counters without a slot
    // stay zero.
    case 0xB3: {
        std::vector<std::uint8_t> counters(6, 0);
        for (std::size_t i = 0; i < slots_.size() && i < counters.size(); ++i)
            counters[i] = slots_[i].activity;
        answer_long_locked(request, counters);
        return;
    }
    case 0xB5: read_pairing_page_locked(request); return;
    case 0xC0:
        if (sub_id == k_get_short)
            answer_short_locked(request, {discovery_status_, 0, 0});
        else
            discovery_command_locked(request);
        return;
    case 0xC1: halcyn_pairing_command_locked(request); return;
    case 0xF0:
        OMBI_LOG_INFO(k_channel, "%s: asked to enter firmware update\n", path_.c_str());
        answer_short_locked(request, {0, 0, 0});
        return;
    // The first parameter picks one entity, so a host reads them one at a time; an entity the
    // description does not list is an invalid value. value3 goes out high byte first, 0x0123 as 01
    // 23.
    case 0xF4:
        for (const receiver_firmware_entity& e : description_.firmware) {
            if (e.entity != p0)
                continue;
            std::vector<std::uint8_t> v(10, 0);
            v[0] = e.entity;
            v[1] = e.value1;
            v[2] = e.value2;
            v[3] = static_cast<std::uint8_t>(e.value3 >> 8);
            v[4] = static_cast<std::uint8_t>(e.value3);
            for (std::size_t i = 0; i < e.extra.size(); ++i)
                v[5 + i] = e.extra[i];
            answer_long_locked(request, v);
            return;
        }
        error_locked(request, VXL10_INVALID_VALUE);
        return;
    case 0xF5:
        if (sub_id == k_get_long) {
            answer_long_locked(request, {static_cast<std::uint8_t>(dfu_enabled_ ? 1 : 0), 0,
                                         dfu_param1_, dfu_param2_});
            return;
        }
        // A write replaces the whole state and raises the generation, so the timer of an earlier
        // write finds a different number and does nothing. The first timing parameter is in
        // seconds, and 0 starts no timer.
        dfu_enabled_ = (p0 & 0x01) != 0;
        dfu_param1_ = at(request, 8);
        dfu_param2_ = at(request, 9);
        ++dfu_generation_;
        if (dfu_enabled_ && dfu_param1_ > 0) {
            const std::uint64_t generation = dfu_generation_;
            schedule_locked(std::chrono::seconds(dfu_param1_), [this, generation] {
                if (generation != dfu_generation_ || !dfu_enabled_)
                    return;
                dfu_enabled_ = false;
                queue_locked(short_report(description_.notification_index, k_dfu_timeout));
            });
        }
        answer_short_locked(request, {0, 0, 0});
        return;
    case 0xF7:
    case 0xF8:
        // The values are secrets: never logged here (the wire log is the raw record).
        answer_short_locked(request, {0x01, 0, 0});
        return;
    case 0xF9:
        if (sub_id == k_get_short) {
            answer_short_locked(request, feature_control_);
        } else {
            // Clears the given bits and keeps the rest: 0x05 with p0 = 0x01 becomes 0x04. Register
            // 0xFA sets bits the same way; only the first byte can be changed by either.
            feature_control_[0] = static_cast<std::uint8_t>(feature_control_[0] & ~p0);
            answer_short_locked(request, {0, 0, 0});
        }
        return;
    case 0xFA:
        feature_control_[0] = static_cast<std::uint8_t>(feature_control_[0] | p0);
        answer_short_locked(request, {0, 0, 0});
        return;
    case 0xFB: answer_long_locked(request, description_.unique_id); return;
    // Reached only if the table gains a register that has no case here.
    default: error_locked(request, VXL10_INVALID_ADDRESS); return;
    }
}

// Repeats index, sub-id and address of the request, by which a host matches the answer to what it
// asked.
void simulated_receiver::answer_short_locked(const report& request,
                                             std::array<std::uint8_t, 3> value) {
    queue_locked(short_report(request[1], request[2], request[3], value[0], value[1], value[2]),
                 true);
}

void simulated_receiver::answer_long_locked(const report& request,
                                            const std::vector<std::uint8_t>& value) {
    report r = long_report(request[2]);
    r[1] = request[1];
    r[3] = request[3];
    // Copies at most 16 bytes; a shorter value leaves zeros behind it.
    std::copy_n(value.begin(), std::min(value.size(), k_long_size - k_head), r.begin() + k_head);
    queue_locked(std::move(r), true);
}

// Puts the error sub-id in place of the request's and moves the failed sub-id and address one byte
// on, to bytes 3 and 4. The error code follows in byte 5.
void simulated_receiver::error_locked(const report& request, std::uint8_t error) {
    queue_locked(short_report(request[1], k_error, request[2], request[3], error, 0), true);
}

// Builds a 16-byte page whose first byte repeats the page number. The page number holds both the
// kind of information and the slot, so 0x21 is the pairing information of slot 1. Pages from 0x20
// and 0x30 serve both kinds of receiver; the others depend on the kind.
void simulated_receiver::read_pairing_page_locked(const report& request) {
    const std::uint8_t page = at(request, 4);
    const bool halcyn = description_.kind == receiver_kind::halcyn;
    // Null for a slot that is out of range or empty. In the chain below this makes the branch's
    // condition fail, and as the page ranges do not overlap, the request ends in the last else as
    // an invalid value.
    const auto slot_of = [&](std::uint8_t base) -> const slot_state* {
        const int slot = page - base;
        if (slot < 0 || slot >= description_.slot_count)
            return nullptr;
        const slot_state& s = slots_[static_cast<std::size_t>(slot)];
        return s.device ? &s : nullptr;
    };
    std::vector<std::uint8_t> v(16, 0);
    v[0] = page;
    const slot_state* s = nullptr;
    if (page >= 0x20 && page < 0x30 && (s = slot_of(0x20))) {
        // Varrow pairing information: pid high first.
        const auto pid = static_cast<std::uint16_t>(s->device->product_id());
        v[3] = static_cast<std::uint8_t>(pid >> 8);
        v[4] = static_cast<std::uint8_t>(pid);
        v[5] = s->pairing.info_byte;
        v[7] = s->pairing.device_type;
    } else if (page >= 0x30 && page < 0x40 && (s = slot_of(0x30))) {
        const std::uint32_t u = s->pairing.unit_id;
        v[1] = static_cast<std::uint8_t>(u >> 24);
        v[2] = static_cast<std::uint8_t>(u >> 16);
        v[3] = static_cast<std::uint8_t>(u >> 8);
        v[4] = static_cast<std::uint8_t>(u);
    } else if (!halcyn && page >= 0x40 && page < 0x50 && (s = slot_of(0x40))) {
        const std::string& name = s->device->name();
        // The page number and the length take two of the 16 bytes, leaving 14 for the name; a
        // longer name is cut and the reported length is that of the cut name.
        const std::size_t n = std::min<std::size_t>(name.size(), 14);
        v[1] = static_cast<std::uint8_t>(n);
        std::copy_n(name.begin(), n, v.begin() + 2);
    } else if (halcyn && page >= 0x51 && page < 0x61 && (s = slot_of(0x51))) {
        const auto pid = static_cast<std::uint16_t>(s->device->product_id());
        const std::uint32_t u = s->pairing.unit_id;
        v[1] = static_cast<std::uint8_t>(s->pairing.device_type & 0x0F);
        v[2] = static_cast<std::uint8_t>(pid); // low byte first here
        v[3] = static_cast<std::uint8_t>(pid >> 8);
        v[4] = static_cast<std::uint8_t>(u >> 24);
        v[5] = static_cast<std::uint8_t>(u >> 16);
        v[6] = static_cast<std::uint8_t>(u >> 8);
        v[7] = static_cast<std::uint8_t>(u);
        v[8] = s->pairing.extra1;
        v[9] = s->pairing.extra2;
        v[10] = s->pairing.auth_flags;
        v[11] = s->pairing.entropy_length;
        v[12] = 0x01; // not in recovery (0x00 would say it is)
    } else if (halcyn && page >= 0x61 && page < 0x71 && (s = slot_of(0x61))) {
        // Name pages: page 1 holds the length and 13 characters, later pages 14 each.
        const std::string& name = s->device->name();
        const std::uint8_t part = at(request, 5);
        v[1] = part;
        if (part == 1) {
            // The length of the whole name, not of this page, which tells the host how many more
            // parts to ask for.
            v[2] = static_cast<std::uint8_t>(name.size());
            for (std::size_t i = 0; i < 13 && i < name.size(); ++i)
                v[3 + i] = static_cast<std::uint8_t>(name[i]);
        } else if (part >= 2) {
            // Part 2 starts at character 13 and part 3 at 27. A part beyond the end of the name is
            // still answered, with zeros for characters.
            const std::size_t from = 13 + (part - 2) * 14u;
            for (std::size_t i = 0; i < 14 && from + i < name.size(); ++i)
                v[2 + i] = static_cast<std::uint8_t>(name[from + i]);
        } else {
            error_locked(request, VXL10_INVALID_VALUE);
            return;
        }
    } else {
        error_locked(request, VXL10_INVALID_VALUE);
        return;
    }
    answer_long_locked(request, v);
}

// Serves both the Varrow lock register and the Halcyn pairing register. The answer is queued
// before the disconnection notification, so the host sees its command accepted first.
void simulated_receiver::unpair_locked(const report& request, std::uint8_t device_index) {
    if (device_index == 0 || device_index > description_.slot_count) {
        error_locked(request, VXL10_INVALID_VALUE);
        return;
    }
    const int slot = device_index - 1;
    if (!slots_[static_cast<std::size_t>(slot)].device) {
        error_locked(request, VXL10_UNKNOWN_DEVICE);
        return;
    }
    // A device that joined from nearby stays where it was, ready to join again, as its user
    // would put it back into pairing mode; one the scenario paired is gone.
    std::optional<nearby_device> joined_from =
        std::move(slots_[static_cast<std::size_t>(slot)].joined_from);
    // Must follow the move above, because releasing the slot also clears joined_from.
    release_slot_locked(slot);
    answer_short_locked(request, {0, 0, 0});
    queue_locked(short_report(device_index, k_disconnection, k_pairing_removed));
    OMBI_LOG_INFO(k_channel, "%s: unpaired device index %d\n", path_.c_str(), device_index);
    if (joined_from)
        nearby_.push_back(std::move(*joined_from));
}

// Opens the lock (0x01 or 0x07), closes it (0x02) or unpairs a device (0x03). An open lock takes
// in one nearby device and then closes by itself.
void simulated_receiver::lock_command_locked(const report& request) {
    const std::uint8_t action = at(request, 4);
    switch (action) {
    case 0x01:
    case 0x07: {
        answer_short_locked(request, {0, 0, 0});
        lock_open_ = true;
        // Opening again while the lock is open starts a new period: the steps of the previous
        // opening no longer match and drop out.
        const std::uint64_t generation = ++lock_generation_;
        queue_locked(
            short_report(description_.notification_index, k_locking, k_lock_opened, k_no_error));
        schedule_locked(description_.timings.lock_timeout, [this, generation] {
            if (lock_open_ && generation == lock_generation_)
                close_lock_locked(k_lock_timeout);
        });
        // This step and the timeout above share one generation. Whichever runs first closes the
        // lock, which raises the number and disarms the other, so a connect_delay longer than
        // lock_timeout means no device joins.
        if (!nearby_.empty())
            schedule_locked(description_.timings.connect_delay, [this, generation] {
                if (!lock_open_ || generation != lock_generation_ || nearby_.empty())
                    return;
                if (free_slot_locked() < 0) {
                    close_lock_locked(k_lock_too_many);
                    return;
                }
                // The connection is reported before the lock closes. The slot returned cannot be
                // -1 here, as a free one was found just above under the same lock.
                notify_connection_locked(pair_nearby_locked(0));
                close_lock_locked(k_no_error);
            });
        return;
    }
    case 0x02:
        answer_short_locked(request, {0, 0, 0});
        // Sends the closing notification even if the lock was not open.
        close_lock_locked(k_no_error);
        return;
    case 0x03: unpair_locked(request, at(request, 5)); return;
    default: error_locked(request, VXL10_INVALID_VALUE); return;
    }
}

void simulated_receiver::close_lock_locked(std::uint8_t error) {
    lock_open_ = false;
    // Disarms the timeout and the connect step of the opening that ends here.
    ++lock_generation_;
    queue_locked(short_report(description_.notification_index, k_locking, k_lock_closed, error));
}

// Finds the lowest empty slot, so a slot freed by unpairing is filled again before higher ones; -1
// if all are taken.
int simulated_receiver::free_slot_locked() const {
    for (std::size_t i = 0; i < slots_.size(); ++i)
        if (!slots_[i].device)
            return static_cast<int>(i);
    return -1;
}

// Moves the device at the given position of nearby_ into the lowest free slot, with its link up.
// Returns the slot, or -1 without changing anything when none is free. It sends no notification:
// callers differ in what has to come before it.
int simulated_receiver::pair_nearby_locked(std::size_t nearby) {
    const int slot = free_slot_locked();
    if (slot < 0)
        return -1;
    nearby_device d = std::move(nearby_[nearby]);
    // Shifts the entries behind it, so positions and pointers into nearby_ taken earlier no longer
    // hold.
    nearby_.erase(nearby_.begin() + static_cast<std::ptrdiff_t>(nearby));
    slot_state& s = slots_[static_cast<std::size_t>(slot)];
    s.pairing = d.pairing;
    s.link = true;
    attach_slot_locked(slot, std::make_shared<simulated_device>(
                                 d.device, path_ + "/" + std::to_string(slot), clock_));
    // Kept so that unpairing can put the device back among the nearby ones; a later joining then
    // builds a fresh simulated device from this description.
    s.joined_from = d;
    OMBI_LOG_INFO(k_channel, "%s: paired %s on slot %d\n", path_.c_str(),
                  address_text(d.address).c_str(), slot);
    return slot;
}

// The slot must hold a device. The fourth byte combines link and type: type 2 gives 0x02 while
// linked and 0x42 when out of reach. The product id goes low byte first, unlike on the 0x20 pages.
void simulated_receiver::notify_connection_locked(int slot) {
    const slot_state& s = slots_[static_cast<std::size_t>(slot)];
    const auto pid = static_cast<std::uint16_t>(s.device->product_id());
    queue_locked(short_report(
        static_cast<std::uint8_t>(slot + 1), k_connection, s.pairing.protocol_type,
        static_cast<std::uint8_t>((s.link ? 0 : k_link_down) | (s.pairing.device_type & 0x0F)),
        static_cast<std::uint8_t>(pid), static_cast<std::uint8_t>(pid >> 8)));
}

// Starts (1) or cancels (2) a discovery. The status is 1 while it runs, 0 after it timed out or
// failed, and 2 after a cancel until the next start; a read of the same register returns it.
void simulated_receiver::discovery_command_locked(const report& request) {
    const std::uint8_t timeout = at(request, 4);
    const std::uint8_t action = at(request, 5);
    if (action != 1 && action != 2) {
        error_locked(request, VXL10_INVALID_VALUE);
        return;
    }
    answer_short_locked(request, {0, 0, 0});
    // Raised for a cancel as well as a start, so advertisements and the timeout of an earlier
    // discovery are void in both cases.
    const std::uint64_t generation = ++discovery_generation_;
    if (action == 2) {
        // A cancel with nothing running is answered but brings no status notification.
        if (discovery_status_ == 1) {
            discovery_status_ = 2;
            queue_locked(short_report(description_.notification_index, k_discovery_status,
                                      k_state_cancel, k_no_error));
        }
        return;
    }
    discovery_status_ = 1;
    queue_locked(short_report(description_.notification_index, k_discovery_status, k_state_start,
                              k_no_error));
    // A scenario can make discovery fail at once: the host sees the start followed directly by the
    // stop, and nothing is scheduled.
    if (description_.faults.discovery_fails) {
        discovery_status_ = 0;
        queue_locked(short_report(description_.notification_index, k_discovery_status, k_state_stop,
                                  k_failed));
        return;
    }
    for (std::size_t i = 0; i < nearby_.size(); ++i) {
        // The step keeps the address and not the position, since nearby_ may change before it
        // runs. Devices advertise one interval apart, the first after one interval and the third
        // after three.
        const device_address address = nearby_[i].address;
        schedule_locked(description_.timings.advertise_interval * static_cast<int>(i + 1),
                        [this, generation, address] {
                            if (generation != discovery_generation_ || discovery_status_ != 1)
                                return;
                            // The device may have been paired meanwhile.
                            for (std::size_t n = 0; n < nearby_.size(); ++n)
                                if (nearby_[n].address == address)
                                    advertise_locked(n, discovery_key_++);
                        });
    }
    // The request gives the length in seconds, and 0 selects the default. An advertisement due
    // after this length is not sent, because the status is no longer 1 by then.
    const auto length = timeout == 0 ? description_.timings.discovery_timeout
                                     : platform::clock::duration(std::chrono::seconds(timeout));
    schedule_locked(length, [this, generation] {
        if (generation != discovery_generation_ || discovery_status_ != 1)
            return;
        discovery_status_ = 0;
        queue_locked(short_report(description_.notification_index, k_discovery_status, k_state_stop,
                                  k_timeout));
    });
}

// Sends one advertisement as several long reports: part 0 with the device's data, then the name in
// one to three parts. They all carry the same key, low byte first, which lets the host put them
// together.
void simulated_receiver::advertise_locked(std::size_t n, std::uint16_t key) {
    const nearby_device& d = nearby_[n];
    // Falls back to the device's own name if the nearby entry has none, and cuts the result so
    // that it fits in parts 1 to 3.
    const std::string name = (d.name.empty() ? d.device.name : d.name).substr(0, k_max_name);
    const auto pid = static_cast<std::uint16_t>(d.device.product_id);
    const std::uint8_t sub_id = d.recovery ? k_recovery : k_advertisement;
    auto part = [&](std::uint8_t number) {
        report r = long_report(sub_id, description_.notification_index);
        r[3] = static_cast<std::uint8_t>(key);
        r[4] = static_cast<std::uint8_t>(key >> 8);
        r[5] = number;
        return r;
    };
    report head = part(0);
    // The two layouts are not the same: a recovery report has no device type, so product id and
    // address sit one byte earlier, and it ends with the unit id.
    if (d.recovery) {
        head[6] = d.pairing.protocol_type;
        head[7] = static_cast<std::uint8_t>(pid);
        head[8] = static_cast<std::uint8_t>(pid >> 8);
        put_address(head, 9, d.address);
        head[15] = d.pairing.extra1;
        head[16] = static_cast<std::uint8_t>(d.pairing.unit_id >> 24);
        head[17] = static_cast<std::uint8_t>(d.pairing.unit_id >> 16);
        head[18] = static_cast<std::uint8_t>(d.pairing.unit_id >> 8);
        head[19] = static_cast<std::uint8_t>(d.pairing.unit_id);
    } else {
        head[6] = d.pairing.protocol_type;
        head[7] = static_cast<std::uint8_t>(d.pairing.device_type & 0x0F);
        head[8] = static_cast<std::uint8_t>(pid);
        head[9] = static_cast<std::uint8_t>(pid >> 8);
        put_address(head, 10, d.address);
        head[16] = d.pairing.extra1;
        head[17] = d.pairing.extra2;
        head[18] = d.pairing.auth_flags;
    }
    queue_locked(std::move(head));
    // The name: its length and 13 characters in part 1, 14 more in each of parts 2 and 3.
    report first = part(1);
    first[6] = static_cast<std::uint8_t>(name.size());
    for (std::size_t i = 0; i < 13 && i < name.size(); ++i)
        first[7 + i] = static_cast<std::uint8_t>(name[i]);
    queue_locked(std::move(first));
    // Part 2 is sent only for names longer than 13 characters and part 3 only beyond 27; a name of
    // 20 characters takes parts 1 and 2.
    for (std::uint8_t p = 2; p <= 3 && name.size() > 13 + (p - 2) * 14u; ++p) {
        report r = part(p);
        const std::size_t from = 13 + (p - 2) * 14u;
        for (std::size_t i = 0; i < 14 && from + i < name.size(); ++i)
            r[6 + i] = static_cast<std::uint8_t>(name[from + i]);
        queue_locked(std::move(r));
    }
}

// Starts a pairing (0x01), cancels it (0x02) or unpairs a device (0x03). Only one pairing runs at
// a time, and a start needs a free slot; both are checked before the command is answered.
void simulated_receiver::halcyn_pairing_command_locked(const report& request) {
    switch (at(request, 4)) {
    case 0x01: {
        if (pairing_) {
            error_locked(request, VXL10_BUSY);
            return;
        }
        if (free_slot_locked() < 0) {
            error_locked(request, VXL10_TOO_MANY_DEVICES);
            return;
        }
        const device_address address = address_from_wire(request, 6);
        // Stays null if no nearby device has this address, and the start is accepted all the same.
        // The pointer goes into nearby_, so it is good only until that list changes;
        // start_pairing_locked uses it at once and stores copies in its steps.
        const nearby_device* nearby = nullptr;
        for (const nearby_device& d : nearby_)
            if (d.address == address)
                nearby = &d;
        answer_short_locked(request, {0, 0, 0});
        start_pairing_locked(nearby, address, at(request, 12), at(request, 13));
        return;
    }
    case 0x02:
        answer_short_locked(request, {0, 0, 0});
        // With no pairing running the cancel is just acknowledged.
        if (pairing_)
            finish_pairing_locked(k_state_cancel, k_no_error, -1);
        return;
    case 0x03: unpair_locked(request, at(request, 5)); return;
    default: error_locked(request, VXL10_INVALID_VALUE); return;
    }
}

std::string simulated_receiver::make_passkey_locked() {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string passkey;
    for (std::size_t i = 0; i < k_passkey_digits; ++i)
        passkey += static_cast<char>('0' + digit(random_));
    return passkey;
}

// Announces the pairing and schedules its whole course in advance: the timeout first, then,
// depending on the authentication bits and the device's entry setting, the key notifications and
// the outcome. Nothing is decided from host input after this, apart from a cancel.
void simulated_receiver::start_pairing_locked(const nearby_device* nearby,
                                              const device_address& address, std::uint8_t auth,
                                              std::uint8_t entropy) {
    const std::uint64_t generation = ++pairing_generation_;
    pairing_ = pairing_state{address, auth, entropy, generation};
    OMBI_LOG_INFO(k_channel, "%s: pairing %s (authentication 0x%02x)\n", path_.c_str(),
                  address_text(address).c_str(), auth);
    report start = long_report(k_pairing_status, description_.notification_index);
    start[3] = k_state_start;
    start[4] = k_no_error;
    put_address(start, 5, address);
    queue_locked(std::move(start));
    // Scheduled for each pairing, so one that gets no entry still ends.
    schedule_locked(description_.timings.pairing_timeout, [this, generation] {
        if (pairing_ && pairing_->generation == generation)
            finish_pairing_locked(k_state_stop, k_timeout, -1);
    });
    // Nobody near answers for an address that is not advertising: the pairing times out.
    if (nearby == nullptr)
        return;
    const nearby_device& d = *nearby;
    const auto& t = description_.timings;
    // Wraps a step so that it runs only while this same pairing is in progress. The steps stay
    // queued after a cancel or timeout, and complete_pairing_locked reads pairing_ without
    // checking it.
    auto if_current = [this, generation](std::function<void()> step) {
        return [this, generation, step = std::move(step)] {
            if (pairing_ && pairing_->generation == generation)
                step();
        };
    };
    if ((auth & (k_auth_passkey | k_auth_two_buttons)) == 0) {
        schedule_locked(t.entry_delay, if_current([this] { complete_pairing_locked(); }));
        return;
    }
    // Both methods show six digits; for two buttons their number's low bits are the clicks.
    const std::string passkey = d.passkey.empty() ? make_passkey_locked() : d.passkey;
    report display = long_report(k_passkey_display, description_.notification_index);
    display[3] = static_cast<std::uint8_t>(passkey.size());
    for (std::size_t i = 0; i < passkey.size() && i < k_passkey_digits; ++i)
        display[4 + i] = static_cast<std::uint8_t>(passkey[i]);
    put_address(display, 10, address);
    queue_locked(std::move(display));
    // The user never types anything: the passkey is shown, and the pairing remains until it times
    // out or is cancelled.
    if (d.entry == passkey_entry::none)
        return;
    // If both bits are set, passkey entry wins and six keys are reported instead of ten clicks.
    const std::size_t keys = (auth & k_auth_passkey) != 0 ? k_passkey_digits : k_two_button_clicks;
    // The outcome comes from the scenario; no digits are compared, and the key notifications do
    // not say which key was pressed.
    const bool right = d.entry == passkey_entry::correct;
    auto key = [this, address](std::uint8_t code) {
        report r = long_report(k_passkey_entry, description_.notification_index);
        r[3] = code;
        put_address(r, 4, address);
        queue_locked(std::move(r));
    };
    schedule_locked(t.entry_delay, if_current([key] { key(k_key_start); }));
    // For a passkey, start comes at entry_delay, the six digits 1 to 6 intervals later and the end
    // after 7. If pairing_timeout falls in between, the remaining steps do nothing.
    for (std::size_t i = 1; i <= keys; ++i)
        schedule_locked(t.entry_delay + t.key_interval * static_cast<int>(i),
                        if_current([key] { key(k_key_digit_in); }));
    schedule_locked(
        t.entry_delay + t.key_interval * static_cast<int>(keys + 1), if_current([this, key, right] {
            key(k_key_end);
            // A wrong entry shows up only after the full sequence of keys, as the failure of the
            // pairing.
            if (!right) {
                OMBI_LOG_INFO(k_channel, "%s: the entry did not match\n", path_.c_str());
                finish_pairing_locked(k_state_stop, k_failed, -1);
                return;
            }
            complete_pairing_locked();
        }));
}

// Needs a running pairing. The device is looked up again by address, as it may have left nearby_
// since the start; if it is gone, or no slot is free any more, the pairing ends as failed.
void simulated_receiver::complete_pairing_locked() {
    int slot = -1;
    for (std::size_t i = 0; i < nearby_.size(); ++i)
        if (nearby_[i].address == pairing_->address) {
            slot = pair_nearby_locked(i);
            // The loop has to stop here: pairing the device has erased it from the list being
            // walked.
            break;
        }
    finish_pairing_locked(k_state_stop, slot < 0 ? k_failed : k_no_error, slot);
}

// Ends the running pairing with the given state and error. slot is the new device's slot, or -1 if
// none was paired; callers must make sure that pairing_ is set.
void simulated_receiver::finish_pairing_locked(std::uint8_t state, std::uint8_t error, int slot) {
    report r = long_report(k_pairing_status, description_.notification_index);
    r[3] = state;
    r[4] = error;
    put_address(r, 5, pairing_->address);
    // The device index the host will use from now on, so slot 2 is reported as 3; 0 means no
    // device.
    r[11] = static_cast<std::uint8_t>(slot >= 0 ? slot + 1 : 0);
    // Only after the address has been read out above. With pairing_ empty, the steps still queued
    // for this pairing do nothing.
    pairing_.reset();
    queue_locked(std::move(r));
    // The new device connects right after; the host created it disconnected.
    if (slot >= 0)
        notify_connection_locked(slot);
}

// Throws std::invalid_argument for a slot that is out of range or empty. A notification goes out
// even if the link already was in the wanted state.
void simulated_receiver::set_link(int slot, bool up) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot < 0 || slot >= description_.slot_count || !slots_[slot].device)
        throw std::invalid_argument("simulated receiver: no device on slot " +
                                    std::to_string(slot));
    slots_[static_cast<std::size_t>(slot)].link = up;
    notify_connection_locked(slot);
}

// Simulates unplugging. The listener is called on the caller's thread, and a second call before
// reconnect() does nothing.
void simulated_receiver::disconnect_fast() {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!connected_)
            return;
        connected_ = false;
        // Discards scheduled steps along with undelivered reports, as both live in this queue.
        queue_.clear();
        ++generation_;
        // Copied so that it can be called after mutex_ is released; the listener may then call
        // back into this receiver.
        listener = disconnect_listener_;
    }
    changed_.notify_all();
    if (listener)
        listener();
}

// Changes only the flag: paired devices, links and register values are as they were before the
// disconnection.
void simulated_receiver::reconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
}

// Acts as another program writing register 0x00. The host sees the same bytes as for a write of
// its own, but they count as a notification here, since it asked for nothing.
void simulated_receiver::foreign_register_zero_write(std::array<std::uint8_t, 3> value) {
    std::lock_guard<std::mutex> lock(mutex_);
    register_zero_ = value;
    queue_locked(short_report(k_self, k_set_short, 0x00));
}

// Null for a slot that is out of range or empty. The caller shares ownership, so the device can
// live on after it is unpaired or the receiver is destroyed.
std::shared_ptr<simulated_device> simulated_receiver::slot_device(int slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (slot < 0 || slot >= description_.slot_count)
        return nullptr;
    return slots_[static_cast<std::size_t>(slot)].device;
}

std::array<std::uint8_t, 3> simulated_receiver::register_zero() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return register_zero_;
}

bool simulated_receiver::lock_open() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lock_open_;
}

std::uint8_t simulated_receiver::discovery_status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return discovery_status_;
}

bool simulated_receiver::pairing_running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pairing_.has_value();
}

std::size_t simulated_receiver::nearby_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nearby_.size();
}

std::size_t simulated_receiver::answers_sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answers_sent_;
}

std::size_t simulated_receiver::notifications_sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notifications_sent_;
}

// Puts a report into the queue, due after the latency plus any extra time. The answer flag decides
// only which of the two counters goes up on delivery.
void simulated_receiver::queue_locked(report bytes, bool answer, platform::clock::duration extra) {
    // A silent or disconnected receiver drops the report here. Commands still take effect and
    // scheduled steps still run; just the reports are missing.
    if (description_.faults.silent || !connected_)
        return;
    const auto due = clock_.deadline_after(description_.timings.latency + extra);
    // The running number breaks ties, so reports due at the same moment leave in the order they
    // were queued. It also keeps the keys unique.
    queue_.emplace(std::make_pair(due, next_order_++), item{std::move(bytes), {}, answer});
    ++generation_;
    changed_.notify_all();
}

// The length check comes first because a device's report may be too short to have a software id;
// such a report counts as a notification.
void simulated_receiver::relay_locked(report bytes) {
    // A report with software id 0 is the device's own notification; one with the host's
    // software id answers a request of another program (answer_foreign_request), which is
    // an answer on this wire too.
    const bool answer = bytes.size() >= k_head && (bytes[3] & 0x0F) != 0;
    queue_locked(std::move(bytes), answer);
}

// Runs the step on the delivery thread with mutex_ held. A step may therefore use the _locked
// methods but must not call the public ones, which would lock mutex_ a second time. Latency is not
// added to the delay, only to reports the step queues.
void simulated_receiver::schedule_locked(platform::clock::duration delay,
                                         std::function<void()> step) {
    const auto due = clock_.deadline_after(delay);
    queue_.emplace(std::make_pair(due, next_order_++), item{{}, std::move(step)});
    ++generation_;
    changed_.notify_all();
}

// The delivery loop. It holds mutex_ except while waiting, detaching released devices and handing
// a report to the sink, and after each of these it starts over, since the state may have changed
// meanwhile.
void simulated_receiver::run_delivery() {
    timing::tune_delivery_thread();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Handled ahead of the queue and of stopping. The lock is dropped because the devices'
        // sinks take mutex_, and the devices may be destroyed here.
        if (!released_.empty()) {
            auto gone = std::move(released_);
            released_.clear();
            lock.unlock();
            for (auto& d : gone)
                d->set_input_sink(nullptr);
            gone.clear();
            lock.lock();
            continue;
        }
        if (stopping_)
            return;
        // Remembered while the lock is held, so a change made between this point and the wait is
        // noticed and no wakeup is lost.
        const std::uint64_t seen = generation_;
        auto changed = [&] { return stopping_ || generation_ != seen || !released_.empty(); };
        if (queue_.empty()) {
            changed_.wait(lock, changed);
            continue;
        }
        const platform::clock::time_point due = queue_.begin()->first.first;
        // The wait ends early if something changes. The loop then looks at the front of the queue
        // again, because an earlier item may have arrived or the queue may have been cleared.
        if (clock_.now() < due) {
            timing::wait_for_due(clock_, lock, changed_, due, changed);
            continue;
        }
        // Taken out before it runs, as a step can add items to the queue.
        item next = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        if (next.step) {
            next.step();
            continue;
        }
        // Counted before the sink is called, so a test that reacts to a report finds it already
        // included.
        ++(next.answer ? answers_sent_ : notifications_sent_);
        // The sink may call write() or other public methods, which lock mutex_.
        lock.unlock();
        std::shared_ptr<input_sink> sink;
        {
            std::lock_guard<std::mutex> sink_lock(sink_mutex_);
            sink = sink_;
            // Set in the same locked section that copies the sink. A concurrent set_input_sink has
            // therefore either replaced the sink already or will wait for this delivery.
            delivering_ = true;
        }
        // Recorded even when no sink is set, so the wire log does not depend on anyone listening.
        log_.record(wire_log::direction::to_host, path_, next.bytes);
        if (sink)
            (*sink)(next.bytes);
        // Dropped before delivering_ is cleared, so that this thread no longer holds the old sink
        // or what it captured when a waiting set_input_sink goes on.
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
