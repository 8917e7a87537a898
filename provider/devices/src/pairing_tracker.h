#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ombi/protocol/devices.pb.h>

#include "ombi/devices/passkey_helper.h"
#include "ombi/platform/clock.h"

namespace ombi::devices {

// Corrects what a Halcyn receiver reports about a pairing attempt: it remembers the
// authentication each advertised device asked for, follows the passkey as the user types it,
// cancels the pairing when more digits come than the passkey has, and relabels a stop by how
// long ago the last step happened. Touched only by the receiver's event handlers.
class pairing_tracker {
public:
    // The advertised devices remembered at most; the oldest goes first.
    static constexpr std::size_t max_advertised = 64;

    explicit pairing_tracker(ombi::platform::clock& clock);

    void note_advertised(const std::string& address, std::uint8_t flags);
    void on_discovery_state(int devio_state);
    void on_passkey_display(const std::string& address, const std::vector<std::uint8_t>& passkey);
    // `cancel` asks the receiver to cancel the pairing; called at most once per excess digit.
    void on_passkey_entry(int devio_code, const std::function<bool()>& cancel);
    // The state and error to report for a pairing status event.
    void on_pairing_status(int devio_state, int devio_error,
                           ombi::protocol::devices::Receiver::PairingState::State* state,
                           ombi::protocol::devices::Receiver::PairingState::Error* error);

    std::size_t advertised_count() const { return advertised_flags_.size(); }
    const passkey_helper* cursor() const { return cursor_.get(); }
    bool excess() const { return excess_; }

private:
    ombi::platform::clock& clock_;
    bool passkey_started_ = false;
    ombi::platform::clock::time_point last_step_;
    std::map<std::string, std::uint8_t> advertised_flags_;
    std::deque<std::string> advertised_order_;
    std::unique_ptr<passkey_helper> cursor_;
    bool excess_ = false;
    bool cancelled_ = false;
};

} // namespace ombi::devices
