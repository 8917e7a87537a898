/*
 * Follows one pairing attempt through the receiver's events and adjusts the state and error that
 * are reported for it. Advertised flags decide how many steps a displayed passkey takes, and entry
 * events move a cursor over those steps and note the time. on_pairing_status then combines the
 * cancel flag, the last kind of entry and the time since it. Nothing here locks, so calls must not
 * overlap.
 */
#include "pairing_tracker.h"

#include <algorithm>
#include <chrono>

#include "devio_helper.h"

namespace ombi::devices {

namespace pd = ombi::protocol::devices;

namespace {
constexpr auto relabel_after = std::chrono::seconds(30);
} // namespace

pairing_tracker::pairing_tracker(ombi::platform::clock& clock)
    : clock_(clock), last_step_(clock.now()) {}

// The map and the queue hold the same addresses. A known address gets new flags but keeps its
// place, so age counts from when it was first noted; a 65th address pushes out the oldest.
void pairing_tracker::note_advertised(const std::string& address, std::uint8_t flags) {
    auto it = advertised_flags_.find(address);
    if (it != advertised_flags_.end()) {
        it->second = flags;
        return;
    }
    if (advertised_flags_.size() >= max_advertised) {
        advertised_flags_.erase(advertised_order_.front());
        advertised_order_.pop_front();
    }
    advertised_flags_.emplace(address, flags);
    advertised_order_.push_back(address);
}

void pairing_tracker::on_discovery_state(int devio_state) {
    if (devio_state != 0)
        return;
    // Both must be emptied together: a leftover queue entry would later be evicted in place of a
    // real one, and the map would outgrow its limit.
    advertised_flags_.clear();
    advertised_order_.clear();
}

void pairing_tracker::on_passkey_display(const std::string& address,
                                         const std::vector<std::uint8_t>& passkey) {
    auto it = advertised_flags_.find(address);
    // Without flags the step count is unknown, so any earlier cursor stays in place.
    if (it == advertised_flags_.end())
        return;
    const int steps = (it->second & 0x02) ? 10 : 20;
    cursor_ = std::make_unique<passkey_helper>(passkey, steps);
}

void pairing_tracker::on_passkey_entry(int devio_code, const std::function<bool()>& cancel) {
    passkey_started_ = false;
    last_step_ = clock_.now();
    switch (devio_code) {
    case 0:
        passkey_started_ = true;
        if (cursor_)
            cursor_->rewind();
        break;
    case 1:
        // With 10 steps, the cursor rewinds to 9 and the tenth code 1 takes it to -1, which sets
        // excess_. The eleventh asks for the cancel; if that is refused, the next one asks again.
        if (excess_) {
            cancelled_ = cancel ? cancel() : false;
        } else if (cursor_ && !cursor_->step_back()) {
            excess_ = true;
        }
        break;
    case 2:
        if (cursor_)
            cursor_->step_forward();
        break;
    default: break;
    }
}

// Both output pointers are written on every call, so neither may be null.
void pairing_tracker::on_pairing_status(int devio_state, int devio_error,
                                        pd::Receiver::PairingState::State* state,
                                        pd::Receiver::PairingState::Error* error) {
    int reported_state = devio_state;
    auto reported_error =
        static_cast<pd::Receiver::PairingState::Error>(devio_helper::from_devio_state(devio_error));
    switch (devio_state) {
    case 0:
        passkey_started_ = false;
        excess_ = false;
        cancelled_ = false;
        last_step_ = clock_.now();
        break;
    case 1:
        if (cancelled_) {
            reported_state = 2;
            reported_error = pd::Receiver::PairingState::FAILED;
        }
        break;
    case 2: {
        const auto elapsed = clock_.now() - last_step_;
        // True only if code 0 was the last entry event. An error 2 then becomes TIMEOUT at 31 s
        // but not at 12 s; after other entries, an error 1 becomes DISCONNECTED at 12 s but not at
        // 31 s.
        if (passkey_started_) {
            passkey_started_ = false;
            // The event may come late: the thread that reports it blocks on reads. Anything
            // from 30 s on is the receiver's own time-out.
            if (devio_error == 2 && elapsed >= relabel_after)
                reported_error = pd::Receiver::PairingState::TIMEOUT;
        } else if (devio_error == 1 && elapsed < relabel_after) {
            reported_error = pd::Receiver::PairingState::DISCONNECTED;
        }
        break;
    }
    default: break;
    }
    *state = static_cast<pd::Receiver::PairingState::State>(
        devio_helper::from_devio_state(reported_state));
    *error = reported_error;
}

} // namespace ombi::devices
