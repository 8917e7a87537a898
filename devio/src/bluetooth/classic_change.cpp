/*
 * Decides from a device's link state before and after a change which notices are due.
 */
#include "devio/bluetooth/classic_change.h"

namespace devio {

ClassicChangeNotices classicChangeNotices(const ClassicLinkState& before,
                                          const ClassicLinkState& now) {
    ClassicChangeNotices n;
    const bool was_usable = before.present && before.paired && before.connected;
    const bool is_usable = now.present && now.paired && now.connected;
    n.resolve = now.present;
    // LE counts a link only while paired. Going from connected but unpaired to absent, a classic
    // device gets a disconnect and an LE device gets none.
    if (now.le || before.le)
        n.disconnected = was_usable && !is_usable;
    else
        n.disconnected = before.present && before.connected && !(now.present && now.connected);
    n.unpaired = before.present && before.paired && !(now.present && now.paired);
    // Excludes the two notices above, which need the link or pairing to be missing now.
    n.connected = is_usable && !was_usable;
    return n;
}

} // namespace devio
