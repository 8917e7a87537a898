#pragma once

namespace devio {

// What the platform layer last said of one Bluetooth device on one radio.
struct ClassicLinkState {
    bool present = false; // the radio knows the device
    bool paired = false;
    bool connected = false;
    bool le = false; // the link is Bluetooth Low Energy
};

// The notices a change from `before` to `now` gives the device's record, in the order they
// are given: resolve an "unknown" radio, disconnect, unpair, connect.
struct ClassicChangeNotices {
    bool resolve = false;
    bool disconnected = false;
    bool unpaired = false;
    bool connected = false;

    bool operator==(const ClassicChangeNotices& o) const {
        return resolve == o.resolve && disconnected == o.disconnected && unpaired == o.unpaired &&
               connected == o.connected;
    }
};

// A device counts as connected for its record only while it is also paired: a link that
// comes up during pairing carries no reports yet. A classic device's link dropping is a
// disconnect whatever its pairing; losing the pairing alone is only an unpairing.
ClassicChangeNotices classicChangeNotices(const ClassicLinkState& before,
                                          const ClassicLinkState& now);

} // namespace devio
